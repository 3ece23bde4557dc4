#pragma once

#include "Notice.h"
#include "NoticeFiling.h"
#include "Reconciliation.h"
#include "TaxCalendar.h"
#include "TaxRules.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Connection;

// The filings made from the register: the tax year's figures of its plots (TaxStore),
// grouped per institution (ИНН + КПП) with the requisites kept for it (Institutions), for
// the notification, the status line's calendar and the reconciliation. The command line
// and the windows call these, so both file the same sums.
namespace TaxFiling {

// A plot's sum for the period: the quarter's advance, or for the year (quarter 4) the
// year's tax less the advances (Tax::PlotFigures::toPay).
qint64 periodSum(const Tax::PlotFigures& figures, int quarter);

// The notification's inputs from the figures: one per institution, in the order of its
// first plot, with the requisites of `institutions` (an institution without them is given
// with its ИНН and КПП alone, so that the checks name what is missing). A plot whose
// figures cannot be computed carries no sum, and why is added to `faults`.
QList<NoticeInput> inputs(const QList<Tax::PlotFigures>& figures, const QList<NoticeInstitution>& institutions,
                          const NoticePeriod& period, QStringList* faults);

// The same from the register.
struct Prepared
{
    QList<NoticeInput> inputs;
    QStringList faults; // the plots whose figures cannot be computed, then NoticeFiling::faults
};
Prepared prepare(Connection& connection, const NoticePeriod& period);

// The notifications for the period of the register at `location`, open on `connection`,
// written into `folder` (the "Уведомление..." button): nothing is written while any fault
// is listed. Throws OutputError.
NoticeFiling::Result writeNotices(Connection& connection, const RegisterLocation& location, const NoticePeriod& period,
                                  const QString& folder, const QDate& date = QDate::currentDate());

// The next date of the tax year `year` due on `today` or later, with what the register
// owes for its period: the status line's text, "26.04.2027 — уведомление об авансе за
// I квартал (3 учреждения, сумма 12 345 руб.)". Empty after the year's last date.
std::optional<QString> nextDateLine(Connection& connection, int year, const QDate& today = QDate::currentDate());
// The same from figures already computed.
std::optional<QString> nextDateLine(const QList<Tax::PlotFigures>& figures, int year, const QDate& today);

// The register's figures of the year as the reconciliation compares them with the tax
// service's message: base, share, rate, months held, benefit and the year's tax per plot.
QList<Reconciliation::PlotFigures> reconciliationFigures(const QList<Tax::PlotFigures>& figures);
QList<Reconciliation::Finding> reconcile(Connection& connection, int year,
                                         const QList<Reconciliation::PlotFigures>& message);

} // namespace TaxFiling
