// The outputs as the register stood at a past moment: a register exported and reported at
// T1, then changed (a plot edited, one added, one deleted with its tax data, the
// classification renamed), and `vordane-cli as-of T1` must give back what was written at T1,
// through the real program on a real encrypted file.

#include "CliProcess.h"
#include "ReportTemplate.h"
#include "TestDatabase.h"
#include "WorkbookFiles.h"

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
        if (!server.isEmpty())
            env.insert(QStringLiteral("VORDANE_DB_URL"), server);
        return runCli(folder, args, env, {"VORDANE_DB_PASSWORD", "VORDANE_DB_URL"}, 120000);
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
    static void shell(const QString& file, const QString& sql)
    {
        QProcess p;
        p.start(QStringLiteral("sqlcipher"), {QStringLiteral("-bail"), file});
        QVERIFY(p.waitForStarted(10000));
        p.write(QStringLiteral("PRAGMA key = '%1';\n%2\n").arg(QLatin1String(TestDatabase::Password), sql).toUtf8());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }
    static void write(const QString& folder, const QStringList& args)
    {
        const CliResult r = cli(folder, args);
        QVERIFY2(r.status == 0, qPrintable(r.err));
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

        shell(db.file(), QStringLiteral("UPDATE item SET square = square + 1000, use = 'сад' WHERE item_id = 1;\n"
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
        shell(db.file(), QStringLiteral("DROP TABLE history_began; DELETE FROM item_history; "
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
        QTest::newRow("on a server") << QStringLiteral("31.12.2025") << QStringLiteral("postgresql://localhost/vordane")
                                     << QStringLiteral("только из файла реестра");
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
