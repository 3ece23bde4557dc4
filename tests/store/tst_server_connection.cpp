// Connections to a register on the tests' own server: the idle ones the process keeps
// for its next connection must never carry anything over from their last user, and the
// operators' role allows what the program does and nothing more.

#include "TestDatabase.h"

#include "Command.h"
#include "DAL.h"
#include "DbError.h"
#include "ItemChangeListener.h"
#include "Recordset.h"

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
        DAL next;
        QVERIFY(backend(next) != pid);
        QVERIFY(!next.Connect().inTransaction());
        QCOMPARE(count(next, QStringLiteral("SELECT count(*) FROM [item]")), 0);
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
            ItemChangeListener listener;
            QVERIFY(listener.isListening());
            DAL probe;
            Recordset listening = Recordset::open(
                probe.Connect(),
                QStringLiteral("SELECT pid FROM pg_stat_activity WHERE query LIKE 'LISTEN%' AND datname = ?"),
                {db.database()});
            QVERIFY(!listening.eof());
            pid = listening.value(0).toLongLong();
        }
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
        QTest::newRow("add a parameter") << "INSERT INTO [parameters] (name, value) VALUES ('x', 'y')" << false;
        QTest::newRow("delete the parameters") << "DELETE FROM [parameters]" << false;
        QTest::newRow("change a reference list") << "UPDATE [r$region] SET name = 'x'" << false;
        QTest::newRow("write the change log") << "INSERT INTO [item_change] (item_id) VALUES (1)" << false;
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
};

QTEST_GUILESS_MAIN(TestServerConnection)
#include "tst_server_connection.moc"
