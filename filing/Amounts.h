#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// Exact numbers of the filings: sums in whole roubles, a base in kopecks, a rate in
// ten-thousandths of a percent, a share as a fraction. They are read from texts that
// people type or that the tax service's files carry, so a comma and a full stop both
// separate the fraction, and blanks (also no-break ones) may group the digits; nothing
// passes through a binary double, and a text with more fraction digits than the value
// holds is refused rather than rounded, since a rounded figure would hide a difference.
namespace Amounts {

// A whole number with at most `scale` fraction digits, as an integer scaled by 10^scale
// ("1 234,5" at scale 2 is 123450). Empty when the text is not such a number, is
// negative, or does not fit 18 digits.
std::optional<qint64> parseScaled(QStringView text, int scale);

// A share of the right: "1", "1/2", "0,5". Always reduced to lowest terms, with a
// denominator above zero.
struct Share
{
    qint64 numerator = 1;
    qint64 denominator = 1;

    // Equal as fractions: 2/4 equals 1/2.
    friend bool operator==(const Share& a, const Share& b);
};
std::optional<Share> parseShare(QStringView text);
QString formatShare(const Share& share);

// Whole roubles with the digits grouped by no-break spaces: "1 234 567".
QString formatRoubles(qint64 roubles);
// A scaled integer back as text with its fraction after a comma: 123450 at scale 2 is
// "1234,50"; no grouping, so that a spreadsheet reads it as a number.
QString formatScaled(qint64 value, int scale);

} // namespace Amounts
