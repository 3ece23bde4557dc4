#include "TaxYearStatus.h"

#include "Amounts.h"
#include "Holidays.h"
#include "Plural.h"

namespace TaxYearStatus {

Summary::Summary(int year, const QDate& today) : m_year(year)
{
    try {
        m_next = TaxCalendar::next(TaxCalendar::deadlines(year), today);
    } catch (const Holidays::Error&) {
        m_holidaysKnown = false;
    }
}

void Summary::add(const Tax::PlotFigures& f)
{
    if (!f.ok()) {
        ++m_faults;
        return;
    }
    m_total += f.year;
    if (!m_next)
        return;
    // The sum of the period: an advance of a quarter, or what is left to pay for the year.
    const qint64 due = m_next->period == TaxCalendar::YearPeriod ? f.toPay : f.advances[size_t(m_next->period - 1)];
    if (due == 0)
        return;
    m_due += due;
    m_institutions.insert(f.inn + u'/' + f.kpp);
}

QString Summary::text() const
{
    QString line = QStringLiteral("Налог за %1 год: %2 руб.").arg(m_year).arg(Amounts::formatRoubles(m_total));
    if (m_faults > 0)
        line += QStringLiteral(" (не рассчитан для %1)")
                    .arg(Plural::count(m_faults, QStringLiteral("участка"), QStringLiteral("участков"),
                                       QStringLiteral("участков")));
    if (!m_holidaysKnown)
        return line + QStringLiteral("; сроки за %1 год не известны: нет списка выходных дней").arg(m_year);
    if (!m_next)
        return line + QStringLiteral("; сроки за %1 год прошли").arg(m_year);
    return line + QStringLiteral("; ") + TaxCalendar::statusLine(*m_next, int(m_institutions.size()), m_due);
}

QString text(const QList<Tax::PlotFigures>& figures, int year, const QDate& today)
{
    Summary summary(year, today);
    for (const Tax::PlotFigures& f : figures)
        summary.add(f);
    return summary.text();
}

} // namespace TaxYearStatus
