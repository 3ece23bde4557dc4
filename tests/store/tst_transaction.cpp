// A transaction is kept only when committed: left, thrown out of or rolled back, it leaves
// the register as it was, on either engine; a connection closed under it ends nothing twice.

#include "TestDatabase.h"

#include "Command.h"
#include "DAL.h"
#include "DbError.h"
#include "Recordset.h"
#include "Transaction.h"

#include <QTest>

#include <stdexcept>

// How the work inside the transaction ends.
enum class Ending { Committed, Left, Thrown, RolledBack };

Q_DECLARE_METATYPE(Transaction::Kind)
Q_DECLARE_METATYPE(Ending)

class TestTransaction : public QObject
{
    Q_OBJECT

    static QString manager(Connection& connection)
    {
        Recordset value =
            Recordset::open(connection, QStringLiteral("SELECT [value] FROM [parameters] WHERE [name] = 'manager'"));
        return value.value(0).toString();
    }

    static void setManager(Connection& connection, const QString& name)
    {
        Command update(connection, QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = 'manager'"));
        update.setParameter(0, name);
        QCOMPARE(update.execute(), 1);
    }

private slots:
    void ending_data()
    {
        QTest::addColumn<Transaction::Kind>("kind");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("kept");
        for (const auto& [name, kind] : {std::pair{"deferred", Transaction::Kind::Deferred},
                                         std::pair{"immediate", Transaction::Kind::Immediate}}) {
            QTest::addRow("%s, committed", name) << kind << Ending::Committed << true;
            QTest::addRow("%s, left", name) << kind << Ending::Left << false;
            QTest::addRow("%s, thrown out of", name) << kind << Ending::Thrown << false;
            QTest::addRow("%s, rolled back", name) << kind << Ending::RolledBack << false;
        }
    }

    void ending()
    {
        QFETCH(Transaction::Kind, kind);
        QFETCH(Ending, ending);
        QFETCH(bool, kept);
        TestDatabase db;
        DAL dal;
        Connection& connection = dal.Connect();
        const QString before = manager(connection);
        try {
            Transaction writing(connection, kind);
            QVERIFY(connection.inTransaction());
            setManager(connection, QStringLiteral("Изменено в транзакции"));
            if (ending == Ending::Committed)
                writing.commit();
            else if (ending == Ending::RolledBack)
                writing.rollback();
            else if (ending == Ending::Thrown)
                throw std::runtime_error("the work failed");
            QVERIFY(!connection.inTransaction() || ending == Ending::Left);
        } catch (const std::runtime_error&) {
            QCOMPARE(ending, Ending::Thrown);
        }
        QVERIFY(!connection.inTransaction());
        // Another connection reads what the register holds now.
        DAL other;
        QCOMPARE(manager(other.Connect()), kept ? QStringLiteral("Изменено в транзакции") : before);
    }

    // A connection closed while the transaction is open: its end refuses, and the
    // destructor, with nothing left to end, throws nothing.
    void connectionClosedUnderIt()
    {
        TestDatabase db;
        DAL dal;
        const QString before = manager(dal.Connect());
        {
            Transaction writing(dal.Connect(), Transaction::Kind::Immediate);
            setManager(dal.Connect(), QStringLiteral("Потеряно с соединением"));
            dal.Kill();
            try {
                writing.commit();
                QFAIL("a commit on a closed connection succeeded");
            } catch (const DbError& error) {
                QCOMPARE(error.code(), ErrorCode::ConnectionClosed);
                QCOMPARE(error.number(), 21);
            }
        }
        DAL other;
        QCOMPARE(manager(other.Connect()), before);
    }

    // A snapshot reads one state of the register: a change committed by another connection
    // after its first read is not seen until it ends.
    void snapshotReadsOneState()
    {
        TestDatabase db;
        DAL reader, writer;
        const QString before = manager(reader.Connect());
        {
            Transaction snapshot(reader.Connect(), Transaction::Kind::Snapshot);
            QCOMPARE(manager(reader.Connect()), before);
            setManager(writer.Connect(), QStringLiteral("Записано другим"));
            QCOMPARE(manager(reader.Connect()), before);
            snapshot.commit();
        }
        QCOMPARE(manager(reader.Connect()), QStringLiteral("Записано другим"));
    }
};

QTEST_GUILESS_MAIN(TestTransaction)
#include "tst_transaction.moc"
