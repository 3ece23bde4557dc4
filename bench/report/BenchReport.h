#pragma once

namespace Bench {

// vordane-bench report N: a register of N generated plots written as the spreadsheet
// report (Export.Save), timed, with the peak memory of the report alone; beside it
// libxlsxwriter writing the same cells into a new workbook in constant-memory mode, as a
// yardstick. Prints the figures and whether the targets are met (under 1.5 s and not
// slower than libxlsxwriter for 32742 plots, under 150 MB). Returns 0 when the report was
// written, whatever the figures.
int benchReport(int n);

} // namespace Bench
