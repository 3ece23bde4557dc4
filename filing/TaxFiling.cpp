#include "TaxFiling.h"

#include "Institutions.h"
#include "TaxStore.h"

#include <QHash>

namespace TaxFiling {

qint64 periodSum(const Tax::PlotFigures& figures, int quarter)
{
    return quarter >= 1 && quarter <= 3 ? figures.advances[quarter - 1] : figures.toPay;
}

QList<NoticeInput> inputs(const QList<Tax::PlotFigures>& figures, const QList<NoticeInstitution>& institutions,
                          const NoticePeriod& period, QStringList* faults)
{
    QHash<QString, NoticeInstitution> requisites;
    for (const NoticeInstitution& institution : institutions)
        requisites.insert(institution.inn + u'/' + institution.kpp, institution);
    QList<NoticeInput> result;
    QHash<QString, qsizetype> at;
    for (const Tax::PlotFigures& f : figures) {
        const QString key = f.inn + u'/' + f.kpp;
        qsizetype index = at.value(key, -1);
        if (index < 0) {
            NoticeInput input;
            input.institution = requisites.value(key);
            input.institution.inn = f.inn;
            input.institution.kpp = f.kpp;
            index = result.size();
            at.insert(key, index);
            result.append(input);
        }
        NoticePlot plot{f.cadastralNumber, f.kppDecl, f.oktmo, f.kbk, std::nullopt};
        if (f.ok())
            plot.sumRoubles = periodSum(f, period.quarter);
        else if (faults)
            faults->append(QStringLiteral("Участок %1 (%2): налог за %3 год не рассчитан: %4")
                               .arg(f.id)
                               .arg(f.cadastralNumber)
                               .arg(period.year)
                               .arg(f.reason));
        result[index].plots.append(plot);
    }
    return result;
}

Prepared prepare(Connection& connection, const NoticePeriod& period)
{
    Prepared prepared;
    prepared.inputs = inputs(TaxStore::figuresForYear(connection, period.year), Institutions::list(connection), period,
                             &prepared.faults);
    prepared.faults += NoticeFiling::faults(prepared.inputs, period);
    return prepared;
}

NoticeFiling::Result writeNotices(Connection& connection, const RegisterLocation& location, const NoticePeriod& period,
                                  const QString& folder, const QDate& date)
{
    const Prepared prepared = prepare(connection, period);
    if (!prepared.faults.isEmpty())
        return {prepared.faults, {}};
    return NoticeFiling::write(prepared.inputs, period, folder, location, date);
}

std::optional<QString> nextDateLine(const QList<Tax::PlotFigures>& figures, int year, const QDate& today)
{
    const std::optional<TaxCalendar::Deadline> next = TaxCalendar::next(TaxCalendar::deadlines(year), today);
    if (!next)
        return std::nullopt;
    const NoticeFiling::Totals totals = NoticeFiling::totals(inputs(figures, {}, {year, next->period}, nullptr));
    return TaxCalendar::statusLine(*next, totals.institutions, totals.sumRoubles);
}

std::optional<QString> nextDateLine(Connection& connection, int year, const QDate& today)
{
    return nextDateLine(TaxStore::figuresForYear(connection, year), year, today);
}

QList<Reconciliation::PlotFigures> reconciliationFigures(const QList<Tax::PlotFigures>& figures)
{
    QList<Reconciliation::PlotFigures> result;
    for (const Tax::PlotFigures& f : figures) {
        Reconciliation::PlotFigures plot;
        plot.cadastralNumber = f.cadastralNumber;
        if (f.ok()) {
            plot.base = f.base;
            plot.share = f.share;
            plot.rate = f.rate;
            // Кв of the year is the months held over twelve (art. 396 p. 7).
            if (const std::optional<qint64> months = (f.kv[3] * Exact::integer(12)).roundedWhole())
                plot.months = int(*months);
            plot.benefitRoubles = f.benefitEffect;
            plot.sumRoubles = f.year;
        }
        result.append(plot);
    }
    return result;
}

QList<Reconciliation::Finding> reconcile(Connection& connection, int year,
                                         const QList<Reconciliation::PlotFigures>& message)
{
    const QList<Tax::PlotFigures> figures = TaxStore::figuresForYear(connection, year);
    QList<Reconciliation::Finding> findings = Reconciliation::compare(reconciliationFigures(figures), message);
    // The register's plots come first, in their order. A plot the register cannot compute
    // has no figures to compare: the reason is the cause, not a difference of sums.
    for (qsizetype i = 0; i < figures.size() && i < findings.size(); ++i) {
        if (figures.at(i).ok())
            continue;
        Reconciliation::Finding& finding = findings[i];
        finding.registerSum.reset();
        if (finding.kind == Reconciliation::Finding::Kind::Equal ||
            finding.kind == Reconciliation::Finding::Kind::Different)
            finding.kind = Reconciliation::Finding::Kind::Different;
        finding.causes = {
            QStringLiteral("налог за %1 год по реестру не рассчитан: %2").arg(year).arg(figures.at(i).reason)};
    }
    return findings;
}

} // namespace TaxFiling
