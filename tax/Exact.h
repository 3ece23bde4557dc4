#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// An exact rational number for the tax's arithmetic: a numerator and a positive
// denominator of 128 bits, always in lowest terms. Roubles with kopecks, a share of 1/3, a
// rate of 1,5 % and a coefficient of 10/12 multiply without any rounding; the only rounding
// is the one the law names (whole roubles, Tax Code art. 52 p. 6), done once on the exact
// result. A step whose result does not fit leaves the number invalid, and every later step
// keeps it so: the caller reports it instead of printing a wrong sum.
class Exact
{
public:
    __extension__ typedef __int128 Int;

    Exact() = default; // zero
    static Exact integer(qint64 value);
    static Exact ratio(qint64 numerator, qint64 denominator); // invalid for a zero denominator

    // A decimal text: an optional minus, digits, and one decimal comma or point with its
    // fraction digits; blanks between groups of digits (also U+00A0, U+202F) are allowed.
    static std::optional<Exact> fromDecimal(const QString& text);
    // A fraction as ЕГРН writes a share: "1/3"; also a whole number or a decimal text.
    static std::optional<Exact> fromFraction(const QString& text);
    // A stored binary number, by its shortest decimal text (what the user typed).
    static std::optional<Exact> fromDouble(double value);

    bool isValid() const noexcept { return m_valid; }
    bool isZero() const noexcept { return m_valid && m_num == 0; }
    bool isNegative() const noexcept { return m_valid && m_num < 0; }

    friend Exact operator+(const Exact& a, const Exact& b);
    friend Exact operator-(const Exact& a, const Exact& b);
    friend Exact operator*(const Exact& a, const Exact& b);
    friend Exact operator/(const Exact& a, const Exact& b); // invalid on division by zero
    friend bool operator==(const Exact& a, const Exact& b) noexcept;
    friend bool operator<(const Exact& a, const Exact& b); // both valid

    // Whole roubles as art. 52 p. 6 rounds: under half dropped, a half and more up (away
    // from zero for a negative sum). Nothing for an invalid number or one beyond 64 bits.
    std::optional<qint64> roundedWhole() const;
    // The value with `places` fraction digits, rounded the same way, a point as separator.
    QString toFixed(int places) const;
    // As the user reads it: exact decimal digits where the value has them (up to ten),
    // otherwise "n/d".
    QString toText() const;

private:
    Exact(Int num, Int den, bool valid);
    static Exact make(Int num, Int den);

    Int m_num = 0;
    Int m_den = 1;
    bool m_valid = true;
};
