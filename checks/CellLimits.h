#pragma once

// What one cell of a spreadsheet holds, as Microsoft publishes Excel's limits (32,767
// characters in a cell) and the report's workbook layer enforces: the
// register's check warns about a text that would not go into one cell of the report, and
// the report never writes a longer one into a cell, both by this one number.
namespace CellLimits {

// The most characters (UTF-16 units) a cell's text may have.
inline constexpr int MaxTextLength = 32767;

} // namespace CellLimits
