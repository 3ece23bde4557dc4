#include "Plural.h"

namespace Plural {

QString form(qint64 n, const QString& one, const QString& few, const QString& many)
{
    const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    const quint64 lastTwo = magnitude % 100, last = magnitude % 10;
    if (last == 1 && lastTwo != 11)
        return one;
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return few;
    return many;
}

QString count(qint64 n, const QString& one, const QString& few, const QString& many)
{
    return QString::number(n) + u' ' + form(n, one, few, many);
}

} // namespace Plural
