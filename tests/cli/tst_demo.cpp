// Two `vordane-cli demo` processes started at once on one empty register: one adds the
// example plots, the other finds them or finds the register held by the first and
// refuses; the register never holds them twice.

#include "TestDatabase.h"

#include <QProcess>
#include <QTest>

#include <memory>

class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void twoAtOnce()
    {
        const QString cli = qEnvironmentVariable("VORDANE_CLI");
        QVERIFY2(!cli.isEmpty(), "VORDANE_CLI is not set");
        for (int round = 0; round < 6; ++round) {
            TestDatabase db;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(TestDatabase::Password));
            std::unique_ptr<QProcess> runs[2];
            for (auto& run : runs) {
                run = std::make_unique<QProcess>();
                run->setProcessEnvironment(env);
                run->setWorkingDirectory(db.path());
                run->setStandardInputFile(QProcess::nullDevice());
            }
            // Both are started before either is waited for.
            for (auto& run : runs)
                run->start(cli, {QStringLiteral("demo")});
            int added = 0, refused = 0;
            for (auto& run : runs) {
                QVERIFY(run->waitForFinished(120000));
                const QString err = QString::fromUtf8(run->readAllStandardError());
                QCOMPARE(run->exitStatus(), QProcess::NormalExit);
                if (run->exitCode() == 0)
                    ++added;
                else if (run->exitCode() == 1 && (err.contains(QStringLiteral("Реестр не пуст")) ||
                                                  err.contains(QStringLiteral("уже открыта другой копией программы"))))
                    ++refused;
                else
                    QFAIL(qPrintable(QStringLiteral("round %1: exit %2: %3").arg(round).arg(run->exitCode()).arg(err)));
            }
            QCOMPARE(TestDatabase::plotCount(), 8);
            QCOMPARE(added, 1);
            QCOMPARE(refused, 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
