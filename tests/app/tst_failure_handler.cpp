// A database failure in a handler ends the program: the error's number and description
// in a message box, once, and then every event loop ends. Here the data file is missing
// at the first activation of the register window. One ending per process.

#include "Application.h"
#include "DAL.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "Guard.h"
#include "MainForm.h"
#include "Prompts.h"
#include "Startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestFailureHandler : public QObject
{
    Q_OBJECT

private slots:
    void missingDataFileEndsProgram()
    {
        QTemporaryDir dir;
        QVERIFY(QDir::setCurrent(dir.path()));
        DatabaseKey::setPassword(QStringLiteral("Test-pass 12"));
        QString expected;
        try {
            DAL dal;
            QFAIL("a missing data file opened");
        } catch (const DbError& error) {
            expected = error.message();
        }
        QVERIFY(!expected.isEmpty());

        Toolkit::Prompts::Script script;
        MainForm form;
        Startup::showRegister(form, RegisterLocation::resolve());
        QVERIFY(script.messages().isEmpty()); // nothing before the event loop runs
        QCoreApplication::processEvents();
        QCOMPARE(script.messages(), QStringList{expected});
        QVERIFY(Toolkit::programEnding());

        // Ending shows nothing more and runs no further handler.
        Toolkit::endProgram(QStringLiteral("second"));
        bool ran = false;
        Toolkit::guarded([&] { ran = true; });
        QVERIFY(!ran);
        QCOMPARE(script.messages().size(), 1);

        // The event loops are told to end: one started now returns at once.
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(7); });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(loop.exec() != 7);
        QVERIFY(timer.elapsed() < 4000);
    }
};

QTEST_MAIN(TestFailureHandler)
#include "tst_failure_handler.moc"
