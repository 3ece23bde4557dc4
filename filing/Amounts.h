#pragma once

#include "Exact.h"

#include <QString>
#include <QtGlobal>

// How the filings show a sum to a person. The arithmetic and the reading of figures are
// tax/Exact's alone; this is only the display of whole roubles.
namespace Amounts {

// Whole roubles with the digits grouped by no-break spaces: "1 234 567".
QString formatRoubles(qint64 roubles);
// Roubles with kopecks, grouped the same way: "1 000 000,50"; a value with a finer fraction
// (a base computed from a share) keeps its exact digits, so that no difference is hidden.
QString formatMoney(const Exact& roubles);
// A decimal as the operator reads it, with a comma: a rate "1,5", a share "0,5" or "1/3".
QString formatDecimal(const Exact& value);

} // namespace Amounts
