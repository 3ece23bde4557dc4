#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Cell references of a sheet in A1 form, and the one rule by which rows inserted into a
// sheet move them. Texts are UTF-8, as the package's XML holds them.
namespace xlsx {

constexpr int MaxRows = 1048576;
constexpr int MaxColumns = 16384;

// 1 → "A", 27 → "AA".
std::string columnName(int column);
// The same, appended to `out` without a text of its own: for the millions of cells of
// the inserted rows.
void appendColumnName(std::string& out, int column);
// "AA" → 27; 0 when the text is no column name within the sheet.
int columnNumber(std::string_view letters);
// "AA25"
std::string cellName(int row, int column);

// Whether two sheet names name the same sheet: letter case does not count.
bool sameSheetName(std::string_view a, std::string_view b);

struct CellPosition
{
    int row = 0;
    int column = 0;
};
// "AA25" or "$AA$25" → the position; nullopt for anything else.
std::optional<CellPosition> parseCell(std::string_view text);

struct CellRange
{
    CellPosition first;
    CellPosition last;
};
// "A1:B5", or "C7" as the range C7:C7 → its first and last cell; nullopt for anything else.
std::optional<CellRange> parseCellRange(std::string_view text);

// Whole rows inserted into a sheet: `count` rows at `row`, which moves down with every row
// below it. A single cell moves when it lies at or below `row`. A range stays when it
// ends above `row`, grows to cover the new rows when it holds `row` (a total over the
// repeated row keeps covering every copy of it), and moves when it begins below `row`.
struct RowInsertion
{
    int row = 0;
    int count = 0;

    // Throws OutputError when the result passes the sheet's last row.
    int point(int r) const;
    std::pair<int, int> range(int first, int last) const;
};

// A range "A1:B5", a single cell "C7" (treated as the range C7:C7), whole columns "A:C"
// or whole rows "3:5", moved by the range rule. Anything else throws OutputError.
std::string shiftRange(std::string_view ref, const RowInsertion& insertion);
// A space-separated list of such ranges.
std::string shiftSqref(std::string_view sqref, const RowInsertion& insertion);

// One reference found in a formula, as the formula spells it.
struct FormulaReference
{
    enum class Kind { Cell, Range, Columns, Rows };
    struct End
    {
        int row = 0;
        int column = 0;
        bool absoluteRow = false;
        bool absoluteColumn = false;
    };
    Kind kind = Kind::Cell;
    bool qualified = false; // a sheet name stands before it
    bool external = false;  // it names another workbook
    bool threeD = false;    // it names a run of sheets
    std::string sheet;      // the sheet name, unquoted
    End first, last;        // last == first for a single cell
};

// Calls `visit` for every reference of a formula (string literals, function names and
// other names are passed over); a visit that changes the reference and answers true has
// it written anew, otherwise the original text is kept.
std::string rewriteReferences(std::string_view formula, const std::function<bool(FormulaReference&)>& visit);

// Which references of a formula lie on the sheet whose rows move.
struct FormulaScope
{
    std::string sheet;       // that sheet's name
    bool unqualifiedIsSheet; // true for the sheet's own formulas
};

// A formula of a cell: its references to the sheet follow the insertion (single cells by
// the point rule, ranges by the range rule). Throws OutputError for a reference that spans
// several sheets including this one.
std::string shiftFormula(std::string_view formula, const RowInsertion& insertion, const FormulaScope& scope);

// A formula that is stored as written for an anchor cell (conditional formats, data
// validations): relative rows keep their distance from the anchor, which moves by
// `anchorMove`; absolute rows follow the insertion as in shiftFormula.
std::string shiftAnchoredFormula(std::string_view formula, const RowInsertion& insertion, const FormulaScope& scope,
                                 int anchorMove);

// A formula copied `rows` down and `columns` right, as when a shared formula is spelled out
// for one of its cells: relative references move, absolute ones stay.
std::string translateFormula(std::string_view formula, int rows, int columns);

} // namespace xlsx
