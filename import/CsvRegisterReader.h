#pragma once

#include "ImportRow.h"

#include <functional>

class DecodedFile;

// Reads a register kept in a spreadsheet and saved as CSV: UTF-8 (with or without a byte
// order mark) or windows-1251, told apart by whether the whole file reads as UTF-8; ";",
// "," or a tab between the cells, whichever the header row uses; cells in double quotes
// with "" for a quote and line breaks inside. The header row names the columns by the
// `item` table's column names or the editor's captions, and the tax year's fields by
// their column names (TaxColumnNames); letter case and blanks around a name do not count.
// A cell is taken as the text it holds: one that begins with "=", "+", "-" or "@" is a
// text like any other, never a formula; an apostrophe in front of such a text, the guard
// the program's CSV outputs write, is taken away. Records are read one at a time. Throws
// ImportError for a file that is not such a CSV or is cut inside quotes.
namespace CsvRegisterReader {

void read(DecodedFile& file, const std::function<void(ImportRow&&)>& row);

// The column a header cell names: 0…24 a plot's field, 100 + n the tax year's field n,
// -1 none.
int columnOf(const QString& header);

} // namespace CsvRegisterReader
