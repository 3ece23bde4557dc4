#pragma once

#include <QString>
#include <QVariant>

// The process's current directory, read anew at each call: an absolute path without a
// trailing separator except for the root. Nothing in the program changes it.
QString currentDirectory();

// The null-safe reading of a column: the empty text for null, the value itself,
// unchanged in kind, otherwise.
QVariant getString(const QVariant& value);
