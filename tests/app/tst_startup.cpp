// The database password: taken from the environment, otherwise asked once; a wrong one
// ends the program with the database's message at the first connection.

#include "Application.h"
#include "DAL.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "Guard.h"
#include "MainForm.h"
#include "Prompts.h"
#include "Startup.h"
#include "TestDatabase.h"

#include <QTest>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init() { DatabaseKey::clear(); }

    void cancelledPrompt()
    {
        Toolkit::Prompts::Script script;
        script.password(std::nullopt);
        QVERIFY(!Startup::obtainPassword());
        QVERIFY(!DatabaseKey::hasPassword());
        QCOMPARE(script.unanswered(), 0);
    }

    void passwordFromEnvironmentAsksNothing()
    {
        qputenv(DatabaseKey::EnvironmentVariable, "from-environment");
        Toolkit::Prompts::Script script;
        QVERIFY(Startup::obtainPassword());
        qunsetenv(DatabaseKey::EnvironmentVariable);
        QCOMPARE(DatabaseKey::password(), QStringLiteral("from-environment"));
        QCOMPARE(script.unanswered(), 0);
    }

    void askedPasswordOpensDatabase()
    {
        TestDatabase db;
        DatabaseKey::clear();
        Toolkit::Prompts::Script script;
        script.password(QString::fromLatin1(TestDatabase::Password));
        QVERIFY(Startup::obtainPassword());
        MainForm form;
        Startup::showRegister(form);
        QCoreApplication::processEvents();
        QVERIFY(script.messages().isEmpty());
        QVERIFY(!Toolkit::programEnding());
        QVERIFY(form.isVisible());
    }

    // The last case: it ends the program.
    void wrongPasswordEndsProgram()
    {
        TestDatabase db;
        DatabaseKey::setPassword(QStringLiteral("wrong password"));
        QString expected;
        try {
            DAL dal;
            QFAIL("a wrong password opened the database");
        } catch (const DbError& error) {
            expected = error.message();
        }
        DatabaseKey::clear();

        Toolkit::Prompts::Script script;
        script.password(QStringLiteral("wrong password"));
        QVERIFY(Startup::obtainPassword());
        MainForm form;
        Startup::showRegister(form);
        QCoreApplication::processEvents();
        QCOMPARE(script.messages(), QStringList{expected});
        QVERIFY(!expected.contains(QLatin1String("wrong password"))); // the secret is never shown
        QVERIFY(Toolkit::programEnding());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
