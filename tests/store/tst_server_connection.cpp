// Connections to a register on the tests' own server: the idle ones the process keeps
// for its next connection must never carry anything over from their last user, and the
// operators' role allows what the program does and nothing more.

#include "TestDatabase.h"

#include "Command.h"
#include "DAL.h"
#include "DbError.h"
#include "ItemChangeListener.h"
#include "ReadSnapshot.h"
#include "Recordset.h"
#include "RegisterLocation.h"
#include "Transaction.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <optional>

class TestServerConnection : public QObject
{
    Q_OBJECT

    static qint64 backend(DAL& dal)
    {
        Recordset pid = Recordset::open(dal.Connect(), QStringLiteral("SELECT pg_backend_pid()"));
        return pid.value(0).toLongLong();
    }

    static qint64 count(DAL& dal, const QString& sql)
    {
        Recordset rows = Recordset::open(dal.Connect(), sql);
        return rows.value(0).toLongLong();
    }

    // How many sessions on `database` the administrator sees in `state` (pg_stat_activity),
    // or running a statement like `query`.
    static qint64 sessions(const QString& database, const QString& condition)
    {
        Connection admin(ServerAddress::parse(TestServer::instance()->uri(QStringLiteral("postgres"),
                                                                          QString::fromLatin1(TestServer::Admin))),
                         QString());
        Recordset rows = Recordset::open(
            admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = ? AND %1").arg(condition),
            {database});
        return rows.value(0).toLongLong();
    }

    // The rows the change log's scans read, through its index or not, while `change` runs in
    // a transaction of its own. The session's counters are read before and after it inside
    // the transaction: they also hold earlier transactions' counts not yet sent to the
    // server's statistics, and nothing is sent while a transaction is open.
    static qint64 logEntriesRead(DAL& dal, const QString& change)
    {
        Transaction writing(dal.Connect());
        const qint64 before = logEntriesRead(dal);
        Command(dal.Connect(), change).execute();
        const qint64 read = logEntriesRead(dal) - before;
        writing.commit();
        return read;
    }
    static qint64 logEntriesRead(DAL& dal)
    {
        return count(dal, QStringLiteral("SELECT pg_stat_get_xact_tuples_returned('item_change'::regclass) + "
                                         "pg_stat_get_xact_tuples_returned('item_change_pkey'::regclass)"));
    }

    static std::unique_ptr<Connection> operatorConnection(const QString& database, const char* role)
    {
        return std::make_unique<Connection>(
            ServerAddress::parse(TestServer::instance()->uri(database, QString::fromLatin1(role))),
            QString::fromLatin1(TestServer::OperatorPassword));
    }

private slots:
    // A statement made on a connection that is gone refuses, even while the server's
    // connection behind it serves the next user.
    void statementsOfAGoneConnectionRefuse()
    {
        TestDatabase db(true, true);
        std::optional<DAL> first;
        first.emplace();
        const qint64 pid = backend(*first);
        Command insert(first->Connect(), QStringLiteral("INSERT INTO [item] (status_id) VALUES (1)"));
        Recordset rows = Recordset::open(first->Connect(), QStringLiteral("SELECT * FROM [r$region]"));
        first.reset();
        DAL next;
        QCOMPARE(backend(next), pid); // kept and taken again
        QVERIFY_THROWS_EXCEPTION(DbError, insert.execute());
        QVERIFY(!rows.isOpen());
        QVERIFY_THROWS_EXCEPTION(DbError, rows.value(0));
        QCOMPARE(count(next, QStringLiteral("SELECT count(*) FROM [item]")), 0);
    }

    // A connection given up inside a transaction is not kept: the transaction ends with it
    // and the next user starts outside of any.
    void openTransactionNotCarriedOver()
    {
        TestDatabase db(true, true);
        qint64 pid = 0;
        {
            DAL first;
            pid = backend(first);
            first.Connect().exec(QStringLiteral("BEGIN"));
            Command(first.Connect(), QStringLiteral("INSERT INTO [item] (status_id) VALUES (1)")).execute();
        }
        // Not kept idle in its transaction either, holding its locks until someone comes. The
        // server ends a closed session's backend a moment after the client is gone; a kept
        // one would stay for good.
        QTRY_COMPARE_WITH_TIMEOUT(sessions(db.database(), QStringLiteral("state LIKE 'idle in transaction%'")), 0,
                                  10000);
        DAL next;
        QVERIFY(backend(next) != pid);
        QVERIFY(!next.Connect().inTransaction());
        QCOMPARE(count(next, QStringLiteral("SELECT count(*) FROM [item]")), 0);
    }

    // A session kept for reuse answers to one password: a wrong one is refused by the
    // server, never let in on a connection another password opened.
    void sessionsNotSharedAcrossPasswords()
    {
        TestDatabase db(true, true);
        const ServerAddress address = *ServerAddress::configured();
        {
            Connection right(address, QString::fromLatin1(TestServer::OperatorPassword));
            QVERIFY(right.isOpen());
        }
        try {
            Connection wrong(address, QStringLiteral("not the password"));
            QFAIL("a kept session let a wrong password in");
        } catch (const DbError& error) {
            QCOMPARE(error.number(), 23); // the store's "authorization"
        }
        Connection again(address, QString::fromLatin1(TestServer::OperatorPassword));
        QVERIFY(again.isOpen());
    }

    // A kept connection that the server ended meanwhile is not handed out.
    void connectionEndedByTheServer()
    {
        TestDatabase db(true, true);
        qint64 pid = 0;
        {
            DAL first;
            pid = backend(first);
        }
        TestServer::instance()->adminExec(QStringLiteral("postgres"),
                                          QStringLiteral("SELECT pg_terminate_backend(%1, 10000)").arg(pid));
        DAL next;
        QVERIFY(backend(next) != pid);
        QCOMPARE(count(next, QStringLiteral("SELECT count(*) FROM [r$region]")), 90);
    }

    // The window's listening connection is its own: its channel never reaches another user.
    void listeningConnectionNotKept()
    {
        TestDatabase db(true, true);
        qint64 pid = 0;
        {
            ItemChangeListener listener(RegisterLocation::resolve());
            QVERIFY(listener.isListening());
            DAL probe;
            Recordset listening = Recordset::open(
                probe.Connect(),
                QStringLiteral("SELECT pid FROM pg_stat_activity WHERE query LIKE 'LISTEN%' AND datname = ?"),
                {db.database()});
            QVERIFY(!listening.eof());
            pid = listening.value(0).toLongLong();
        }
        // Closed, not kept: a kept one would still listen on the server (its backend leaves
        // a moment after the client closed).
        QTRY_COMPARE_WITH_TIMEOUT(sessions(db.database(), QStringLiteral("pid = %1").arg(pid)), 0, 10000);
        for (int i = 0; i < 3; ++i) {
            DAL next;
            QVERIFY(backend(next) != pid);
        }
    }

    // The operators' role (data/pg/operator.sql, the text the administrator runs): the
    // register and the parameters are written, nothing else, and the schema not at all.
    void operatorRights_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("add a plot") << "INSERT INTO [item] (status_id) VALUES (1)" << true;
        QTest::newRow("change plots") << "UPDATE [item] SET formation = 'x'" << true;
        QTest::newRow("delete plots") << "DELETE FROM [item]" << true;
        QTest::newRow("change a parameter") << "UPDATE [parameters] SET value = 'x' WHERE name = 'manager'" << true;
        QTest::newRow("rename a parameter") << "UPDATE [parameters] SET name = 'xml_x' WHERE name = 'manager'" << false;
        QTest::newRow("rename the template") << "UPDATE [parameters] SET name = 'xml_x' WHERE name = 'xml'" << false;
        QTest::newRow("change the XML template")
            << "UPDATE [parameters] SET value = '<Файл/>' WHERE name = 'xml'" << false;
        QTest::newRow("change the plot's template")
            << "UPDATE [parameters] SET value = value || '<forged/>' WHERE name = 'xml_item'" << false;
        QTest::newRow("empty every template") << "UPDATE [parameters] SET value = ''" << false;
        QTest::newRow("add a parameter") << "INSERT INTO [parameters] (name, value) VALUES ('x', 'y')" << false;
        QTest::newRow("delete the parameters") << "DELETE FROM [parameters]" << false;
        QTest::newRow("change a reference list") << "UPDATE [r$region] SET name = 'x'" << false;
        QTest::newRow("write the change log") << "INSERT INTO [item_change] (item_id) VALUES (1)" << false;
        QTest::newRow("lock the change log's rows") << "SELECT * FROM [item_change] FOR SHARE" << false;
        QTest::newRow("add a column") << "ALTER TABLE [item] ADD COLUMN x text" << false;
        QTest::newRow("drop a trigger") << "DROP TRIGGER item_updated ON item" << false;
        QTest::newRow("make a table") << "CREATE TABLE x (y text)" << false;
        QTest::newRow("make a temporary table") << "CREATE TEMPORARY TABLE x (y text)" << false;
    }
    void operatorRights()
    {
        QFETCH(QString, sql);
        QFETCH(bool, allowed);
        TestDatabase db(true, true);
        DAL dal;
        try {
            Command(dal.Connect(), sql).execute();
            QVERIFY2(allowed, "an operator did what the role does not allow");
        } catch (const DbError& error) {
            QVERIFY2(!allowed, qPrintable(error.description()));
            QCOMPARE(error.number(), 3); // the server's "permission denied"
        }
    }

    // The templates are the owner's: the owner changes them where operators may not.
    void ownerChangesTheTemplates()
    {
        TestDatabase db(true, true);
        TestServer::instance()->adminExec(
            db.database(), QStringLiteral("UPDATE parameters SET value = 'x' WHERE name IN ('xml', 'xml_item')"));
        DAL dal;
        QCOMPARE(count(dal, QStringLiteral("SELECT count(*) FROM [parameters] WHERE value = 'x'")), 2);
    }

    // A register made on a server before the plots had their row version and save key:
    // an operator's opening works on without them, the owner's first opening adds them
    // (existing plots at version 1, no key), and the operator then writes the key.
    void olderRegisterGetsThePlotColumnsFromItsOwner()
    {
        TestDatabase db(true, true);
        TestServer* server = TestServer::instance();
        server->adminExec(db.database(),
                          QStringLiteral("INSERT INTO item (formation, status_id) VALUES ('старый', 1); "
                                         "ALTER TABLE item DROP COLUMN row_version, DROP COLUMN save_key"));
        const auto columns = [&](DAL& dal) {
            return count(dal, QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                                             "'item' AND column_name IN ('row_version', 'save_key')"));
        };
        {
            DAL dal;
            QCOMPARE(columns(dal), 0);
            QCOMPARE(count(dal, QStringLiteral("SELECT count(*) FROM [item]")), 1);
        }
        qputenv(ServerAddress::EnvironmentVariable,
                server->uri(db.database(), QString::fromLatin1(TestServer::Admin)).toUtf8());
        {
            DAL owner;
            QCOMPARE(columns(owner), 2);
            QCOMPARE(count(owner, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_indexes WHERE indexname = "
                                                 "'item_save_key'")),
                     1);
        }
        qputenv(ServerAddress::EnvironmentVariable, server->uri(db.database()).toUtf8());
        DAL dal;
        Command(dal.Connect(), QStringLiteral("UPDATE [item] SET save_key = 'k1', row_version = row_version + 1"))
            .execute();
        QCOMPARE(count(dal, QStringLiteral("SELECT count(*) FROM [item] WHERE save_key = 'k1' AND row_version = 2")),
                 1);
    }

    // The change log keeps the latest thousand changes, and a long transaction's trims do
    // not pass again the rows its earlier trims deleted: the log's rows read, through its
    // index or not, stay a few per change (a trim from the log's start at each change reads
    // about two million here).
    void changeLogTrimmedWhereItStopped_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("insert") << "INSERT INTO item (formation) SELECT 'новый' FROM generate_series(1, 3000)";
        QTest::newRow("update") << "UPDATE item SET formation = 'изменён'";
        QTest::newRow("delete") << "DELETE FROM item";
    }
    void changeLogTrimmedWhereItStopped()
    {
        QFETCH(QString, change);
        TestDatabase db(true, true);
        DAL dal;
        Command(dal.Connect(), QStringLiteral("INSERT INTO item (formation) SELECT 'старый' FROM "
                                              "generate_series(1, 3000)"))
            .execute();
        const qint64 before = count(dal, QStringLiteral("SELECT max(seq) FROM item_change"));
        QCOMPARE_LT(logEntriesRead(dal, change), 30000);
        QCOMPARE(count(dal, QStringLiteral("SELECT count(*) FROM item_change")), 1000);
        QCOMPARE(count(dal, QStringLiteral("SELECT max(seq) - min(seq) FROM item_change")), 999);
        QCOMPARE(count(dal, QStringLiteral("SELECT max(seq) FROM item_change")), before + 3000);
    }

    // A reader of every row inside a snapshot gets them through a cursor in batches, all of
    // them in order, so that a large register is never held whole; outside a transaction
    // the result comes whole.
    void largeReadStreamedInsideASnapshot()
    {
        TestDatabase db(true, true);
        DAL dal;
        Command(dal.Connect(), QStringLiteral("INSERT INTO item (formation) SELECT 'участок' FROM "
                                              "generate_series(1, 4500)"))
            .execute();
        const QString all = QStringLiteral("SELECT [item_id] FROM [item] ORDER BY [item_id]");
        const QString cursors = QStringLiteral("SELECT count(*) FROM pg_cursors WHERE statement LIKE 'DECLARE %'");
        {
            ReadSnapshot snapshot(dal.Connect());
            Recordset rows = Recordset::openStream(dal.Connect(), all);
            QCOMPARE(count(dal, cursors), 1);
            qint64 previous = 0, read = 0;
            for (; !rows.eof(); rows.moveNext(), ++read) {
                QVERIFY(rows.value(0).toLongLong() > previous);
                previous = rows.value(0).toLongLong();
            }
            QCOMPARE(read, 4500);
            rows.close();
            QCOMPARE(count(dal, cursors), 0);
        }
        Recordset whole = Recordset::openStream(dal.Connect(), all);
        QCOMPARE(count(dal, cursors), 0);
        QCOMPARE(whole.value(0).toLongLong(), 1);
    }

    // A register whose log trimmed from the start at every change: an operator's opening
    // works on with it, the owner's first opening replaces it.
    void olderRegisterGetsTheLogTrimFromItsOwner()
    {
        TestDatabase db(true, true);
        TestServer* server = TestServer::instance();
        server->adminExec(db.database(), QStringLiteral(R"(
CREATE OR REPLACE FUNCTION item_logged() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
BEGIN
    LOCK TABLE item_change IN EXCLUSIVE MODE;
    INSERT INTO item_change (item_id) VALUES (coalesce(NEW.item_id, OLD.item_id));
    DELETE FROM item_change WHERE seq <= (SELECT max(seq) FROM item_change) - 1000;
    RETURN NULL;
END
$$)"));
        const auto written = [](DAL& dal) {
            return logEntriesRead(dal, QStringLiteral("INSERT INTO item (formation) SELECT 'новый' FROM "
                                                      "generate_series(1, 3000)"));
        };
        {
            DAL dal;
            QCOMPARE_GT(written(dal), 1000000);
        }
        qputenv(ServerAddress::EnvironmentVariable,
                server->uri(db.database(), QString::fromLatin1(TestServer::Admin)).toUtf8());
        {
            DAL owner;
            owner.Connect();
        }
        qputenv(ServerAddress::EnvironmentVariable, server->uri(db.database()).toUtf8());
        DAL dal;
        QCOMPARE_LT(written(dal), 30000);
        QCOMPARE(count(dal, QStringLiteral("SELECT count(*) FROM item_change")), 1000);
        QCOMPARE(count(dal, QStringLiteral("SELECT max(seq) FROM item_change")), 6000);
    }

    // Two institutions' registers on one server, each with its own operators' role: an
    // operator of one is refused in the other's database, at the connection, and even where
    // an administrator left the connection open to everyone, at reading and writing.
    void institutionsKeptApart_data()
    {
        QTest::addColumn<bool>("first");  // the first institution's operator in the second's register
        QTest::addColumn<QString>("sql"); // empty: the connection alone
        for (const bool first : {true, false}) {
            const char* who = first ? "first in second's, " : "second in first's, ";
            QTest::addRow("%sconnect", who) << first << QString();
            QTest::addRow("%sselect", who) << first << QStringLiteral("SELECT count(*) FROM [item]");
            QTest::addRow("%sparameters", who) << first << QStringLiteral("SELECT value FROM [parameters]");
            QTest::addRow("%supdate", who) << first << QStringLiteral("UPDATE [item] SET formation = 'x'");
            QTest::addRow("%sinsert", who) << first << QStringLiteral("INSERT INTO [item] (status_id) VALUES (1)");
        }
    }
    void institutionsKeptApart()
    {
        QFETCH(bool, first);
        QFETCH(QString, sql);
        TestServer& server = *TestServer::instance();
        const QString one = server.createRegister(QString::fromLatin1(TestServer::Operator));
        const QString two = server.createRegister(QString::fromLatin1(TestServer::SecondOperator));
        const char* role = first ? TestServer::Operator : TestServer::SecondOperator;
        const QString own = first ? one : two, other = first ? two : one;
        // At home, everything the program does.
        {
            const std::unique_ptr<Connection> home = operatorConnection(own, role);
            Command(*home, QStringLiteral("INSERT INTO [item] (status_id) VALUES (1)")).execute();
        }
        if (sql.isEmpty()) {
            try {
                const std::unique_ptr<Connection> away = operatorConnection(other, role);
                QFAIL("an operator connected to another institution's register");
            } catch (const DbError& error) {
                QVERIFY2(error.description().contains(QLatin1String("CONNECT")) ||
                             error.description().contains(QLatin1String("permission denied")),
                         qPrintable(error.description()));
            }
            return;
        }
        server.adminExec(other, QStringLiteral("GRANT CONNECT ON DATABASE %1 TO PUBLIC").arg(other));
        const std::unique_ptr<Connection> away = operatorConnection(other, role);
        try {
            Command(*away, sql).execute();
            QFAIL("an operator reached another institution's register");
        } catch (const DbError& error) {
            QCOMPARE(error.number(), 3);
        }
    }

    // One operator's session that holds a lock never freezes the others' saves: the change
    // log's own lock is out of an operator's reach, and a lock an operator may take (on
    // the plots they write) makes a save fail after the session's limit, with a message.
    void savesNotFrozenByAnotherSession_data()
    {
        QTest::addColumn<QString>("hold"); // what the other session does, inside a transaction
        QTest::addColumn<bool>("holdRefused");
        QTest::addColumn<bool>("saved");
        QTest::newRow("the program's old advisory lock")
            << "SELECT pg_advisory_lock(hashtext('vordane item_change'))" << false << true;
        QTest::newRow("the change log, share") << "LOCK TABLE item_change IN SHARE MODE" << true << true;
        QTest::newRow("the change log, exclusive") << "LOCK TABLE item_change IN ACCESS EXCLUSIVE MODE" << true << true;
        QTest::newRow("the change log's rows") << "SELECT * FROM item_change FOR UPDATE" << true << true;
        QTest::newRow("the register") << "LOCK TABLE item IN ACCESS EXCLUSIVE MODE" << false << false;
        QTest::newRow("the plot") << "SELECT * FROM item FOR UPDATE" << false << false;
    }
    void savesNotFrozenByAnotherSession()
    {
        QFETCH(QString, hold);
        QFETCH(bool, holdRefused);
        QFETCH(bool, saved);
        // A short limit through libpq's own variable, as an administrator may set one.
        qputenv("PGOPTIONS", "-c lock_timeout=1s");
        TestDatabase db(true, true);
        TestDatabase::execScript(QStringLiteral("INSERT INTO item (status_id) VALUES (1)"));
        const std::unique_ptr<Connection> other = operatorConnection(db.database(), TestServer::Operator);
        qunsetenv("PGOPTIONS");
        other->exec(QStringLiteral("BEGIN"));
        try {
            other->server()->execNative(hold.toUtf8());
            QVERIFY2(!holdRefused, "an operator took a lock that stops the change log's writers");
        } catch (const DbError& error) {
            QVERIFY2(holdRefused, qPrintable(error.description()));
            QCOMPARE(error.number(), 3);
        }
        qputenv("PGOPTIONS", "-c lock_timeout=1s");
        const std::unique_ptr<Connection> saver = operatorConnection(db.database(), TestServer::Operator);
        qunsetenv("PGOPTIONS");
        QElapsedTimer timer;
        timer.start();
        try {
            Command(*saver, QStringLiteral("UPDATE [item] SET [formation] = 'x'")).execute();
            QVERIFY2(saved, "a save went through a lock on its plot");
        } catch (const DbError& error) {
            QVERIFY2(!saved, qPrintable(error.description()));
            QCOMPARE(error.number(), 5); // busy
            QVERIFY2(error.description().contains(QStringLiteral("заняты другим сеансом на сервере дольше 1s")),
                     qPrintable(error.description()));
        }
        QVERIFY(timer.elapsed() < 10000);
        other->exec(QStringLiteral("ROLLBACK"));
    }

    // Without a limit of the administrator's, the program sets its own.
    void sessionsHaveLimits()
    {
        TestDatabase db(true, true);
        DAL dal;
        Recordset limits = Recordset::open(
            dal.Connect(),
            QStringLiteral("SELECT current_setting('lock_timeout'), current_setting('statement_timeout')"));
        QCOMPARE(limits.value(0).toString(), QStringLiteral("15s"));
        QCOMPARE(limits.value(1).toString(), QStringLiteral("10min"));
    }

    // A restarted server ends the window's listening connection: the listener connects
    // again by itself, reports a change at once (what was announced meanwhile is lost, and
    // the window catches up from the change log) and then hears the next change.
    void listenerListensAgainAfterARestart()
    {
        TestDatabase db(true, true);
        ItemChangeListener listener(RegisterLocation::resolve());
        QVERIFY(listener.isListening());
        QSignalSpy changes(&listener, &ItemChangeListener::changed);
        const QString failure = TestServer::instance()->restart();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(changes.count() >= 1, 30000);
        QVERIFY(listener.isListening());
        const qsizetype before = changes.count();
        {
            DAL dal;
            Command(dal.Connect(), QStringLiteral("INSERT INTO [item] (status_id) VALUES (1)")).execute();
        }
        QTRY_VERIFY_WITH_TIMEOUT(changes.count() > before, 10000);
    }
};

QTEST_GUILESS_MAIN(TestServerConnection)
#include "tst_server_connection.moc"
