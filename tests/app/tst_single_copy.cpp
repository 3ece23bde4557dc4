// One operator: while a register window runs on a database, a second copy of the program
// started on it says so and ends, and vordane-cli passwd is refused; both leave every
// file of the folder as it was. The reading commands go on beside the window. All of
// them are real processes of the build.

#include "DAL.h"
#include "InstanceLock.h"
#include "LockSupport.h"
#include "ReportTemplate.h"
#include "TestDatabase.h"

#include <QProcess>
#include <QTest>

namespace {

const QString Password = QString::fromLatin1(TestDatabase::Password);

// The folder's files, but for what the readers may write there.
QStringList databaseFiles(const QString& folder)
{
    QStringList files = FaultSupport::listing(folder);
    files.removeIf([](const QString& entry) { return !entry.startsWith(QLatin1String("Vordane.db")); });
    return files;
}

} // namespace

class TestSingleCopy : public QObject
{
    Q_OBJECT

private slots:
    void secondCopyWhileWindowRuns()
    {
        TestDatabase db;
        TestDatabase::completeClassification();
        TestDatabase::insertPlot(
            {{QStringLiteral("formation"), QStringLiteral("г. Казань")}, {QStringLiteral("square"), 1234.5}});
        QVERIFY(ReportTemplate::install(db.path()));
        const QString folder = db.path();
        const QString database = QDir(folder).canonicalPath() + QStringLiteral("/Vordane.db");
        const QProcessEnvironment env = FaultSupport::environment(Password);

        QProcess window;
        window.setProgram(FaultSupport::program("VORDANE_APP"));
        window.setWorkingDirectory(folder);
        window.setProcessEnvironment(env);
        window.setStandardInputFile(QProcess::nullDevice());
        window.start();
        QVERIFY(window.waitForStarted());
        // Its first activation reads the list; from then on its connection holds the file.
        const auto held = [&] { return LockSupport::locksMissing(folder, window.processId()); };
        if (!QTest::qWaitFor([&] { return held().isEmpty(); }, 60000))
            QCOMPARE(held(), QString());
        const QStringList before = databaseFiles(folder);
        QCOMPARE(before.size(), 3); // the database, its log and its shared memory

        // A second copy says so and ends, having touched nothing.
        const FaultSupport::Result second = FaultSupport::run(FaultSupport::program("VORDANE_APP"), {}, folder, env);
        QVERIFY2(second.normalExit(1), qPrintable(second.describe()));
        QVERIFY2(second.stderrText().contains(InstanceLock::heldMessage(database) +
                                              QStringLiteral(" С реестром работает один оператор")),
                 qPrintable(second.describe()));
        QCOMPARE(databaseFiles(folder), before);

        // Changing the password would rewrite the file under the window: refused.
        QProcessEnvironment newPassword = env;
        newPassword.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), QStringLiteral("Другой пароль 7"));
        const FaultSupport::Result refused =
            FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {QStringLiteral("passwd")}, folder, newPassword);
        QVERIFY2(refused.normalExit(1), qPrintable(refused.describe()));
        QCOMPARE(refused.stderrText().trimmed(),
                 InstanceLock::heldMessage(database) +
                     QStringLiteral(" Пароль можно сменить, только когда она закрыта."));
        QCOMPARE(databaseFiles(folder), before);
        QCOMPARE(window.state(), QProcess::Running);
        QCOMPARE(held(), QString());

        // Nor is the register restored or given the demonstration's plots under it.
        const FaultSupport::Result backup = FaultSupport::run(
            FaultSupport::program("VORDANE_CLI"), {QStringLiteral("backup"), QStringLiteral("copy.db")}, folder, env);
        QVERIFY2(backup.normalExit(0), qPrintable(backup.describe()));
        const struct
        {
            QStringList args;
            QString refusal;
        } writers[] = {
            {{QStringLiteral("restore"), QStringLiteral("copy.db")},
             QStringLiteral(" Восстановить её можно, только когда она закрыта.")},
            {{QStringLiteral("demo")}, QStringLiteral(" Примеры можно добавить, только когда она закрыта.")},
        };
        for (const auto& writer : writers) {
            const FaultSupport::Result r =
                FaultSupport::run(FaultSupport::program("VORDANE_CLI"), writer.args, folder, env);
            QVERIFY2(r.normalExit(1), qPrintable(writer.args.first() + u' ' + r.describe()));
            QCOMPARE(r.stderrText().trimmed(), InstanceLock::heldMessage(database) + writer.refusal);
            QCOMPARE(databaseFiles(folder), before);
        }

        // The password given in the environment is not left readable there while the
        // window runs.
        {
            QFile environment(QStringLiteral("/proc/%1/environ").arg(window.processId()));
            QVERIFY(environment.open(QIODevice::ReadOnly));
            const QByteArray block = environment.readAll();
            QVERIFY(block.contains("QT_QPA_PLATFORM="));
            QVERIFY2(!block.contains(Password.toUtf8()), "the password is in the window's /proc/PID/environ");
        }

        // The readers go on beside the window.
        for (const QStringList& reader :
             {QStringList{QStringLiteral("info")}, QStringList{QStringLiteral("export-xml"), QStringLiteral("out.xml")},
              QStringList{QStringLiteral("report"), QStringLiteral("out.xlsx")}}) {
            const FaultSupport::Result read =
                FaultSupport::run(FaultSupport::program("VORDANE_CLI"), reader, folder, env);
            QVERIFY2(read.normalExit(0), qPrintable(reader.first() + u' ' + read.describe()));
        }
        QCOMPARE(held(), QString());

        // Once the window has gone, however it went, the password can be changed.
        window.kill();
        QVERIFY(window.waitForFinished());
        const FaultSupport::Result changed =
            FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {QStringLiteral("passwd")}, folder, newPassword);
        QVERIFY2(changed.normalExit(0), qPrintable(changed.describe()));
    }
};

QTEST_MAIN(TestSingleCopy)
#include "tst_single_copy.moc"
