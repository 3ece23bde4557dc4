// The outputs as the register stood at a past moment: a register exported and reported at
// T1, then changed (a plot edited, one added, one deleted with its tax data, the
// classification renamed), and `vordane-cli as-of T1` must give back what was written at T1,
// through the real program on a real encrypted file and, as an operator, on the tests' own
// server.

#include "CliProcess.h"
#include "HistorySnapshot.h"
#include "OtherClient.h"
#include "PlotItem.h"
#include "ReportTemplate.h"
#include "TestDatabase.h"
#include "TestServer.h"
#include "WorkbookFiles.h"
#include "pg/ServerMigration.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

class TestAsOf : public QObject
{
    Q_OBJECT

    static CliResult cli(const QString& folder, const QStringList& args, const QString& server = {})
    {
        QHash<QString, QString> env{
            {QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(TestDatabase::Password)}};
        if (!server.isEmpty()) {
            env.insert(QStringLiteral("VORDANE_DB_URL"), server);
            env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
        }
        return runCli(folder, args, env, {"VORDANE_DB_PASSWORD", "VORDANE_DB_URL", "PGPASSWORD"}, 120000);
    }
    static QByteArray bytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The report's cells and their texts. The package's other parts are left out: its
    // properties carry the moment of writing, which an audit does not restate.
    static QMap<QString, QByteArray> sheet(const QString& path)
    {
        QMap<QString, QByteArray> parts = WorkbookFiles::readZip(bytes(path));
        QMap<QString, QByteArray> kept;
        for (const char* name : {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"})
            kept.insert(QLatin1String(name), parts.value(QLatin1String(name)));
        return kept;
    }
    static void write(const QString& folder, const QStringList& args, const QString& server = {})
    {
        const CliResult r = cli(folder, args, server);
        QVERIFY2(r.status == 0, qPrintable(r.err));
    }
    // What the server holds, as the administrator reads it: every table's checksum and the
    // history's length.
    static QStringList serverState(const QString& database)
    {
        Connection admin(
            ServerAddress::parse(TestServer::instance()->uri(database, QString::fromLatin1(TestServer::Admin))),
            QString());
        QStringList state;
        for (const char* table : {"item", "item_tax", "cadastral_value", "parameters", "municipality", "institution",
                                  "item_change", "item_history"}) {
            QStringList columns;
            for (Recordset c =
                     Recordset::open(admin,
                                     QStringLiteral("SELECT column_name FROM information_schema.columns "
                                                    "WHERE table_schema = current_schema() AND table_name = ? "
                                                    "ORDER BY ordinal_position"),
                                     {QLatin1String(table)});
                 !c.eof(); c.moveNext())
                columns << c.value(0).toString();
            const ServerMigration::TableProof proof = ServerMigration::prove(admin, QLatin1String(table), columns);
            state << proof.table + u' ' + QString::number(proof.rows) + u' ' + QString::fromLatin1(proof.checksum);
        }
        return state;
    }

private slots:
    void outputsAsTheyWereWritten()
    {
        TestDatabase db(true, false);
        const QString dir = db.path();
        QVERIFY(ReportTemplate::install(dir));
        QCOMPARE(cli(dir, {QStringLiteral("demo")}).status, 0);
        // The outputs wait for complete plots: only the demo's complete ones are kept.
        TestDatabase::exec(QStringLiteral("DELETE FROM item WHERE item_id IN (SELECT item_id FROM item "
                                          "WHERE status_id IS NOT (SELECT status_id FROM item WHERE item_id = 1))"));
        write(dir, {QStringLiteral("export-xml"), dir + QStringLiteral("/t1.xml")});
        write(dir, {QStringLiteral("report"), dir + QStringLiteral("/t1.xlsx")});
        QThread::msleep(20);
        const QString t1 = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        QThread::msleep(20);

        OtherClient::shell(db.file(),
                           QStringLiteral("UPDATE item SET square = square + 1000, use = 'сад' WHERE item_id = 1;\n"
                                          "DELETE FROM item WHERE item_id = (SELECT max(item_id) FROM item);"));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        TestDatabase::setClassification(QStringLiteral("Новый распорядитель"), QStringLiteral("Раздел"),
                                        QStringLiteral("Подраздел"), QStringLiteral("Статья"), QStringLiteral("Вид"));
        write(dir, {QStringLiteral("export-xml"), dir + QStringLiteral("/t2.xml")});
        write(dir, {QStringLiteral("report"), dir + QStringLiteral("/t2.xlsx")});
        QVERIFY(bytes(dir + QStringLiteral("/t2.xml")) != bytes(dir + QStringLiteral("/t1.xml")));
        QVERIFY(sheet(dir + QStringLiteral("/t2.xlsx")) != sheet(dir + QStringLiteral("/t1.xlsx")));
        const QByteArray registerBefore = bytes(db.file());

        write(dir, {QStringLiteral("as-of"), t1, QStringLiteral("export-xml"), dir + QStringLiteral("/asof.xml")});
        QCOMPARE(bytes(dir + QStringLiteral("/asof.xml")), bytes(dir + QStringLiteral("/t1.xml")));
        write(dir, {QStringLiteral("as-of"), t1, QStringLiteral("report"), dir + QStringLiteral("/asof.xlsx")});
        QCOMPARE(sheet(dir + QStringLiteral("/asof.xlsx")), sheet(dir + QStringLiteral("/t1.xlsx")));
        // The register itself is only read.
        QCOMPARE(bytes(db.file()), registerBefore);

        // A day means its end: today's outputs are the register as it stands now.
        write(dir, {QStringLiteral("as-of"), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
                    QStringLiteral("export-xml"), dir + QStringLiteral("/today.xml")});
        QCOMPARE(bytes(dir + QStringLiteral("/today.xml")), bytes(dir + QStringLiteral("/t2.xml")));
    }

    // The register on a server, changed after T1 through the program (the record's own
    // save, a new plot, the classification) and through psql: `as-of T1`, run by an
    // operator, gives back T1's outputs and leaves the server as it was.
    void serverOutputsAsTheyWereWritten()
    {
        TestDatabase db(true, true);
        const QString dir = db.path();
        const QString url = TestServer::instance()->uri(db.database());
        QVERIFY(ReportTemplate::install(dir));
        write(dir, {QStringLiteral("demo")}, url);
        OtherClient::psql(db.database(),
                          QStringLiteral("DELETE FROM item WHERE status_id IS DISTINCT FROM (SELECT status_id FROM "
                                         "item WHERE item_id = 1)"));
        write(dir, {QStringLiteral("export-xml"), dir + QStringLiteral("/t1.xml")}, url);
        write(dir, {QStringLiteral("report"), dir + QStringLiteral("/t1.xlsx")}, url);
        QThread::msleep(20);
        const QString t1 = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        QThread::msleep(20);

        {
            PlotItem plot(RegisterLocation::resolve());
            plot.Load(QStringLiteral("2"));
            plot.setProperty(PlotItem::Square, QStringLiteral("4321,5"));
            plot.setProperty(PlotItem::Use, QStringLiteral("под огород"));
            plot.Save();
        }
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        TestDatabase::setClassification(QStringLiteral("Новый распорядитель"), QStringLiteral("Раздел"),
                                        QStringLiteral("Подраздел"), QStringLiteral("Статья"), QStringLiteral("Вид"));
        OtherClient::psql(db.database(),
                          QStringLiteral("UPDATE item SET square = square + 1000, use = 'сад' WHERE item_id = 1; "
                                         "DELETE FROM item WHERE item_id = (SELECT max(item_id) FROM item "
                                         "WHERE formation <> 'г. Казань')"));
        write(dir, {QStringLiteral("export-xml"), dir + QStringLiteral("/t2.xml")}, url);
        write(dir, {QStringLiteral("report"), dir + QStringLiteral("/t2.xlsx")}, url);
        QVERIFY(bytes(dir + QStringLiteral("/t2.xml")) != bytes(dir + QStringLiteral("/t1.xml")));
        QVERIFY(sheet(dir + QStringLiteral("/t2.xlsx")) != sheet(dir + QStringLiteral("/t1.xlsx")));
        const QStringList before = serverState(db.database());

        write(dir, {QStringLiteral("as-of"), t1, QStringLiteral("export-xml"), dir + QStringLiteral("/asof.xml")}, url);
        QCOMPARE(bytes(dir + QStringLiteral("/asof.xml")), bytes(dir + QStringLiteral("/t1.xml")));
        write(dir, {QStringLiteral("as-of"), t1, QStringLiteral("report"), dir + QStringLiteral("/asof.xlsx")}, url);
        QCOMPARE(sheet(dir + QStringLiteral("/asof.xlsx")), sheet(dir + QStringLiteral("/t1.xlsx")));
        QCOMPARE(serverState(db.database()), before);

        write(dir,
              {QStringLiteral("as-of"), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
               QStringLiteral("export-xml"), dir + QStringLiteral("/today.xml")},
              url);
        QCOMPARE(bytes(dir + QStringLiteral("/today.xml")), bytes(dir + QStringLiteral("/t2.xml")));
    }

    // A server's history begins with its first change: a moment before it is refused with
    // the time it began, and nothing is written.
    void serverRefusesAMomentBeforeItsHistory()
    {
        TestDatabase db(true, true);
        const QString url = TestServer::instance()->uri(db.database());
        QDateTime first;
        {
            DAL dal;
            Recordset r = Recordset::open(dal.Connect(),
                                          QStringLiteral("SELECT to_char(min(at) AT TIME ZONE 'UTC', "
                                                         "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM item_history"));
            first = QDateTime::fromString(r.value(0).toString(), Qt::ISODateWithMs);
        }
        QVERIFY(first.isValid());
        const QString target = db.path() + QStringLiteral("/old.xml");
        const CliResult r = cli(db.path(),
                                {QStringLiteral("as-of"), first.addSecs(-1).toString(Qt::ISODateWithMs),
                                 QStringLiteral("export-xml"), target},
                                url);
        QCOMPARE(r.status, 1);
        const QString began = first.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        QVERIFY2(r.err.contains(QStringLiteral("История изменений реестра начинается %1").arg(began)),
                 qPrintable(r.err));
        QVERIFY(!QFile::exists(target));
    }

    // A server register of an earlier version, not yet given its history by the owner:
    // an operator's as-of is refused, and nothing is written.
    void serverWithoutHistoryRefused()
    {
        TestDatabase db(true, true);
        QString drop = QStringLiteral("DROP TABLE item_history;");
        for (const char* table : {"item", "item_tax", "cadastral_value", "parameters", "municipality", "institution"})
            drop += QStringLiteral(" DROP TRIGGER item_history ON %1;").arg(QLatin1String(table));
        TestServer::instance()->adminExec(db.database(), drop);
        const QString target = db.path() + QStringLiteral("/old.xml");
        const CliResult r = cli(db.path(),
                                {QStringLiteral("as-of"), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
                                 QStringLiteral("export-xml"), target},
                                TestServer::instance()->uri(db.database()));
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Реестр на сервере (")) &&
                     r.err.contains(QStringLiteral("не ведёт истории изменений")),
                 qPrintable(r.err));
        QVERIFY(!QFile::exists(target));
    }

    // The server keeps the moments of its history in microseconds, a moment asked for has
    // milliseconds: a change a fraction of a millisecond after the moment is still after it.
    void serverMomentsAroundAChange_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("use"); // of the plot in the copy; empty: no plot
        QTest::newRow("before it was added") << QStringLiteral("2028-12-31T23:59:59.999Z") << QString();
        QTest::newRow("added, not yet changed") << QStringLiteral("2029-06-01T00:00:00.000Z") << QStringLiteral("до");
        QTest::newRow("the change's own millisecond")
            << QStringLiteral("2030-01-01T00:00:00.123Z") << QStringLiteral("до");
        QTest::newRow("the next millisecond") << QStringLiteral("2030-01-01T00:00:00.124Z") << QStringLiteral("после");
    }
    void serverMomentsAroundAChange()
    {
        QFETCH(QString, moment);
        QFETCH(QString, use);
        TestDatabase db(true, true);
        TestServer::instance()->adminExec(
            db.database(),
            QStringLiteral("INSERT INTO item (item_id, use, status_id) VALUES (40, 'до', 1); "
                           "UPDATE item_history SET at = '2029-01-01 00:00:00+00' WHERE item_id = 40; "
                           "UPDATE item SET use = 'после' WHERE item_id = 40; "
                           "UPDATE item_history SET at = '2030-01-01 00:00:00.1234+00' WHERE item_id = 40 "
                           "AND change = 'update'"));
        const QString copy = db.path() + QStringLiteral("/copy.db");
        {
            DAL dal;
            History::copyAsOf(dal.Connect(), copy, QStringLiteral("Copy-pass 12"),
                              QDateTime::fromString(moment, Qt::ISODateWithMs));
        }
        Connection file(copy, QStringLiteral("Copy-pass 12"));
        Recordset plot = Recordset::open(file, QStringLiteral("SELECT use FROM item WHERE item_id = 40"));
        QCOMPARE(plot.eof() ? QString() : plot.value(0).toString(), use);
    }

    // A file whose history is older than the record of its beginning: the history can
    // show nothing before its first change, and that is where it is taken to begin.
    void olderHistoryBeginsWithItsFirstChange()
    {
        TestDatabase db(true, false);
        QVERIFY(ReportTemplate::install(db.path()));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        QThread::msleep(20);
        const QString before = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        QThread::msleep(20);
        OtherClient::shell(db.file(), QStringLiteral("DROP TABLE history_began; DELETE FROM item_history; "
                                                     "UPDATE item SET use = 'сад';"));
        const QString target = db.path() + QStringLiteral("/old.xml");
        const CliResult refused =
            cli(db.path(), {QStringLiteral("as-of"), before, QStringLiteral("export-xml"), target});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("История изменений реестра начинается ")),
                 qPrintable(refused.err));
        QVERIFY(!QFile::exists(target));
        write(db.path(), {QStringLiteral("as-of"), QDate::currentDate().toString(Qt::ISODate),
                          QStringLiteral("export-xml"), target});
        QVERIFY(QFile::exists(target));
    }

    void refusesWhatItCannotKnow_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("message");
        QTest::newRow("before the history")
            << QStringLiteral("31.12.2000") << QString() << QStringLiteral("История изменений реестра начинается ");
        QTest::newRow("not a date") << QStringLiteral("31.02.2025") << QString() << QStringLiteral("не распознан");
        // Refused before anything is asked of the server.
        QTest::newRow("not a date, on a server")
            << QStringLiteral("31.02.2025") << QStringLiteral("postgresql://localhost/vordane")
            << QStringLiteral("не распознан");
    }

    void refusesWhatItCannotKnow()
    {
        QFETCH(QString, moment);
        QFETCH(QString, server);
        QFETCH(QString, message);
        TestDatabase db(true, false);
        const QString target = db.path() + QStringLiteral("/old.xml");
        const CliResult r =
            cli(db.path(), {QStringLiteral("as-of"), moment, QStringLiteral("export-xml"), target}, server);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestAsOf)
#include "tst_as_of.moc"
