#include "ControlDigits.h"

#include <algorithm>
#include <array>

namespace ControlDigits {
namespace {

bool allDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

int digit(QStringView text, qsizetype index)
{
    return text.at(index).unicode() - u'0';
}

int innControl(QStringView digits)
{
    static constexpr std::array<int, 9> weights = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += weights[i] * digit(digits, i);
    return sum % 11 % 10;
}

int ogrnControl(QStringView digits)
{
    // Twelve digits fit a 64-bit integer; the remainder is taken digit by digit all the same.
    int remainder = 0;
    for (int i = 0; i < 12; ++i)
        remainder = (remainder * 10 + digit(digits, i)) % 11;
    return remainder % 10;
}

int okpoControl(QStringView digits)
{
    const auto weighted = [&](int firstWeight) {
        int sum = 0;
        for (int i = 0; i < 7; ++i)
            sum += (firstWeight + i) * digit(digits, i);
        return sum % 11;
    };
    int remainder = weighted(1);
    if (remainder == 10)
        remainder = weighted(3);
    return remainder == 10 ? 0 : remainder;
}

} // namespace

int length(Kind kind)
{
    switch (kind) {
    case Kind::Inn:
        return 10;
    case Kind::Ogrn:
        return 13;
    case Kind::Okpo:
        return 8;
    case Kind::None:
        break;
    }
    return 0;
}

int controlDigit(Kind kind, QStringView digits)
{
    if (kind == Kind::None || digits.size() != length(kind) - 1 || !allDigits(digits))
        return -1;
    switch (kind) {
    case Kind::Inn:
        return innControl(digits);
    case Kind::Ogrn:
        return ogrnControl(digits);
    case Kind::Okpo:
        return okpoControl(digits);
    case Kind::None:
        break;
    }
    return -1;
}

bool mismatch(Kind kind, QStringView text)
{
    if (kind == Kind::None || text.size() != length(kind) || !allDigits(text))
        return false;
    return controlDigit(kind, text.first(text.size() - 1)) != digit(text, text.size() - 1);
}

} // namespace ControlDigits
