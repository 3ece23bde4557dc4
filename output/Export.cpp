#include "Export.h"

#include "AtomicFile.h"
#include "OutputError.h"
#include "OutputTarget.h"
#include "ReportCapacity.h"
#include "ReportColumns.h"
#include "ReportTemplate.h"
#include "ReportTemplateLayout.h"
#include "xlsx/Reference.h"
#include "xlsx/TextHeight.h"
#include "xlsx/Workbook.h"

#include "Common.h"
#include "Conversions.h"
#include "DAL.h"
#include "PlotColumns.h"
#include "PlotItem.h"
#include "PlotStore.h"
#include "ReadSnapshot.h"
#include "Recordset.h"
#include "Settings.h"

#include <QChar>
#include <QDate>
#include <QDir>
#include <QHash>

#include <algorithm>
#include <array>

namespace {

// The report column of a made value, counted from 0.
constexpr std::size_t indexOf(Fill fill)
{
    for (std::size_t i = 0; i < ReportColumns.size(); ++i)
        if (ReportColumns[i].fill == fill)
            return i;
    return ReportColumns.size();
}

constexpr std::size_t TaxYearIndex = indexOf(Fill::TaxYear);       // column 25
constexpr std::size_t TaxQuarterIndex = indexOf(Fill::TaxQuarter); // column 26
static_assert(TaxYearIndex == 24 && TaxQuarterIndex == 25);
static_assert(ReportColumns.size() == ReportTemplateLayout::ColumnCount);

constexpr QChar NoBreakSpace(0x00A0);

QString taxText(const QVariant& tax)
{
    return tax.typeId() == QMetaType::Double ? Conversions::formatNumber(tax.toDouble()) : QString();
}

} // namespace

void refuseIncomplete(ReadSnapshot& snapshot)
{
    if (snapshot.incompletePlots() > 0)
        throw OutputError(QStringLiteral("В реестре есть незаполненные участки; выгрузка невозможна"));
}

// The stored plots in ascending item_id, read one after another inside the output's
// snapshot; each column is found by its name once and then read by position. The count
// comes from the table's index: counting the rows of the full query would read and
// decrypt every page a second time.
class Export::PlotRows
{
public:
    PlotRows(Connection& connection, Common& common)
        : m_count(PlotStore::count(connection)), m_items(PlotStore::stream(connection)), m_common(common)
    {
        m_positions.fill(-1);
    }

    qint64 count() const { return m_count; }
    bool atEnd() const { return m_items.eof(); }
    void next() { m_items.moveNext(); }
    void close() { m_items.close(); }

    // The column as the database returns it.
    QVariant stored(PlotItem::Property property)
    {
        int& position = m_positions[property];
        if (position < 0)
            position = PlotStore::column(m_items, plotColumns()[property].name);
        return m_items.value(position);
    }
    // The stored value with null as the empty text.
    QVariant value(PlotItem::Property property) { return m_common.GetString(stored(property)); }
    QString text(PlotItem::Property property) { return value(property).toString(); }

private:
    qint64 m_count;
    Recordset m_items;
    Common& m_common;
    std::array<int, PlotItem::PropertyCount> m_positions{};
};

Export::Export(const RegisterLocation& location) : m_location(location) {}
Export::Export() : Export(RegisterLocation::resolve()) {}
Export::~Export() = default;

const RegisterLocation& Export::location()
{
    return m_location;
}

DAL& Export::dal()
{
    if (!m_dal)
        m_dal = std::make_unique<DAL>(location());
    return *m_dal;
}

OutputTarget::Target Export::target(const QString& file_name)
{
    OutputTarget::Target checked(file_name, location());
    OutputTarget::checkDatabase(location());
    return checked;
}

Common& Export::common()
{
    return m_common.get();
}

void Export::AddToTotals(const QString& tax_year, const QString& tax_quarter)
{
    // The first text that is no number ends the addition, leaving what was added.
    const std::optional<double> year = Conversions::toDouble(tax_year);
    if (!year)
        return;
    TotalTaxYear.add(*year);
    const std::optional<double> quarter = Conversions::toDouble(tax_quarter);
    if (!quarter)
        return;
    TotalTaxQuarter.add(*quarter);
}

void Export::Save(const QString& file_name, const std::function<void(int done, int total)>& progress)
{
    std::optional<OutputTarget::Target> checked;
    try {
        checked.emplace(target(file_name));
    } catch (const OutputError& error) {
        throw error.naming(file_name, QStringLiteral("отчёт %1 не создан"));
    }
    Save(*checked, progress);
}

void Export::Save(const OutputTarget::Target& target, const std::function<void(int done, int total)>& progress)
try {
    const QString& file_name = target.path();
    const std::unique_ptr<xlsx::Workbook> book = xlsx::Workbook::fromFile(ReportTemplate::inCurrentFolder());
    xlsx::Worksheet& sheet = book->activeSheet();
    // Where everything goes, found in the template before anything is written.
    const ReportTemplateLayout layout = ReportTemplateLayout::find(sheet);
    // Rows the accountant put below the totals (signatures) stay on paper when they move down.
    int lastText = 0;
    sheet.forEachText([&](int row, int, const QString&) { lastText = std::max(lastText, row); });
    if (lastText > layout.totalsRow)
        sheet.extendPrintArea(lastText);

    const Settings settings(location());
    const Classification names = {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(),
                                  settings.TargetName(), settings.TypeName()};
    writeHeader(sheet, layout, names);

    // The register as it is at this moment for every operator, read in one view.
    ReadSnapshot snapshot(dal().Connect());
    if (m_refuseIncomplete)
        refuseIncomplete(snapshot);
    // The register, with its number of rows known before the first is read.
    PlotRows plots(dal().Connect(), common());
    const qint64 n = plots.count();
    // The template's rows below the data row move down with every plot: all must fit the sheet.
    ReportCapacity::check(n, layout.dataRow, sheet.lastRow(), file_name);
    // The template is checked even when no row is inserted, so that it is refused or
    // taken whatever the register's size.
    const qint64 inserted = n > 1 ? n - 1 : 0;
    sheet.insertRows(layout.dataRow, static_cast<int>(inserted));
    // The rows above the table are complete before the first plot, so that every plot's
    // rows can be packed as soon as they are written (Worksheet::finishRows).
    writeStamp(sheet, layout, names);

    // The work: each plot read and written, then each inserted row packed.
    const int total = static_cast<int>(n + inserted);
    const int afterPlots = writeRows(sheet, layout, plots, [&](int done) {
        if (progress)
            progress(done, total);
    });
    // The totals row has moved down with the rows inserted for the plots.
    writeTotals(sheet, layout, std::max(afterPlots, layout.dataRow + 1) + (layout.totalsRow - layout.dataRow - 1));

    // The workbook goes into the file as it is packed, never whole in memory.
    AtomicFile file(target);
    book->save([&](const char* data, qint64 size) { file.write(data, size); },
               [&](qint64 done, qint64) {
                   if (progress)
                       progress(static_cast<int>(n + done), total);
               });
    file.commit();
    if (progress)
        progress(total, total);
} catch (const OutputError& error) {
    // The workbook layer does not know the files: the report is named where they are not.
    throw error.naming(target.path(), QStringLiteral("отчёт %1 не создан"));
}

void Export::writeHeader(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, const Classification& names)
{
    // A long name wraps within its merged cell, and its row grows to show it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto [row, column] = layout.names[i];
        sheet.setText(row, column, names[i]);
        const double height = sheet.heightFor(row, column, names[i]);
        if (height > sheet.heightFor(row, column, QString()))
            sheet.setRowHeight(row, height);
    }
}

// One plot's cells as the report writes them: a value per report column, the pieces a
// text is cut into to fit its rows, and the two taxes as the operator reads them, for the
// totals.
struct Export::PlotCells
{
    std::array<QVariant, ReportColumns.size()> values;
    std::array<QStringList, ReportColumns.size()> pieces;
    QString taxYear;
    QString taxQuarter;
};

int Export::writeRows(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, PlotRows& plots,
                      const std::function<void(int done)>& progress)
{
    // The region's code is looked up once per name: the register does not change while
    // it is being read, and a lookup per row would cost more than the rest of the row.
    QHash<QString, QVariant> regionCodes;
    int row = layout.dataRow;
    int plotsDone = 0;
    TotalTaxYear = {};
    TotalTaxQuarter = {};
    PlotCells cells;
    while (!plots.atEnd()) {
        readPlot(plots, regionCodes, cells);
        row += writePlot(sheet, layout, row, cells);
        AddToTotals(cells.taxYear, cells.taxQuarter);
        // Nothing writes above this plot's last row any more.
        sheet.finishRows(row);
        ++plotsDone;
        plots.next();
        if (progress && plotsDone % 256 == 0)
            progress(plotsDone);
    }
    plots.close();
    if (progress)
        progress(plotsDone);
    return row;
}

void Export::readPlot(PlotRows& plots, QHash<QString, QVariant>& regionCodes, PlotCells& cells)
{
    const QVariant rightPart = plots.value(PlotItem::RightPartP);
    const QVariant square = plots.value(PlotItem::Square);
    const QVariant costSpecific = plots.value(PlotItem::CostSpecificP);
    const QVariant taxRate = plots.value(PlotItem::TaxRateP);
    // The taxes go to the totals as the texts the operator would see, and to the sheet as
    // numbers.
    cells.taxYear.clear();
    cells.taxQuarter.clear();
    for (std::size_t i = 0; i < ReportColumns.size(); ++i) {
        const ReportColumn& column = ReportColumns[i];
        QVariant& value = cells.values[i];
        switch (column.fill) {
        case Fill::Stored:
            value = plots.value(column.property);
            break;
        case Fill::RegionCode: {
            const QString region = plots.text(PlotItem::Region);
            auto it = regionCodes.constFind(region);
            if (it == regionCodes.constEnd())
                it = regionCodes.insert(region, dal().RegionCode(region));
            value = *it;
            break;
        }
        case Fill::CadastralNumbers:
            value = plots.text(PlotItem::CadastralNumberP) + plots.text(PlotItem::CadastralNumberOldStyleP);
            break;
        case Fill::Document: {
            QString document = plots.text(PlotItem::DocumentNameP);
            const QVariant documentDate = plots.stored(PlotItem::DocumentDateP);
            if (!documentDate.isNull())
                document += QStringLiteral(", ") + Conversions::valueToText(documentDate);
            const QString documentNumber = plots.text(PlotItem::DocumentNumberP);
            if (!documentNumber.isEmpty())
                document += QStringLiteral(", ") + documentNumber;
            value = document;
            break;
        }
        case Fill::SquarePart:
            value = common().CalcSquarePart(rightPart, square);
            break;
        case Fill::CostCadastral:
            value = common().CalcCostCadastral(rightPart, square, costSpecific);
            break;
        case Fill::RealtyLines:
            value = plots.text(PlotItem::Realty).remove(QChar(u'\r'));
            break;
        case Fill::TaxYear:
            value = common().CalcTaxYear(rightPart, square, costSpecific, taxRate);
            cells.taxYear = taxText(value);
            break;
        case Fill::TaxQuarter:
            value = common().CalcTaxQuarter(rightPart, square, costSpecific, taxRate);
            cells.taxQuarter = taxText(value);
            break;
        }
    }
}

int Export::writePlot(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, int row, PlotCells& cells)
{
    // A text taller than the tallest row a sheet allows would be cut on paper without a
    // sign: it goes on in the rows below, which the plot then takes as well. The height
    // of a text that fits is measured once, for the row as well.
    int rows = 1;
    double firstHeight = sheet.heightFor(row, layout.columns[0], QString());
    for (std::size_t i = 0; i < ReportColumns.size(); ++i) {
        cells.pieces[i].clear();
        if (cells.values[i].typeId() != QMetaType::QString)
            continue;
        const QString text = cells.values[i].toString();
        const double needed = text.isEmpty() ? 0 : sheet.neededHeight(row, layout.columns[i], text);
        if (needed <= xlsx::MaxRowHeight) {
            cells.pieces[i] = QStringList{text};
            firstHeight = std::max(firstHeight, needed);
            continue;
        }
        cells.pieces[i] = piecesFitting(sheet, row, layout.columns[i], text);
        rows = std::max(rows, static_cast<int>(cells.pieces[i].size()));
    }
    if (rows > 1)
        sheet.insertRows(row, rows - 1);

    for (int r = 0; r < rows; ++r) {
        // A row is as high as its tallest text needs, and never lower than one line.
        double height = r == 0 ? firstHeight : sheet.heightFor(row + r, layout.columns[0], QString());
        for (std::size_t i = 0; i < ReportColumns.size(); ++i) {
            const int at = layout.columns[i];
            const QStringList& pieces = cells.pieces[i];
            if (cells.values[i].typeId() == QMetaType::QString) {
                const QString text = r < pieces.size() ? pieces[r] : QString();
                if (r == 0 || !text.isEmpty())
                    sheet.setText(row + r, at, text);
                // A piece of a text cut into pieces is measured as written.
                if (!text.isEmpty() && pieces.size() > 1)
                    height = std::max(height, sheet.heightFor(row + r, at, text));
            } else if (r == 0) {
                sheet.setValue(row, at, cells.values[i]);
            }
        }
        sheet.setRowHeight(row + r, height);
    }
    return rows;
}

QStringList Export::piecesFitting(const xlsx::Worksheet& sheet, int row, int column, const QString& text)
{
    auto fits = [&](const QString& piece) { return sheet.neededHeight(row, column, piece) <= xlsx::MaxRowHeight; };
    if (text.isEmpty() || fits(text))
        return {text};
    // Whole paragraphs (lines) as far as they go, a paragraph taller than a row by its words.
    QStringList pieces;
    QString current;
    bool open = false; // whether `current` holds a line, an empty one perhaps
    auto add = [&](const QString& part, QChar joint) {
        const QString candidate = open ? current + joint + part : part;
        if (!open || fits(candidate)) {
            current = candidate;
            open = true;
            return;
        }
        pieces << current;
        current = part;
    };
    for (const QString& paragraph : text.split(u'\n')) {
        if (fits(paragraph)) {
            add(paragraph, u'\n');
            continue;
        }
        const QStringList words = paragraph.split(u' ');
        for (qsizetype w = 0; w < words.size(); ++w)
            add(words[w], w == 0 ? u'\n' : u' ');
    }
    if (open)
        pieces << current;
    return pieces;
}

void Export::writeTotals(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, int row)
{
    // A total the accountant wrote as a formula stays one: the insertion has stretched its
    // range over every plot, and the reader calculates it.
    const std::pair<std::size_t, const ReportTotal*> totals[] = {{TaxYearIndex, &TotalTaxYear},
                                                                 {TaxQuarterIndex, &TotalTaxQuarter}};
    for (const auto& [index, total] : totals) {
        const int column = layout.columns[index];
        if (!sheet.hasFormula(row, column))
            sheet.setNumber(row, column, total->value());
    }
}

void Export::writeStamp(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, const Classification& names)
{
    // The date, then each code followed by a no-break space.
    const QDate today = QDate::currentDate();
    if (layout.date.found())
        sheet.setDate(layout.date.row, layout.date.column, today);
    if (layout.asOf.found())
        sheet.setText(layout.asOf.row, layout.asOf.column,
                      layout.asOfCaption + QChar(u' ') + today.toString(QStringLiteral("dd.MM.yyyy")));
    const QString codes[] = {
        dal().ManagerCode(names[0]).toString(),
        dal().SectionCode(names[1]).toString(),
        dal().SubSectionCode(names[2], names[1]).toString(),
        dal().TargetCode(names[3]).toString(),
        dal().TypeCode(names[4]).toString(),
    };
    for (std::size_t i = 0; i < std::size(codes); ++i)
        sheet.setText(layout.codes[i].row, layout.codes[i].column, codes[i] + NoBreakSpace);
}
