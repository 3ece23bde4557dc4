#include "Export.h"

#include "AtomicFile.h"
#include "OutputError.h"
#include "ReportTemplate.h"
#include "xlsx/Reference.h"
#include "xlsx/Workbook.h"

#include "Common.h"
#include "Conversions.h"
#include "DAL.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "Recordset.h"
#include "Settings.h"

#include <QChar>
#include <QDate>
#include <QDir>
#include <QHash>

namespace {

// The template's cells.
constexpr int DataRow = 25;
constexpr int NameColumn = 4;   // D14..D18
constexpr int StampColumn = 27; // AA13..AA18
constexpr int StampRow = 13;
constexpr int FirstHeaderRow = 14;
constexpr int TaxYearColumn = 25;    // Y
constexpr int TaxQuarterColumn = 26; // Z

constexpr QChar NoBreakSpace(0x00A0);

} // namespace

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
{
    const QString templatePath =
        common().CurrentDirectory() + QLatin1Char('/') + QLatin1String(ReportTemplate::FileName);
    const std::unique_ptr<xlsx::Workbook> book = xlsx::Workbook::fromFile(templatePath);
    xlsx::Worksheet& sheet = book->activeSheet();

    // The header block: the classification's names.
    const Settings settings;
    const QString names[] = {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(),
                             settings.TargetName(), settings.TypeName()};
    for (int i = 0; i < 5; ++i)
        sheet.setText(FirstHeaderRow + i, NameColumn, names[i]);

    // The register, with its number of rows known before the first is read.
    Recordset items = Recordset::openStatic(dal().Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
    const qint64 n = items.recordCount();
    // The totals row lies below the data rows; both must fit the sheet.
    if (n > xlsx::MaxRows - DataRow)
        throw OutputError(QStringLiteral("В реестре %1 участков, а лист отчёта вмещает не больше %2: отчёт не создан")
                              .arg(n)
                              .arg(xlsx::MaxRows - DataRow));
    // The template is checked even when no row is inserted, so that it is refused or
    // taken whatever the register's size.
    sheet.insertRows(DataRow, n > 1 ? static_cast<int>(n - 1) : 0);

    // The work: each plot read and written, then each inserted row packed.
    const qint64 inserted = n > 1 ? n - 1 : 0;
    const int total = static_cast<int>(n + inserted);
    // Each column is found by its name once; the rows are then read by position.
    QHash<const char*, int> positions;
    auto position = [&](const char* column) {
        auto it = positions.constFind(column);
        if (it == positions.constEnd()) {
            const int index = items.columnIndex(QLatin1String(column));
            if (index < 0)
                throw DbError(ErrorCode::DataError,
                              QStringLiteral("В таблице участков нет столбца %1").arg(QLatin1String(column)));
            it = positions.insert(column, index);
        }
        return *it;
    };
    auto stored = [&](const char* column) { return items.value(position(column)); };
    auto value = [&](const char* column) { return common().GetString(stored(column)); };
    auto text = [&](const char* column) { return value(column).toString(); };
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
    while (!items.eof()) {
        sheet.setValue(row, 1, regionCode(text("region")));
        static const char* const texts[] = {"region", "formation", "reference", "ul_fullname", "inn",  "kpp",
                                            "ogrn",   "okopf",     "okved",     "okpo",        "okato"};
        for (int i = 0; i < 11; ++i)
            sheet.setValue(row, 2 + i, value(texts[i]));
        sheet.setText(row, 13, text("cadastral_number") + text("cadastral_number_old_style"));
        sheet.setValue(row, 14, value("category"));
        sheet.setValue(row, 15, value("use"));
        sheet.setValue(row, 16, value("right_type"));
        const QVariant rightPart = value("right_part");
        sheet.setValue(row, 17, rightPart);

        QString document = text("document_name");
        const QVariant documentDate = stored("document_date");
        if (!documentDate.isNull())
            document += QStringLiteral(", ") + Conversions::valueToText(documentDate);
        const QString documentNumber = text("document_number");
        if (!documentNumber.isEmpty())
            document += QStringLiteral(", ") + documentNumber;
        sheet.setText(row, 18, document);

        const QVariant square = value("square");
        const QVariant costSpecific = value("cost_specific");
        const QVariant taxRate = value("tax_rate");
        sheet.setValue(row, 19, square);
        sheet.setValue(row, 20, common().CalcSquarePart(rightPart, square));
        sheet.setValue(row, 21, costSpecific);
        sheet.setValue(row, 22, common().CalcCostCadastral(rightPart, square, costSpecific));
        sheet.setText(row, 23, text("realty").remove(QChar(u'\r')));
        sheet.setValue(row, 24, taxRate);

        // The taxes go to the totals as the texts the operator would see, and to the
        // sheet as numbers.
        const QVariant taxYear = common().CalcTaxYear(rightPart, square, costSpecific, taxRate);
        const QVariant taxQuarter = common().CalcTaxQuarter(rightPart, square, costSpecific, taxRate);
        auto asText = [](const QVariant& tax) {
            return tax.typeId() == QMetaType::Double ? Conversions::formatNumber(tax.toDouble()) : QString();
        };
        const QString taxYearText = asText(taxYear);
        const QString taxQuarterText = asText(taxQuarter);
        sheet.setValue(row, TaxYearColumn, taxYear);
        sheet.setValue(row, TaxQuarterColumn, taxQuarter);
        sheet.setValue(row, 27, value("code_budget_recipient"));
        AddToTotals(taxYearText, taxQuarterText);

        ++row;
        items.moveNext();
        if (progress && ((row - DataRow) % 256 == 0))
            progress(row - DataRow, total);
    }
    items.close();
    if (progress)
        progress(static_cast<int>(n), total);

    sheet.setNumber(row, TaxYearColumn, TotalTaxYear);
    sheet.setNumber(row, TaxQuarterColumn, TotalTaxQuarter);

    // The stamp and the codes, each code followed by a no-break space.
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

    const QByteArray bytes = book->save([&](qint64 done, qint64) {
        if (progress)
            progress(static_cast<int>(n + done), total);
    });
    AtomicFile::writeFile(file_name, bytes);
    if (progress)
        progress(total, total);
}
