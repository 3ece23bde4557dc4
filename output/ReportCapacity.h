#pragma once

#include <QString>
#include <QtGlobal>

// How many plots the report's sheet holds. The first plot takes the template's data row;
// each further plot inserts a row above it, which pushes the template's rows from the
// data row on down, the totals row and whatever the template has below it (signatures,
// notes) included. The template's last row must stay on the sheet (1,048,576 rows).
namespace ReportCapacity {

// The most plots a template whose data row is `dataRow` and whose last row is `lastRow`
// can take; a template that ends above the totals row counts as ending on it.
qint64 maxPlots(int dataRow, int lastRow);

// Throws OutputError, naming the report `file`, when `plots` exceed maxPlots().
void check(qint64 plots, int dataRow, int lastRow, const QString& file);

} // namespace ReportCapacity
