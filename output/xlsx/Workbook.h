#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

// The workbook layer of the spreadsheet report: what the report needs of a spreadsheet
// application, done on the Office Open XML file itself.
//
// A workbook is opened from bytes; its active sheet (the one the workbook opens on) takes
// texts, numbers and dates cell by cell, each cell keeping its style, and whole rows
// inserted above a row; saving gives the bytes of the new workbook. The sheet's structure
// stays in an XML tree; rows inserted into it are held compactly and written out as text
// straight into the packed part, so a register of a million rows never becomes a tree of
// a million rows, nor an unpacked sheet in memory; rows the caller has finished (finishRows)
// are packed at once and no longer held, so that the memory does not grow with the rows.
// Parts the layer does not change are copied as they are.
//
// What the layer cannot move correctly when rows are inserted (tables, pivot tables,
// drawings at or below the insertion, shapes and controls of the old drawing format,
// array formulas, extension lists, merges across the insertion, references from other
// sheets) makes insertRows refuse the template with an OutputError that names it and,
// where it has one, its cell; nothing is ever written half moved. Notes on cells move
// with their cells.
namespace xlsx {

class Workbook;

class Worksheet
{
public:
    ~Worksheet();
    Q_DISABLE_COPY_MOVE(Worksheet)

    QString name() const;
    // The number of the sheet's last row that holds anything (cells or row attributes);
    // 0 for an empty sheet.
    int lastRow() const;

    // Rows and columns count from 1. A text is an inline string; an empty text leaves
    // the cell with its style and no value. A number is written as the shortest text
    // that reads back as the same double. A date is the serial day number in the 1900
    // date system, and its cell gets a date format when its style has none.
    void setText(int row, int column, const QString& text);
    void setNumber(int row, int column, double value);
    void setDate(int row, int column, const QDate& date);
    void setEmpty(int row, int column);
    // Null or an empty text: setEmpty; a text: setText; a date: setDate; any number: setNumber.
    void setValue(int row, int column, const QVariant& value);

    // The height in points that the row needs to show `text` whole in the cell at (row,
    // column), by the cell's style (its font, whether it wraps) and its width (the
    // merge's, when the cell begins one). See TextHeight.h.
    double heightFor(int row, int column, const QString& text) const;
    // Gives the row its own height in points (at most 409), which the readers keep as it is.
    void setRowHeight(int row, double points);

    // Inserts `count` whole rows above `row`, each a copy of row `row`'s attributes and of
    // its cells' styles (values and formulas are not copied). With a count of 0 nothing
    // changes, but the sheet is still checked, so that a template is refused whatever the
    // register's size.
    void insertRows(int row, int count);

    // Says that the rows above `row` are complete: the inserted rows among them are packed
    // now, as they would be on saving, and no longer held, so that the memory a report
    // needs does not grow with its rows. Afterwards those rows can no longer be written
    // into, nor moved by rows inserted above them (an OutputError); the template's own
    // rows stay free to change until the book is saved.
    void finishRows(int row);

    // ---- What the template holds, read before anything is written --------------------

    // The text a reader shows for a cell of the template: its inline or shared string,
    // the last value of its formula, or a number as written; empty for an empty cell.
    QString textAt(int row, int column) const;
    bool hasFormula(int row, int column) const;
    // Every cell of the sheet that shows a text, row by row, left to right.
    void forEachText(const std::function<void(int row, int column, const QString& text)>& visit) const;
    // The last column of the merge that begins at (row, column), or `column` itself.
    int mergeEnd(int row, int column) const;
    // The rows repeated at the top of every printed page, or {0, 0} when there are none.
    std::pair<int, int> printTitleRows() const;
    // Moves the end of the sheet's print area down to `row` when it ends above it, so
    // that the template's rows below the table stay on paper.
    void extendPrintArea(int row);

    // The height `text` needs in the cell, as heightFor, but not limited to the tallest
    // row: above MaxRowHeight (TextHeight.h) the text cannot be shown whole in one row.
    double neededHeight(int row, int column, const QString& text) const;

    struct Data; // the layer's own, opaque outside it

private:
    friend class Workbook;
    explicit Worksheet(std::unique_ptr<Data> data);
    std::unique_ptr<Data> d;
};

class Workbook
{
public:
    static constexpr qint64 MaxFileSize = 64LL << 20;

    // Throws OutputError for what is not a workbook, a workbook in the 1904 date system,
    // or an active sheet that is not a sheet of cells.
    explicit Workbook(const QByteArray& bytes);
    static std::unique_ptr<Workbook> fromFile(const QString& path);
    ~Workbook();
    Q_DISABLE_COPY_MOVE(Workbook)

    Worksheet& activeSheet();

    // Packs the workbook; it cannot be used afterwards. `progress` is called now and then
    // with the inserted rows written so far and their number.
    QByteArray save(const std::function<void(qint64 done, qint64 total)>& progress = {});
    // The same, the archive's bytes given piece by piece to `sink` as they are made, so
    // that the whole file is never held in memory.
    void save(const std::function<void(const char* data, qint64 size)>& sink,
              const std::function<void(qint64 done, qint64 total)>& progress);

private:
    struct Data;
    std::unique_ptr<Data> d;
    std::unique_ptr<Worksheet> m_sheet;
};

} // namespace xlsx
