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

#include <array>
#include <functional>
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
        // files; within a lane the runs follow each other as they did in one folder, and the
        // copies a killed run leaves stay for the lane's later runs to meet.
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
        // Puts the file as it was back in `folder`; what went wrong, empty when nothing did.
        const auto startAgain = [&](const QString& folder) {
            const QString file = folder + u'/' + QLatin1String(DAL::FileName);
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(file + QLatin1String(suffix));
            for (const QString& backup : QDir(folder).entryList({QStringLiteral("Vordane.db.*.bak*")}))
                QFile::remove(folder + u'/' + backup);
            return QFile::copy(pristine, file) ? QString() : QStringLiteral("cannot copy the file back to ") + folder;
        };
        for (const QString& folder : std::as_const(lanes))
            QCOMPARE(startAgain(folder), QString());

        // Runs the command in `folder`, killed after `delayMs` unless it ends first; true when
        // it ended.
        const auto runFor = [&](const QString& folder, int delayMs) {
            QProcess process;
            process.setProgram(m_cli);
            process.setArguments(argumentsIn(folder));
            process.setWorkingDirectory(folder);
            process.setProcessEnvironment(command == u"passwd" ? passwdEnvironment(OldPassword, NewPassword)
                                                               : FaultSupport::environment(OldPassword));
            process.setStandardInputFile(QProcess::nullDevice());
            process.start();
            if (!process.waitForStarted())
                return false;
            if (process.waitForFinished(delayMs)) {
                const QByteArray err = process.readAllStandardError();
                if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
                    qWarning("the command failed: %s", err.constData());
                return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
            }
            process.kill();
            process.waitForFinished();
            return false;
        };

        // What a run that `ended` (or was killed) left in `folder`: either the old file as it
        // was, or the complete new one, counted in `kept` or `replaced`. What is wrong, empty
        // when nothing is.
        const auto verdict = [&](const QString& folder, bool ended, int& kept, int& replaced) -> QString {
            const QString file = folder + u'/' + QLatin1String(DAL::FileName);
            if (FaultSupport::fileHash(file) == original) {
                ++kept;
                if (ended)
                    return QStringLiteral("the command ended and left the file as it was");
                if (const qint64 plots = plotsWith(file, OldPassword); plots != plotsBefore)
                    return QStringLiteral("the old file opens with %1 plots, not %2").arg(plots).arg(plotsBefore);
                return {};
            }
            ++replaced;
            const QString password = command == u"passwd" ? NewPassword : OldPassword;
            if (const qint64 plots = plotsWith(file, password); plots != plotsAfter)
                return QStringLiteral("the new file opens with %1 plots, not %2").arg(plots).arg(plotsAfter);
            if (command == u"passwd")
                return plotsWith(file, OldPassword) == -1 ? QString()
                                                          : QStringLiteral("the new file opens with the old password");
            Connection now(file, OldPassword);
            if (now.format() != DatabaseKey::Format::Current)
                return QStringLiteral("the new file is not in the current format");
            // The old file kept beside, as it was.
            const QStringList backups = QDir(folder).entryList({QStringLiteral("Vordane.db.*.bak")});
            if (backups.isEmpty())
                return QStringLiteral("no old file kept beside the new one");
            if (FaultSupport::fileHash(folder + u'/' + backups.last()) != original)
                return QStringLiteral("%1 is not the old file").arg(backups.last());
            return {};
        };

        // How long a whole run takes here with the lanes side by side, as the killed runs will
        // run (on a small machine four at once take longer than one alone); the kills are
        // spread over that time, the mean of the four, and more.
        std::array<qint64, Lanes> took{};
        std::vector<std::function<QString()>> wholeRuns;
        wholeRuns.reserve(Lanes);
        for (int lane = 0; lane < Lanes; ++lane)
            wholeRuns.emplace_back([&, lane] {
                const QString& folder = lanes.at(lane);
                QElapsedTimer timer;
                timer.start();
                if (!runFor(folder, 600000))
                    return QStringLiteral("%1: the command does not succeed without a kill").arg(folder);
                took[std::size_t(lane)] = timer.elapsed();
                return startAgain(folder);
            });
        for (const QString& failure : FaultSupport::sideBySide(wholeRuns))
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const qint64 whole = std::accumulate(took.begin(), took.end(), qint64(0)) / Lanes;

        // Lane l takes the moments l, l + 4, l + 8 and l + 12, in that order.
        constexpr int Moments = 16;
        std::array<int, Lanes> kept{}, replaced{};
        std::vector<std::function<QString()>> sequences;
        sequences.reserve(Lanes);
        for (int lane = 0; lane < Lanes; ++lane)
            sequences.emplace_back([&, lane] {
                const QString& folder = lanes.at(lane);
                for (int moment = lane; moment < Moments; moment += Lanes) {
                    // Up to twice the measured time: a loaded machine runs some of them slower.
                    const int delayMs = int(whole * 2 * moment / (Moments - 1));
                    QString failure =
                        verdict(folder, runFor(folder, delayMs), kept[std::size_t(lane)], replaced[std::size_t(lane)]);
                    if (failure.isEmpty())
                        failure = startAgain(folder);
                    if (!failure.isEmpty())
                        return QStringLiteral("killed after %1 ms: %2").arg(delayMs).arg(failure);
                }
                // The copies of the killed runs are removed by the next run that ends.
                if (!runFor(folder, 600000))
                    return QStringLiteral("%1: the run after the kills did not succeed").arg(folder);
                if (const QStringList left = leftovers(folder); !left.isEmpty())
                    return QStringLiteral("%1: left %2").arg(folder, left.join(QStringLiteral(", ")));
                return QString();
            });
        for (const QString& failure : FaultSupport::sideBySide(sequences))
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const int keptAll = std::accumulate(kept.begin(), kept.end(), 0);
        const int replacedAll = std::accumulate(replaced.begin(), replaced.end(), 0);
        QVERIFY2(replacedAll > 0 && keptAll > 1,
                 qPrintable(QStringLiteral("kept %1, replaced %2").arg(keptAll).arg(replacedAll)));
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
