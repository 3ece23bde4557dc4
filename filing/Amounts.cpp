#include "Amounts.h"

#include <numeric>

namespace Amounts {
namespace {

constexpr qint64 Limit = 999'999'999'999'999'999; // 18 digits

bool isGroupBlank(QChar c)
{
    return c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F);
}

Share reduced(const Share& share)
{
    const qint64 divisor = std::gcd(share.numerator, share.denominator);
    return divisor > 1 ? Share{share.numerator / divisor, share.denominator / divisor} : share;
}

} // namespace

bool operator==(const Share& a, const Share& b)
{
    const Share x = reduced(a);
    const Share y = reduced(b);
    return x.numerator == y.numerator && x.denominator == y.denominator;
}

std::optional<qint64> parseScaled(QStringView text, int scale)
{
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    int fractionDigits = -1; // -1 until the separator
    int digits = 0;
    for (const QChar c : trimmed) {
        if (c >= u'0' && c <= u'9') {
            if (fractionDigits >= 0 && ++fractionDigits > scale)
                return std::nullopt;
            if (value > (Limit - (c.unicode() - u'0')) / 10)
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
            ++digits;
        } else if ((c == u',' || c == u'.') && fractionDigits < 0 && digits > 0) {
            fractionDigits = 0;
        } else if (isGroupBlank(c) && fractionDigits < 0 && digits > 0) {
            continue;
        } else {
            return std::nullopt;
        }
    }
    if (fractionDigits == 0) // "12," has no fraction after its separator
        return std::nullopt;
    for (int i = std::max(fractionDigits, 0); i < scale; ++i) {
        if (value > Limit / 10)
            return std::nullopt;
        value *= 10;
    }
    return value;
}

std::optional<Share> parseShare(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    Share share;
    if (const qsizetype slash = trimmed.indexOf(u'/'); slash >= 0) {
        const std::optional<qint64> numerator = parseScaled(trimmed.left(slash), 0);
        const std::optional<qint64> denominator = parseScaled(trimmed.mid(slash + 1), 0);
        if (!numerator || !denominator || *denominator == 0)
            return std::nullopt;
        share = {*numerator, *denominator};
    } else {
        // Six fraction digits cover every decimal share a title document writes.
        const std::optional<qint64> scaled = parseScaled(trimmed, 6);
        if (!scaled)
            return std::nullopt;
        share = {*scaled, 1'000'000};
    }
    if (share.numerator > share.denominator) // a share above the whole right
        return std::nullopt;
    return reduced(share);
}

QString formatShare(const Share& share)
{
    if (share.denominator == 1)
        return QString::number(share.numerator);
    return QStringLiteral("%1/%2").arg(share.numerator).arg(share.denominator);
}

QString formatRoubles(qint64 roubles)
{
    const bool negative = roubles < 0;
    QString digits = QString::number(negative ? -roubles : roubles);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(0x00A0));
    return negative ? u'-' + digits : digits;
}

QString formatScaled(qint64 value, int scale)
{
    if (scale == 0)
        return QString::number(value);
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -value : value).rightJustified(scale + 1, u'0');
    digits.insert(digits.size() - scale, u',');
    return negative ? u'-' + digits : digits;
}

} // namespace Amounts
