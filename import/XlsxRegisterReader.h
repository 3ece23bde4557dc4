#pragma once

#include "ImportRow.h"

#include <cstdint>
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
//
// The sheet is read as it is unpacked, its rows handed on one by one, so that a register
// of any size imports in the same memory; only the shared-string table, which any cell may
// name, is held whole. Before the first plot is handed on, the whole sheet has been
// unpacked once (the merges of the heading stand after the rows), so that a damaged or
// cut-short file is refused before any plot is judged.
namespace XlsxRegisterReader {

// How much a part may unpack to, counted as it is unpacked.
struct Limits
{
    std::int64_t part = 64LL << 20;          // a small part read whole: the workbook, the relationships
    std::int64_t sheet = 4LL << 30;          // the sheet, read as it is unpacked
    std::int64_t sharedStrings = 1LL << 30;  // the shared strings, held whole
};

void read(const QString& path, const std::function<void(ImportClassification&&)>& classification,
          const std::function<void(ImportRow&&)>& row, const Limits& limits = {});

} // namespace XlsxRegisterReader
