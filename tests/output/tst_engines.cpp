// The same register on both engines gives the same outputs: the XML export byte for byte
// and the report part for part, and the same values read back through the record.

#include "Export.h"
#include "OutputError.h"
#include "PlotItem.h"
#include "ReadSnapshot.h"
#include "SampleRegister.h"
#include "TestDatabase.h"
#include "WorkbookFiles.h"

#include "ReportTemplate.h"

#include <QFile>
#include <QTest>

#include <limits>

namespace {

struct Outputs
{
    QByteArray xml;
    QMap<QString, QByteArray> report;
    QList<QStringList> records; // every plot as the record reads it
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The register every engine is given: the sample plots and rows at the edges of the
// kinds of value (texts of every script, numbers that do not round, old and far dates,
// empty texts and nulls).
void fill()
{
    DAL dal;
    SampleRegister::setClassification(dal.Connect());
    SampleRegister::addPlots(dal.Connect(), 200);
    const QVariantHash edges[] = {
        {{QStringLiteral("region"), QStringLiteral("<&>\"' Ё ё \U0001F600 ]]>")},
         {QStringLiteral("square"), 0.1},
         {QStringLiteral("right_part"), 1.0 / 3.0},
         {QStringLiteral("cost_specific"), 1e-7},
         {QStringLiteral("tax_rate"), 123456789.125},
         {QStringLiteral("document_date"), QDate(1900, 1, 1)}},
        {{QStringLiteral("region"), QString()},
         {QStringLiteral("formation"), QStringLiteral("   ")},
         {QStringLiteral("square"), -0.0},
         {QStringLiteral("document_date"), QDate(2099, 12, 31)},
         {QStringLiteral("ul_fullname"), QString(300, QChar(0x0416))}},
        {{QStringLiteral("cadastral_number"), QStringLiteral("77:01:0004012:123")},
         {QStringLiteral("square"), 1e15},
         {QStringLiteral("right_part"), 2.5}},
        // U+0000, which a server's text cannot hold, among other controls.
        {{QStringLiteral("use"), QString::fromUtf16(u"до\u0000после\u0001\u001B", 10)},
         {QStringLiteral("formation"), QString::fromUtf16(u"\u0000", 1)}},
    };
    for (const QVariantHash& row : edges)
        TestDatabase::insertPlot(row);
}

Outputs outputsOf(const TestDatabase& db)
{
    Outputs outputs;
    Export().ExportXml(db.path() + QStringLiteral("/register.xml"));
    outputs.xml = readAll(db.path() + QStringLiteral("/register.xml"));
    if (!ReportTemplate::install(db.path()) && !QFile::exists(db.path() + QStringLiteral("/report.tpl")))
        return outputs;
    Export().Save(db.path() + QStringLiteral("/report.xlsx"));
    outputs.report = WorkbookFiles::readZip(readAll(db.path() + QStringLiteral("/report.xlsx")));
    DAL dal;
    for (Recordset ids = Recordset::open(dal.Connect(), QStringLiteral("SELECT item_id FROM [item] ORDER BY item_id"));
         !ids.eof(); ids.moveNext()) {
        PlotItem item(RegisterLocation::resolve());
        item.Load(ids.value(0));
        QStringList values;
        for (int p = 0; p < PlotItem::PropertyCount; ++p)
            values << item.property(PlotItem::Property(p));
        outputs.records << values;
    }
    return outputs;
}

} // namespace

class TestEngines : public QObject
{
    Q_OBJECT

private slots:
    void sameOutputs()
    {
        Outputs file, server;
        {
            TestDatabase db(true, false);
            fill();
            file = outputsOf(db);
        }
        {
            TestDatabase db(true, true);
            fill();
            server = outputsOf(db);
        }
        QVERIFY(file.xml.size() > 10000);
        QVERIFY(file.xml == server.xml);
        QCOMPARE(file.records.size(), 204);
        // The records differ by the U+0000 the server leaves out, and by nothing else.
        QList<QStringList> fileWithoutNul = file.records;
        for (QStringList& record : fileWithoutNul) {
            for (QString& value : record)
                value.remove(QChar(u'\0'));
        }
        QVERIFY(fileWithoutNul != file.records);
        QCOMPARE(server.records, fileWithoutNul);
        QVERIFY(!file.report.isEmpty());
        QCOMPARE(server.report.keys(), file.report.keys());
        for (auto it = file.report.constBegin(); it != file.report.constEnd(); ++it)
            QVERIFY2(server.report.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // Numbers the engines spell differently, infinities and a NaN (which the file's engine
    // keeps as NULL), read back alike.
    void specialNumbers()
    {
        QList<QVariantList> read;
        for (const bool onServer : {false, true}) {
            TestDatabase db(true, onServer);
            TestDatabase::insertPlot({{QStringLiteral("square"), std::numeric_limits<double>::infinity()},
                                      {QStringLiteral("tax_rate"), -std::numeric_limits<double>::infinity()},
                                      {QStringLiteral("cost_specific"), std::numeric_limits<double>::quiet_NaN()}});
            DAL dal;
            Recordset row =
                Recordset::open(dal.Connect(), QStringLiteral("SELECT square, tax_rate, cost_specific FROM [item]"));
            read.append({row.value(0), row.value(1), row.value(2)});
        }
        const QVariantList expected = {std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(), QVariant()};
        QCOMPARE(read.at(0), expected);
        QCOMPARE(read.at(1), expected);
    }

    // A view of the register stays as it was when it began, whatever another operator
    // commits meanwhile: the outputs' check and their reading see the same plots.
    void snapshot_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("file") << false;
        QTest::newRow("server") << true;
    }
    void snapshot()
    {
        QFETCH(bool, server);
        TestDatabase db(true, server);
        TestDatabase::insertPlot({{QStringLiteral("status_id"), 1}});
        DAL reader;
        {
            ReadSnapshot view(reader.Connect());
            QCOMPARE(view.incompletePlots(), 0);
            TestDatabase::insertPlot({{QStringLiteral("status_id"), 0}}); // another operator
            QCOMPARE(view.incompletePlots(), 0);
            Recordset rows = Recordset::open(reader.Connect(), QStringLiteral("SELECT count(*) FROM [item]"));
            QCOMPARE(rows.value(0).toLongLong(), 1);
        }
        ReadSnapshot later(reader.Connect());
        QCOMPARE(later.incompletePlots(), 1);
    }

    // The outputs that wait for a complete register judge it at the moment of the output,
    // another operator's plots included, and write nothing while one is incomplete.
    void outputsWaitForTheWholeRegister_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("xml");
        QTest::newRow("file, xml") << false << true;
        QTest::newRow("file, report") << false << false;
        QTest::newRow("server, xml") << true << true;
        QTest::newRow("server, report") << true << false;
    }
    void outputsWaitForTheWholeRegister()
    {
        QFETCH(bool, server);
        QFETCH(bool, xml);
        TestDatabase db(true, server);
        ReportTemplate::install(db.path());
        fill();
        const QString path = db.path() + (xml ? QStringLiteral("/out.xml") : QStringLiteral("/out.xlsx"));
        const auto output = [&] {
            Export out(RegisterLocation::resolve());
            out.setRefuseIncomplete(true);
            if (xml)
                out.ExportXml(path);
            else
                out.Save(path);
        };
        output();
        QVERIFY(QFile::remove(path));
        TestDatabase::insertPlot({{QStringLiteral("status_id"), 0}});
        QVERIFY_THROWS_EXCEPTION(OutputError, output());
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestEngines)
#include "tst_engines.moc"
