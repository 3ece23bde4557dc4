// The register's history as an auditor reads it: one plot changed in the editor (the
// record's own save), with the engine's stock shell or psql, and by `vordane-cli import`,
// each change read back with its operator, action and values through `vordane-cli history`;
// a deleted plot restored as it was; and an operator's role that cannot touch the history.

#include "CliProcess.h"
#include "Connection.h"
#include "DbError.h"
#include "OtherClient.h"
#include "PlotItem.h"
#include "Recordset.h"
#include "TestDatabase.h"
#include "TestServer.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

#include <QProcess>
#include <QSysInfo>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

// Changes registers through separate programs and compares what `history` prints with the exact
// lines expected. The file tests work in a TestDatabase folder filled by `demo`; the server tests
// create a database on the shared TestServer and name it through the environment. cli() runs the
// program and lines() cuts its CSV down to one field, newest first, so the expected lists run
// opposite to the order of the steps. A server that cannot be had fails its test with the reason.
class TestHistory : public QObject
{
    Q_OBJECT

    static QHash<QString, QString> password()
    {
        return {{QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(TestDatabase::Password)}};
    }
    // Passing env replaces the default password instead of adding to it, so the server tests
    // supply their own address and, for the operator, PGPASSWORD.
    static CliResult cli(const QString& folder, const QStringList& args,
                         const QHash<QString, QString>& env = password())
    {
        return runCli(folder, args, env, {"VORDANE_DB_PASSWORD", "VORDANE_DB_URL"}, 120000);
    }
    static QString me()
    {
        // The operator name expected for a file register, in the form user@host; the user comes
        // from the system's account database by user id, not from an environment variable.
        return QString::fromLocal8Bit(getpwuid(getuid())->pw_name) + u'@' + QSysInfo::machineHostName();
    }
    // The CSV lines of one plot's history whose field is `field`, newest first, without the time.
    static QStringList lines(const CliResult& history, const QString& field)
    {
        QStringList found;
        for (const QString& line : history.out.split(u'\n', Qt::SkipEmptyParts)) {
            QStringList cells = line.split(u';');
            // Seven cells are time, operator, action, plot, field, old and new; cell 4 is the
            // field. The split knows no quoting, so a value containing a semicolon would make more
            // cells and the line would be passed over. mid(1) drops the time, which a test cannot
            // predict.
            if (cells.size() == 7 && cells.at(4) == field)
                found << cells.mid(1).join(u';');
        }
        return found;
    }

private slots:
    void fileRecordsEditorShellAndImport()
    {
        TestDatabase db(true, false);
        QCOMPARE(cli(db.path(), {QStringLiteral("demo")}).status, 0);
        // Leaves the plots that share plot 1's status. IS NOT counts a NULL status as different,
        // where != would yield NULL and keep the row.
        TestDatabase::exec(QStringLiteral("DELETE FROM item WHERE item_id IN (SELECT item_id FROM item "
                                          "WHERE status_id IS NOT (SELECT status_id FROM item WHERE item_id = 1))"));
        // Exported before the edits, so importing it later puts the old values back and the import
        // lines mirror the earlier changes.
        const QString before = db.path() + QStringLiteral("/before.xml");
        const CliResult exported = cli(db.path(), {QStringLiteral("export-xml"), before});
        QVERIFY2(exported.status == 0, qPrintable(exported.err));
        QString square, use;
        {
            // The block ends the PlotItem before the shell and the import turn to the same file.
            PlotItem plot(RegisterLocation::resolve());
            plot.Load(QStringLiteral("1"));
            square = plot.property(PlotItem::Square);
            use = plot.property(PlotItem::Use);
            // Entered with a decimal comma, as on the card; the history is expected to hold
            // 1234.5.
            plot.setProperty(PlotItem::Square, QStringLiteral("1234,5"));
            plot.Save();
        }
        // The shell gives neither operator nor action, so this change must appear with both cells
        // empty. The comma in the value does not split the line, since cells are parted by
        // semicolons.
        OtherClient::shell(db.file(), QStringLiteral("UPDATE item SET use = 'огород, с теплицей' WHERE item_id = 1;"));
        const CliResult imported = cli(db.path(), {QStringLiteral("import"), before, QStringLiteral("--replace")});
        QVERIFY2(imported.status == 0, qPrintable(imported.err));

        const CliResult history =
            cli(db.path(), {QStringLiteral("history"), QStringLiteral("1"), QStringLiteral("--csv")});
        QCOMPARE(history.status, 0);
        QCOMPARE(history.out.section(u'\n', 0, 0), QStringLiteral("time;operator;action;plot;field;old;new"));
        // The property is text with a decimal comma while the history writes a point and one
        // decimal: 600,5 becomes 600.5 and 600 becomes 600.0.
        const QString squareBefore = QString::number(square.replace(u',', u'.').toDouble(), 'f', 1);
        // From the bottom: `demo` adds the plot with no old value, the editor sets 1234.5, the
        // import puts the first value back. The shell did not touch this field, so it has no line
        // here.
        QCOMPARE(lines(history, QStringLiteral("square")),
                 (QStringList{me() + QStringLiteral(";import;1;square;1234.5;") + squareBefore,
                              me() + QStringLiteral(";editor;1;square;") + squareBefore + QStringLiteral(";1234.5"),
                              me() + QStringLiteral(";command line;1;square;;") + squareBefore}));
        // The editor's save has no line here although it saved the whole record: a field whose
        // value stayed the same is not recorded.
        QCOMPARE(lines(history, QStringLiteral("use")),
                 (QStringList{me() + QStringLiteral(";import;1;use;огород, с теплицей;") + use,
                              QStringLiteral(";;1;use;") + use + QStringLiteral(";огород, с теплицей"),
                              me() + QStringLiteral(";command line;1;use;;") + use}));
        // The time is UTC, as ISO-8601.
        QVERIFY(history.out.section(u'\n', 1, 1).section(u';', 0, 0).endsWith(u'Z'));

        // The table form, in local time, newest first; a later day shows nothing.
        const CliResult table = cli(db.path(), {QStringLiteral("history"), QStringLiteral("1")});
        // The table spells out the shell's empty operator and action as unknown and shows the
        // field's caption instead of its column name.
        QVERIFY(table.out.contains(
            QStringLiteral("неизвестен  неизвестно  участок 1  изменено  Разрешенное использование")));
        QVERIFY(table.out.indexOf(QStringLiteral("импорт")) < table.out.indexOf(QStringLiteral("редактор")));
        // Two days ahead stays later than the recorded times even where the local date and UTC
        // differ by a day.
        const CliResult later =
            cli(db.path(), {QStringLiteral("history"), QStringLiteral("--since"),
                            QDate::currentDate().addDays(2).toString(Qt::ISODate), QStringLiteral("--csv")});
        QCOMPARE(later.out, QStringLiteral("time;operator;action;plot;field;old;new\n"));
    }

    void fileRestoresADeletedPlot()
    {
        TestDatabase db(true, false);
        QCOMPARE(cli(db.path(), {QStringLiteral("demo")}).status, 0);
        // Flattens the plot's rows from three tables into one list of texts. The fixed table order
        // and ORDER BY make two snapshots comparable cell by cell, so a lost row, a changed number
        // or a swapped value shows as a difference.
        const auto snapshot = [] {
            QStringList rows;
            DAL dal;
            for (const char* sql : {"SELECT * FROM item WHERE item_id = 2", "SELECT * FROM item_tax WHERE item_id = 2",
                                    "SELECT * FROM cadastral_value WHERE item_id = 2 ORDER BY value_id"})
                for (Recordset r = Recordset::open(dal.Connect(), QLatin1String(sql)); !r.eof(); r.moveNext())
                    for (int c = 0; c < r.columnCount(); ++c)
                        rows << r.value(c).toString();
            return rows;
        };
        const QStringList was = snapshot();
        // An empty first snapshot would make the comparison after the restore meaningless.
        QVERIFY(was.size() > 30);
        // Only the item row is named, yet the next check expects the tax and cadastral value rows
        // to be gone with it.
        OtherClient::shell(db.file(), QStringLiteral("DELETE FROM item WHERE item_id = 2;"));
        QCOMPARE(snapshot(), QStringList());
        const CliResult restored =
            cli(db.path(), {QStringLiteral("history"), QStringLiteral("restore"), QStringLiteral("2")});
        QVERIFY2(restored.status == 0, qPrintable(restored.err));
        QCOMPARE(snapshot(), was);
        // The plot is back by now, so a second restore must refuse instead of adding it twice or
        // overwriting it.
        const CliResult again =
            cli(db.path(), {QStringLiteral("history"), QStringLiteral("restore"), QStringLiteral("2")});
        QCOMPARE(again.status, 1);
        QVERIFY(again.err.contains(QStringLiteral("есть в реестре")));
        const CliResult history =
            cli(db.path(), {QStringLiteral("history"), QStringLiteral("2"), QStringLiteral("--csv")});
        QVERIFY(history.out.section(u'\n', 1, 1).contains(me() + QStringLiteral(";restore;2;")));
        // There is nothing to restore under this number, which must be reported as a failure too.
        QCOMPARE(cli(db.path(), {QStringLiteral("history"), QStringLiteral("restore"), QStringLiteral("77")}).status,
                 1);
    }

    // A history made before its time column had an index gets it at the register's first
    // opening by this version: a file at any opening, a server database at its owner's.
    void timeIndexAddedToAnOlderHistory()
    {
        TestDatabase db(true, false);
        QCOMPARE(cli(db.path(), {QStringLiteral("demo")}).status, 0);
        // Asks the sqlcipher shell, because opening the register with the program would add the
        // very index being looked for.
        const auto fileIndexes = [&] {
            QProcess p;
            p.start(QStringLiteral("sqlcipher"), {QStringLiteral("-bail"), db.file()});
            p.waitForStarted(10000);
            p.write(QStringLiteral("PRAGMA key = '%1';\nSELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                                   "name = 'item_history_at';\n")
                        .arg(QLatin1String(TestDatabase::Password))
                        .toUtf8());
            // End of input makes the shell quit; without it the wait below would run to its limit.
            p.closeWriteChannel();
            p.waitForFinished(30000);
            return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(1);
        };
        QCOMPARE(fileIndexes(), QStringLiteral("1"));
        OtherClient::shell(db.file(), QStringLiteral("DROP INDEX item_history_at;"));
        // Proves that the index is really gone, so the 1 found after `history` can only come from
        // that opening.
        QCOMPARE(fileIndexes(), QStringLiteral("0"));
        QCOMPARE(cli(db.path(), {QStringLiteral("history"), QStringLiteral("1")}).status, 0);
        QCOMPARE(fileIndexes(), QStringLiteral("1"));

        QString reason;
        TestServer* server = TestServer::instance(&reason);
        QVERIFY2(server, qPrintable(reason));
        const QString name = server->createRegister();
        server->adminExec(name, QStringLiteral("DROP INDEX item_history_at"));
        // Counts as the owner over a bare Connection. The 0 expected after the operator's run
        // holds only while opening such a connection does not add the index itself.
        const auto serverIndexes = [&] {
            Connection admin(ServerAddress::parse(server->uri(name, QString::fromLatin1(TestServer::Admin))),
                             QString());
            Recordset r = Recordset::open(admin, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_indexes WHERE "
                                                                "indexname = 'item_history_at'"));
            return r.value(0).toLongLong();
        };
        QTemporaryDir folder;
        // The operator does not own the tables and cannot create the index, but the missing index
        // must not stop the operator from reading the history.
        const CliResult asOperator =
            cli(folder.path(), {QStringLiteral("history")},
                {{QStringLiteral("VORDANE_DB_URL"), server->uri(name)},
                 {QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword)}});
        QVERIFY2(asOperator.status == 0, qPrintable(asOperator.err));
        QCOMPARE(serverIndexes(), 0);
        // The same command under the owner's role adds the index.
        const CliResult asOwner =
            cli(folder.path(), {QStringLiteral("history")},
                {{QStringLiteral("VORDANE_DB_URL"), server->uri(name, QString::fromLatin1(TestServer::Admin))}});
        QVERIFY2(asOwner.status == 0, qPrintable(asOwner.err));
        QCOMPARE(serverIndexes(), 1);
    }

    // Qt Test runs the test of the same name once per row. The first four statements alter, empty
    // or forge the history directly; the last two would stop the trigger that writes it.
    void serverRecordsTheRoleAndRefusesOperators_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::newRow("update") << QStringLiteral("UPDATE item_history SET operator = 'someone'");
        QTest::newRow("delete") << QStringLiteral("DELETE FROM item_history");
        QTest::newRow("truncate") << QStringLiteral("TRUNCATE item_history");
        QTest::newRow("insert") << QStringLiteral("INSERT INTO item_history (operator, table_name, change, field) "
                                                  "VALUES ('x', 'item', 'update', 'square')");
        // PostgreSQL refuses this and the next statement for lack of ownership (`must be owner`),
        // the earlier ones for lack of a privilege (`permission denied`); the test accepts either
        // wording.
        QTest::newRow("drop trigger") << QStringLiteral("DROP TRIGGER item_history ON item");
        QTest::newRow("disable trigger") << QStringLiteral("ALTER TABLE item DISABLE TRIGGER item_history");
    }

    void serverRecordsTheRoleAndRefusesOperators()
    {
        QFETCH(QString, statement);
        QString reason;
        TestServer* server = TestServer::instance(&reason);
        QVERIFY2(server, qPrintable(reason));
        const QString name = server->createRegister();
        const QString op = QString::fromLatin1(TestServer::Operator);
        // psql as the operator: a plot added and changed.
        const auto psql = [&](const QString& sql) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
            p.setProcessEnvironment(env);
            // -X skips the user's own psqlrc, and ON_ERROR_STOP has a failed statement end in a
            // non-zero exit code. A host that is a directory path means the Unix socket there.
            p.start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                    {QStringLiteral("-X"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-h"), server->socketDir(), QStringLiteral("-p"), QString::number(TestServer::Port),
                     QStringLiteral("-U"), op, QStringLiteral("-d"), name, QStringLiteral("-c"), sql});
            p.waitForFinished(30000);
            return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
        };
        // Both must succeed: the operator's ordinary work on item is recorded even though the same
        // role may not write to item_history itself.
        QCOMPARE(psql(QStringLiteral("INSERT INTO item (item_id, square, use) VALUES (5, 100, 'сад')")).first, 0);
        QCOMPARE(psql(QStringLiteral("UPDATE item SET square = 250.5 WHERE item_id = 5")).first, 0);
        const auto [status, error] = psql(statement);
        // The message is checked as well, because a syntax error or a lost connection would also
        // give a non-zero code.
        QVERIFY(status != 0);
        QVERIFY2(error.contains(QStringLiteral("permission denied")) || error.contains(QStringLiteral("must be owner")),
                 qPrintable(error));

        const QHash<QString, QString> env = {
            {QStringLiteral("VORDANE_DB_URL"), server->uri(name)},
            {QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword)}};
        QTemporaryDir folder;
        const CliResult history =
            cli(folder.path(), {QStringLiteral("history"), QStringLiteral("5"), QStringLiteral("--csv")}, env);
        QVERIFY2(history.status == 0, qPrintable(history.err));
        // Read after the refused statement: exactly the two earlier changes remain, under the
        // role's name and with no action, since psql states none. The insert has an empty old
        // value, the update goes from 100 to 250.5.
        QCOMPARE(lines(history, QStringLiteral("square")),
                 (QStringList{op + QStringLiteral(";;5;square;100;250.5"), op + QStringLiteral(";;5;square;;100")}));
        // The update changed square alone, so use keeps the single line of the insert.
        QCOMPARE(lines(history, QStringLiteral("use")), QStringList{op + QStringLiteral(";;5;use;;сад")});
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
