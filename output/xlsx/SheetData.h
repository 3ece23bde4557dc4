#pragma once

// The workbook layer's own view of the package and of the active sheet, shared by its
// files: Worksheet.cpp (cells), InsertRows.cpp (row insertion), RowWriter.cpp (the
// inserted rows as text), TemplateRules.cpp (what is refused) and Workbook.cpp (open and
// save). Nothing outside the layer includes it.

#include "Package.h"
#include "PackageParts.h"
#include "Styles.h"
#include "Workbook.h"
#include "Xml.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xlsx {

class RowChanges;
struct FormulaScope;
struct RowInsertion;

// The rows of one insertion: the attributes and cell styles of the row they repeat, and
// the values written into them, held compactly rather than as a tree.
struct TemplateCell
{
    int column;
    std::string style; // the raw s value, empty for the default
};

struct RowTemplate
{
    std::string attributes; // ` name="value"` for every attribute but r, as written
    std::string heightFree; // the same without the height (ht, customHeight), for a row given its own
    std::vector<TemplateCell> cells;
    std::string rowStyle; // the row's own style when it is applied to new cells
};

enum class Kind : std::uint8_t { Empty, Text, Number };

struct BlockCell
{
    union {
        double number;
        std::uint64_t offset;
    };
    std::uint32_t column;
    std::int32_t style; // -1: the style the row gives the column
    std::uint32_t length;
    Kind kind;
    bool preserve;
};

// A row of a block that may still change: its cells, the escaped texts they point into,
// and its own height in points (0 for the template's).
struct HeldRow
{
    std::vector<BlockCell> cells;
    std::string texts;
    float height = 0;
};

// Inserted rows, numbered from `start`. The first `written` of them are already in the
// packed sheet and no longer held; of the others only those written into so far are held,
// the rest have nothing of their own yet.
struct Block
{
    int start = 0;
    int count = 0;
    int written = 0;
    std::shared_ptr<const RowTemplate> tmpl;
    std::deque<HeldRow> held; // the rows from start + written on
    int end() const { return start + count; }
    // The held row `row`, or none when nothing is written into it.
    const HeldRow* heldRow(int row) const
    {
        const std::size_t index = static_cast<std::size_t>(row - start - written);
        return index < held.size() ? &held[index] : nullptr;
    }
};

namespace detail {

// What the workbook layer holds of the package beside the active sheet.
struct Book
{
    std::unique_ptr<Package> package;
    std::string workbookPath;
    pugi::xml_document workbook;
    std::vector<Relationship> workbookRels;
    std::string sheetPath;
    std::string sheetName;
    int sheetIndex = 0;
    std::unique_ptr<Styles> styles;
    std::vector<std::string> sharedStrings; // the texts of the shared-string table, unescaped
    bool saved = false;
};

} // namespace detail

// The active sheet: its tree, the rows of the tree by number, and the inserted rows.
struct Worksheet::Data
{
    detail::Book* book = nullptr;
    pugi::xml_document doc;
    pugi::xml_node root;
    pugi::xml_node sheetData;
    std::string prefix; // the namespace prefix of the sheet's elements, "" as a rule
    std::vector<Relationship> rels;
    std::map<int, pugi::xml_node> rows; // the rows held in the tree, by number
    std::vector<Block> blocks;          // the inserted rows, ordered, never overlapping the tree's rows
    // The packed sheet begun before saving, from the first rows finished (Workbook.cpp).
    struct Early;
    std::unique_ptr<Early> early;
    std::vector<std::pair<std::pair<int, int>, int>> columnStyles;    // [min, max] → style, from <cols>
    std::vector<std::pair<std::pair<int, int>, double>> columnWidths; // [min, max] → width in points
    double defaultColumnWidth = 0;                                    // in points

    std::string tag(const char* local) const { return prefix + local; }

    void load(const std::string& data);

    // Gives every row and cell its explicit number (both may be left out in a file) and
    // checks that they come in order.
    void indexRows();

    int columnStyle(int column) const;

    // The style a new cell of a row takes: the row's when the row applies one, else the column's.
    static std::string rowStyleOf(pugi::xml_node row);

    // The block of inserted rows that holds `row`, or none.
    Block* blockAt(int row);
    const Block* blockAt(int row) const;

    pugi::xml_node rowNode(int number);
    // The cell of the tree's row `row` in `column`, or none.
    static pugi::xml_node cellIn(pugi::xml_node row, int column);

    pugi::xml_node cellNode(int rowNumber, int column);

    // The style a cell of an inserted row has before anything is written into it.
    int blockStyle(const Block& block, int column) const;

    // The held row `row` of the block, made when nothing was written into it yet; an
    // OutputError when the row is already packed.
    HeldRow& heldRow(Block& block, int row);
    BlockCell& blockCell(Block& block, int row, int column);

    static void check(int row, int column);

    // Clears a tree cell's value, keeping its address, style and other attributes.
    static void clearCell(pugi::xml_node cell);

    void writeText(int row, int column, const QString& text);

    void writeNumber(int row, int column, double value, bool date);

    void writeEmpty(int row, int column);

    // The template's printed text of a tree cell (TemplateCells.cpp).
    std::string cellText(pugi::xml_node cell) const;

    // ---- Layout --------------------------------------------------------------------

    double columnWidth(int column) const;
    // The style of a cell as it stands, without making it.
    int styleAt(int row, int column) const;
    // The width of the cell, or of the merge it begins.
    double cellWidth(int row, int column) const;
    void setHeight(int row, double points);

    // ---- Row insertion -------------------------------------------------------------

    // The rules by which a template is refused (TemplateRules.cpp).
    void checkMovable(int row);
    void checkOtherParts(int row);
    // Rows inserted (InsertRows.cpp): what moves is planned step by step, then changed at once.
    void insert(int row, int count);
    void unshareFormulas();
    void planMovedRows(RowChanges& changes) const;
    void planFormulas(RowChanges& changes, const FormulaScope& own) const;
    void planRanges(RowChanges& changes) const;
    void planAnchoredRules(RowChanges& changes, const FormulaScope& own) const;
    void planHyperlinks(RowChanges& changes, const FormulaScope& own) const;
    void planRowBreaks(RowChanges& changes) const;
    void planDefinedNames(RowChanges& changes) const;
    // The notes' parts with the notes at or below the insertion moved: (part, new text).
    std::vector<std::pair<std::string, std::string>> planComments(const RowInsertion& insertion) const;
    void addRows(const RowInsertion& insertion);
    std::shared_ptr<const RowTemplate> rowTemplate(int row) const;

    // ---- Writing -------------------------------------------------------------------

    // The text of the block's row `row` (held as `held`, or none when nothing was written into it).
    void emitRow(const Block& block, int row, const HeldRow* held, std::string& out) const;
    // The sheet's text with a mark where each block's rows go (`<?vordane-rows i?>`) and
    // without the formulas' cached values, as it is packed; the tree itself is left as it is.
    std::string packedText();
    // Packs the finished inserted rows above `row` of the first block, after the sheet's
    // text before them; see Worksheet::finishRows.
    void finishRows(int row);
    // The whole sheet packed, every block's rows written in place of its mark (Workbook.cpp).
    DeflatedPart packAll(const std::function<void(qint64, qint64)>& progress);
    // The packed sheet begun with `head`, the sheet's text before the first block's rows, and
    // the rows finished early behind it; `chunk` takes the rows finished since.
    DeflatedPart resumeEarly(std::string_view head, std::string& chunk);
    void refuseWritten(int row) const;
    ~Data();
};

} // namespace xlsx
