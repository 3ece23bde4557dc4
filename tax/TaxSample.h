#pragma once

class Connection;

// The tax year of the demonstration register: its municipalities and, for each plot in the
// register's order, the row of data/reference/demo_plots.tsv it was made from (its ОКТМО, the
// institution's КПП as the declaration's, the share, the dates of the right, the values of
// the mass valuation and a benefit). Written through TaxStore into the caller's transaction.
namespace TaxSample {

void fill(Connection& connection);

} // namespace TaxSample
