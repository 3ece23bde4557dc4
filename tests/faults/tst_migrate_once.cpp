// An old file is migrated exactly once, whoever starts first: the register window and
// the reading commands of vordane-cli, all real processes of the build started close
// together on one file of an earlier version, in WAL and in rollback-journal (DELETE)
// mode. Exactly one dated .bak is kept, no plot is lost, the window's locks are on the
// file it uses, and no command reads a false "Неверный пароль".

#include "FaultSupport.h"
#include "LegacyDatabase.h"
#include "LockSupport.h"
#include "TestDatabase.h"

#include "Connection.h"
#include "DAL.h"
#include "Recordset.h"
#include "SampleRegister.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <memory>

#include <sys/stat.h>

namespace {

const QString Password = QString::fromLatin1(TestDatabase::Password);
constexpr int Plots = 40;

using Journal = LegacyDatabase::Journal;

QStringList keptFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("Vordane.db.*.bak")}, QDir::Files);
}

qint64 plots(const QString& path)
{
    Connection connection(path, Password);
    return Recordset::open(connection, QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong();
}

// A register of `Plots` plots in the old format with the given journal, in `db`'s folder.
void makeOldRegister(const TestDatabase& db, Journal journal)
{
    {
        DAL dal;
        SampleRegister::setClassification(dal.Connect());
        SampleRegister::addPlots(dal.Connect(), Plots);
    }
    LegacyDatabase::convert(db.file(), Password, LegacyDatabase::Cipher::Legacy, journal);
}

std::unique_ptr<QProcess> start(const QString& program, const QStringList& args, const QString& folder,
                                const QProcessEnvironment& env)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(args);
    process->setWorkingDirectory(folder);
    process->setProcessEnvironment(env);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    return process;
}

QString finished(QProcess& process, int expected)
{
    if (!process.waitForFinished(120000))
        return QStringLiteral("did not end");
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != expected)
        return QStringLiteral("exit %1: %2").arg(process.exitCode()).arg(err);
    return {};
}

} // namespace

class TestMigrateOnce : public QObject
{
    Q_OBJECT

private slots:
    void init() { DatabaseKey::setPassword(Password); }

    // The window and a reading command started 0.1–1.2 s after it: the window's
    // register is the file at Vordane.db, held with every lock, so passwd is refused.
    void windowAndCommand_data()
    {
        QTest::addColumn<int>("journal");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("delayMs");
        for (const auto& [journal, name] : {std::pair{Journal::Wal, "WAL"}, std::pair{Journal::Delete, "DELETE"}}) {
            QTest::addRow("%s, backup at once", name) << int(journal) << QStringLiteral("backup") << 0;
            QTest::addRow("%s, backup after 0.1 s", name) << int(journal) << QStringLiteral("backup") << 100;
            QTest::addRow("%s, backup after 0.6 s", name) << int(journal) << QStringLiteral("backup") << 600;
            QTest::addRow("%s, backup after 1.2 s", name) << int(journal) << QStringLiteral("backup") << 1200;
            QTest::addRow("%s, info after 0.3 s", name) << int(journal) << QStringLiteral("info") << 300;
            QTest::addRow("%s, check after 0.8 s", name) << int(journal) << QStringLiteral("check") << 800;
        }
    }
    void windowAndCommand()
    {
        QFETCH(int, journal);
        QFETCH(QString, command);
        QFETCH(int, delayMs);
        TestDatabase db;
        makeOldRegister(db, Journal(journal));
        const QString folder = db.path();
        const QProcessEnvironment env = FaultSupport::environment(Password);

        const auto window = start(FaultSupport::program("VORDANE_APP"), {}, folder, env);
        QVERIFY(window->waitForStarted());
        QThread::msleep(ulong(delayMs));
        QStringList args{command};
        if (command == u"backup")
            args << QStringLiteral("copy.db");
        const auto reader = start(FaultSupport::program("VORDANE_CLI"), args, folder, env);
        QCOMPARE(finished(*reader, 0), QString());

        const auto held = [&] { return LockSupport::locksMissing(folder, window->processId()); };
        if (!QTest::qWaitFor([&] { return held().isEmpty(); }, 60000))
            QCOMPARE(held(), QString());
        QCOMPARE(keptFiles(folder).size(), 1);
        QCOMPARE(plots(db.file()), Plots);
        if (command == u"backup")
            QCOMPARE(plots(folder + QStringLiteral("/copy.db")), Plots);

        // The window holds the register that lies at Vordane.db: a new password is refused.
        QProcessEnvironment newPassword = env;
        newPassword.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), QStringLiteral("Другой пароль 7"));
        const FaultSupport::Result refused =
            FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {QStringLiteral("passwd")}, folder, newPassword);
        QVERIFY2(refused.normalExit(1) && refused.stderrText().contains(QStringLiteral("уже открыта")),
                 qPrintable(refused.describe()));
        QCOMPARE(held(), QString());
        window->kill();
        window->waitForFinished();
        QCOMPARE(keptFiles(folder).size(), 1);
        QCOMPARE(plots(db.file()), Plots);
    }

    // Readers alone: three at once, or two 0.9 s apart with a plot saved after the first
    // has ended. One migration, nothing lost, no false "Неверный пароль".
    void readers_data()
    {
        QTest::addColumn<int>("journal");
        QTest::addColumn<int>("readers");
        QTest::addColumn<int>("apartMs");
        for (const auto& [journal, name] : {std::pair{Journal::Wal, "WAL"}, std::pair{Journal::Delete, "DELETE"}}) {
            QTest::addRow("%s, three at once", name) << int(journal) << 3 << 0;
            QTest::addRow("%s, two 0.9 s apart", name) << int(journal) << 2 << 900;
        }
    }
    void readers()
    {
        QFETCH(int, journal);
        QFETCH(int, readers);
        QFETCH(int, apartMs);
        TestDatabase db;
        makeOldRegister(db, Journal(journal));
        const QString folder = db.path();
        const QProcessEnvironment env = FaultSupport::environment(Password);
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < readers; ++i) {
            if (i > 0)
                QThread::msleep(ulong(apartMs));
            runs.push_back(start(FaultSupport::program("VORDANE_CLI"), {QStringLiteral("info")}, folder, env));
        }
        qint64 expected = Plots;
        if (apartMs > 0) {
            // A plot saved as soon as the first has ended; the second must not undo it.
            QCOMPARE(finished(*runs.front(), 0), QString());
            const FaultSupport::Result saved =
                FaultSupport::run(FaultSupport::program("VORDANE_PLOT_WRITER"),
                                  {QStringLiteral("after"), QStringLiteral("1")}, folder, env);
            QVERIFY2(saved.normalExit(0), qPrintable(saved.describe()));
            ++expected;
        }
        // The first has been waited for already when a plot was saved after it.
        for (size_t i = apartMs > 0 ? 1 : 0; i < runs.size(); ++i)
            QCOMPARE(finished(*runs[i], 0), QString());
        QCOMPARE(keptFiles(folder).size(), 1);
        QCOMPARE(plots(db.file()), expected);
        Connection migrated(db.file(), Password);
        QCOMPARE(migrated.format(), DatabaseKey::Format::Current);
    }

    // A migration held in mid-copy from outside (a preloaded library stops it before the
    // copy's proof): whoever comes meanwhile says that it waits, and once the migration
    // ends reads the new file; the old file is kept once.
    void waitsForAMigrationUnderWay_data()
    {
        QTest::addColumn<int>("journal");
        QTest::addColumn<QString>("migrating");
        QTest::addColumn<QString>("coming");
        for (const auto& [journal, name] : {std::pair{Journal::Wal, "WAL"}, std::pair{Journal::Delete, "DELETE"}}) {
            QTest::addRow("%s, the window waits for info", name)
                << int(journal) << QStringLiteral("info") << QStringLiteral("window");
            QTest::addRow("%s, backup waits for the window", name)
                << int(journal) << QStringLiteral("window") << QStringLiteral("backup");
            QTest::addRow("%s, info waits for backup", name)
                << int(journal) << QStringLiteral("backup") << QStringLiteral("info");
        }
    }
    void waitsForAMigrationUnderWay()
    {
        QFETCH(int, journal);
        QFETCH(QString, migrating);
        QFETCH(QString, coming);
        TestDatabase db;
        makeOldRegister(db, Journal(journal));
        const QString folder = db.path();
        const QProcessEnvironment env = FaultSupport::environment(Password);
        const QString library = FaultSupport::program("VORDANE_REPLACE_FAULT_LIBRARY");
        QVERIFY2(!library.isEmpty(), "VORDANE_REPLACE_FAULT_LIBRARY is not set");
        if (!FaultSupport::program("VORDANE_SANITIZER_RUNTIME").isEmpty())
            QSKIP("the fault library is not preloaded under the sanitizers");
        QProcessEnvironment held = env;
        held.insert(QStringLiteral("LD_PRELOAD"), library);
        held.insert(QStringLiteral("VORDANE_REPLACE_FAULT"), QStringLiteral("pause"));
        const QString paused = folder + QStringLiteral("/paused"), resume = folder + QStringLiteral("/resume");
        held.insert(QStringLiteral("VORDANE_REPLACE_PAUSED"), paused);
        held.insert(QStringLiteral("VORDANE_REPLACE_RESUME"), resume);

        const auto launch = [&](const QString& what, const QProcessEnvironment& with) {
            if (what == u"window")
                return start(FaultSupport::program("VORDANE_APP"), {}, folder, with);
            QStringList args{what};
            if (what == u"backup")
                args << QStringLiteral("copy.db");
            return start(FaultSupport::program("VORDANE_CLI"), args, folder, with);
        };
        const auto first = launch(migrating, held);
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(paused); }, 60000));
        const auto second = launch(coming, env);
        QByteArray said;
        QVERIFY(QTest::qWaitFor(
            [&] {
                said += second->readAllStandardError();
                return said.contains("переводится в новый формат другой копией программы");
            },
            30000));
        QCOMPARE(second->state(), QProcess::Running);
        QFile(resume).open(QIODevice::WriteOnly);

        QProcess* window = migrating == u"window" ? first.get() : coming == u"window" ? second.get() : nullptr;
        for (QProcess* process : {first.get(), second.get()}) {
            if (process != window)
                QCOMPARE(finished(*process, 0), QString());
        }
        if (window) {
            const auto locks = [&] { return LockSupport::locksMissing(folder, window->processId()); };
            if (!QTest::qWaitFor([&] { return locks().isEmpty(); }, 60000))
                QCOMPARE(locks(), QString());
            window->kill();
            window->waitForFinished();
        }
        QCOMPARE(keptFiles(folder).size(), 1);
        QCOMPARE(plots(db.file()), Plots);
        if (migrating == u"backup" || coming == u"backup")
            QCOMPARE(plots(folder + QStringLiteral("/copy.db")), Plots);
    }

    // A file made read-only on purpose is read as it is: the reading command does not
    // put a writable file in its place.
    void readOnlyOldFileIsReadAsItIs()
    {
        TestDatabase db;
        makeOldRegister(db, Journal::Delete);
        QVERIFY(QFile::setPermissions(db.file(), QFile::ReadOwner));
        const QByteArray before = FaultSupport::fileHash(db.file());
        const FaultSupport::Result info =
            FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {QStringLiteral("info")}, db.path(),
                              FaultSupport::environment(Password));
        QVERIFY2(info.normalExit(0) && info.out.contains(QByteArray("Участков: ") + QByteArray::number(Plots)),
                 qPrintable(info.describe()));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(db.file()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0400));
        QCOMPARE(FaultSupport::fileHash(db.file()), before);
        QCOMPARE(keptFiles(db.path()), QStringList());
    }
};

QTEST_MAIN(TestMigrateOnce)
#include "tst_migrate_once.moc"
