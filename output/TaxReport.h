#pragma once

#include "OutputTarget.h"
#include "RegisterInstitutions.h"
#include "TaxRules.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The report "Налог за год": every plot's figures for one tax year, grouped by ОКТМО and
// КБК with a total after each group and one for the whole register, as a workbook of its
// own (not a copy of report.tpl, which stays the register's report). Printed as the
// register's report is: A3 landscape, fitted to the page's width, the heading repeated on
// every page, "Страница N из M" at the foot. A plot whose figures cannot be computed is
// listed with its reason instead of sums.
namespace TaxReport {

// The workbook's bytes.
QByteArray workbook(int year, const QList<Tax::PlotFigures>& figures);
// Written atomically to `target` (AtomicFile). Throws OutputError.
void write(const OutputTarget::Target& target, int year, const QList<Tax::PlotFigures>& figures);

// The consolidated form: the plots grouped by institution (ИНН + КПП), each group opened
// by the institution's name and, where the institutions' budget classifications differ,
// its own; a total after each institution and one for the whole register. When all
// report the same classification it is printed once under the title.
QByteArray consolidatedWorkbook(int year, const QList<Tax::PlotFigures>& figures,
                                const QList<RegisterInstitutions::Institution>& institutions);
void writeConsolidated(const OutputTarget::Target& target, int year, const QList<Tax::PlotFigures>& figures,
                       const QList<RegisterInstitutions::Institution>& institutions);

} // namespace TaxReport
