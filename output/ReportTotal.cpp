#include "ReportTotal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

ReportTotal::Mantissa power10(int n)
{
    ReportTotal::Mantissa p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace

void ReportTotal::add(double value)
{
    if (!std::isfinite(value))
        return;
    // The shortest fixed-point text that reads back as the same double.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return;
    ReportTotal::Mantissa mantissa = 0;
    int scale = -1;
    bool negative = false;
    for (const char* p = buffer; p != result.ptr; ++p) {
        if (*p == '-') {
            negative = true;
        } else if (*p == '.') {
            scale = 0;
        } else {
            if (scale >= MaxScale)
                break; // beyond what a tax can hold: the rest is the double's noise
            mantissa = mantissa * 10 + (*p - '0');
            if (scale >= 0)
                ++scale;
        }
    }
    scale = std::max(scale, 0);
    if (negative)
        mantissa = -mantissa;
    if (scale > m_scale) {
        m_mantissa *= power10(scale - m_scale);
        m_scale = scale;
    } else {
        mantissa *= power10(m_scale - scale);
    }
    m_mantissa += mantissa;
}

double ReportTotal::value() const
{
    const bool negative = m_mantissa < 0;
    ReportTotal::Mantissa magnitude = negative ? -m_mantissa : m_mantissa;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    if (static_cast<int>(digits.size()) <= m_scale)
        digits.insert(0, static_cast<std::size_t>(m_scale) - digits.size() + 1, '0');
    if (m_scale > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(m_scale), 1, '.');
    if (negative)
        digits.insert(0, 1, '-');
    double sum = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), sum);
    return sum;
}
