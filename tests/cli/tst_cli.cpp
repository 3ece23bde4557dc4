// vordane-cli as a user runs it: a real process in a temporary folder, its messages, its
// exit status, and the files it leaves.

#include "CliProcess.h"
#include "Command.h"
#include "Connection.h"
#include "Recordset.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestCli : public QObject
{
    Q_OBJECT

    using Result = CliResult;

    QTemporaryDir m_dir;

    Result cli(const QStringList& args, const QHash<QString, QString>& env = {})
    {
        return runCli(m_dir.path(), args, env, {"VORDANE_DB_PASSWORD", "VORDANE_DB_NEW_PASSWORD"}, 60000);
    }
    QString file() const { return m_dir.filePath(QStringLiteral("Vordane.db")); }
    // One statement on the register, as another program would change it.
    void update(const QString& password, const QString& sql, const QVariantList& params)
    {
        Connection connection(file(), password);
        Command command(connection, sql);
        for (int i = 0; i < params.size(); ++i)
            command.setParameter(i, params.at(i));
        command.execute();
    }
    QByteArray digest() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
    }
    static QHash<QString, QString> password(const QString& p) { return {{QStringLiteral("VORDANE_DB_PASSWORD"), p}}; }

    // The engine's own shell, keyed with `key`: whether it reads the register.
    bool shellReads(const QString& key)
    {
        QProcess shell;
        shell.start(QStringLiteral("sqlcipher"), {file()});
        if (!shell.waitForStarted(10000))
            QTest::qSkip("the sqlcipher shell is not installed", __FILE__, __LINE__);
        shell.write(QStringLiteral("PRAGMA key = '%1';\nSELECT count(*) FROM [r$region];\n").arg(key).toUtf8());
        shell.closeWriteChannel();
        shell.waitForFinished(10000);
        // The shell answers the key pragma with "ok", then the count.
        const QStringList lines = QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        return !lines.isEmpty() && lines.last() == u"90";
    }

private slots:
    void init()
    {
        for (const QString& entry : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_dir.filePath(entry));
    }

    void initInfoAndTheShell()
    {
        const Result made = cli({QStringLiteral("init")}, password(QStringLiteral("Pass-1234567")));
        QCOMPARE(made.status, 0);
        QVERIFY(made.err.contains(QStringLiteral("Создана база данных")));
        QCOMPARE(QFile::permissions(file()) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("report.tpl"))));

        const Result info = cli({QStringLiteral("info")}, password(QStringLiteral("Pass-1234567")));
        QCOMPARE(info.status, 0);
        for (const QString& line :
             {QStringLiteral("Участков: 0"), QStringLiteral("Незаполненных участков: 0"),
              QStringLiteral("Справочник r$region: 90 строк"), QStringLiteral("Справочник r$section: 112 строк"),
              QStringLiteral("Бюджетная классификация: не заполнена")})
            QVERIFY2(info.out.contains(line), qPrintable(info.out));
        QVERIFY(!info.out.contains(QStringLiteral("Pass-1234567")) &&
                !info.err.contains(QStringLiteral("Pass-1234567")));

        QVERIFY(shellReads(QStringLiteral("Pass-1234567")));
        QVERIFY(!shellReads(QStringLiteral("Pass-1234568")));

        // The file needs nothing of the program to be maintained in the stock shell.
        QProcess shell;
        shell.start(QStringLiteral("sqlcipher"), {QStringLiteral("-bail"), file()});
        QVERIFY(shell.waitForStarted(10000));
        shell.write(QStringLiteral("PRAGMA key = 'Pass-1234567';\n"
                                   "VACUUM;\n"
                                   "CREATE INDEX [category_name] ON [r$category] (name);\n"
                                   "ATTACH DATABASE '%1' AS copy KEY 'Pass-1234567';\n"
                                   "SELECT sqlcipher_export('copy');\n"
                                   "DETACH DATABASE copy;\n"
                                   "PRAGMA integrity_check;\n")
                        .arg(m_dir.filePath(QStringLiteral("exported.db")))
                        .toUtf8());
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished(30000));
        const QString err = QString::fromUtf8(shell.readAllStandardError());
        QVERIFY2(shell.exitCode() == 0 && err.isEmpty(), qPrintable(err));
        QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("ok"), QStringLiteral("ok")}));
        QCOMPARE(cli({QStringLiteral("info")}, password(QStringLiteral("Pass-1234567"))).status, 0);
    }

    void initRefusesAnExistingFile()
    {
        QCOMPARE(cli({QStringLiteral("init")}, password(QStringLiteral("First-pass-1"))).status, 0);
        const QByteArray before = digest();
        const Result again = cli({QStringLiteral("init")}, password(QStringLiteral("Second-pass-2")));
        QCOMPARE(again.status, 1);
        QVERIFY(again.err.contains(QStringLiteral("уже существует")));
        QCOMPARE(digest(), before);
    }

    void wrongCalls_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
        QTest::newRow("extra argument") << QStringList{QStringLiteral("info"), QStringLiteral("x")};
        QTest::newRow("export without a path") << QStringList{QStringLiteral("export-xml")};
        QTest::newRow("check with an argument") << QStringList{QStringLiteral("check"), QStringLiteral("1")};
    }
    void wrongCalls()
    {
        QFETCH(QStringList, args);
        const Result r = cli(args, password(QStringLiteral("x")));
        QCOMPARE(r.status, 2);
        QVERIFY(r.err.contains(QStringLiteral("Использование")));
        QVERIFY(!QFile::exists(file()));
    }

    void noPasswordAndNoTerminal()
    {
        QCOMPARE(cli({QStringLiteral("init")}, password(QStringLiteral("Pass-one-1"))).status, 0);
        const Result r = cli({QStringLiteral("info")});
        QCOMPARE(r.status, 1);
        QVERIFY(r.err.contains(QStringLiteral("VORDANE_DB_PASSWORD")));
    }

    void passwd()
    {
        QCOMPARE(cli({QStringLiteral("init")}, password(QStringLiteral("old secret"))).status, 0);
        QHash<QString, QString> env = password(QStringLiteral("old secret"));
        env.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), QStringLiteral("new secret"));
        const Result changed = cli({QStringLiteral("passwd")}, env);
        QCOMPARE(changed.status, 0);
        QVERIFY(!changed.err.contains(QStringLiteral("secret")));
        const Result old = cli({QStringLiteral("info")}, password(QStringLiteral("old secret")));
        QCOMPARE(old.status, 1);
        QVERIFY(old.err.startsWith(QStringLiteral("Ошибка 26:")));
        QCOMPARE(cli({QStringLiteral("info")}, password(QStringLiteral("new secret"))).status, 0);
        QVERIFY(shellReads(QStringLiteral("new secret")));

        // A wrong current password changes nothing.
        const QByteArray before = digest();
        env = password(QStringLiteral("not it"));
        env.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), QStringLiteral("third secret"));
        QCOMPARE(cli({QStringLiteral("passwd")}, env).status, 1);
        QCOMPARE(digest(), before);
    }

    void shortPasswordsAreRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("password");
        QTest::newRow("init, empty") << QStringLiteral("init") << QString();
        QTest::newRow("init, one character") << QStringLiteral("init") << QStringLiteral("x");
        QTest::newRow("init, seven characters") << QStringLiteral("init") << QStringLiteral("Seven-7");
        QTest::newRow("passwd, seven characters") << QStringLiteral("passwd") << QStringLiteral("Seven-7");
        QTest::newRow("passwd, seven Cyrillic letters") << QStringLiteral("passwd") << QStringLiteral("Пароль7");
    }
    void shortPasswordsAreRefused()
    {
        QFETCH(QString, command);
        QFETCH(QString, password);
        QHash<QString, QString> env;
        QByteArray before;
        if (command == u"init") {
            env = password.isEmpty() ? QHash<QString, QString>() : this->password(password);
        } else {
            QCOMPARE(cli({QStringLiteral("init")}, this->password(QStringLiteral("Old-pass-12"))).status, 0);
            before = digest();
            env = this->password(QStringLiteral("Old-pass-12"));
            env.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), password);
        }
        const Result r = cli({command}, env);
        QCOMPARE(r.status, 1);
        if (!password.isEmpty())
            QVERIFY2(r.err.contains(QStringLiteral("не короче 8 символов")), qPrintable(r.err));
        QCOMPARE(digest(), before); // no file made, or the file unchanged
        if (command == u"passwd")
            QCOMPARE(cli({QStringLiteral("info")}, this->password(QStringLiteral("Old-pass-12"))).status, 0);
    }

    void outputsWaitForIncompletePlots()
    {
        QCOMPARE(cli({QStringLiteral("init")}, password(QStringLiteral("Pass-word-1"))).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, password(QStringLiteral("Pass-word-1"))).status,
                 0); // one plot incomplete
        for (const char* command : {"export-xml", "report"}) {
            const Result r =
                cli({QLatin1String(command), QStringLiteral("out")}, password(QStringLiteral("Pass-word-1")));
            QCOMPARE(r.status, 1);
            QVERIFY(r.err.contains(QStringLiteral("незаполненные участки")));
            QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("out"))));
        }
        QCOMPARE(cli({QStringLiteral("demo")}, password(QStringLiteral("Pass-word-1"))).status,
                 1); // only into an empty register
    }

    // `check` on a clean register, then on one with a wrong KPP, an empty required field
    // and a mistyped INN: one line each, the register itself unchanged.
    void checkListsWhatTheEditorWouldMark()
    {
        const auto pass = password(QStringLiteral("Pass-word-1"));
        QCOMPARE(cli({QStringLiteral("init")}, pass).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, pass).status, 0);

        // The demo's one incomplete plot is listed: its empty KPP and specific value.
        Result r = cli({QStringLiteral("check")}, pass);
        QCOMPARE(r.status, 1);
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("Участок 5 (")) &&
                     lines.at(0).endsWith(QStringLiteral(": КПП «» — не заполнено")),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral(": УПКСЗ, руб. за кв.м. «» — не заполнено")),
                 qPrintable(lines.at(1)));

        update(QStringLiteral("Pass-word-1"),
               QStringLiteral(
                   "UPDATE [item] SET [kpp] = (SELECT [code] FROM [r$region] WHERE [name] = [item].[region]) || ?, "
                   "[cost_specific] = ?, [status_id] = 1 WHERE [status_id] = 0"),
               {QStringLiteral("55AB001"), 250.5});
        r = cli({QStringLiteral("check")}, pass);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(QStringLiteral("Проверено участков: 8; замечаний нет")), qPrintable(r.err));

        update(QStringLiteral("Pass-word-1"),
               QStringLiteral("UPDATE [item] SET [kpp] = substr([kpp], 1, 2) || ? WHERE [item_id] = 2"),
               {QStringLiteral("550100")});
        // A reason code of another region than the plot's: the editor does not let it be left so.
        update(QStringLiteral("Pass-word-1"),
               QStringLiteral("UPDATE [item] SET [kpp] = CASE substr([kpp], 1, 2) WHEN '99' THEN '98' ELSE '99' END "
                              "|| substr([kpp], 3) WHERE [item_id] = 3"),
               {});
        update(QStringLiteral("Pass-word-1"), QStringLiteral("UPDATE [item] SET [formation] = ? WHERE [item_id] = 4"),
               {QString()});
        update(QStringLiteral("Pass-word-1"), QStringLiteral("UPDATE [item] SET [inn] = ? WHERE [item_id] = 7"),
               {QStringLiteral("7707083894")});
        const QByteArray before = digest();
        r = cli({QStringLiteral("check")}, pass);
        QCOMPARE(r.status, 1);
        lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        const QString expected[] = {
            QStringLiteral("550100» — неверный формат"),
            QStringLiteral("01001» — первые две цифры КПП не совпадают с кодом региона"),
            QStringLiteral(": Административно-территориальное образование «» — не заполнено"),
            QStringLiteral(": ИНН «7707083894» — контрольная цифра не совпадает"),
        };
        const char* plots[] = {"Участок 2 (", "Участок 3 (", "Участок 4 (", "Участок 7 ("};
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(lines.at(i).startsWith(QString::fromUtf8(plots[i])) && lines.at(i).contains(expected[i]),
                     qPrintable(lines.at(i)));
            // The plot's name: the institution's name as stored.
            QVERIFY2(lines.at(i).contains(QStringLiteral("учреждение")), qPrintable(lines.at(i)));
        }
        QVERIFY2(r.err.contains(QStringLiteral("замечаний: 4")), qPrintable(r.err));
        QCOMPARE(digest(), before);

        // Without the password nothing is judged.
        r = cli({QStringLiteral("check")}, password(QStringLiteral("wrong")));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
    }

    // An identifier with a sign, a blank or a separator is refused in every locale, so the
    // same register gives the same remarks whatever the machine's language.
    void identifiersAreDigitsInEveryLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        QTest::newRow("Russian") << "ru_RU.UTF-8";
        QTest::newRow("US English") << "en_US.UTF-8";
    }
    void identifiersAreDigitsInEveryLocale()
    {
        QFETCH(QString, locale);
        auto env = password(QStringLiteral("Pass-word-1"));
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
        QCOMPARE(cli({QStringLiteral("init")}, env).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, env).status, 0);
        update(
            QStringLiteral("Pass-word-1"),
            QStringLiteral("UPDATE [item] SET [kpp] = (SELECT [code] FROM [r$region] WHERE [name] = [item].[region]) "
                           "|| ?, [cost_specific] = ?, [status_id] = 1 WHERE [status_id] = 0"),
            {QStringLiteral("55AB001"), 250.5});
        const QString inns[] = {QStringLiteral("+770732915"), QStringLiteral(" 770732915"),
                                QStringLiteral("770732915."), QStringLiteral("770732915,")};
        for (int i = 0; i < 4; ++i)
            update(QStringLiteral("Pass-word-1"), QStringLiteral("UPDATE [item] SET [inn] = ? WHERE [item_id] = ?"),
                   {inns[i], i + 1});
        const Result r = cli({QStringLiteral("check")}, env);
        QCOMPARE(r.status, 1);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(lines.at(i).startsWith(QStringLiteral("Участок %1 (").arg(i + 1)) &&
                         lines.at(i).contains(QStringLiteral(": ИНН «%1» — неверный формат").arg(inns[i])),
                     qPrintable(lines.at(i)));
        }
    }

    // The demonstration register with its incomplete plot completed: `check` finds nothing.
    void cleanDemo(const QHash<QString, QString>& env)
    {
        QCOMPARE(cli({QStringLiteral("init")}, env).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, env).status, 0);
        update(
            QStringLiteral("Pass-word-1"),
            QStringLiteral("UPDATE [item] SET [kpp] = (SELECT [code] FROM [r$region] WHERE [name] = [item].[region]) "
                           "|| ?, [cost_specific] = ?, [status_id] = 1 WHERE [status_id] = 0"),
            {QStringLiteral("55AB001"), 250.5});
    }

    // Warnings alone leave `check` successful, as the editor lets such plots be saved; an
    // error makes it fail. Each line names the plot by number, cadastral number and name.
    void checkStatusFollowsTheWorstFinding()
    {
        const auto pass = password(QStringLiteral("Pass-word-1"));
        cleanDemo(pass);
        update(QStringLiteral("Pass-word-1"), QStringLiteral("UPDATE [item] SET [inn] = ? WHERE [item_id] = 7"),
               {QStringLiteral("7707083894")});
        Result r = cli({QStringLiteral("check")}, pass);
        QCOMPARE(r.status, 0);
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QString cadastral, name;
        {
            Connection connection(file(), QStringLiteral("Pass-word-1"));
            Recordset row = Recordset::open(connection, QStringLiteral("SELECT * FROM [item] WHERE [item_id] = 7"));
            cadastral = row.value(QStringLiteral("cadastral_number")).toString();
            name = row.value(QStringLiteral("ul_fullname")).toString();
            row.close();
        }
        QVERIFY(!cadastral.isEmpty());
        QVERIFY2(lines.at(0).startsWith(
                     QStringLiteral("Участок 7 (%1, %2): ИНН «7707083894» — контрольная цифра").arg(cadastral, name)),
                 qPrintable(lines.at(0)));

        // A text longer than a report cell holds is a warning too.
        update(QStringLiteral("Pass-word-1"), QStringLiteral("UPDATE [item] SET [realty] = ? WHERE [item_id] = 1"),
               {QString(40000, u'Ж')});
        r = cli({QStringLiteral("check")}, pass);
        QCOMPARE(r.status, 0);
        lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("Участок 1 (")) &&
                     lines.at(0).contains(QStringLiteral("Объекты недвижимости «")) &&
                     lines.at(0).contains(QString::fromUtf8("текст длиннее 32\u00A0767 знаков")),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(0).size() < 1000, "the line quotes the beginning of the text only");

        // A character the XML cannot carry is an error, as the editor refuses it.
        update(QStringLiteral("Pass-word-1"), QStringLiteral("UPDATE [item] SET [use] = ? WHERE [item_id] = 2"),
               {QStringLiteral("Сад\u0001")});
        r = cli({QStringLiteral("check")}, pass);
        QCOMPARE(r.status, 1);
        lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("Участок 2 (")) &&
                     lines.at(1).contains(QStringLiteral("содержит управляющий символ U+0001")),
                 qPrintable(lines.at(1)));
    }

    // The XML is an exchange file: the same register gives the same bytes under every
    // locale, numbers with the decimal comma and dates as dd.mm.yyyy, and the stored CR LF
    // of the demonstration's texts as a character reference and a line feed.
    void xmlIsTheSameInEveryLocale()
    {
        auto env = password(QStringLiteral("Pass-word-1"));
        cleanDemo(env);
        QByteArray russian;
        for (const QString& locale :
             {QStringLiteral("ru_RU.UTF-8"), QStringLiteral("en_US.UTF-8"), QStringLiteral("C")}) {
            env.insert(QStringLiteral("LC_ALL"), locale);
            env.insert(QStringLiteral("LANG"), locale);
            const QString path = m_dir.filePath(QStringLiteral("out-%1.xml").arg(locale));
            const Result r = cli({QStringLiteral("export-xml"), path}, env);
            QCOMPARE(r.status, 0);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            if (russian.isEmpty()) {
                russian = bytes;
                QVERIFY(bytes.contains("<right_part>100</right_part>"));
                QVERIFY(QRegularExpression(QStringLiteral("<square>\\d+,\\d</square>"))
                            .match(QString::fromLatin1(bytes))
                            .hasMatch());
                QVERIFY(QRegularExpression(QStringLiteral("<document_date>\\d\\d\\.\\d\\d\\.\\d{4}</document_date>"))
                            .match(QString::fromLatin1(bytes))
                            .hasMatch());
                QVERIFY(bytes.contains("&#13;\n"));
                QVERIFY(!bytes.contains('\r'));
            }
            QVERIFY2(bytes == russian, qPrintable(locale));
        }
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
