#include "Amounts.h"

namespace Amounts {

QString formatRoubles(qint64 roubles)
{
    const bool negative = roubles < 0;
    QString digits = QString::number(negative ? -roubles : roubles);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(0x00A0));
    return negative ? u'-' + digits : digits;
}

QString formatMoney(const Exact& roubles)
{
    const Exact kopecks = roubles * Exact::integer(100);
    const std::optional<qint64> whole = kopecks.roundedWhole();
    if (!whole || !(Exact::integer(*whole) == kopecks))
        return formatDecimal(roubles);
    const qint64 magnitude = *whole < 0 ? -*whole : *whole;
    return (*whole < 0 ? QStringLiteral("-") : QString()) + formatRoubles(magnitude / 100) + u',' +
           QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString formatDecimal(const Exact& value)
{
    return value.toText().replace(u'.', u',');
}

} // namespace Amounts
