#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// A decimal number of 28 significant digits: a 96-bit unsigned integer mantissa, a
// scale of 0 to 28 (the power of ten it is divided by) and a sign. The numeric test
// of the identifier checks converts to this type, so that a text is "numeric" exactly
// when it names a value of this range, whatever a double would make of it: 29-digit
// codes keep every digit, and a text too large for the type fails even where a double
// would still hold it.
class Decimal
{
public:
    static constexpr int MaxScale = 28;

    // Converts a number text by the program's number syntax (Conversions::parseNumberText).
    // Digits beyond what the type holds are rounded away, an exact half going to the
    // even neighbour, at the largest scale whose mantissa fits; a value whose
    // magnitude rounds above 79228162514264337593543950335 fails, and so does every
    // text that is not a number.
    static std::optional<Decimal> fromText(const QString& text, const QLocale& locale = QLocale::system());

    bool isZero() const noexcept { return m_mantissa[0] == 0 && m_mantissa[1] == 0 && m_mantissa[2] == 0; }
    // True for a value below zero; a negative zero is not.
    bool isNegative() const noexcept { return m_negative && !isZero(); }
    // The value in the C form: "-", digits, "." and exactly as many fraction digits as
    // the scale.
    QString toString() const;

private:
    Decimal() = default;

    std::array<quint32, 3> m_mantissa{}; // least significant word first
    int m_scale = 0;
    bool m_negative = false;
};
