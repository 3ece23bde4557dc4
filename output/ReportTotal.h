#pragma once

#include <QtGlobal>

// A column's total in the report, added exactly: each tax is taken as the shortest
// decimal that reads back as its double (the figure the sheet shows), and the decimals
// are added as integers, so that a thousand taxes of one decimal place add up to a figure
// of one decimal place, not to 2828156.300000001.
class ReportTotal
{
public:
    // Wide enough for a million plots of taxes in the trillions at fifteen places.
    __extension__ using Mantissa = __int128;

    // The most fraction digits a term keeps; the taxes have one.
    static constexpr int MaxScale = 15;

    void add(double value);
    // The sum, as the double nearest to the exact decimal.
    double value() const;

private:
    Mantissa m_mantissa = 0;
    int m_scale = 0;
};
