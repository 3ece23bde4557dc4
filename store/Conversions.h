#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <optional>

// The five conversions between the texts the operator sees, numbers and dates. Every
// part of the program that converts goes through these, with the user's locale read
// at every call (the default argument); tests pass a locale of their own.
namespace Conversions {

// The syntax of a number text under a locale: blanks around it, one optional sign,
// digits with at most one decimal separator (the locale's), at least one digit.
// Only ASCII digits; no grouping, exponent, currency or hexadecimal forms.
struct NumberText
{
    bool negative = false;
    QString integerDigits;  // may be empty (",5")
    QString fractionDigits; // may be empty ("5," or "5")
};
std::optional<NumberText> parseNumberText(const QString& text, const QLocale& locale = QLocale::system());

// Rule 1: text to double. Empty, malformed or out-of-range texts give nullopt.
std::optional<double> toDouble(const QString& text, const QLocale& locale = QLocale::system());

// Rule 2: rounding to `places` decimal places, an exact half going to the even neighbour.
double roundHalfEven(double value, int places);

// Rule 3: the canonical number form: at most 15 significant digits, the locale's
// decimal separator, no grouping, no trailing zeros; exponent form ("1E+15") from 1e15.
QString formatNumber(double value, const QLocale& locale = QLocale::system());

// Rule 4: text to date, in the locale's order of day, month and year, parts joined by
// "." (or the locale's own date separator), two- or four-digit years, two-digit years
// placed in 1930..2029. Anything else gives nullopt.
std::optional<QDate> toDate(const QString& text, const QLocale& locale = QLocale::system());

// Rule 5: the locale's short date ("05.03.2007" under the Russian locale).
QString formatDate(const QDate& date, const QLocale& locale = QLocale::system());

// The text of a stored value as the windows and the XML export show it: null gives the
// empty text, a number its canonical form, a date the short date, a text itself.
QString valueToText(const QVariant& value, const QLocale& locale = QLocale::system());

// Rounds to the nearest 32-bit integer with halves to even; nullopt outside the range.
std::optional<qint32> toInt32(double value);

} // namespace Conversions
