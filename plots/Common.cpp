#include "Common.h"

#include "Conversions.h"
#include "Values.h"

#include <cmath>
#include <optional>

namespace {

// A calculation input: a stored number is taken as it is; anything else is read as a
// text with the user's locale.
std::optional<double> input(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const double d = value.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    default:
        if (!value.isValid())
            return std::nullopt;
        return Conversions::toDouble(value.toString());
    }
}

// The result: the rounded value, or the empty text when any step left the doubles.
QVariant result(double value, int places)
{
    // Rounding scales the value first; a scaled value beyond the doubles is an overflow.
    if (!std::isfinite(value) || !std::isfinite(value * std::pow(10.0, places)))
        return QString();
    const double rounded = Conversions::roundHalfEven(value, places);
    if (!std::isfinite(rounded))
        return QString();
    return rounded;
}

// The tax, thousand roubles, for the part of the year given by its number of parts (1 the
// year, 4 a quarter): r × c × (s × p / 100) / 100 / parts / 1000, to 1 place. The year's
// division by 1 is exact, so both follow the same order of operations.
QVariant taxFor(const QVariant& right_part, const QVariant& square, const QVariant& cost_specific,
                const QVariant& tax_rate, double parts)
{
    const auto p = input(right_part);
    const auto s = input(square);
    const auto c = input(cost_specific);
    const auto r = input(tax_rate);
    if (!p || !s || !c || !r)
        return QString();
    const double a = *s * *p / 100.0;
    const double k = *c * a;
    const double tax = *r * k / 100.0 / parts / 1000.0;
    return std::isfinite(a) && std::isfinite(k) ? result(tax, 1) : QString();
}

} // namespace

QVariant Common::CalcSquarePart(const QVariant& right_part, const QVariant& square) const
{
    const auto p = input(right_part);
    const auto s = input(square);
    if (!p || !s)
        return QString();
    const double a = *s * *p / 100.0;
    return result(a, 1);
}

QVariant Common::CalcCostCadastral(const QVariant& right_part, const QVariant& square,
                                   const QVariant& cost_specific) const
{
    const auto p = input(right_part);
    const auto s = input(square);
    const auto c = input(cost_specific);
    if (!p || !s || !c)
        return QString();
    const double a = *s * *p / 100.0;
    const double v = *c * a / 1000.0;
    return std::isfinite(a) ? result(v, 2) : QString();
}

QVariant Common::CalcTaxYear(const QVariant& right_part, const QVariant& square, const QVariant& cost_specific,
                             const QVariant& tax_rate) const
{
    return taxFor(right_part, square, cost_specific, tax_rate, 1.0);
}

QVariant Common::CalcTaxQuarter(const QVariant& right_part, const QVariant& square, const QVariant& cost_specific,
                                const QVariant& tax_rate) const
{
    return taxFor(right_part, square, cost_specific, tax_rate, 4.0);
}

QVariant Common::GetString(const QVariant& value) const
{
    return getString(value);
}
