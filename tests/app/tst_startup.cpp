// The start-up: the folder to start in, the first start in a folder without a register
// (create one, open the folder of another, or leave), and the database password, taken
// from the environment or asked, a mistyped one asked again up to three times; the same
// on a register on the tests' own server, where no file is asked for or locked.

#include "Application.h"
#include "DAL.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "Guard.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "PasswordRules.h"
#include "Prompts.h"
#include "ReportTemplate.h"
#include "Startup.h"
#include "TestDatabase.h"
#include "UserSettings.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Toolkit::Prompts;

namespace {

const QString NewPassword = QStringLiteral("Новый пароль 1");

// An empty folder that is the current directory while it lives.
class EmptyFolder
{
public:
    EmptyFolder() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~EmptyFolder() { QDir::setCurrent(m_previous); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

QString wrongKeyMessage()
{
    try {
        DAL dal;
    } catch (const DbError& error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        DatabaseKey::clear();
        UserSettings::open()->clear();
    }

    // A folder with a register asks nothing.
    void folderWithRegister()
    {
        TestDatabase db;
        DatabaseKey::clear();
        Prompts::Script script;
        QVERIFY(Startup::chooseRegister());
        QCOMPARE(script.messages(), QStringList());
        QCOMPARE(script.unanswered(), 0);
    }

    // "Создать новый реестр здесь": the password asked twice, with the rules of a new
    // password, until both agree; the register and its report template are made here and
    // open with that password.
    void createsRegister()
    {
        EmptyFolder folder;
        Prompts::Script script;
        script.choose(0);
        script.password(QStringLiteral("short")); // refused by the rules
        script.password(NewPassword);             // then not repeated alike
        script.password(NewPassword + u'x');
        script.password(NewPassword);
        script.password(NewPassword);
        QVERIFY(Startup::chooseRegister());
        QCOMPARE(script.unanswered(), 0);
        const QStringList messages = script.messages();
        QCOMPARE(messages.size(), 3);
        QVERIFY(messages.at(0).contains(folder.path()));
        QCOMPARE(messages.at(1), PasswordRules::problem(QStringLiteral("short")));
        QCOMPARE(messages.at(2), QStringLiteral("Пароли не совпадают; введите пароль ещё раз"));
        QVERIFY(QFileInfo::exists(QDir(folder.path()).filePath(QStringLiteral("Vordane.db"))));
        QVERIFY(QFileInfo::exists(QDir(folder.path()).filePath(QLatin1String(ReportTemplate::FileName))));
        QCOMPARE(DatabaseKey::password(), NewPassword);
        QVERIFY(Startup::obtainPassword(RegisterLocation::resolve())); // known already: nothing asked
        QCOMPARE(script.unanswered(), 0);
        DatabaseKey::clear();
        script.password(NewPassword);
        QVERIFY(Startup::obtainPassword(RegisterLocation::resolve()));
        DAL dal;
        QVERIFY(dal.isOpen());
    }

    // Cancelling the new password goes back to the question.
    void createCancelled()
    {
        EmptyFolder folder;
        Prompts::Script script;
        script.choose(0);
        script.password(std::nullopt);
        script.choose(2);
        QVERIFY(!Startup::chooseRegister());
        QCOMPARE(script.messages().size(), 2);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
    }

    // "Открыть папку реестра...": a folder dialog; a folder without a register asks again,
    // one with a register becomes the current directory.
    void opensFolderOfRegister()
    {
        TestDatabase db;
        EmptyFolder folder;
        Prompts::Script script;
        script.choose(1);
        script.fileName(folder.path()); // no register there either
        script.choose(1);
        script.fileName(db.path());
        QVERIFY(Startup::chooseRegister());
        QCOMPARE(script.fileDialogs(), (QStringList{QStringLiteral("Папка реестра"), QStringLiteral("Папка реестра")}));
        QCOMPARE(script.messages().size(), 2);
        QCOMPARE(QDir::currentPath(), db.path());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
        Startup::rememberFolder();
        QCOMPARE(UserSettings::open()->value(QLatin1String(UserSettings::LastFolder)).toString(), db.path());
    }

    // "Выйти", or the box closed: nothing is made.
    void leaves()
    {
        EmptyFolder folder;
        Prompts::Script script;
        script.choose(2);
        QVERIFY(!Startup::chooseRegister());
        QCOMPARE(script.unanswered(), 0);
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The menu entry starts in the register folder used last, or in the documents folder.
    void startFolder()
    {
        TestDatabase db;
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QDir::setCurrent(QDir::tempPath());
        Startup::enterStartFolder(false);
        QCOMPARE(QDir::currentPath(), QDir::tempPath()); // started by hand: where it was started
        Startup::enterStartFolder(true);
        QCOMPARE(QDir::currentPath(), QDir(documents).absolutePath());
        UserSettings::open()->setValue(QLatin1String(UserSettings::LastFolder), db.path());
        Startup::enterStartFolder(true);
        QCOMPARE(QDir::currentPath(), db.path());
    }

    void cancelledPrompt()
    {
        TestDatabase db;
        DatabaseKey::clear();
        Prompts::Script script;
        script.password(std::nullopt);
        QVERIFY(!Startup::obtainPassword(RegisterLocation::resolve()));
        QVERIFY(!DatabaseKey::hasPassword());
        QCOMPARE(script.unanswered(), 0);
    }

    void passwordFromEnvironmentAsksNothing()
    {
        TestDatabase db;
        DatabaseKey::clear();
        qputenv(DatabaseKey::EnvironmentVariable, TestDatabase::Password);
        Prompts::Script script;
        QVERIFY(Startup::obtainPassword(RegisterLocation::resolve()));
        qunsetenv(DatabaseKey::EnvironmentVariable);
        QCOMPARE(DatabaseKey::password(), QString::fromLatin1(TestDatabase::Password));
        QCOMPARE(script.unanswered(), 0);
    }

    void askedPasswordOpensDatabase()
    {
        TestDatabase db;
        DatabaseKey::clear();
        Prompts::Script script;
        script.password(QString::fromLatin1(TestDatabase::Password));
        QVERIFY(Startup::obtainPassword(RegisterLocation::resolve()));
        MainForm form;
        Startup::showRegister(form, RegisterLocation::resolve());
        QCoreApplication::processEvents();
        QVERIFY(script.messages().isEmpty());
        QVERIFY(!Toolkit::programEnding());
        QVERIFY(form.isVisible());
    }

    // A mistyped password says so and asks again; the right one at the second or third
    // try opens the database; three wrong ones end the start, saying why. An empty answer
    // asks again without counting as a try.
    void mistypedPasswordAskedAgain_data()
    {
        QTest::addColumn<int>("wrong");
        QTest::addColumn<int>("empty");
        QTest::addRow("once") << 1 << 0;
        QTest::addRow("twice") << 2 << 0;
        QTest::addRow("three times") << 3 << 0;
        QTest::addRow("twice, two empty answers between") << 2 << 2;
        QTest::addRow("empty answers only, then the right one") << 0 << 4;
    }
    void mistypedPasswordAskedAgain()
    {
        QFETCH(int, wrong);
        QFETCH(int, empty);
        TestDatabase db;
        DatabaseKey::setPassword(QStringLiteral("wrong password"));
        const QString expected = wrongKeyMessage();
        QVERIFY(!expected.isEmpty());
        DatabaseKey::clear();

        Prompts::Script script;
        for (int i = 0; i < empty; ++i)
            script.password(QString());
        for (int i = 0; i < wrong; ++i)
            script.password(QStringLiteral("wrong password"));
        script.password(QString::fromLatin1(TestDatabase::Password));
        QCOMPARE(Startup::obtainPassword(RegisterLocation::resolve()), wrong < 3);
        QStringList messages(wrong, expected);
        if (wrong == 3)
            messages.last() += QStringLiteral(" Пароль введён неверно 3 раза подряд; программа завершает работу.");
        QCOMPARE(script.messages(), messages);
        QCOMPARE(script.unanswered(), 0);
        QVERIFY(!expected.contains(QLatin1String("wrong password"))); // the secret is never shown
        QCOMPARE(DatabaseKey::hasPassword(), wrong < 3);
    }

    // A wrong password in the environment is not the operator's typing: no second try.
    void wrongPasswordFromEnvironment()
    {
        TestDatabase db;
        DatabaseKey::clear();
        qputenv(DatabaseKey::EnvironmentVariable, "wrong password");
        Prompts::Script script;
        QVERIFY(!Startup::obtainPassword(RegisterLocation::resolve()));
        qunsetenv(DatabaseKey::EnvironmentVariable);
        QCOMPARE(script.messages().size(), 1);
        QCOMPARE(script.unanswered(), 0);
    }

    // A register on a server: no folder question and no lock of a file (several operators
    // share it), even where no Vordane.db lies in the folder.
    void serverNeedsNoFile()
    {
        TestDatabase db(true, true);
        Prompts::Script script;
        QVERIFY(!QFileInfo::exists(db.file()));
        QVERIFY(Startup::chooseRegister());
        const std::unique_ptr<InstanceLock> single = Startup::claimDatabase(RegisterLocation::resolve());
        QVERIFY(single);
        QCOMPARE(single->state(), InstanceLock::State::NoFile);
        QCOMPARE(script.messages(), QStringList());
        QVERIFY(!QFileInfo::exists(db.file()));
    }

    // The operator's password on a server: nothing asked when libpq's password file holds
    // it; otherwise asked, a mistyped one again up to three times, never shown.
    void serverPassword_data()
    {
        QTest::addColumn<bool>("passwordFile");
        QTest::addColumn<int>("wrong");
        QTest::addRow("from the password file") << true << 0;
        QTest::addRow("asked") << false << 0;
        QTest::addRow("mistyped once") << false << 1;
        QTest::addRow("mistyped three times") << false << 3;
    }
    void serverPassword()
    {
        QFETCH(bool, passwordFile);
        QFETCH(int, wrong);
        TestDatabase db(true, true);
        QFile pgpass(QDir(db.path()).filePath(QStringLiteral("pgpass")));
        if (passwordFile) {
            QVERIFY(pgpass.open(QIODevice::WriteOnly));
            pgpass.write(QByteArray("*:*:*:") + TestServer::Operator + ':' + TestServer::OperatorPassword + '\n');
            pgpass.close();
            QVERIFY(pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        qputenv("PGPASSFILE", QFile::encodeName(pgpass.fileName()));
        DatabaseKey::clear();
        Prompts::Script script;
        if (!passwordFile) {
            for (int i = 0; i < wrong; ++i)
                script.password(QStringLiteral("Wrong-pass 99"));
            script.password(QString::fromLatin1(TestServer::OperatorPassword));
        }
        const bool started = Startup::obtainPassword(RegisterLocation::resolve());
        qunsetenv("PGPASSFILE");
        QCOMPARE(started, wrong < 3);
        QCOMPARE(script.unanswered(), 0); // nothing asked beyond what the operator typed
        QCOMPARE(script.messages().size(), wrong);
        for (const QString& message : script.messages()) {
            QVERIFY2(message.contains(QStringLiteral("Неверный пароль")), qPrintable(message));
            QVERIFY(!message.contains(QLatin1String("Wrong-pass")));
        }
        if (started) {
            DAL dal;
            QVERIFY(dal.isOpen());
        }
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
