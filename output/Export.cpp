#include "Export.h"

#include "AtomicFile.h"
#include "OutputError.h"
#include "OutputTarget.h"
#include "ReportCapacity.h"
#include "ReportTemplate.h"
#include "StoredPlots.h"
#include "xlsx/Reference.h"
#include "xlsx/Workbook.h"

#include "Common.h"
#include "Conversions.h"
#include "DAL.h"
#include "PlotColumns.h"
#include "PlotItem.h"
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

// What fills a column of a data row: a stored column of the plot as it is, or a value the
// report makes of the plot's columns.
enum class Fill {
    Stored,           // the stored value of `property`
    RegionCode,       // the code of the stored region
    CadastralNumbers, // the new-style and the old-style number run together, as text
    Document,         // the title document's name, date and number, as text
    SquarePart,       // the area of the share
    CostCadastral,    // the cadastral value
    RealtyLines,      // the real estate, as text, with its line feeds and no carriage returns
    TaxYear,          // the yearly tax
    TaxQuarter,       // the first-quarter tax
};

struct ReportColumn
{
    Fill fill;
    PlotItem::Property property; // the stored column, for Fill::Stored
};

// The report's columns, left to right: column 1 (A) to column 27 (AA) of the sheet.
constexpr std::array<ReportColumn, 27> ReportColumns = {{
    {Fill::RegionCode, PlotItem::Region},
    {Fill::Stored, PlotItem::Region},
    {Fill::Stored, PlotItem::Formation},
    {Fill::Stored, PlotItem::Reference},
    {Fill::Stored, PlotItem::ULFullNameP},
    {Fill::Stored, PlotItem::Inn},
    {Fill::Stored, PlotItem::Kpp},
    {Fill::Stored, PlotItem::Ogrn},
    {Fill::Stored, PlotItem::Okopf},
    {Fill::Stored, PlotItem::OkvedP},
    {Fill::Stored, PlotItem::Okpo},
    {Fill::Stored, PlotItem::Okato},
    {Fill::CadastralNumbers, PlotItem::CadastralNumberP},
    {Fill::Stored, PlotItem::Category},
    {Fill::Stored, PlotItem::Use},
    {Fill::Stored, PlotItem::RightTypeP},
    {Fill::Stored, PlotItem::RightPartP},
    {Fill::Document, PlotItem::DocumentNameP},
    {Fill::Stored, PlotItem::Square},
    {Fill::SquarePart, PlotItem::Square},
    {Fill::Stored, PlotItem::CostSpecificP},
    {Fill::CostCadastral, PlotItem::CostSpecificP},
    {Fill::RealtyLines, PlotItem::Realty},
    {Fill::Stored, PlotItem::TaxRateP},
    {Fill::TaxYear, PlotItem::TaxRateP},
    {Fill::TaxQuarter, PlotItem::TaxRateP},
    {Fill::Stored, PlotItem::CodeBudgetRecipientP},
}};

// The sheet's column of a made value.
constexpr int columnOf(Fill fill)
{
    for (std::size_t i = 0; i < ReportColumns.size(); ++i)
        if (ReportColumns[i].fill == fill)
            return static_cast<int>(i) + 1;
    return 0;
}

constexpr int TaxYearColumn = columnOf(Fill::TaxYear);       // Y
constexpr int TaxQuarterColumn = columnOf(Fill::TaxQuarter); // Z
static_assert(TaxYearColumn == 25 && TaxQuarterColumn == 26);

// The template's rows and the header block's cells. The names of the classification stand
// beside their captions, the date and the codes in the report's last column.
constexpr int DataRow = 25;
constexpr int StampRow = 13;
constexpr int FirstHeaderRow = 14;
constexpr int NameColumn = 4;                                       // D14..D18
constexpr int StampColumn = static_cast<int>(ReportColumns.size()); // AA13..AA18

constexpr QChar NoBreakSpace(0x00A0);

QString taxText(const QVariant& tax)
{
    return tax.typeId() == QMetaType::Double ? Conversions::formatNumber(tax.toDouble()) : QString();
}

} // namespace

// The stored plots in ascending item_id, read one after another; each column is found by
// its name once and then read by position.
class Export::PlotRows
{
public:
    PlotRows(Connection& connection, Common& common)
        : m_items(Recordset::openStatic(connection, StoredPlots::query())), m_common(common)
    {
        m_positions.fill(-1);
    }

    qint64 count() const { return m_items.recordCount(); }
    bool atEnd() const { return m_items.eof(); }
    void next() { m_items.moveNext(); }
    void close() { m_items.close(); }

    // The column as the database returns it.
    QVariant stored(PlotItem::Property property)
    {
        int& position = m_positions[property];
        if (position < 0)
            position = StoredPlots::column(m_items, plotColumns()[property].name);
        return m_items.value(position);
    }
    // The stored value with null as the empty text.
    QVariant value(PlotItem::Property property) { return m_common.GetString(stored(property)); }
    QString text(PlotItem::Property property) { return value(property).toString(); }

private:
    Recordset m_items;
    Common& m_common;
    std::array<int, PlotItem::PropertyCount> m_positions{};
};

Export::Export() = default;
Export::~Export() = default;

DAL& Export::dal()
{
    return m_dal.get();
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
    TotalTaxYear += *year;
    const std::optional<double> quarter = Conversions::toDouble(tax_quarter);
    if (!quarter)
        return;
    TotalTaxQuarter += *quarter;
}

void Export::Save(const QString& file_name, const std::function<void(int done, int total)>& progress)
try {
    OutputTarget::check(file_name);
    OutputTarget::checkDatabase();
    const std::unique_ptr<xlsx::Workbook> book = xlsx::Workbook::fromFile(ReportTemplate::inCurrentFolder());
    xlsx::Worksheet& sheet = book->activeSheet();

    const Settings settings;
    const Classification names = {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(),
                                  settings.TargetName(), settings.TypeName()};
    writeHeader(sheet, names);

    // The register as it is at this moment for every operator, read in one view.
    ReadSnapshot snapshot(dal().Connect());
    if (m_refuseIncomplete)
        refuseIncomplete(snapshot);
    // The register, with its number of rows known before the first is read.
    PlotRows plots(dal().Connect(), common());
    const qint64 n = plots.count();
    // The template's rows below the data row move down with every plot: all must fit the sheet.
    ReportCapacity::check(n, DataRow, sheet.lastRow(), file_name);
    // The template is checked even when no row is inserted, so that it is refused or
    // taken whatever the register's size.
    const qint64 inserted = n > 1 ? n - 1 : 0;
    sheet.insertRows(DataRow, static_cast<int>(inserted));

    // The work: each plot read and written, then each inserted row packed.
    const int total = static_cast<int>(n + inserted);
    const int totalsRow = writeRows(sheet, plots, [&](int done) {
        if (progress)
            progress(done, total);
    });
    writeTotals(sheet, totalsRow);
    writeStamp(sheet, names);

    const QByteArray bytes = book->save([&](qint64 done, qint64) {
        if (progress)
            progress(static_cast<int>(n + done), total);
    });
    AtomicFile::writeFile(file_name, bytes);
    if (progress)
        progress(total, total);
} catch (const OutputError& error) {
    // The workbook layer does not know the files: the report is named where they are not.
    throw error.naming(file_name, QStringLiteral("отчёт %1 не создан"));
}

void Export::writeHeader(xlsx::Worksheet& sheet, const Classification& names)
{
    // A long name wraps within its merged cell, and its row grows to show it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int row = FirstHeaderRow + static_cast<int>(i);
        sheet.setText(row, NameColumn, names[i]);
        const double height = sheet.heightFor(row, NameColumn, names[i]);
        if (height > sheet.heightFor(row, NameColumn, QString()))
            sheet.setRowHeight(row, height);
    }
}

int Export::writeRows(xlsx::Worksheet& sheet, PlotRows& plots, const std::function<void(int done)>& progress)
{
    // The region's code is looked up once per name: the register does not change while
    // it is being read, and a lookup per row would cost more than the rest of the row.
    QHash<QString, QVariant> regionCodes;
    auto regionCode = [&](const QString& region) {
        auto it = regionCodes.constFind(region);
        if (it == regionCodes.constEnd())
            it = regionCodes.insert(region, dal().RegionCode(region));
        return *it;
    };

    int row = DataRow;
    TotalTaxYear = 0;
    TotalTaxQuarter = 0;
    while (!plots.atEnd()) {
        const QVariant rightPart = plots.value(PlotItem::RightPartP);
        const QVariant square = plots.value(PlotItem::Square);
        const QVariant costSpecific = plots.value(PlotItem::CostSpecificP);
        const QVariant taxRate = plots.value(PlotItem::TaxRateP);
        // The taxes go to the totals as the texts the operator would see, and to the
        // sheet as numbers.
        QString taxYearText, taxQuarterText;
        // The row is as high as its tallest text needs, and never lower than one line.
        double height = sheet.heightFor(row, 1, QString());

        for (std::size_t i = 0; i < ReportColumns.size(); ++i) {
            const ReportColumn& column = ReportColumns[i];
            const int at = static_cast<int>(i) + 1;
            QVariant value;
            switch (column.fill) {
            case Fill::Stored:
                value = plots.value(column.property);
                break;
            case Fill::RegionCode:
                value = regionCode(plots.text(PlotItem::Region));
                break;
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
                taxYearText = taxText(value);
                break;
            case Fill::TaxQuarter:
                value = common().CalcTaxQuarter(rightPart, square, costSpecific, taxRate);
                taxQuarterText = taxText(value);
                break;
            }
            if (value.typeId() == QMetaType::QString) {
                const QString text = value.toString();
                sheet.setText(row, at, text);
                if (!text.isEmpty())
                    height = std::max(height, sheet.heightFor(row, at, text));
            } else {
                sheet.setValue(row, at, value);
            }
        }
        sheet.setRowHeight(row, height);
        AddToTotals(taxYearText, taxQuarterText);

        ++row;
        plots.next();
        if (progress && ((row - DataRow) % 256 == 0))
            progress(row - DataRow);
    }
    plots.close();
    if (progress)
        progress(row - DataRow);
    return row;
}

void Export::writeTotals(xlsx::Worksheet& sheet, int row)
{
    sheet.setNumber(row, TaxYearColumn, TotalTaxYear);
    sheet.setNumber(row, TaxQuarterColumn, TotalTaxQuarter);
}

void Export::writeStamp(xlsx::Worksheet& sheet, const Classification& names)
{
    // The date, then each code followed by a no-break space.
    sheet.setDate(StampRow, StampColumn, QDate::currentDate());
    const QString codes[] = {
        dal().ManagerCode(names[0]).toString(),
        dal().SectionCode(names[1]).toString(),
        dal().SubSectionCode(names[2], names[1]).toString(),
        dal().TargetCode(names[3]).toString(),
        dal().TypeCode(names[4]).toString(),
    };
    for (int i = 0; i < 5; ++i)
        sheet.setText(FirstHeaderRow + i, StampColumn, codes[i] + NoBreakSpace);
}
