#include "ImportTexts.h"

#include "Conversions.h"

#include <QLocale>
#include <QRegularExpression>

namespace ImportTexts {

namespace {

const QLocale& russian()
{
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F);
}

} // namespace

std::optional<double> number(const QString& text)
{
    QString digits = text.trimmed();
    // Blanks only between digits: "1 234,5" as grouped, never "12 ,5" or "1  2".
    for (qsizetype i = digits.size() - 2; i > 0; --i) {
        if (isBlank(digits.at(i)) && digits.at(i - 1).isDigit() && digits.at(i + 1).isDigit()
            && digits.at(i - 1).unicode() < 128 && digits.at(i + 1).unicode() < 128)
            digits.remove(i, 1);
    }
    if (digits.count(u'.') + digits.count(u',') > 1)
        return std::nullopt;
    digits.replace(u'.', u',');
    return Conversions::toDouble(digits, russian());
}

std::optional<QDate> date(const QString& text)
{
    static const QRegularExpression dotted(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"));
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QString trimmed = text.trimmed();
    QDate result;
    if (const QRegularExpressionMatch m = dotted.match(trimmed); m.hasMatch())
        result = QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    else if (const QRegularExpressionMatch i = iso.match(trimmed); i.hasMatch())
        result = QDate(i.captured(1).toInt(), i.captured(2).toInt(), i.captured(3).toInt());
    if (!result.isValid())
        return std::nullopt;
    return result;
}

QString numberInLocale(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QString();
    const std::optional<double> value = number(text);
    return value ? Conversions::formatNumber(*value) : text;
}

QString dateInLocale(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QString();
    const std::optional<QDate> value = date(text);
    return value ? Conversions::formatDate(*value) : text;
}

} // namespace ImportTexts
