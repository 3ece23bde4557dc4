#pragma once

#include <QString>
#include <QtGlobal>

// Russian counted nouns: the form a noun takes after a number. The one place every
// counted message of the program takes its form from, so "53 строки" and "11 строк" are
// never written "53 строк".
namespace Plural {

// The form after `n`: `one` for 1, 21, 101 (not 11); `few` for 2–4, 22–24 (not 12–14);
// `many` for the rest, 0 included. A negative number takes the form of its magnitude.
QString form(qint64 n, const QString& one, const QString& few, const QString& many);

// The number and its noun: count(53, "строка", "строки", "строк") is "53 строки".
QString count(qint64 n, const QString& one, const QString& few, const QString& many);

} // namespace Plural
