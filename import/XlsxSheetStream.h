#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class XlsxArchive;

// The parts of a large workbook read as they are unpacked, for the import: the shared
// strings into a compact table, the sheet's rows handed on one by one, so that the memory
// does not grow with the sheet's rows. The XML is read by Qt's streaming reader; a part
// that is not well-formed, or ends before its last element, throws ImportError.
namespace XlsxSheetStream {

// The texts of the workbook's shared-string table, one after another in one buffer. It
// must be held whole: any cell of the sheet may name any of its texts.
class SharedStrings
{
public:
    void read(const XlsxArchive& archive, const std::string& part, std::int64_t limit);
    // The text at `index`, or an empty text for an index the table does not have.
    QString at(qsizetype index) const;
    qsizetype size() const { return qsizetype(m_ends.size()); }
    // The memory the table takes, in bytes.
    std::size_t bytes() const;

private:
    QString m_texts;
    std::vector<std::uint32_t> m_ends; // where each text ends in m_texts
};

// A cell that shows a text, as a reader shows it: its inline or shared string, the value
// last saved with its formula (the formula itself is never evaluated), or a number as
// written.
struct Cell
{
    int column = 0;
    QString text;
};

// Hands every row of the sheet that shows a text, in the order of the file, with its number
// and its cells left to right, until `row` answers false or the sheet's data end.
void readRows(const XlsxArchive& archive, const std::string& part, std::int64_t limit, const SharedStrings& strings,
              const std::function<bool(int row, const std::vector<Cell>& cells)>& row);

// A merged range of cells.
struct Merge
{
    int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
};

// The sheet's merges that begin in rows up to `lastRow`. They stand after the rows in the
// part, so the part is unpacked to its end, but the XML is only scanned for them, not
// parsed.
std::vector<Merge> readMerges(const XlsxArchive& archive, const std::string& part, std::int64_t limit, int lastRow);

} // namespace XlsxSheetStream
