#include "Exact.h"

#include <QLocale>

namespace {

using Int = Exact::Int;

Int gcd(Int a, Int b)
{
    if (a < 0)
        a = -a;
    if (b < 0)
        b = -b;
    while (b != 0) {
        const Int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool mul(Int a, Int b, Int& out)
{
    return !__builtin_mul_overflow(a, b, &out);
}

bool add(Int a, Int b, Int& out)
{
    return !__builtin_add_overflow(a, b, &out);
}

QString digits(Int value)
{
    if (value == 0)
        return QStringLiteral("0");
    QString text;
    const bool negative = value < 0;
    while (value != 0) {
        const int digit = int(value % 10);
        text.prepend(QChar(u'0' + (digit < 0 ? -digit : digit)));
        value /= 10;
    }
    if (negative)
        text.prepend(u'-');
    return text;
}

// |num| / den rounded half up, as a non-negative integer.
bool roundHalfUp(Int num, Int den, Int& out)
{
    if (num < 0)
        num = -num;
    Int twice;
    if (!mul(num, 2, twice) || !add(twice, den, twice))
        return false;
    Int twoDen;
    if (!mul(den, 2, twoDen))
        return false;
    out = twice / twoDen;
    return true;
}

} // namespace

Exact::Exact(Int num, Int den, bool valid) : m_num(num), m_den(den), m_valid(valid) {}

Exact Exact::make(Int num, Int den)
{
    if (den == 0)
        return Exact(0, 1, false);
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const Int g = gcd(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    return Exact(num, den, true);
}

Exact Exact::integer(qint64 value)
{
    return Exact(value, 1, true);
}

Exact Exact::ratio(qint64 numerator, qint64 denominator)
{
    return make(numerator, denominator);
}

std::optional<Exact> Exact::fromDecimal(const QString& text)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(u'-')) {
        negative = true;
        t.remove(0, 1);
    }
    Int num = 0;
    Int den = 1;
    bool seenSeparator = false;
    bool seenDigit = false;
    QChar previous;
    for (const QChar c : std::as_const(t)) {
        if (c.isDigit() && c.unicode() < 128) {
            if (!mul(num, 10, num) || !add(num, c.unicode() - u'0', num))
                return std::nullopt;
            if (seenSeparator && !mul(den, 10, den))
                return std::nullopt;
            seenDigit = true;
        } else if ((c == u',' || c == u'.') && !seenSeparator && seenDigit) {
            seenSeparator = true;
        } else if ((c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F)) && !seenSeparator && previous.isDigit()) {
            // a blank between groups of the whole part
        } else {
            return std::nullopt;
        }
        previous = c;
    }
    if (!seenDigit || !previous.isDigit())
        return std::nullopt;
    return make(negative ? -num : num, den);
}

std::optional<Exact> Exact::fromFraction(const QString& text)
{
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return fromDecimal(text);
    const QString n = text.left(slash).trimmed();
    const QString d = text.mid(slash + 1).trimmed();
    const auto isWhole = [](const QString& part) {
        if (part.isEmpty() || part.size() > 18)
            return false;
        for (const QChar c : part)
            if (!(c.isDigit() && c.unicode() < 128))
                return false;
        return true;
    };
    if (!isWhole(n) || !isWhole(d))
        return std::nullopt;
    const qint64 denominator = d.toLongLong();
    if (denominator == 0)
        return std::nullopt;
    return make(n.toLongLong(), denominator);
}

std::optional<Exact> Exact::fromDouble(double value)
{
    if (!qIsFinite(value))
        return std::nullopt;
    return fromDecimal(QString::number(value, 'f', QLocale::FloatingPointShortest));
}

Exact operator+(const Exact& a, const Exact& b)
{
    Int x, y, num, den;
    if (!a.m_valid || !b.m_valid || !mul(a.m_num, b.m_den, x) || !mul(b.m_num, a.m_den, y) || !add(x, y, num) ||
        !mul(a.m_den, b.m_den, den))
        return Exact(0, 1, false);
    return Exact::make(num, den);
}

Exact operator-(const Exact& a, const Exact& b)
{
    return a + Exact(-b.m_num, b.m_den, b.m_valid);
}

Exact operator*(const Exact& a, const Exact& b)
{
    if (!a.m_valid || !b.m_valid)
        return Exact(0, 1, false);
    // Cross-cancelling first keeps the intermediate products small.
    const Int g1 = gcd(a.m_num, b.m_den);
    const Int g2 = gcd(b.m_num, a.m_den);
    const Int an = g1 > 1 ? a.m_num / g1 : a.m_num;
    const Int bd = g1 > 1 ? b.m_den / g1 : b.m_den;
    const Int bn = g2 > 1 ? b.m_num / g2 : b.m_num;
    const Int ad = g2 > 1 ? a.m_den / g2 : a.m_den;
    Int num, den;
    if (!mul(an, bn, num) || !mul(ad, bd, den))
        return Exact(0, 1, false);
    return Exact::make(num, den);
}

Exact operator/(const Exact& a, const Exact& b)
{
    if (!b.m_valid || b.m_num == 0)
        return Exact(0, 1, false);
    return a * Exact::make(b.m_den, b.m_num);
}

bool operator==(const Exact& a, const Exact& b) noexcept
{
    return a.m_valid == b.m_valid && a.m_num == b.m_num && a.m_den == b.m_den;
}

bool operator<(const Exact& a, const Exact& b)
{
    return (a - b).isNegative();
}

std::optional<qint64> Exact::roundedWhole() const
{
    Int whole;
    if (!m_valid || !roundHalfUp(m_num, m_den, whole) || whole > Int(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(m_num < 0 ? -whole : whole);
}

QString Exact::toFixed(int places) const
{
    if (!m_valid)
        return QString();
    Int scale = 1;
    for (int i = 0; i < places; ++i)
        if (!mul(scale, 10, scale))
            return QString();
    Int scaled, rounded;
    if (!mul(m_num, scale, scaled) || !roundHalfUp(scaled, m_den, rounded))
        return QString();
    QString text = digits(rounded);
    if (places > 0) {
        if (text.size() <= places)
            text = QString(places - text.size() + 1, u'0') + text;
        text.insert(text.size() - places, u'.');
    }
    return (m_num < 0 && rounded != 0 ? QStringLiteral("-") : QString()) + text;
}

QString Exact::toText() const
{
    if (!m_valid)
        return QString();
    // A denominator of only twos and fives has a finite decimal expansion.
    Int d = m_den;
    int twos = 0, fives = 0;
    while (d % 2 == 0) {
        d /= 2;
        ++twos;
    }
    while (d % 5 == 0) {
        d /= 5;
        ++fives;
    }
    const int places = std::max(twos, fives);
    if (d == 1 && places <= 10)
        return toFixed(places);
    return digits(m_num) + u'/' + digits(m_den);
}
