// Replacing the database file under faults: a new password (vordane-cli passwd), the
// migration of an old file (any command), a backup and a restore, each a real process. A
// file-size limit, a full file system or a kill at any moment leaves the old file opening
// with the old password, unchanged, or the complete new one in its place; never a file
// that opens with neither. The faults come from outside: the limit is set in the child
// only, the small file system is mounted for the test, the kill is SIGKILL.

#include "FaultSupport.h"
#include "LegacyDatabase.h"
#include "TestDatabase.h"

#include "Connection.h"
#include "DAL.h"
#include "DbError.h"
#include "Recordset.h"
#include "SampleRegister.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include <unistd.h>

namespace {

constexpr int Plots = 300;
const QString OldPassword = QString::fromLatin1(TestDatabase::Password);
const QString NewPassword = QStringLiteral("Новый пароль 2");

QProcessEnvironment passwdEnvironment(const QString& from, const QString& to)
{
    QProcessEnvironment env = FaultSupport::environment(from);
    env.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), to);
    return env;
}

// The number of plots when the file opens with `password`; -1 when it does not.
qint64 plotsWith(const QString& path, const QString& password)
{
    try {
        Connection connection(path, password);
        return Recordset::open(connection, QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong();
    } catch (const DbError&) {
        return -1;
    }
}

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*vordane-new*")}, QDir::Files | QDir::Hidden);
}

void fillRegister()
{
    DAL dal;
    SampleRegister::setClassification(dal.Connect());
    SampleRegister::addPlots(dal.Connect(), Plots);
}

} // namespace

class tst_ReplaceFaults : public QObject
{
    Q_OBJECT

    QString m_cli;

private slots:
    void initTestCase()
    {
        m_cli = FaultSupport::program("VORDANE_CLI");
        QVERIFY2(!m_cli.isEmpty(), "VORDANE_CLI is not set");
    }
    void init() { DatabaseKey::setPassword(OldPassword); }

    // A copy that cannot be written past the limit: a clear message, the old file as it was.
    void passwdUnderAFileSizeLimit()
    {
        TestDatabase db;
        fillRegister();
        const QByteArray before = FaultSupport::fileHash(db.file());
        const FaultSupport::Result r =
            FaultSupport::run(m_cli, {QStringLiteral("passwd")}, db.path(), passwdEnvironment(OldPassword, NewPassword),
                              FaultSupport::fileSizeLimit(QFileInfo(db.file()).size() / 2));
        QVERIFY2(r.normalExit(1), qPrintable(r.describe()));
        QVERIFY2(r.stderrText().contains(QStringLiteral("Ошибка")) &&
                     r.stderrText().contains(QStringLiteral("vordane-new")),
                 qPrintable(r.describe()));
        QCOMPARE(FaultSupport::fileHash(db.file()), before);
        QCOMPARE(plotsWith(db.file(), OldPassword), Plots);
        QCOMPARE(plotsWith(db.file(), NewPassword), -1);
        QCOMPARE(leftovers(db.path()), QStringList());
    }

    // Less free space than the copy needs: refused before anything is written.
    void passwdOnAFullFileSystem()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system for the test needs root");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed");
        TestDatabase db;
        fillRegister();
        const QString source = db.path() + QStringLiteral("/source.db");
        QVERIFY(QFile::copy(db.file(), source));
        QTemporaryDir mount;
        QVERIFY(mount.isValid());
        const qint64 size = QFileInfo(source).size();
        // Room for the file and a little more, far less than a second copy.
        const QString script =
            QStringLiteral("mount -t tmpfs -o size=%1k,mode=0700 vordane-test \"$MNT\" || exit 99\n"
                           "cp \"$SRC\" \"$MNT/Vordane.db\" && cd \"$MNT\" || exit 98\n"
                           "echo \"before $(sha256sum Vordane.db)\"\n"
                           "VORDANE_DB_NEW_PASSWORD=\"$NEW\" \"$CLI\" passwd 2>&1; echo \"passwd $?\"\n"
                           "\"$CLI\" info >/dev/null 2>&1; echo \"info $?\"\n"
                           "echo \"after $(sha256sum Vordane.db)\"\n"
                           "echo \"files $(ls -A | tr '\\n' ' ')\"\n")
                .arg(size / 1024 + 96);
        QProcessEnvironment env = FaultSupport::environment(OldPassword);
        env.insert(QStringLiteral("MNT"), mount.path());
        env.insert(QStringLiteral("SRC"), source);
        env.insert(QStringLiteral("CLI"), m_cli);
        env.insert(QStringLiteral("NEW"), NewPassword);
        const FaultSupport::Result r = FaultSupport::run(
            unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script}, db.path(), env);
        if (r.normalExit(99) || (r.started && r.exitCode != 0 && r.out.isEmpty()))
            QSKIP(qPrintable(QStringLiteral("no private mount namespace here: %1").arg(r.describe())));
        const QString out = QString::fromUtf8(r.out);
        QVERIFY2(out.contains(QStringLiteral("Недостаточно места на диске")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("passwd 1\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("info 0\n")), qPrintable(out)); // the old password still opens it
        static const QRegularExpression hashes(QStringLiteral("before (\\w+).*after (\\w+)"),
                                               QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = hashes.match(out);
        QVERIFY2(match.hasMatch(), qPrintable(out));
        QCOMPARE(match.captured(2), match.captured(1));
        QVERIFY2(out.contains(QStringLiteral("files Vordane.db \n")), qPrintable(out));
    }

    // SIGKILL at moments spread over the whole run, until the run ends before its kill.
    void killedAtAnyMoment_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("passwd") << QStringLiteral("passwd");
        QTest::newRow("migration of an old file") << QStringLiteral("info");
        QTest::newRow("restore") << QStringLiteral("restore");
    }
    void killedAtAnyMoment()
    {
        QFETCH(QString, command);
        TestDatabase db;
        fillRegister();
        const QString pristine = db.path() + QStringLiteral("/pristine.db");
        const QString copy = db.path() + QStringLiteral("/copy.db");
        if (command == u"info") {
            LegacyDatabase::convert(db.file(), OldPassword);
        } else if (command == u"restore") {
            QVERIFY(QFile::copy(db.file(), copy));
            TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] > 10"));
        }
        { // the file at rest, its log merged
            Connection settle(db.file(), OldPassword);
        }
        QVERIFY(QFile::copy(db.file(), pristine));
        const QByteArray original = FaultSupport::fileHash(db.file());
        const qint64 plotsBefore = plotsWith(db.file(), OldPassword);
        const qint64 plotsAfter = command == u"restore" ? Plots : plotsBefore;

        // The kills run in lanes side by side, each a folder of its own with its own copy
        // of the file (and of the copy to restore from), so that no run sees another's
        // files; within a lane the runs follow each other as they did in one folder.
        constexpr int Lanes = 4;
        QStringList lanes;
        for (int lane = 0; lane < Lanes; ++lane) {
            const QString folder = db.path() + QStringLiteral("/lane-%1").arg(lane);
            QVERIFY(QDir().mkdir(folder));
            if (command == u"restore")
                QVERIFY(QFile::copy(copy, folder + QStringLiteral("/copy.db")));
            lanes << folder;
        }
        const auto argumentsIn = [&](const QString& folder) {
            QStringList args = {command};
            if (command == u"restore")
                args << folder + QStringLiteral("/copy.db");
            return args;
        };
        const auto startAgain = [&](const QString& folder) {
            const QString file = folder + u'/' + QLatin1String(DAL::FileName);
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(file + QLatin1String(suffix));
            for (const QString& backup : QDir(folder).entryList({QStringLiteral("Vordane.db.*.bak*")}))
                QFile::remove(folder + u'/' + backup);
            QVERIFY(QFile::copy(pristine, file));
        };
        for (const QString& folder : std::as_const(lanes)) {
            startAgain(folder);
            if (QTest::currentTestFailed())
                return;
        }

        // Runs the command once in each lane of `delaysMs`, all at once, each killed its delay
        // after its start unless it ends first; for each, whether it ended and succeeded.
        const auto runFor = [&](const std::vector<int>& delaysMs) {
            std::vector<std::unique_ptr<QProcess>> runs;
            std::vector<qint64> deadlines;
            QElapsedTimer clock;
            clock.start();
            for (std::size_t lane = 0; lane < delaysMs.size(); ++lane) {
                auto& process = runs.emplace_back(std::make_unique<QProcess>());
                process->setProgram(m_cli);
                process->setArguments(argumentsIn(lanes.at(qsizetype(lane))));
                process->setWorkingDirectory(lanes.at(qsizetype(lane)));
                process->setProcessEnvironment(command == u"passwd" ? passwdEnvironment(OldPassword, NewPassword)
                                                                    : FaultSupport::environment(OldPassword));
                process->setStandardInputFile(QProcess::nullDevice());
                process->start();
                process->waitForStarted();
                deadlines.push_back(clock.elapsed() + delaysMs[lane]);
            }
            // The earliest deadline first: waiting for one never holds back an earlier one.
            std::vector<std::size_t> order(runs.size());
            std::iota(order.begin(), order.end(), std::size_t(0));
            std::sort(order.begin(), order.end(),
                      [&](std::size_t a, std::size_t b) { return deadlines[a] < deadlines[b]; });
            std::vector<bool> ended(runs.size(), false);
            for (const std::size_t lane : order) {
                QProcess& process = *runs[lane];
                if (process.state() == QProcess::NotRunning)
                    continue; // it never started
                if (process.waitForFinished(int(std::max<qint64>(0, deadlines[lane] - clock.elapsed())))) {
                    const QByteArray err = process.readAllStandardError();
                    ended[lane] = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
                    if (!ended[lane])
                        qWarning("the command failed: %s", err.constData());
                    continue;
                }
                process.kill();
                process.waitForFinished();
            }
            return ended;
        };

        // How long a whole run takes here, alone; the kills are spread over that time and more.
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(runFor({600000}).front(), "the command does not succeed without a kill");
        const qint64 whole = timer.elapsed();
        startAgain(lanes.front());

        constexpr int Moments = 16;
        int replaced = 0, kept = 0;
        for (int first = 0; first < Moments; first += Lanes) {
            // Up to twice the measured time: a loaded machine runs some of them slower.
            std::vector<int> delays;
            for (int moment = first; moment < std::min(first + Lanes, Moments); ++moment)
                delays.push_back(int(whole * 2 * moment / (Moments - 1)));
            const std::vector<bool> ended = runFor(delays);
            for (std::size_t lane = 0; lane < delays.size(); ++lane) {
                const QString& folder = lanes.at(qsizetype(lane));
                const QString file = folder + u'/' + QLatin1String(DAL::FileName);
                // Either the old file as it was, or the complete new one.
                const QString password = command == u"passwd" ? NewPassword : OldPassword;
                if (FaultSupport::fileHash(file) == original) {
                    QVERIFY2(!ended[lane], "the command ended and left the file as it was");
                    ++kept;
                    QCOMPARE(plotsWith(file, OldPassword), plotsBefore);
                } else {
                    ++replaced;
                    QCOMPARE(plotsWith(file, password), plotsAfter);
                    if (command == u"passwd") {
                        QCOMPARE(plotsWith(file, OldPassword), -1);
                    } else {
                        Connection now(file, OldPassword);
                        QCOMPARE(now.format(), DatabaseKey::Format::Current);
                        // The old file kept beside, as it was.
                        const QStringList backups = QDir(folder).entryList({QStringLiteral("Vordane.db.*.bak")});
                        QVERIFY(!backups.isEmpty());
                        QCOMPARE(FaultSupport::fileHash(folder + u'/' + backups.last()), original);
                    }
                }
                startAgain(folder);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QVERIFY2(replaced > 0 && kept > 1, qPrintable(QStringLiteral("kept %1, replaced %2").arg(kept).arg(replaced)));
        // The copies of the killed runs are removed by the next run that ends, in every lane.
        const std::vector<bool> ended = runFor(std::vector<int>(Lanes, 600000));
        for (int lane = 0; lane < Lanes; ++lane) {
            QVERIFY2(ended[std::size_t(lane)], qPrintable(lanes.at(lane)));
            QCOMPARE(leftovers(lanes.at(lane)), QStringList());
        }
    }

    // A consistent copy while another process saves plots.
    void backupWhileAnotherProcessWrites()
    {
        TestDatabase db;
        fillRegister();
        QProcess writer;
        writer.setProgram(FaultSupport::program("VORDANE_PLOT_WRITER"));
        writer.setArguments({QStringLiteral("backup"), QStringLiteral("0"), QString(), QStringLiteral("5")});
        writer.setWorkingDirectory(db.path());
        writer.setProcessEnvironment(FaultSupport::environment(OldPassword));
        writer.start();
        QVERIFY(writer.waitForStarted());
        QByteArray acknowledged;
        while (acknowledged.count('\n') < 5 && writer.waitForReadyRead(60000))
            acknowledged += writer.readAllStandardOutput();
        const qint64 savedBefore = acknowledged.count('\n');
        QTemporaryDir target;
        const QString copy = target.filePath(QStringLiteral("copy.db"));
        const FaultSupport::Result r = FaultSupport::run(m_cli, {QStringLiteral("backup"), copy}, db.path(),
                                                         FaultSupport::environment(OldPassword));
        writer.kill();
        writer.waitForFinished();
        QVERIFY2(r.normalExit(0), qPrintable(r.describe()));
        QVERIFY(r.stderrText().contains(copy));
        QCOMPARE(QFile::permissions(copy) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("copy.db")});
        Connection backup(copy, OldPassword);
        QCOMPARE(Recordset::open(backup, QStringLiteral("PRAGMA integrity_check")).value(0).toString(),
                 QStringLiteral("ok"));
        const qint64 plots =
            Recordset::open(backup, QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong();
        QVERIFY2(plots >= Plots + savedBefore, qPrintable(QString::number(plots)));
    }

    void restore_data()
    {
        QTest::addColumn<QString>("copyKind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("a sound copy") << QStringLiteral("sound") << 0 << QStringLiteral("восстановлена из");
        QTest::newRow("while another program has the register open")
            << QStringLiteral("held") << 1 << QStringLiteral("открыта другой программой");
        QTest::newRow("a copy under another password")
            << QStringLiteral("other password") << 1 << QStringLiteral("Неверный пароль");
        QTest::newRow("a damaged copy") << QStringLiteral("damaged") << 1 << QStringLiteral("Ошибка");
        QTest::newRow("the database itself") << QStringLiteral("itself") << 1 << QStringLiteral("сама база данных");
    }
    void restore()
    {
        QFETCH(QString, copyKind);
        QFETCH(int, status);
        QFETCH(QString, message);
        TestDatabase db;
        fillRegister();
        QString copy = db.path() + QStringLiteral("/copy.db");
        QVERIFY2(FaultSupport::run(m_cli, {QStringLiteral("backup"), copy}, db.path(),
                                   FaultSupport::environment(OldPassword))
                     .normalExit(0),
                 "no backup to restore from");
        TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] > 10"));
        if (copyKind == u"other password") {
            Connection c(copy, OldPassword, Connection::Mode::OpenExclusive);
            c.rekey(NewPassword);
        } else if (copyKind == u"damaged") {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(f.size() / 2));
        } else if (copyKind == u"itself") {
            copy = db.file();
        }
        { // the file at rest
            Connection settle(db.file(), OldPassword);
        }
        const QByteArray before = FaultSupport::fileHash(db.file());

        // Another program with the register open: the engine's own shell, reading.
        QProcess holder;
        if (copyKind == u"held") {
            holder.start(QStandardPaths::findExecutable(QStringLiteral("sqlcipher")), {db.file()});
            if (!holder.waitForStarted())
                QSKIP("the sqlcipher shell is not installed (Debian package sqlcipher)");
            holder.write(
                QStringLiteral("PRAGMA key = '%1';\nSELECT count(*) FROM [item];\n").arg(OldPassword).toUtf8());
            QByteArray answer;
            while (!answer.contains("10\n") && holder.waitForReadyRead(10000))
                answer += holder.readAllStandardOutput();
            QVERIFY2(answer.contains("10\n"), answer.constData());
        }
        const FaultSupport::Result r = FaultSupport::run(m_cli, {QStringLiteral("restore"), copy}, db.path(),
                                                         FaultSupport::environment(OldPassword));
        if (holder.state() == QProcess::Running) {
            holder.closeWriteChannel();
            holder.waitForFinished();
        }
        QVERIFY2(r.normalExit(status), qPrintable(r.describe()));
        QVERIFY2(r.stderrText().contains(message), qPrintable(r.describe()));
        const QStringList backups = QDir(db.path()).entryList({QStringLiteral("Vordane.db.*.bak")});
        if (status == 0) {
            QCOMPARE(plotsWith(db.file(), OldPassword), Plots);
            QCOMPARE(backups.size(), 1);
            QVERIFY(r.stderrText().contains(backups.first()));
            QCOMPARE(FaultSupport::fileHash(db.path() + u'/' + backups.first()), before);
            QCOMPARE(QFile::permissions(db.path() + u'/' + backups.first()) &
                         (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                     QFileDevice::Permissions());
        } else {
            QCOMPARE(FaultSupport::fileHash(db.file()), before);
            QCOMPARE(plotsWith(db.file(), OldPassword), 10);
            QCOMPARE(backups, QStringList());
        }
        QCOMPARE(leftovers(db.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_ReplaceFaults)
#include "tst_replace_faults.moc"
