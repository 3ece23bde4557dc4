#include "Export.h"
#include "OutputError.h"
#include "ReportCapacity.h"
#include "ReportTemplate.h"
#include "TestDatabase.h"
#include "WorkbookFiles.h"
#include "xlsx/Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using WorkbookFiles::makeZip;
using WorkbookFiles::Parts;
using WorkbookFiles::readZip;

namespace {

constexpr int DataRow = 25;
constexpr qint64 SheetRows = 1048576;

// The delivered template with one more row, a signature, on row `row`.
QByteArray templateEndingOn(int row)
{
    QMap<QString, QByteArray> parts = readZip(ReportTemplate::defaultTemplate());
    QByteArray sheet = parts.value(QStringLiteral("xl/worksheets/sheet1.xml"));
    sheet.replace("</sheetData>", QStringLiteral("<row r=\"%1\"><c r=\"A%1\" t=\"inlineStr\"><is><t>Подпись</t></is>"
                                                 "</c></row></sheetData>")
                                      .arg(row)
                                      .toUtf8());
    parts.insert(QStringLiteral("xl/worksheets/sheet1.xml"), sheet);
    Parts list;
    list << qMakePair(QStringLiteral("[Content_Types].xml"), parts.take(QStringLiteral("[Content_Types].xml")));
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        list << qMakePair(it.key(), it.value());
    return makeZip(list);
}

QString refusal(qint64 plots, int lastRow)
{
    try {
        ReportCapacity::check(plots, DataRow, lastRow, QStringLiteral("/tmp/r.xlsx"));
    } catch (const OutputError& error) {
        return error.message();
    }
    return {};
}

} // namespace

// The bound of the report's sheet: a register one plot too large is refused with the
// capacity message, one that just fits is not; the template's rows below its data row
// count, since every plot pushes them down.
class TestReportCapacity : public QObject
{
    Q_OBJECT

private slots:
    void bound_data()
    {
        QTest::addColumn<int>("lastRow");
        QTest::addColumn<qint64>("most");
        // The delivered template ends on its totals row, 26: the totals of the last plot
        // land on the sheet's last row.
        QTest::newRow("the delivered template") << 26 << SheetRows - 26 + 1;
        QTest::newRow("a template with rows below the totals") << 30 << SheetRows - 30 + 1;
        QTest::newRow("a template ending above its totals row") << 20 << SheetRows - 26 + 1;
        QTest::newRow("a template ending on the sheet's last row") << int(SheetRows) << qint64(1);
    }

    void bound()
    {
        QFETCH(int, lastRow);
        QFETCH(qint64, most);
        QCOMPARE(ReportCapacity::maxPlots(DataRow, lastRow), most);
        QCOMPARE(refusal(most, lastRow), QString());
        QCOMPARE(refusal(0, lastRow), QString());
        const QString refused = refusal(most + 1, lastRow);
        QVERIFY2(refused.contains(QStringLiteral("вмещает не больше %1").arg(most)), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("/tmp/r.xlsx")), qPrintable(refused));
    }

    // The counts in the refusal take the Russian form their number calls for.
    void refusalCountedForms_data()
    {
        QTest::addColumn<qint64>("plots");
        QTest::addColumn<QString>("counted");
        QTest::newRow("ends in 1") << qint64(1048571) << "В реестре 1048571 участок, а лист отчёта (1048576 строк)";
        QTest::newRow("ends in 2") << qint64(1048572) << "В реестре 1048572 участка, а лист отчёта (1048576 строк)";
        QTest::newRow("ends in 11") << qint64(1048611) << "В реестре 1048611 участков, а лист отчёта (1048576 строк)";
    }
    void refusalCountedForms()
    {
        QFETCH(qint64, plots);
        QFETCH(QString, counted);
        const QString refused = refusal(plots, 26);
        QVERIFY2(refused.startsWith(counted), qPrintable(refused));
    }

    void lastRowOfTheTemplate()
    {
        xlsx::Workbook delivered(ReportTemplate::defaultTemplate());
        // The delivered template ends on its signature block, four rows below «Итого».
        QCOMPARE(delivered.activeSheet().lastRow(), 30);
        xlsx::Workbook signed_(templateEndingOn(40));
        QCOMPARE(signed_.activeSheet().lastRow(), 40);
    }

    // The report applies the bound: with a signature on row 1,048,570 the sheet holds 7
    // plots; 8 are refused with the capacity message and no file.
    void reportRefusesOneTooMany()
    {
        TestDatabase db;
        QFile tpl(QDir(db.path()).filePath(QLatin1String(ReportTemplate::FileName)));
        QVERIFY(tpl.open(QIODevice::WriteOnly));
        tpl.write(templateEndingOn(int(SheetRows) - 6));
        tpl.close();
        for (int i = 0; i < 8; ++i)
            TestDatabase::insertPlot({{QStringLiteral("region"), QStringLiteral("Республика Башкортостан")}});
        const QString target = QDir(db.path()).filePath(QStringLiteral("r.xlsx"));
        QString refused;
        try {
            Export().Save(target);
        } catch (const OutputError& error) {
            refused = error.message();
        }
        QVERIFY2(refused.contains(QStringLiteral("вмещает не больше 7")), qPrintable(refused));
        QVERIFY(!QFileInfo::exists(target));

        TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] = (SELECT max([item_id]) FROM [item])"));
        Export().Save(target);
        QVERIFY(QFileInfo(target).size() > 0);
    }
};

QTEST_GUILESS_MAIN(TestReportCapacity)
#include "tst_report_capacity.moc"
