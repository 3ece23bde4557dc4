// The same register on both engines gives the same outputs: the XML export byte for byte
// and the report part for part, and the same values read back through the record.

#include "Export.h"
#include "PlotItem.h"
#include "SampleRegister.h"
#include "TestDatabase.h"
#include "WorkbookFiles.h"

#include "ReportTemplate.h"

#include <QFile>
#include <QTest>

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
        PlotItem item;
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
        QCOMPARE(file.records.size(), 203);
        QCOMPARE(server.records, file.records);
        QVERIFY(!file.report.isEmpty());
        QCOMPARE(server.report.keys(), file.report.keys());
        for (auto it = file.report.constBegin(); it != file.report.constEnd(); ++it)
            QVERIFY2(server.report.value(it.key()) == it.value(), qPrintable(it.key()));
    }
};

QTEST_GUILESS_MAIN(TestEngines)
#include "tst_engines.moc"
