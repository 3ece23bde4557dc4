#pragma once

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <optional>

// The conversions between the texts the operator sees, numbers and dates: reading a
// number, rounding half to even, the canonical number text, reading a date and the
// date text. Every part of the program that converts goes through these, with the
// user's locale read at every call (the default argument); tests pass a locale of
// their own. Every text written here reads back, under the same locale, as the value
// it was written from.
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

// Reading a number: the text to a double by the number syntax above. Empty, malformed
// or out-of-range texts give nullopt.
std::optional<double> toDouble(const QString& text, const QLocale& locale = QLocale::system());

// Rounding to `places` decimal places, an exact half going to the even neighbour.
double roundHalfEven(double value, int places);

// The canonical number text: at most 15 significant digits, the locale's decimal
// separator, no grouping, no trailing zeros, never an exponent (1e16 is written
// "10000000000000000", 1e-5 "0,00001"), so that toDouble reads it back.
QString formatNumber(double value, const QLocale& locale = QLocale::system());
// The same text in ASCII with `separator` as the decimal separator, appended to `out`:
// for a writer of many numbers that has asked its locale for the separator once.
void appendNumber(QByteArray& out, double value, char separator);

// Reading a date: in the locale's order of day, month and year, parts joined by
// "." (or the locale's own date separator), two- or four-digit years, two-digit years
// placed in 1930..2029. Anything else gives nullopt.
std::optional<QDate> toDate(const QString& text, const QLocale& locale = QLocale::system());

// The date text: the locale's short date with a four-digit year, in the locale's order
// and with its separators ("05.03.2007" under the Russian locale, "3/5/1925" under US
// English, "05.03.0001" for the year 1); digits joined by full stops under a locale whose
// short date names the month. toDate reads it back as the same date.
QString formatDate(const QDate& date, const QLocale& locale = QLocale::system());
// The format, in QLocale's date format syntax, that formatDate writes under `locale`.
QString dateFormat(const QLocale& locale = QLocale::system());

// The text of a stored value as the windows and the XML export show it: null gives the
// empty text, a number its canonical form, a date the short date, a text itself.
QString valueToText(const QVariant& value, const QLocale& locale = QLocale::system());

// Rounds to the nearest 32-bit integer with halves to even; nullopt outside the range.
std::optional<qint32> toInt32(double value);

} // namespace Conversions
