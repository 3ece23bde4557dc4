#pragma once

#include "TaxRules.h"

#include <QDate>
#include <QList>
#include <QString>

// What the register window's status line says of the tax year chosen: the year's tax of
// the whole register, and the next date that matters with what is due then, the number
// of institutions (ИНН and КПП) that owe a sum for that period and the sum. Worked out
// from the figures the list has already computed, with no reading of its own.
namespace TaxYearStatus {

QString text(const QList<Tax::PlotFigures>& figures, int year, const QDate& today);

} // namespace TaxYearStatus
