#include "Conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

QChar decimalSeparator(const QLocale& locale)
{
    const QString point = locale.decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.at(0);
}

} // namespace

namespace Conversions {

std::optional<NumberText> parseNumberText(const QString& text, const QLocale& locale)
{
    const QChar separator = decimalSeparator(locale);
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;

    NumberText result;
    qsizetype i = begin;
    if (i < end && (text.at(i) == u'+' || text.at(i) == u'-')) {
        result.negative = text.at(i) == u'-';
        ++i;
    }
    bool seenSeparator = false;
    for (; i < end; ++i) {
        const QChar c = text.at(i);
        if (isAsciiDigit(c)) {
            (seenSeparator ? result.fractionDigits : result.integerDigits).append(c);
        } else if (c == separator && !seenSeparator) {
            seenSeparator = true;
        } else {
            return std::nullopt;
        }
    }
    if (result.integerDigits.isEmpty() && result.fractionDigits.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<double> toDouble(const QString& text, const QLocale& locale)
{
    const std::optional<NumberText> parsed = parseNumberText(text, locale);
    if (!parsed)
        return std::nullopt;
    // The digits in the C form, converted without any locale.
    std::string c;
    c.reserve(size_t(parsed->integerDigits.size() + parsed->fractionDigits.size() + 3));
    if (parsed->negative)
        c.push_back('-');
    c += parsed->integerDigits.isEmpty() ? std::string("0") : parsed->integerDigits.toStdString();
    if (!parsed->fractionDigits.isEmpty()) {
        c.push_back('.');
        c += parsed->fractionDigits.toStdString();
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(c.data(), c.data() + c.size(), value);
    if (ec != std::errc() || ptr != c.data() + c.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double roundHalfEven(double value, int places)
{
    const double scale = std::pow(10.0, places);
    const double scaled = value * scale;
    if (!std::isfinite(scaled) || scale == 0.0)
        return value;
    double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    const double result = whole / scale;
    return result == 0.0 ? 0.0 : result; // no negative zero
}

void appendNumber(QByteArray& out, double value, char separator)
{
    if (value == 0.0) {
        out.append('0');
        return;
    }
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value > 0 ? "Infinity" : "-Infinity");
        return;
    }
    // The 15 significant digits and the power of ten, "-d.dddddddddddddde±x", then the
    // digits placed around the decimal separator: never an exponent, which the number
    // reading refuses, so that every text written here reads back.
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    if (ec != std::errc())
        return;
    const std::string_view text(buffer, size_t(ptr - buffer));
    const size_t e = text.find('e');
    const bool negative = text.front() == '-';
    char digits[20];
    qsizetype count = 0;
    for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.')
            digits[count++] = c;
    }
    while (count > 1 && digits[count - 1] == '0')
        --count;
    int exponent = 0;
    const std::string_view exponentText = text.substr(e + 1);
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                    exponentText.data() + exponentText.size(), exponent);
    // The count of digits before the separator; zero or less for a magnitude below one.
    const int whole = exponent + 1;
    if (negative)
        out.append('-');
    if (whole <= 0) {
        out.append('0');
        out.append(separator);
        out.append(qsizetype(-whole), '0');
        out.append(digits, count);
    } else if (whole >= count) {
        out.append(digits, count);
        out.append(whole - count, '0');
    } else {
        out.append(digits, whole);
        out.append(separator);
        out.append(digits + whole, count - whole);
    }
}

QString formatNumber(double value, const QLocale& locale)
{
    QByteArray text;
    appendNumber(text, value, '.');
    QString result = QString::fromLatin1(text);
    // The full stop stands only as the separator.
    const QChar separator = decimalSeparator(locale);
    if (separator != u'.')
        result.replace(u'.', separator);
    return result;
}

namespace {

struct DateOrder
{
    int day = 0, month = 1, year = 2; // positions of the parts
    QChar separator = u'.';
};

} // namespace

// The locale's short date with every year written in four digits, keeping the locale's
// order and separators ("M/d/yy" becomes "M/d/yyyy"), so that no date written reads back
// in another century. A locale whose short form names the month or the weekday (the C
// locale's "d MMM yyyy") writes day, month and year as digits joined by full stops.
QString dateFormat(const QLocale& locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    if (format.contains(QLatin1String("MMM")) || format.contains(QLatin1String("ddd")))
        return QStringLiteral("dd.MM.yyyy");
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u'y') {
            result.append(c);
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == u'y')
            ++i;
        result.append(QLatin1String("yyyy"));
    }
    return result;
}

namespace {

DateOrder dateOrder(const QLocale& locale)
{
    const QString format = dateFormat(locale);
    const qsizetype d = format.indexOf(u'd');
    const qsizetype m = format.indexOf(u'M');
    const qsizetype y = format.indexOf(u'y');
    DateOrder order;
    if (d < 0 || m < 0 || y < 0)
        return order;
    order.day = int(d > m) + int(d > y);
    order.month = int(m > d) + int(m > y);
    order.year = int(y > d) + int(y > m);
    for (const QChar c : format) {
        if (!c.isLetter()) {
            order.separator = c;
            break;
        }
    }
    return order;
}

std::optional<int> digitsValue(const QString& part, int minLength, int maxLength)
{
    if (part.size() < minLength || part.size() > maxLength)
        return std::nullopt;
    int value = 0;
    for (const QChar c : part) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

std::optional<QDate> toDate(const QString& text, const QLocale& locale)
{
    const DateOrder order = dateOrder(locale);
    QString normalized = text;
    if (order.separator != u'.')
        normalized.replace(order.separator, u'.');
    const QStringList parts = normalized.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    const std::optional<int> day = digitsValue(parts.at(order.day), 1, 2);
    const std::optional<int> month = digitsValue(parts.at(order.month), 1, 2);
    const QString& yearText = parts.at(order.year);
    if (!day || !month || (yearText.size() != 2 && yearText.size() != 4))
        return std::nullopt;
    std::optional<int> year = digitsValue(yearText, 2, 4);
    if (!year)
        return std::nullopt;
    if (yearText.size() == 2)
        *year += *year < 30 ? 2000 : 1900; // the window 1930..2029
    const QDate date(*year, *month, *day);
    if (!date.isValid() || *year < 1)
        return std::nullopt;
    return date;
}

QString formatDate(const QDate& date, const QLocale& locale)
{
    return locale.toString(date, dateFormat(locale));
}

QString valueToText(const QVariant& value, const QLocale& locale)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return formatNumber(value.toDouble(), locale);
    case QMetaType::QDate:
        return formatDate(value.toDate(), locale);
    default:
        return value.toString();
    }
}

std::optional<qint32> toInt32(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = roundHalfEven(value, 0);
    if (rounded < double(std::numeric_limits<qint32>::min()) || rounded > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(rounded);
}

} // namespace Conversions
