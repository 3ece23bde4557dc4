#pragma once

#include <QString>

#include <array>
#include <functional>

namespace xlsx {
class Worksheet;
}

// Where the report's parts stand in a template, found by what the template shows rather
// than by fixed places, so that the accountant may insert a row or a column in a
// spreadsheet application and still get every value under its heading:
// - the table by its row of column numbers 1…27: the first plot goes into the row below
//   it, each report column into the column of its number;
// - the totals by the first row labelled «Итого» below that row;
// - the budget classification by its captions above the table: a name goes into the first
//   cell right of its caption, a code into the first cell right of «Код …», the date
//   beside «Дата» and into a line beginning «по состоянию на».
// What is not found, or found twice, refuses the template, naming what is missing and
// where it was looked for.
struct ReportTemplateLayout
{
    struct Cell
    {
        int row = 0;
        int column = 0;
        bool found() const { return row > 0; }
    };

    static constexpr int ColumnCount = 27;
    static constexpr int ClassificationCount = 5;

    int numbersRow = 0;                          // the row of the column numbers
    int dataRow = 0;                             // the first plot's row, where rows are inserted
    int totalsRow = 0;                           // the row «Итого» before any insertion
    std::array<int, ColumnCount> columns{};      // the sheet's column of report column 1…27
    std::array<Cell, ClassificationCount> names; // chief manager … kind of expenditure
    std::array<Cell, ClassificationCount> codes; // the same order
    Cell date;                                   // beside «Дата», if the template has it
    Cell asOf;                                   // the line «по состоянию на …», if any
    QString asOfCaption;                         // that line's words before the date

    // Throws OutputError, naming the cell or the row where the part was looked for.
    static ReportTemplateLayout find(const xlsx::Worksheet& sheet);

    // The texts and merges of a sheet that is not held as a workbook's sheet: the import
    // meets a large sheet's rows one by one and keeps only those above the table.
    class Texts
    {
    public:
        virtual ~Texts() = default;
        virtual void forEachText(const std::function<void(int row, int column, const QString& text)>& visit) const = 0;
        virtual int mergeEnd(int row, int column) const = 0;
    };
    // The numbering row, the columns and the classification, found as find() finds them
    // in the rows down to the numbering row; totalsRow stays 0, for the caller meets the
    // totals only below the plots.
    static ReportTemplateLayout findAbove(const Texts& rows);
    // The report column a cell of the numbering row stands for (1…27), or 0.
    static int columnNumber(const QString& text);
    // Whether a cell's text is the caption of the totals row.
    static bool isTotals(const QString& text);
};
