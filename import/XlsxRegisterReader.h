#pragma once

#include "ImportRow.h"

#include <functional>

// Reads a workbook laid out like the program's own report: the plots are the rows under
// the row of column numbers 1…27 down to the row «Итого», the budget classification the
// names beside its captions, all found as the report's template is found
// (ReportTemplateLayout), and each column read into the plot's field the report fills it
// from (ReportColumns); the columns the report computes are not read. A cell is taken as
// the text a spreadsheet shows: a formula or a link to another workbook by the value last
// saved with it, never evaluated. Rows the report continues a tall text into (no ИНН, no
// cadastral number) are joined to their plot. Throws ImportError for a file that is not
// such a workbook.
namespace XlsxRegisterReader {

void read(const QString& path, const std::function<void(ImportClassification&&)>& classification,
          const std::function<void(ImportRow&&)>& row);

} // namespace XlsxRegisterReader
