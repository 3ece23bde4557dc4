#include "TestDatabase.h"
#include "WorkbookFiles.h"

#include "Export.h"
#include "OutputError.h"
#include "ReportTemplate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

using namespace WorkbookFiles;

namespace {

const QString Manager = QStringLiteral("Министерство промышленности и торговли Российской Федерации");
const QString Section = QStringLiteral("Общегосударственные вопросы");
const QString SubSection = QStringLiteral("Судебная система");
const QString Target =
    QStringLiteral("Обеспечение деятельности (оказание услуг) дошкольных образовательных организаций");
const QString Type = QStringLiteral("Расходы на выплаты персоналу казенных учреждений");
const QString Region = QStringLiteral("Республика Башкортостан");
const QChar Nbsp(0x00A0);

// A stored plot whose every column is filled; tests change what they look at.
QVariantHash fullPlot()
{
    return {
        {QStringLiteral("region"), Region},
        {QStringLiteral("formation"), QStringLiteral("г. Уфа")},
        {QStringLiteral("reference"), QStringLiteral("ул. Ленина, 1")},
        {QStringLiteral("ul_fullname"), QStringLiteral("Государственное бюджетное учреждение \"Школа № 1\"")},
        {QStringLiteral("inn"), QStringLiteral("0274012345")},
        {QStringLiteral("kpp"), QStringLiteral("027401001")},
        {QStringLiteral("ogrn"), QStringLiteral("1020202555555")},
        {QStringLiteral("okopf"), QStringLiteral("75203")},
        {QStringLiteral("okved"), QStringLiteral("85.14")},
        {QStringLiteral("okpo"), QStringLiteral("01234567")},
        {QStringLiteral("okato"), QStringLiteral("80401000000")},
        {QStringLiteral("cadastral_number"), QStringLiteral("02:55:010101:15")},
        {QStringLiteral("cadastral_number_old_style"), QStringLiteral("02:55:01 01 01:0015")},
        {QStringLiteral("category"), QStringLiteral("Земли населенных пунктов")},
        {QStringLiteral("use"), QStringLiteral("Для размещения школы")},
        {QStringLiteral("right_type"), QStringLiteral("Постоянное (бессрочное) пользование")},
        {QStringLiteral("right_part"), 50.0},
        {QStringLiteral("document_name"), QStringLiteral("Свидетельство")},
        {QStringLiteral("document_date"), QDate(2007, 3, 5)},
        {QStringLiteral("document_number"), QStringLiteral("04 АА 123456")},
        {QStringLiteral("square"), 1500.0},
        {QStringLiteral("cost_specific"), 250.55},
        {QStringLiteral("realty"), QStringLiteral("Здание школы\r\nСпортзал")},
        {QStringLiteral("tax_rate"), 1.5},
        {QStringLiteral("code_budget_recipient"), QStringLiteral("00123")},
    };
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a cell must hold: a text ("s"), a number ("n"), a date serial ("d") or nothing ("-").
struct Expected
{
    QString ref;
    char kind;
    QString value;
};
using ExpectedCells = QList<Expected>;

QString serialOf(const QDate& date)
{
    return QString::number(date.toJulianDay() - 2415019);
}

// The delivered template with its sheet changed by `edit`, written as the folder's report.tpl.
void writeTemplate(const QString& folder, const std::function<void(QByteArray&)>& edit)
{
    QMap<QString, QByteArray> parts = readZip(ReportTemplate::defaultTemplate());
    QByteArray sheet = parts.value(QStringLiteral("xl/worksheets/sheet1.xml"));
    edit(sheet);
    parts.insert(QStringLiteral("xl/worksheets/sheet1.xml"), sheet);
    Parts list;
    list << qMakePair(QStringLiteral("[Content_Types].xml"), parts.take(QStringLiteral("[Content_Types].xml")));
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        list << qMakePair(it.key(), it.value());
    QFile tpl(QDir(folder).filePath(QStringLiteral("report.tpl")));
    QVERIFY(tpl.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tpl.write(makeZip(list));
}

} // namespace
Q_DECLARE_METATYPE(ExpectedCells)

// Export.Save over real databases. The reports are read back with libzip and
// QXmlStreamReader here, and, when CTest asks for it, also left with their expectations
// for scripts/check_report.py.
class TestReportExport : public QObject
{
    Q_OBJECT

    // Runs the report into the fixture's folder and returns the sheet and the parts.
    QMap<QString, QByteArray> report(const TestDatabase& db, const QString& name)
    {
        const QString path = QDir(db.path()).filePath(name);
        Export().Save(path);
        m_lastReport = path;
        return readZip(fileBytes(path));
    }

    // Leaves the report and what the test knows of it for the independent reader.
    void keepForChecker(const QString& name, int plots, const ExpectedCells& cells)
    {
        const QString folder = TestDatabase::onServer() ? QString() : qEnvironmentVariable("VORDANE_REPORT_CHECK_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        const QString report = QDir(folder).filePath(name + QStringLiteral(".xlsx"));
        QFile::remove(report);
        QVERIFY(QFile::copy(m_lastReport, report));
        QJsonObject expect;
        for (const Expected& cell : cells)
            expect.insert(cell.ref, QJsonArray{QString(QChar(cell.kind)), cell.value});
        QJsonObject root{{QStringLiteral("report"), report},
                         {QStringLiteral("template"), QDir(folder).filePath(QStringLiteral("report.tpl"))},
                         {QStringLiteral("plots"), plots},
                         {QStringLiteral("cells"), expect}};
        QFile::remove(QDir(folder).filePath(QStringLiteral("report.tpl")));
        QFile::copy(QDir(QFileInfo(m_lastReport).absolutePath()).filePath(QStringLiteral("report.tpl")),
                    QDir(folder).filePath(QStringLiteral("report.tpl")));
        QFile json(QDir(folder).filePath(name + QStringLiteral(".json")));
        QVERIFY(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
        json.write(QJsonDocument(root).toJson());
    }

    static void verifyCells(const Sheet& sheet, const ExpectedCells& cells)
    {
        for (const Expected& e : cells) {
            const Cell cell = sheet.cells.value(e.ref);
            const QByteArray where = e.ref.toUtf8();
            switch (e.kind) {
            case 's':
                QVERIFY2(cell.type == QLatin1String("inlineStr"), where.constData());
                QVERIFY2(cell.value == e.value, qPrintable(QStringLiteral("%1: «%2»").arg(e.ref, cell.value)));
                break;
            case 'n':
            case 'd':
                QVERIFY2(cell.type.isEmpty(), where.constData());
                QVERIFY2(cell.value == e.value, qPrintable(QStringLiteral("%1: «%2»").arg(e.ref, cell.value)));
                break;
            case '-':
                QVERIFY2(cell.value.isEmpty() && cell.type.isEmpty(),
                         qPrintable(QStringLiteral("%1: «%2»").arg(e.ref, cell.value)));
                break;
            }
        }
    }

    QString m_lastReport;

private slots:
    void initTestCase()
    {
        // Cases of an earlier run would be checked again.
        const QString folder = TestDatabase::onServer() ? QString() : qEnvironmentVariable("VORDANE_REPORT_CHECK_DIR");
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
    void init() { m_lastReport.clear(); }
    void rowsAndTotals_data();
    void rowsAndTotals();
    void plotCells_data();
    void plotCells();
    void headerAndStamp_data();
    void headerAndStamp();
    void ascendingOrder();
    void longNameGrowsItsRow();
    void tallTextContinues_data();
    void tallTextContinues();
    void styles();
    void templateUnchanged();
    void failuresLeaveTheTarget();
    void registerBeyondTheSheet();
    void progress();
    void templateInstall();
};

void TestReportExport::rowsAndTotals_data()
{
    QTest::addColumn<int>("plots");
    QTest::addColumn<ExpectedCells>("cells");
    QTest::addColumn<QString>("mergedTotal");
    QTest::addColumn<QString>("printArea");

    // Each plot is the full plot: yearly tax 2.8, first quarter 0.7.
    // Without plots the data row stays empty and the totals, naught, stand in the row «Итого».
    QTest::newRow("no plots") << 0 << ExpectedCells{{"Y25", '-', ""},     {"Z25", '-', ""}, {"Y26", 'n', "0"},
                                                    {"Z26", 'n', "0"},    {"A25", '-', ""}, {"E25", '-', ""},
                                                    {"A26", 's', "Итого"}}
                              << "A26:X26"
                              << "'Реестр'!$A$11:$AA$30";
    QTest::newRow("one plot") << 1
                              << ExpectedCells{{"E25", 's', fullPlot().value("ul_fullname").toString()},
                                               {"Y25", 'n', "2.8"},
                                               {"Z25", 'n', "0.7"},
                                               {"Y26", 'n', "2.8"},
                                               {"Z26", 'n', "0.7"},
                                               {"A26", 's', "Итого"}}
                              << "A26:X26"
                              << "'Реестр'!$A$11:$AA$30";
    QTest::newRow("three plots")
        << 3
        << ExpectedCells{{"Y25", 'n', "2.8"},
                         {"Y26", 'n', "2.8"},
                         {"Y27", 'n', "2.8"},
                         // The exact decimal sums, not the doubles' 8.399999999999999 and 2.0999999999999996.
                         {"Y28", 'n', "8.4"},
                         {"Z28", 'n', "2.1"},
                         {"A28", 's', "Итого"},
                         {"A27", 's', "02"},
                         {"E29", '-', ""}}
        << "A28:X28"
        << "'Реестр'!$A$11:$AA$32";
}

void TestReportExport::rowsAndTotals()
{
    QFETCH(int, plots);
    QFETCH(ExpectedCells, cells);
    QFETCH(QString, mergedTotal);
    QFETCH(QString, printArea);

    TestDatabase db;
    ReportTemplate::install(db.path());
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    for (int i = 0; i < plots; ++i)
        TestDatabase::insertPlot(fullPlot());
    const QMap<QString, QByteArray> parts = report(db, QStringLiteral("report_out.xlsx"));
    const Sheet sheet = readSheet(parts.value(QStringLiteral("xl/worksheets/sheet1.xml")));
    verifyCells(sheet, cells);
    // Data rows, the totals row, then the signature block moved down with it.
    QList<int> below;
    for (int row : sheet.rows)
        if (row >= 25)
            below << row;
    QList<int> expectedRows;
    const int totalsRow = 25 + std::max(plots, 1);
    for (int row = 25; row <= totalsRow + 4; ++row)
        expectedRows << row;
    QCOMPARE(below, expectedRows);
    QVERIFY(
        sheet.cells.value(QStringLiteral("B%1").arg(totalsRow + 2)).value.startsWith(QStringLiteral("Руководитель")));
    QVERIFY(sheet.cells.value(QStringLiteral("B%1").arg(totalsRow + 4))
                .value.startsWith(QStringLiteral("Главный бухгалтер")));
    QVERIFY(sheet.cellsInOrder);
    const QList<QMap<QString, QString>> merges =
        elements(parts.value(QStringLiteral("xl/worksheets/sheet1.xml")), QStringLiteral("mergeCell"));
    QCOMPARE(merges.last().value("ref"), mergedTotal);
    QCOMPARE(
        elements(parts.value(QStringLiteral("xl/workbook.xml")), QStringLiteral("definedName")).value(0).value("#text"),
        printArea);
    keepForChecker(QStringLiteral("rows-%1").arg(plots), plots, cells);
}

void TestReportExport::plotCells_data()
{
    QTest::addColumn<QVariantHash>("changes"); // to the full plot; an invalid value makes the column null
    QTest::addColumn<ExpectedCells>("cells");

    const QVariantHash full = fullPlot();
    QTest::newRow("every column") << QVariantHash{}
                                  << ExpectedCells{
                                         {"A25", 's', "02"},
                                         {"B25", 's', Region},
                                         {"C25", 's', "г. Уфа"},
                                         {"D25", 's', "ул. Ленина, 1"},
                                         {"E25", 's', full.value("ul_fullname").toString()},
                                         {"F25", 's', "0274012345"},
                                         {"G25", 's', "027401001"},
                                         {"H25", 's', "1020202555555"},
                                         {"I25", 's', "75203"},
                                         {"J25", 's', "85.14"},
                                         {"K25", 's', "01234567"},
                                         {"L25", 's', "80401000000"},
                                         {"M25", 's', "02:55:010101:1502:55:01 01 01:0015"},
                                         {"N25", 's', "Земли населенных пунктов"},
                                         {"O25", 's', "Для размещения школы"},
                                         {"P25", 's', "Постоянное (бессрочное) пользование"},
                                         {"Q25", 'n', "50"},
                                         {"R25", 's', "Свидетельство, 05.03.2007, 04 АА 123456"},
                                         {"S25", 'n', "1500"},
                                         {"T25", 'n', "750"},
                                         {"U25", 'n', "250.55"},
                                         {"V25", 'n', "187.91"},
                                         {"W25", 's', "Здание школы\nСпортзал"},
                                         {"X25", 'n', "1.5"},
                                         {"Y25", 'n', "2.8"},
                                         {"Z25", 'n', "0.7"},
                                         {"AA25", 's', "00123"},
                                         {"Y26", 'n', "2.8"},
                                         {"Z26", 'n', "0.7"},
                                     };
    QTest::newRow("old-style cadastral number alone")
        << QVariantHash{{"cadastral_number", QString()}} << ExpectedCells{{"M25", 's', "02:55:01 01 01:0015"}};
    QTest::newRow("document name and number, no date")
        << QVariantHash{{"document_name", "Договор аренды"}, {"document_date", QVariant()}, {"document_number", "12"}}
        << ExpectedCells{{"R25", 's', "Договор аренды, 12"}};
    QTest::newRow("document date alone") << QVariantHash{{"document_name", QString()}, {"document_number", QString()}}
                                         << ExpectedCells{{"R25", 's', ", 05.03.2007"}};
    QTest::newRow("no document") << QVariantHash{{"document_name", QString()},
                                                 {"document_date", QVariant()},
                                                 {"document_number", QString()}}
                                 << ExpectedCells{{"R25", '-', ""}};
    QTest::newRow("carriage returns removed, line feeds kept")
        << QVariantHash{{"realty", "Склад\r\nГараж\r\n\rНавес"}} << ExpectedCells{{"W25", 's', "Склад\nГараж\nНавес"}};
    QTest::newRow("empty area: no derived values, totals unchanged")
        << QVariantHash{{"square", QVariant()}}
        << ExpectedCells{{"S25", '-', ""},       {"T25", '-', ""},  {"V25", '-', ""},
                         {"Y25", '-', ""},       {"Z25", '-', ""},  {"Q25", 'n', "50"},
                         {"U25", 'n', "250.55"}, {"Y26", 'n', "0"}, {"Z26", 'n', "0"}};
    QTest::newRow("no rate: taxes empty, values shown")
        << QVariantHash{{"tax_rate", QVariant()}}
        << ExpectedCells{{"T25", 'n', "750"}, {"V25", 'n', "187.91"}, {"X25", '-', ""}, {"Y25", '-', ""},
                         {"Z25", '-', ""},    {"Y26", 'n', "0"},      {"Z26", 'n', "0"}};
    QTest::newRow("halves to even")
        << QVariantHash{{"right_part", 100.0}, {"square", 1000.0}, {"cost_specific", 15000.0}, {"tax_rate", 1.5}}
        << ExpectedCells{{"Y25", 'n', "225"}, {"Z25", 'n', "56.2"}, {"Y26", 'n', "225"}, {"Z26", 'n', "56.2"}};
    QTest::newRow("identifier with a leading zero stays text")
        << QVariantHash{{"inn", "0012345678"}, {"okpo", "00000001"}}
        << ExpectedCells{{"F25", 's', "0012345678"}, {"K25", 's', "00000001"}};
    QTest::newRow("unknown region: empty code")
        << QVariantHash{{"region", "Атлантида"}} << ExpectedCells{{"A25", '-', ""}, {"B25", 's', "Атлантида"}};
    QTest::newRow("null texts") << QVariantHash{{"formation", QVariant()},
                                                {"use", QVariant()},
                                                {"code_budget_recipient", QVariant()}}
                                << ExpectedCells{{"C25", '-', ""}, {"O25", '-', ""}, {"AA25", '-', ""}};
    QTest::newRow("zero rate is a number")
        << QVariantHash{{"tax_rate", 0.0}}
        << ExpectedCells{{"X25", 'n', "0"}, {"Y25", 'n', "0"}, {"Z25", 'n', "0"}, {"Y26", 'n', "0"}};
    QTest::newRow("markup and blanks in texts")
        << QVariantHash{{"use", " <Сад> & огород "}} << ExpectedCells{{"O25", 's', " <Сад> & огород "}};
}

void TestReportExport::plotCells()
{
    QFETCH(QVariantHash, changes);
    QFETCH(ExpectedCells, cells);

    TestDatabase db;
    ReportTemplate::install(db.path());
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    QVariantHash plot = fullPlot();
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        plot.insert(it.key(), it.value());
    TestDatabase::insertPlot(plot);
    const QMap<QString, QByteArray> parts = report(db, QStringLiteral("r.xlsx"));
    verifyCells(readSheet(parts.value(QStringLiteral("xl/worksheets/sheet1.xml"))), cells);
    keepForChecker(QStringLiteral("cells-%1")
                       .arg(QString::fromUtf8(QTest::currentDataTag())
                                .replace(QLatin1Char(' '), QLatin1Char('_'))
                                .remove(QLatin1Char(','))
                                .remove(QLatin1Char(':'))),
                   1, cells);
}

void TestReportExport::headerAndStamp_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("codes");

    QTest::newRow("full classification") << QStringList{Manager, Section, SubSection, Target, Type}
                                         << QStringList{"020", "0100", "0105", "0140100590", "110"};
    QTest::newRow("no target article") << QStringList{Manager, Section, SubSection, QString(), Type}
                                       << QStringList{"020", "0100", "0105", QString(), "110"};
    QTest::newRow("subsection of another section")
        << QStringList{Manager, QStringLiteral("Нет такого раздела"), SubSection, Target, Type}
        << QStringList{"020", QString(), QString(), "0140100590", "110"};
}

void TestReportExport::headerAndStamp()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, codes);

    TestDatabase db;
    ReportTemplate::install(db.path());
    TestDatabase::setClassification(names[0], names[1], names[2], names[3], names[4]);
    const QDate before = QDate::currentDate();
    const QMap<QString, QByteArray> parts = report(db, QStringLiteral("r.xlsx"));
    const QDate after = QDate::currentDate();
    const Sheet sheet = readSheet(parts.value(QStringLiteral("xl/worksheets/sheet1.xml")));
    ExpectedCells cells;
    for (int i = 0; i < 5; ++i) {
        cells << Expected{QStringLiteral("D%1").arg(14 + i), names[i].isEmpty() ? '-' : 's', names[i]};
        cells << Expected{QStringLiteral("AA%1").arg(14 + i), 's', codes[i] + Nbsp};
    }
    verifyCells(sheet, cells);
    // The stamp: today as a serial day in a date-formatted cell.
    const Cell stamp = sheet.cells.value(QStringLiteral("AA13"));
    QVERIFY(stamp.value == serialOf(before) || stamp.value == serialOf(after));
    QVERIFY(stamp.type.isEmpty());
    const QList<QMap<QString, QString>> xfs =
        elements(parts.value(QStringLiteral("xl/styles.xml")), QStringLiteral("xf")).mid(1);
    const QString format = xfs.value(stamp.style.toInt()).value("numFmtId");
    const QList<QMap<QString, QString>> formats =
        elements(parts.value(QStringLiteral("xl/styles.xml")), QStringLiteral("numFmt"));
    bool isDate = false;
    for (const auto& f : formats)
        if (f.value("numFmtId") == format)
            isDate = f.value("formatCode").contains(QLatin1String("yyyy"));
    QVERIFY2(isDate, qPrintable(format));
    cells << Expected{QStringLiteral("AA13"), 'd', stamp.value};
    keepForChecker(QStringLiteral("header-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')),
                   0, cells);
}

void TestReportExport::ascendingOrder()
{
    TestDatabase db;
    ReportTemplate::install(db.path());
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    // Stored out of order, and one incomplete: every row is reported, by item_id.
    for (const int id : {30, 10, 20, 40}) {
        QVariantHash plot = fullPlot();
        plot.insert(QStringLiteral("item_id"), id);
        plot.insert(QStringLiteral("reference"), QStringLiteral("участок %1").arg(id));
        plot.insert(QStringLiteral("square"), 100.0 * id);
        if (id == 40)
            plot.insert(QStringLiteral("status_id"), 0);
        TestDatabase::insertPlot(plot);
    }
    const Sheet sheet =
        readSheet(report(db, QStringLiteral("r.xlsx")).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    ExpectedCells cells;
    // 1.5 × 250.55 × (s / 2) / 100 / 1000 and a quarter of it, to one place: from 1.879125,
    // 3.75825, 5.637375, 7.5165 and 0.46978125, 0.9395625, 1.40934375, 1.879125.
    const double yearly[] = {1.9, 3.8, 5.6, 7.5};
    const double quarterly[] = {0.5, 0.9, 1.4, 1.9};
    for (int i = 0; i < 4; ++i) {
        cells << Expected{QStringLiteral("D%1").arg(25 + i), 's', QStringLiteral("участок %1").arg(10 * (i + 1))};
        cells << Expected{QStringLiteral("Y%1").arg(25 + i), 'n', QString::number(yearly[i])};
        cells << Expected{QStringLiteral("Z%1").arg(25 + i), 'n', QString::number(quarterly[i])};
    }
    // The totals are the exact decimal sums: 18.8 and 4.7.
    cells << Expected{QStringLiteral("Y29"), 'n', QStringLiteral("18.8")};
    cells << Expected{QStringLiteral("Z29"), 'n', QStringLiteral("4.7")};
    verifyCells(sheet, cells);
    keepForChecker(QStringLiteral("order"), 4, cells);
}

void TestReportExport::longNameGrowsItsRow()
{
    // A name longer than its merged cell wraps, and its row grows to show it; a short
    // one leaves its row as the template has it.
    TestDatabase db;
    ReportTemplate::install(db.path());
    const QString longType = QStringLiteral("Субсидии бюджетным учреждениям на финансовое обеспечение государственного "
                                            "(муниципального) задания на оказание государственных (муниципальных) "
                                            "услуг (выполнение работ), ")
                                 .repeated(3);
    TestDatabase::setClassification(Manager, Section, SubSection, Target, longType);
    const Sheet sheet =
        readSheet(report(db, QStringLiteral("r.xlsx")).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    QCOMPARE(sheet.cells.value(QStringLiteral("D18")).value, longType);
    QCOMPARE(sheet.rowAttributes.value(17).value(QStringLiteral("ht")), QStringLiteral("15"));
    const double grown = sheet.rowAttributes.value(18).value(QStringLiteral("ht")).toDouble();
    QVERIFY2(grown >= 3 * 12 && grown <= 409, qPrintable(QString::number(grown)));
    QCOMPARE(sheet.rowAttributes.value(18).value(QStringLiteral("customHeight")), QStringLiteral("1"));
}

void TestReportExport::tallTextContinues_data()
{
    QTest::addColumn<QString>("column"); // the plot's column
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("letters"); // its column on the sheet
    QTest::addColumn<QChar>("joint");     // what stands between two rows' pieces
    QTest::addColumn<int>("rows");        // the rows the plot takes; 0: more than one

    QStringList objects;
    for (int i = 1; i <= 40; ++i)
        objects << QStringLiteral("Объект %1").arg(i);
    // 31 lines of 10 pt fill the tallest row (409 pt).
    QTest::newRow("40 objects of real estate") << "realty" << objects.join(u'\n') << "W" << QChar(u'\n') << 2;
    QTest::newRow("31 objects fit one row") << "realty" << objects.mid(0, 31).join(u'\n') << "W" << QChar(u'\n') << 1;
    QTest::newRow("100 objects") << "realty" << (objects + objects + objects.mid(0, 20)).join(u'\n') << "W"
                                 << QChar(u'\n') << 4;
    // One paragraph: it goes on between words.
    QTest::newRow("a name of 1,500 words")
        << "ul_fullname" << QStringLiteral("учреждение ").repeated(1500).trimmed() << "E" << QChar(u' ') << 0;
}

void TestReportExport::tallTextContinues()
{
    // A text taller than the tallest row goes on in the rows below, the plot's other cells
    // empty there; nothing of it is cut, and the next plot and the totals follow it.
    QFETCH(QString, column);
    QFETCH(QString, text);
    QFETCH(QString, letters);
    QFETCH(QChar, joint);
    QFETCH(int, rows);

    TestDatabase db;
    ReportTemplate::install(db.path());
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    QVariantHash tall = fullPlot();
    tall.insert(column, text);
    TestDatabase::insertPlot(tall);
    TestDatabase::insertPlot(fullPlot());
    const Sheet sheet =
        readSheet(report(db, QStringLiteral("r.xlsx")).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    // The plot's rows: from 25 to the next plot's, whose INN stands in F.
    int next = 26;
    while (next < 25 + 1000 && sheet.cells.value(QStringLiteral("F%1").arg(next)).value.isEmpty())
        ++next;
    if (rows > 0)
        QCOMPARE(next - 25, rows);
    else
        QVERIFY2(next - 25 > 1, qPrintable(QString::number(next - 25)));
    QStringList pieces;
    for (int row = 25; row < next; ++row) {
        pieces << sheet.cells.value(QStringLiteral("%1%2").arg(letters).arg(row)).value;
        const double height = sheet.rowAttributes.value(row).value(QStringLiteral("ht")).toDouble();
        const int lines = int(pieces.last().count(u'\n')) + 1;
        QVERIFY2(height <= 409 && (joint != u'\n' || height >= lines * 12.75), qPrintable(QString::number(height)));
        if (row > 25) {
            // The continuation holds the text alone.
            QCOMPARE(sheet.cells.value(QStringLiteral("E%1").arg(row)).value.isEmpty(), letters != QLatin1String("E"));
            QCOMPARE(sheet.cells.value(QStringLiteral("Y%1").arg(row)).value, QString());
        }
    }
    QCOMPARE(pieces.join(joint), text);
    QCOMPARE(sheet.cells.value(QStringLiteral("Y%1").arg(next)).value, QStringLiteral("2.8"));
    QCOMPARE(sheet.cells.value(QStringLiteral("A%1").arg(next + 1)).value, QStringLiteral("Итого"));
    QCOMPARE(sheet.cells.value(QStringLiteral("Y%1").arg(next + 1)).value, QStringLiteral("5.6"));
}

void TestReportExport::styles()
{
    TestDatabase db;
    ReportTemplate::install(db.path());
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    for (int i = 0; i < 5; ++i)
        TestDatabase::insertPlot(fullPlot());
    const QByteArray tpl = fileBytes(QDir(db.path()).filePath(QStringLiteral("report.tpl")));
    const Sheet before = readSheet(readZip(tpl).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    const Sheet after =
        readSheet(report(db, QStringLiteral("r.xlsx")).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    // Every data row looks like the template's data row, the totals row like its totals
    // row; a data row has a height of its own, worked out from its texts.
    for (int row = 25; row <= 30; ++row) {
        const int source = row == 30 ? 26 : 25;
        QMap<QString, QString> attributes = after.rowAttributes.value(row);
        QMap<QString, QString> expected = before.rowAttributes.value(source);
        attributes.remove(QStringLiteral("r"));
        expected.remove(QStringLiteral("r"));
        if (row < 30) {
            QCOMPARE(attributes.take(QStringLiteral("customHeight")), QStringLiteral("1"));
            const double height = attributes.take(QStringLiteral("ht")).toDouble();
            QVERIFY2(height >= 2 * 12 && height <= 409, qPrintable(QString::number(height)));
            expected.remove(QStringLiteral("customHeight"));
            expected.remove(QStringLiteral("ht"));
        }
        QCOMPARE(attributes, expected);
        for (int column = 1; column <= 27; ++column) {
            QString letters;
            for (int c = column; c > 0; c = (c - 1) / 26)
                letters.prepend(QChar(u'A' + (c - 1) % 26));
            QCOMPARE(after.cells.value(letters + QString::number(row)).style,
                     before.cells.value(letters + QString::number(source)).style);
        }
    }
    // The rows above are the template's, values aside.
    for (int row : before.rows)
        if (row < 25)
            QVERIFY(after.rows.contains(row));
    QCOMPARE(after.cells.value("E23").value, before.cells.value("E23").value);
}

void TestReportExport::templateUnchanged()
{
    TestDatabase db;
    ReportTemplate::install(db.path());
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    for (int i = 0; i < 3; ++i)
        TestDatabase::insertPlot(fullPlot());
    const QString tpl = QDir(db.path()).filePath(QStringLiteral("report.tpl"));
    const QByteArray before = fileBytes(tpl);
    const QDateTime modified = QFileInfo(tpl).lastModified();
    report(db, QStringLiteral("first.xlsx"));
    report(db, QStringLiteral("second.xlsx"));
    QCOMPARE(fileBytes(tpl), before);
    QCOMPARE(QFileInfo(tpl).lastModified(), modified);
    QCOMPARE(before, ReportTemplate::defaultTemplate());
}

void TestReportExport::failuresLeaveTheTarget()
{
    TestDatabase db;
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    TestDatabase::insertPlot(fullPlot());
    const QString target = QDir(db.path()).filePath(QStringLiteral("old.xlsx"));
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the operator's earlier report");
    }
    auto entries = [&] { return QDir(db.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); };
    const QStringList files = entries();

    // No template in the folder.
    QVERIFY_THROWS_EXCEPTION(OutputError, Export().Save(target));
    QCOMPARE(fileBytes(target), QByteArray("the operator's earlier report"));
    QCOMPARE(entries(), files);

    // A template the layer refuses.
    writeTemplate(db.path(), [](QByteArray& sheet) {
        sheet.replace("<mergeCell ref=\"A26:X26\"/>", "<mergeCell ref=\"A25:B25\"/>");
    });
    const QStringList withTemplate = entries();
    try {
        Export().Save(target);
        QFAIL("the template was taken");
    } catch (const OutputError& error) {
        QVERIFY2(error.message().contains(QStringLiteral("A25:B25")), qPrintable(error.message()));
    }
    QCOMPARE(fileBytes(target), QByteArray("the operator's earlier report"));
    QCOMPARE(entries(), withTemplate);

    // A folder that does not exist.
    QFile::remove(QDir(db.path()).filePath(QStringLiteral("report.tpl")));
    ReportTemplate::install(db.path());
    QVERIFY_THROWS_EXCEPTION(OutputError, Export().Save(QDir(db.path()).filePath(QStringLiteral("нет/r.xlsx"))));

    // Success replaces the old file whole and leaves nothing else behind.
    const QStringList beforeSuccess = entries();
    Export().Save(target);
    QVERIFY(!readZip(fileBytes(target)).isEmpty());
    QCOMPARE(entries(), beforeSuccess);
}

void TestReportExport::registerBeyondTheSheet()
{
    // A template with a signature row near the sheet's end leaves room for few plots: a
    // larger register is refused with a message and no file, not cut short.
    TestDatabase db;
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    writeTemplate(db.path(), [](QByteArray& sheet) {
        sheet.replace(
            "</sheetData>",
            "<row r=\"1048570\"><c r=\"A1048570\" t=\"inlineStr\"><is><t>Подпись</t></is></c></row></sheetData>");
    });
    for (int i = 0; i < 8; ++i)
        TestDatabase::insertPlot(fullPlot());
    const QString target = QDir(db.path()).filePath(QStringLiteral("r.xlsx"));
    try {
        Export().Save(target);
        QFAIL("the register was written");
    } catch (const OutputError& error) {
        QVERIFY2(error.message().contains(QStringLiteral("1048576")), qPrintable(error.message()));
    }
    QVERIFY(!QFileInfo::exists(target));
    // Six plots still fit: the signature row ends on the sheet's last row.
    TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] > 6"));
    Export().Save(target);
    const Sheet sheet = readSheet(readZip(fileBytes(target)).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    QCOMPARE(sheet.rows.last(), 1048575);
    QCOMPARE(sheet.cells.value(QStringLiteral("A1048575")).value, QStringLiteral("Подпись"));
}

void TestReportExport::progress()
{
    TestDatabase db;
    ReportTemplate::install(db.path());
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    {
        DAL dal;
        dal.Connect().exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < 1500; ++i) {
            Command insert(dal.Connect(),
                           QStringLiteral("INSERT INTO [item] ([region], [square], [status_id]) VALUES (?, ?, 1)"));
            insert.setParameter(0, Region);
            insert.setParameter(1, 100.0 + i);
            insert.execute();
        }
        dal.Connect().exec(QStringLiteral("COMMIT"));
    }
    QList<QPair<int, int>> calls;
    Export().Save(QDir(db.path()).filePath(QStringLiteral("r.xlsx")),
                  [&](int done, int total) { calls << qMakePair(done, total); });
    QVERIFY(calls.size() >= 4);
    const int total = calls.first().second;
    QCOMPARE(total, 1500 + 1499);
    for (qsizetype i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls[i].second, total);
        QVERIFY(calls[i].first <= total);
        if (i > 0)
            QVERIFY(calls[i].first >= calls[i - 1].first);
    }
    QCOMPARE(calls.last().first, total);
}

void TestReportExport::templateInstall()
{
    TestDatabase db(false);
    const QString tpl = QDir(db.path()).filePath(QStringLiteral("report.tpl"));
    QVERIFY(ReportTemplate::install(db.path()));
    QCOMPARE(fileBytes(tpl), ReportTemplate::defaultTemplate());
    // An existing template is the operator's own.
    {
        QFile own(tpl);
        QVERIFY(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
        own.write("own");
    }
    QVERIFY(!ReportTemplate::install(db.path()));
    QCOMPARE(fileBytes(tpl), QByteArray("own"));
    QCOMPARE(QDir(db.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"report.tpl"});
    // The delivered template opens as a workbook whose parts are all well-formed.
    const QMap<QString, QByteArray> parts = readZip(ReportTemplate::defaultTemplate());
    QVERIFY(parts.contains(QStringLiteral("xl/worksheets/sheet1.xml")));
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        QVERIFY2(wellFormed(it.value()), qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(TestReportExport)
#include "tst_report_export.moc"
