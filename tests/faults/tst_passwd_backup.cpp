// A backup taken just after the password changed: `backup` with the new password reads the
// key of the file as the file is now, whether it runs alone, beside a register window, or
// after a writer killed in mid-save left its write-ahead log behind. All real processes.

#include "Connection.h"
#include "LockSupport.h"
#include "Recordset.h"
#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace {

const QString Passwords[] = {QString::fromLatin1(TestDatabase::Password), QStringLiteral("Другой пароль 7")};

// vordane-cli passwd from `from` to `to`; empty when it went through.
QString passwd(const QString& folder, const QString& from, const QString& to)
{
    QProcessEnvironment env = FaultSupport::environment(from);
    env.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), to);
    const FaultSupport::Result changed =
        FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {QStringLiteral("passwd")}, folder, env);
    if (!changed.normalExit(0))
        return QStringLiteral("passwd: ") + changed.describe();
    return {};
}

QString backup(const QString& folder, const QString& password, const QString& copy)
{
    const FaultSupport::Result saved =
        FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {QStringLiteral("backup"), copy}, folder,
                          FaultSupport::environment(password));
    if (!saved.normalExit(0))
        return QStringLiteral("backup: ") + saved.describe();
    return {};
}

// The copy opens with the password it was taken under and holds every plot.
qint64 plotsIn(const QString& copy, const QString& password)
{
    Connection c(copy, password);
    return Recordset::open(c, QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong();
}

// `rounds` rounds on the register in `folder`, from the first password: passwd to the other
// password, then a backup under it that opens with it and holds the one plot. What went
// wrong, empty when nothing did.
QString passwdThenBackup(const QString& folder, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        const QString& from = Passwords[round % 2];
        const QString& to = Passwords[(round + 1) % 2];
        const QString copy = QDir(folder).filePath(QStringLiteral("copy-%1.db").arg(round));
        QString failure = passwd(folder, from, to);
        if (failure.isEmpty())
            failure = backup(folder, to, copy);
        if (failure.isEmpty()) {
            if (const qint64 plots = plotsIn(copy, to); plots != 1)
                failure = QStringLiteral("the copy holds %1 plots").arg(plots);
        }
        if (!failure.isEmpty())
            return QStringLiteral("%1, round %2: %3").arg(folder).arg(round).arg(failure);
    }
    return {};
}

} // namespace

class TestPasswdBackup : public QObject
{
    Q_OBJECT

private slots:
    // Twenty rounds, as four registers of five side by side: within a register each round
    // starts from the password the round before it set; the registers share nothing.
    void alone()
    {
        constexpr int Rounds = 5;
        std::array<std::optional<TestDatabase>, 4> registers;
        std::vector<std::function<QString()>> sequences;
        for (std::optional<TestDatabase>& db : registers) {
            db.emplace();
            TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
            sequences.emplace_back([folder = db->path()] { return passwdThenBackup(folder, Rounds); });
        }
        const QStringList failures = FaultSupport::sideBySide(sequences);
        for (const QString& failure : failures)
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void besideWindow()
    {
        TestDatabase db;
        TestDatabase::completeClassification();
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        const QString folder = db.path();
        for (int round = 0; round < 3; ++round) {
            const QString& from = Passwords[round % 2];
            const QString& to = Passwords[(round + 1) % 2];
            const QString copy = QDir(folder).filePath(QStringLiteral("copy-%1.db").arg(round));
            const QString changed = passwd(folder, from, to);
            QVERIFY2(changed.isEmpty(), qPrintable(changed));

            // The window opens the register under the new password and holds it.
            QProcess window;
            window.setProgram(FaultSupport::program("VORDANE_APP"));
            window.setWorkingDirectory(folder);
            window.setProcessEnvironment(FaultSupport::environment(to));
            window.setStandardInputFile(QProcess::nullDevice());
            window.start();
            QVERIFY(window.waitForStarted());
            // Its first activation reads the list; from then on it holds the file and the
            // program's own lock. (The probe knows only the first password, so the engine's
            // journal check is not asked of it here.)
            const auto held = [&] {
                const QHash<QString, QString> seen = LockSupport::probe(folder);
                return seen.value(QStringLiteral("database")) == QString::number(window.processId()) &&
                       seen.value(QStringLiteral("register")) == u"held";
            };
            if (!QTest::qWaitFor([&] { return held() || window.state() != QProcess::Running; }, 60000))
                QVERIFY2(held(), qPrintable(LockSupport::probe(folder).value(QStringLiteral("probe"))));
            QVERIFY2(window.state() == QProcess::Running, window.readAllStandardError().constData());

            const QString saved = backup(folder, to, copy);
            window.kill();
            window.waitForFinished();
            QVERIFY2(saved.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(saved)));
            QCOMPARE(plotsIn(copy, to), qint64(1));
        }
    }

    void afterKilledWriter()
    {
        TestDatabase db;
        const QString folder = db.path();
        int acknowledged = 0;
        for (int round = 0; round < 3; ++round) {
            const QString& from = Passwords[round % 2];
            const QString& to = Passwords[(round + 1) % 2];
            // A writer killed while it saves leaves its log beside the file.
            QProcess writer;
            writer.setProgram(FaultSupport::program("VORDANE_PLOT_WRITER"));
            writer.setArguments({QStringLiteral("round%1").arg(round)});
            writer.setWorkingDirectory(folder);
            writer.setProcessEnvironment(FaultSupport::environment(from));
            writer.start();
            QVERIFY(writer.waitForStarted());
            int saves = 0;
            while (saves < 5 && writer.waitForReadyRead(60000))
                while (writer.canReadLine() && writer.readLine().endsWith('\n'))
                    ++saves;
            QVERIFY2(saves >= 5, writer.readAllStandardError().constData());
            acknowledged += saves;
            writer.kill();
            writer.waitForFinished();
            QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("Vordane.db-wal"))));

            const QString copy = QDir(folder).filePath(QStringLiteral("copy-%1.db").arg(round));
            const QString changed = passwd(folder, from, to);
            QVERIFY2(changed.isEmpty(), qPrintable(changed));
            const QString saved = backup(folder, to, copy);
            QVERIFY2(saved.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(saved)));
            // Every acknowledged save is in the copy.
            QVERIFY(plotsIn(copy, to) >= acknowledged);
        }
    }
};

QTEST_MAIN(TestPasswdBackup)
#include "tst_passwd_backup.moc"
