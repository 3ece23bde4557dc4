#pragma once

#include <QString>
#include <QVariant>

// The utility class: the null-safe reading of a column and the four tax calculations. It
// has no state.
//
// Each calculation takes its inputs as values, either texts as typed (the editor) or
// stored numbers (the report), and gives a double rounded with halves to even, or the
// empty text when an input does not convert or a value overflows. It never raises.
class Common
{
public:
    // share area, m²: s × p / 100, to 1 place
    QVariant CalcSquarePart(const QVariant& right_part, const QVariant& square) const;
    // cadastral value, thousand roubles: c × (s × p / 100) / 1000, to 2 places
    QVariant CalcCostCadastral(const QVariant& right_part, const QVariant& square, const QVariant& cost_specific) const;
    // yearly tax, thousand roubles: r × c × (s × p / 100) / 100 / 1000, to 1 place
    QVariant CalcTaxYear(const QVariant& right_part, const QVariant& square, const QVariant& cost_specific,
                         const QVariant& tax_rate) const;
    // first-quarter tax, thousand roubles: r × c × (s × p / 100) / 100 / 4 / 1000, to 1 place
    QVariant CalcTaxQuarter(const QVariant& right_part, const QVariant& square, const QVariant& cost_specific,
                            const QVariant& tax_rate) const;
    QVariant GetString(const QVariant& value) const;
};
