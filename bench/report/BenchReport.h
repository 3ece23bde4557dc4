#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

namespace Bench {

// The cells of the report, read and computed beforehand, for the yardstick.
struct Cells
{
    std::vector<QByteArray> names;           // D14..D18
    std::vector<std::vector<QVariant>> rows; // 27 values a row
};

// The current register's report cells, read through the program's own layer.
Cells readCells();

#ifdef VORDANE_HAVE_XLSXWRITER
// libxlsxwriter writing `cells`, each with a format, rows streamed to disk in its
// constant-memory mode, into `folder`; the time in milliseconds.
double yardstick(const Cells& cells, const QString& folder);
// The same reading each row through the program's layer as it writes it, so that no cell
// is held: the yardstick of registers whose cells do not fit in memory. Its time includes
// the reading.
double streamedYardstick(const QString& folder);
#endif

// vordane-bench report N: a register of N generated plots written as the spreadsheet
// report (Export.Save), timed, with the peak memory of the report alone; beside it
// libxlsxwriter writing the same cells into a new workbook in constant-memory mode, as a
// yardstick. Prints the figures and whether the targets are met (under 1.5 s and not
// slower than libxlsxwriter for 32742 plots, under 150 MB). Returns 0 when the report was
// written, whatever the figures.
int benchReport(int n);

} // namespace Bench
