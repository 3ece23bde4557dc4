#include "Decimal.h"

#include "Conversions.h"

#include <algorithm>

namespace {

using Mantissa = std::array<quint32, 3>;

// m := m * 10 + digit; false (and m unchanged) when the result needs more than 96 bits.
bool multiplyAdd(Mantissa& m, quint32 digit)
{
    Mantissa result;
    quint64 carry = digit;
    for (std::size_t i = 0; i < m.size(); ++i) {
        const quint64 product = quint64(m[i]) * 10 + carry;
        result[i] = quint32(product);
        carry = product >> 32;
    }
    if (carry != 0)
        return false;
    m = result;
    return true;
}

// m := m + 1; false (and m unchanged) when m is already the largest mantissa.
bool increment(Mantissa& m)
{
    if (std::all_of(m.begin(), m.end(), [](quint32 word) { return word == 0xFFFFFFFFu; }))
        return false;
    for (quint32& word : m) {
        if (++word != 0)
            break;
    }
    return true;
}

// m := m / 10; gives the remainder.
quint32 divide(Mantissa& m)
{
    quint64 remainder = 0;
    for (std::size_t i = m.size(); i-- > 0;) {
        const quint64 part = (remainder << 32) | m[i];
        m[i] = quint32(part / 10);
        remainder = part % 10;
    }
    return quint32(remainder);
}

quint32 digitAt(const QString& digits, qsizetype i)
{
    return quint32(digits.at(i).unicode() - u'0');
}

} // namespace

std::optional<Decimal> Decimal::fromText(const QString& text, const QLocale& locale)
{
    const std::optional<Conversions::NumberText> parsed = Conversions::parseNumberText(text, locale);
    if (!parsed)
        return std::nullopt;

    Decimal result;
    result.m_negative = parsed->negative;
    Mantissa& m = result.m_mantissa;

    // The whole part is kept exactly or the text fails: rounding a fraction away can
    // never bring a too large whole part back into range.
    for (qsizetype i = 0; i < parsed->integerDigits.size(); ++i) {
        if (!multiplyAdd(m, digitAt(parsed->integerDigits, i)))
            return std::nullopt;
    }

    // As many fraction digits as the scale and the mantissa allow.
    const QString& fraction = parsed->fractionDigits;
    qsizetype next = 0;
    for (; next < fraction.size() && result.m_scale < MaxScale; ++next) {
        if (!multiplyAdd(m, digitAt(fraction, next)))
            break;
        ++result.m_scale;
    }
    if (next == fraction.size())
        return result;

    // The rest of the digits rounds the last kept one, half to even.
    const quint32 first = digitAt(fraction, next);
    const bool restNonZero =
        std::any_of(fraction.begin() + next + 1, fraction.end(), [](QChar c) { return c != u'0'; });
    const bool odd = (m[0] & 1u) != 0;
    if (first < 5 || (first == 5 && !restNonZero && !odd))
        return result;
    if (increment(m))
        return result;
    // The mantissa was the largest one, whose last digit is a 5: one digit less, and
    // the dropped 5 with the non-zero rest behind it rounds up.
    if (result.m_scale == 0)
        return std::nullopt;
    divide(m);
    --result.m_scale;
    increment(m);
    return result;
}

QString Decimal::toString() const
{
    Mantissa m = m_mantissa;
    QString digits;
    do {
        digits.prepend(QChar(u'0' + char16_t(divide(m))));
    } while (m[0] != 0 || m[1] != 0 || m[2] != 0);
    if (digits.size() <= m_scale)
        digits.prepend(QString(m_scale - digits.size() + 1, u'0'));
    if (m_scale > 0)
        digits.insert(digits.size() - m_scale, u'.');
    if (m_negative)
        digits.prepend(u'-');
    return digits;
}
