// The copy beside the register under faults from outside: a preloaded library fails the
// sync of the finished copy or its rename over the register, or holds the copy between
// its writing and its proof; a writer killed with its saves still in the log. A new
// password (passwd), a restore and the migration of an old file (info) each leave the
// register unchanged, or complete, and never lose it.

#include "FaultSupport.h"
#include "LegacyDatabase.h"
#include "TestDatabase.h"

#include "Connection.h"
#include "DAL.h"
#include "DbError.h"
#include "Recordset.h"
#include "SampleRegister.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace {

constexpr int Plots = 60;
const QString Password = QString::fromLatin1(TestDatabase::Password);
const QString NewPassword = QStringLiteral("Новый пароль 2");

qint64 plotsWith(const QString& path, const QString& password)
{
    try {
        Connection connection(path, password);
        return Recordset::open(connection, QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong();
    } catch (const DbError&) {
        return -1;
    }
}

QStringList entries(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
}

void fillRegister(int plots = Plots)
{
    DAL dal;
    SampleRegister::setClassification(dal.Connect());
    SampleRegister::addPlots(dal.Connect(), plots);
}

// The environment of a command with the replacement fault `mode` preloaded; nothing,
// and the test skipped or failed, where it cannot be preloaded.
std::optional<QProcessEnvironment> faultEnvironment(const QString& mode)
{
    const QString library = FaultSupport::program("VORDANE_REPLACE_FAULT_LIBRARY");
    const QString runtime = FaultSupport::program("VORDANE_SANITIZER_RUNTIME");
    if (library.isEmpty()) {
        QTest::qFail("VORDANE_REPLACE_FAULT_LIBRARY is not set", __FILE__, __LINE__);
        return std::nullopt;
    }
    if (!runtime.isEmpty() && !QFileInfo(runtime).isAbsolute()) {
        QTest::qSkip("the sanitizers' runtime cannot be preloaded", __FILE__, __LINE__);
        return std::nullopt;
    }
    QProcessEnvironment env = FaultSupport::environment(Password);
    env.insert(QStringLiteral("LD_PRELOAD"), runtime.isEmpty() ? library : runtime + u':' + library);
    env.insert(QStringLiteral("VORDANE_REPLACE_FAULT"), mode);
    env.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), NewPassword);
    return env;
}

} // namespace

class TestCopyFaults : public QObject
{
    Q_OBJECT

    QString m_cli;

    // Prepares the register for `command` and returns its arguments: a backup to
    // restore from, or an old file to migrate.
    QStringList prepare(const TestDatabase& db, const QString& command)
    {
        fillRegister();
        if (command == u"restore") {
            const QString copy = db.path() + QStringLiteral("/copy.db");
            const FaultSupport::Result made = FaultSupport::run(m_cli, {QStringLiteral("backup"), copy}, db.path(),
                                                                FaultSupport::environment(Password));
            if (!made.normalExit(0))
                QTest::qFail(qPrintable(made.describe()), __FILE__, __LINE__);
            TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] > 10"));
            return {command, copy};
        }
        if (command == u"info")
            LegacyDatabase::convert(db.file(), Password);
        return {command};
    }

private slots:
    void initTestCase()
    {
        m_cli = FaultSupport::program("VORDANE_CLI");
        QVERIFY2(!m_cli.isEmpty(), "VORDANE_CLI is not set");
    }
    void init() { DatabaseKey::setPassword(Password); }

    // The copy that failed to reach the disk, or to take the register's place, is never
    // taken for it: the register stays exactly as it was, there, under its own password.
    void registerKeptThroughAFault_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("command");
        for (const char* fault : {"fsync", "rename"}) {
            QTest::addRow("%s of the copy, passwd", fault) << QString::fromLatin1(fault) << QStringLiteral("passwd");
            QTest::addRow("%s of the copy, restore", fault) << QString::fromLatin1(fault) << QStringLiteral("restore");
            QTest::addRow("%s of the copy, migration", fault) << QString::fromLatin1(fault) << QStringLiteral("info");
        }
    }
    void registerKeptThroughAFault()
    {
        QFETCH(QString, fault);
        QFETCH(QString, command);
        TestDatabase db;
        const QStringList args = prepare(db, command);
        const qint64 plots = plotsWith(db.file(), Password);
        QVERIFY(plots > 0);
        const QByteArray before = FaultSupport::fileHash(db.file());
        const std::optional<QProcessEnvironment> env = faultEnvironment(fault);
        if (!env)
            return;
        const FaultSupport::Result r = FaultSupport::run(m_cli, args, db.path(), *env);
        QVERIFY2(r.normalExit(1), qPrintable(r.describe()));
        QVERIFY2(r.stderrText().contains(QStringLiteral("Ошибка")), qPrintable(r.describe()));
        QCOMPARE(FaultSupport::fileHash(db.file()), before);
        QCOMPARE(plotsWith(db.file(), Password), plots);
        QCOMPARE(entries(db.path(), QStringLiteral("*vordane-new*")), QStringList());
        QCOMPARE(entries(db.path(), QStringLiteral("Vordane.db.*.bak*")), QStringList());
    }

    // The proof compares the copy with its source: rows saved into the backup while the
    // restore's copy of it waited between its writing and its proof make the copy
    // incomplete, and the restore is refused with the register unchanged.
    void proofFindsACopyShortOfItsSource()
    {
        TestDatabase db;
        fillRegister();
        QVERIFY(QDir(db.path()).mkdir(QStringLiteral("saved")));
        const QString saved = db.path() + QStringLiteral("/saved");
        const QString copy = saved + QStringLiteral("/Vordane.db");
        QVERIFY(
            FaultSupport::run(m_cli, {QStringLiteral("backup"), copy}, db.path(), FaultSupport::environment(Password))
                .normalExit(0));
        TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] > 10"));
        const QByteArray before = FaultSupport::fileHash(db.file());

        std::optional<QProcessEnvironment> env = faultEnvironment(QStringLiteral("pause"));
        if (!env)
            return;
        const QString paused = db.path() + QStringLiteral("/paused"), resume = db.path() + QStringLiteral("/resume");
        env->insert(QStringLiteral("VORDANE_REPLACE_PAUSED"), paused);
        env->insert(QStringLiteral("VORDANE_REPLACE_RESUME"), resume);
        QProcess restore;
        restore.setProcessEnvironment(*env);
        restore.setWorkingDirectory(db.path());
        restore.setStandardInputFile(QProcess::nullDevice());
        restore.start(m_cli, {QStringLiteral("restore"), copy});
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(paused); }, 60000));
        const FaultSupport::Result added = FaultSupport::run(FaultSupport::program("VORDANE_PLOT_WRITER"),
                                                             {QStringLiteral("late"), QStringLiteral("3")}, saved,
                                                             FaultSupport::environment(Password));
        QVERIFY2(added.normalExit(0), qPrintable(added.describe()));
        QFile(resume).open(QIODevice::WriteOnly);
        QVERIFY(restore.waitForFinished(60000));
        const QString err = QString::fromUtf8(restore.readAllStandardError());
        QCOMPARE(restore.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("неполна")), qPrintable(err));
        QCOMPARE(FaultSupport::fileHash(db.file()), before);
        QCOMPARE(plotsWith(db.file(), Password), 10);
        QCOMPARE(entries(db.path(), QStringLiteral("*vordane-new*")), QStringList());
    }

    // A writer killed with its saves still in the log: the restore sets the old file's
    // log aside with the kept file, so the restored register opens, and the kept file
    // with its log holds every save.
    void restoreAfterAKilledWriter()
    {
        TestDatabase db;
        fillRegister(10);
        const QString copy = db.path() + QStringLiteral("/copy.db");
        QVERIFY(
            FaultSupport::run(m_cli, {QStringLiteral("backup"), copy}, db.path(), FaultSupport::environment(Password))
                .normalExit(0));
        QProcess writer;
        writer.setProcessEnvironment(FaultSupport::environment(Password));
        writer.setWorkingDirectory(db.path());
        writer.start(FaultSupport::program("VORDANE_PLOT_WRITER"), {QStringLiteral("killed")});
        QByteArray out;
        while (out.count('\n') < 42 && writer.waitForReadyRead(30000))
            out += writer.readAllStandardOutput();
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        out += writer.readAllStandardOutput();
        const qint64 saves = out.count('\n');
        QVERIFY(saves >= 42);
        QVERIFY2(QFileInfo(db.file() + QStringLiteral("-wal")).size() > 0, "the saves are not in the log");

        const FaultSupport::Result r =
            FaultSupport::run(m_cli, {QStringLiteral("restore"), copy}, db.path(), FaultSupport::environment(Password));
        QVERIFY2(r.normalExit(0), qPrintable(r.describe()));
        QCOMPARE(plotsWith(db.file(), Password), 10);
        const QStringList kept = entries(db.path(), QStringLiteral("Vordane.db.*.bak"));
        QCOMPARE(kept.size(), 1);
        // Every save the writer reported is there; the kill may also have come between a
        // save's commit and its report, so one more may be.
        const qint64 inKept = plotsWith(db.path() + u'/' + kept.first(), Password);
        QVERIFY2(inKept == 10 + saves || inKept == 10 + saves + 1,
                 qPrintable(QStringLiteral("%1 plots kept, %2 saves reported").arg(inKept).arg(saves)));
    }

    // A backup on media that cannot be written (a file system mounted read-only for the
    // test): restored all the same, and the media left as it was.
    void restoreFromReadOnlyMedia()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a file system for the test needs root");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed");
        TestDatabase db;
        fillRegister();
        const QString copy = db.path() + QStringLiteral("/copy.db");
        QVERIFY(
            FaultSupport::run(m_cli, {QStringLiteral("backup"), copy}, db.path(), FaultSupport::environment(Password))
                .normalExit(0));
        TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] > 10"));
        QTemporaryDir mount;
        QVERIFY(mount.isValid());
        const QString script =
            QStringLiteral("mount -t tmpfs -o size=8m,mode=0700 vordane-test \"$MNT\" || exit 99\n"
                           "cp \"$SRC\" \"$MNT/copy.db\" && mount -o remount,ro \"$MNT\" || exit 98\n"
                           "\"$CLI\" restore \"$MNT/copy.db\" 2>&1; echo \"restore $?\"\n"
                           "echo \"media $(ls -A \"$MNT\" | tr '\\n' ' ')\"\n");
        QProcessEnvironment env = FaultSupport::environment(Password);
        env.insert(QStringLiteral("MNT"), mount.path());
        env.insert(QStringLiteral("SRC"), copy);
        env.insert(QStringLiteral("CLI"), m_cli);
        const FaultSupport::Result r = FaultSupport::run(
            unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script}, db.path(), env);
        if (r.normalExit(99) || (r.started && r.exitCode != 0 && r.out.isEmpty()))
            QSKIP(qPrintable(QStringLiteral("no private mount namespace here: %1").arg(r.describe())));
        const QString out = QString::fromUtf8(r.out);
        QVERIFY2(out.contains(QStringLiteral("restore 0\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("media copy.db \n")), qPrintable(out));
        QCOMPARE(plotsWith(db.file(), Password), Plots);
    }
};

QTEST_GUILESS_MAIN(TestCopyFaults)
#include "tst_copy_faults.moc"
