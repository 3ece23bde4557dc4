#include "TaxYearStatus.h"

#include "Amounts.h"
#include "Holidays.h"
#include "Plural.h"
#include "TaxCalendar.h"

#include <QSet>

namespace TaxYearStatus {

QString text(const QList<Tax::PlotFigures>& figures, int year, const QDate& today)
{
    qint64 total = 0;
    int faults = 0;
    for (const Tax::PlotFigures& f : figures) {
        if (f.ok())
            total += f.year;
        else
            ++faults;
    }
    QString line = QStringLiteral("Налог за %1 год: %2 руб.").arg(year).arg(Amounts::formatRoubles(total));
    if (faults > 0)
        line += QStringLiteral(" (не рассчитан для %1)")
                    .arg(Plural::count(faults, QStringLiteral("участка"), QStringLiteral("участков"),
                                       QStringLiteral("участков")));

    std::optional<TaxCalendar::Deadline> next;
    try {
        next = TaxCalendar::next(TaxCalendar::deadlines(year), today);
    } catch (const Holidays::Error&) {
        return line + QStringLiteral("; сроки за %1 год не известны: нет списка выходных дней").arg(year);
    }
    if (!next)
        return line + QStringLiteral("; сроки за %1 год прошли").arg(year);
    // The sum of the period: an advance of a quarter, or what is left to pay for the year.
    qint64 sum = 0;
    QSet<QString> institutions;
    for (const Tax::PlotFigures& f : figures) {
        if (!f.ok())
            continue;
        const qint64 due = next->period == TaxCalendar::YearPeriod ? f.toPay : f.advances[size_t(next->period - 1)];
        if (due == 0)
            continue;
        sum += due;
        institutions.insert(f.inn + u'/' + f.kpp);
    }
    return line + QStringLiteral("; ") + TaxCalendar::statusLine(*next, int(institutions.size()), sum);
}

} // namespace TaxYearStatus
