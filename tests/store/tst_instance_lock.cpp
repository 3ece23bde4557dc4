// The program's own lock on a database: taken and released, taken again by the same
// process, kept through the close of any other descriptor of the file (which drops a
// process's POSIX locks), and out of the way of the engine's locks. Another process
// (vordane-lock-probe, vordane-cli) looks at it.

#include "DAL.h"
#include "DbError.h"
#include "InstanceLock.h"
#include "LockSupport.h"
#include "TestDatabase.h"

#include <QFile>
#include <QTest>

#include <memory>

namespace {

QString seenFromOutside(const QString& folder)
{
    return LockSupport::probe(folder).value(QStringLiteral("register"));
}

} // namespace

class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void takenUntilDestroyed()
    {
        TestDatabase db;
        QCOMPARE(seenFromOutside(db.path()), QStringLiteral("free"));
        {
            const InstanceLock lock(db.file());
            QCOMPARE(lock.state(), InstanceLock::State::Taken);
            QCOMPARE(seenFromOutside(db.path()), QStringLiteral("held"));
        }
        QCOMPARE(seenFromOutside(db.path()), QStringLiteral("free"));
    }

    // The same operator: a second lock of the process is granted, and the database stays
    // held until the last one goes.
    void takenAgainByTheSameProcess()
    {
        TestDatabase db;
        auto first = std::make_unique<InstanceLock>(db.file());
        const InstanceLock second(db.file());
        QCOMPARE(first->state(), InstanceLock::State::Taken);
        QCOMPARE(second.state(), InstanceLock::State::Taken);
        first.reset();
        QCOMPARE(seenFromOutside(db.path()), QStringLiteral("held"));
    }

    // What drops every POSIX lock of a process on a file, a close of any descriptor of it
    // (a file read for its first bytes, a connection of the engine closed), leaves this
    // lock in place.
    void keptThroughOtherDescriptorsClosing()
    {
        TestDatabase db;
        const InstanceLock lock(db.file());
        {
            QFile file(db.file());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.read(16).size(), 16);
        }
        {
            DAL dal;
            dal.Connect().exec(QStringLiteral("SELECT count(*) FROM [item]"));
        }
        QCOMPARE(seenFromOutside(db.path()), QStringLiteral("held"));
    }

    // Another process writes beside the lock, and its engine takes the file for itself
    // at its end to fold the log in and remove it: the lock's byte is none of the
    // engine's.
    void engineUnhinderedBesideIt()
    {
        TestDatabase db;
        const InstanceLock lock(db.file());
        // The plot writer takes no lock of the program's, as a reading command takes none.
        const FaultSupport::Result writer = FaultSupport::run(
            FaultSupport::program("VORDANE_PLOT_WRITER"), {QStringLiteral("beside"), QStringLiteral("5")}, db.path(),
            FaultSupport::environment(QString::fromLatin1(TestDatabase::Password)));
        QVERIFY2(writer.normalExit(0), qPrintable(writer.describe()));
        QCOMPARE(writer.out.count('\n'), 5);
        QVERIFY(!QFile::exists(db.file() + QStringLiteral("-wal")));
        QCOMPARE(seenFromOutside(db.path()), QStringLiteral("held"));
    }

    void nothingToTake()
    {
        TestDatabase db(false);
        const InstanceLock lock(db.file());
        QCOMPARE(lock.state(), InstanceLock::State::NoFile);
    }

    void notARegularFile()
    {
        TestDatabase db(false);
        QVERIFY(QDir(db.path()).mkdir(QString::fromLatin1(DAL::FileName)));
        try {
            const InstanceLock lock(db.file());
            QFAIL("a folder was taken for the database");
        } catch (const DbError& error) {
            QVERIFY2(error.message().contains(db.file()), qPrintable(error.message()));
        }
    }
};

QTEST_MAIN(TestInstanceLock)
#include "tst_instance_lock.moc"
