// vordane-cli on a register on the tests' own PostgreSQL server: init into an empty
// database only, the operators' role and its password from libpq's password file,
// addresses that are refused, and migrate from the file with its proof.

#include "CliProcess.h"
#include "Database.h"
#include "FaultSupport.h"
#include "Recordset.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCliServer : public QObject
{
    Q_OBJECT

    using Result = CliResult;

    QTemporaryDir m_dir;
    TestServer* m_server = nullptr;

    Result cli(const QStringList& args, const QHash<QString, QString>& env = {})
    {
        return runCli(m_dir.path(), args, env,
                      {"VORDANE_DB_PASSWORD", "VORDANE_DB_URL", "PGPASSFILE", "PGSERVICE", "PGPASSWORD"}, 120000);
    }
    QHash<QString, QString> as(const QString& database, const QString& user) const
    {
        return {{QStringLiteral("VORDANE_DB_URL"), m_server->uri(database, user)}};
    }
    QHash<QString, QString> asAdmin(const QString& database) const
    {
        return as(database, QString::fromLatin1(TestServer::Admin));
    }
    // The operator, whose password libpq reads from its own password file.
    QHash<QString, QString> asOperator(const QString& database) const
    {
        QHash<QString, QString> env = as(database, QString::fromLatin1(TestServer::Operator));
        env.insert(QStringLiteral("PGPASSFILE"), m_dir.filePath(QStringLiteral("pgpass")));
        return env;
    }
    QByteArray digest() const { return FaultSupport::fileHash(m_dir.filePath(QStringLiteral("Vordane.db"))); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString reason;
        m_server = TestServer::instance(&reason);
        QVERIFY2(m_server, qPrintable(reason));
        QFile pgpass(m_dir.filePath(QStringLiteral("pgpass")));
        QVERIFY(pgpass.open(QIODevice::WriteOnly));
        pgpass.write(QByteArray("*:*:*:") + TestServer::Operator + ':' + TestServer::OperatorPassword + '\n');
        pgpass.close();
        QVERIFY(pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    void init() { QFile::remove(m_dir.filePath(QStringLiteral("Vordane.db"))); }

    void initOnlyIntoAnEmptyDatabase()
    {
        const QString database = m_server->createDatabase();
        // An operator may not create the schema.
        const Result refused = cli({QStringLiteral("init")}, asOperator(database));
        QVERIFY2(refused.status != 0, qPrintable(refused.err));
        QVERIFY2(refused.err.contains(QStringLiteral("Ошибка 3")), qPrintable(refused.err));

        const Result made = cli({QStringLiteral("init")}, asAdmin(database));
        QVERIFY2(made.status == 0, qPrintable(made.err));
        QVERIFY(made.err.contains(QStringLiteral("Создана база данных реестра на сервере")));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("Vordane.db"))));
        const Result again = cli({QStringLiteral("init")}, asAdmin(database));
        QVERIFY(again.status != 0);
        QVERIFY2(again.err.contains(QStringLiteral("не пуста")), qPrintable(again.err));

        // init made the register's own operators' role with its rights: membership is all
        // an operator needs.
        m_server->adminExec(database, QStringLiteral("GRANT vordane_operator_%1 TO operator1").arg(database));
        const Result info = cli({QStringLiteral("info")}, asOperator(database));
        QVERIFY2(info.status == 0, qPrintable(info.err));
        QVERIFY(
            info.out.contains(QStringLiteral("Сервер: сервер %1:%2").arg(m_server->socketDir()).arg(TestServer::Port)));
        QVERIFY(info.out.contains(QStringLiteral("Участков: 0")));
        QVERIFY(info.out.contains(QStringLiteral("Справочник r$region: 90 строк")));
        // The socket folder is not one of the system's: it is named before a password goes.
        QVERIFY2(info.err.contains(m_server->socketDir()), qPrintable(info.err));
        // Without the password file the operator's password is asked, and there is no terminal.
        QHash<QString, QString> noFile = asOperator(database);
        noFile.remove(QStringLiteral("PGPASSFILE"));
        const Result asked = cli({QStringLiteral("info")}, noFile);
        QVERIFY(asked.status != 0);
        QVERIFY2(asked.err.contains(QStringLiteral("требует пароль")), qPrintable(asked.err));
        // The file's password is not the role's: it is not sent, and the server still asks.
        noFile.insert(QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
        const Result filePassword = cli({QStringLiteral("info")}, noFile);
        QVERIFY(filePassword.status != 0);
        QVERIFY2(filePassword.err.contains(QStringLiteral("требует пароль")), qPrintable(filePassword.err));
        noFile.remove(QStringLiteral("VORDANE_DB_PASSWORD"));
        // libpq's own variable.
        noFile.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
        QCOMPARE(cli({QStringLiteral("info")}, noFile).status, 0);
        noFile.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("wrong"));
        const Result wrong = cli({QStringLiteral("info")}, noFile);
        QVERIFY(wrong.status != 0);
        QVERIFY2(wrong.err.contains(QStringLiteral("Неверный пароль")), qPrintable(wrong.err));
        QVERIFY(!wrong.err.contains(QStringLiteral("wrong")));
        // The file's password is not the server's business.
        const Result passwd = cli({QStringLiteral("passwd")}, asOperator(database));
        QVERIFY(passwd.status != 0);
        QVERIFY2(passwd.err.contains(QStringLiteral("администратор сервера")), qPrintable(passwd.err));
    }

    void addressesRefused_data()
    {
        QTest::addColumn<bool>("inFile"); // Vordane.url rather than VORDANE_DB_URL
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("message");
        QTest::newRow("password") << false << "postgresql://operator1:Secret-42@127.0.0.1/x"
                                  << "содержит пароль";
        QTest::newRow("password in the file") << true << "postgresql:///x?password=Secret-42&host=/tmp"
                                              << "содержит пароль";
        QTest::newRow("remote without verification") << false << "postgresql://db.example.ru/x?sslmode=require"
                                                     << "sslmode=verify-full";
        QTest::newRow("not a URI") << true << "host=/tmp dbname=x"
                                   << "postgresql://";
    }

    void addressesRefused()
    {
        QFETCH(bool, inFile);
        QFETCH(QString, uri);
        QFETCH(QString, message);
        QHash<QString, QString> env;
        QFile url(m_dir.filePath(QStringLiteral("Vordane.url")));
        if (inFile) {
            QVERIFY(url.open(QIODevice::WriteOnly));
            url.write(uri.toUtf8() + '\n');
            url.close();
        } else {
            env.insert(QStringLiteral("VORDANE_DB_URL"), uri);
        }
        const Result r = cli({QStringLiteral("info")}, env);
        url.remove();
        QVERIFY(r.status != 0);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.err.contains(inFile ? QStringLiteral("Vordane.url") : QStringLiteral("VORDANE_DB_URL")),
                 qPrintable(r.err));
        QVERIFY(!r.err.contains(QLatin1String("Secret")));
    }

    void migrate()
    {
        const QHash<QString, QString> key = {{QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("Pass-1234567")}};
        QCOMPARE(cli({QStringLiteral("init")}, key).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, key).status, 0);
        const QByteArray before = digest();
        const Result fileInfo = cli({QStringLiteral("info")}, key);

        const QString database = m_server->createDatabase();
        const QString target = m_server->uri(database, QString::fromLatin1(TestServer::Admin));
        const Result moved = cli({QStringLiteral("migrate"), target}, key);
        QVERIFY2(moved.status == 0, qPrintable(moved.err));
        QVERIFY2(moved.out.contains(QStringLiteral("item: 8 строк, SHA-256 ")), qPrintable(moved.out));
        QVERIFY(moved.out.contains(QStringLiteral("r$region: 90 строк")));
        QVERIFY(moved.out.contains(QStringLiteral("parameters: 7 строк")));
        QVERIFY(moved.err.contains(QStringLiteral("контрольные суммы всех таблиц совпали")));
        QCOMPARE(digest(), before);

        // The register reads the same from the server as from the file, for a member of the
        // operators' role that migrate made.
        m_server->adminExec(database, QStringLiteral("GRANT vordane_operator_%1 TO operator1").arg(database));
        QHash<QString, QString> onServer = asOperator(database);
        const Result serverInfo = cli({QStringLiteral("info")}, onServer);
        QVERIFY2(serverInfo.status == 0, qPrintable(serverInfo.err));
        QCOMPARE(serverInfo.out.section(u'\n', 1), fileInfo.out.section(u'\n', 1));
        // New plots continue after the file's identifiers.
        m_server->adminExec(database, QStringLiteral("INSERT INTO item (status_id) VALUES (1)"));
        {
            Connection admin(ServerAddress::parse(target), QString());
            Recordset newest = Recordset::open(admin, QStringLiteral("SELECT max(item_id), count(*) FROM [item]"));
            QCOMPARE(newest.value(0), QVariant(qint64(9)));
            QCOMPARE(newest.value(1), QVariant(qint64(9)));
        }

        const Result again = cli({QStringLiteral("migrate"), target}, key);
        QVERIFY(again.status != 0);
        QVERIFY2(again.err.contains(QStringLiteral("не пуста")), qPrintable(again.err));
        QCOMPARE(digest(), before);
        const Result withPassword =
            cli({QStringLiteral("migrate"), QStringLiteral("postgresql://a:Secret-42@127.0.0.1/b")}, key);
        QVERIFY(withPassword.status != 0);
        QVERIFY(!withPassword.err.contains(QLatin1String("Secret")));
    }

    // A value in the file that the server's column cannot hold (the file's engine keeps
    // any text in a date column): the migration stops naming the table, nothing stays on
    // the server and the file is as it was.
    void migrateStopsAtAValueTheServerRefuses()
    {
        const QHash<QString, QString> key = {{QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("Pass-1234567")}};
        QCOMPARE(cli({QStringLiteral("init")}, key).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, key).status, 0);
        {
            Connection file(m_dir.filePath(QStringLiteral("Vordane.db")), QStringLiteral("Pass-1234567"));
            file.exec(QStringLiteral("UPDATE [item] SET [document_date] = '31 февраля' WHERE [item_id] = 5"));
        }
        const QByteArray before = digest();
        const QString database = m_server->createDatabase();
        const QString target = m_server->uri(database, QString::fromLatin1(TestServer::Admin));
        const Result failed = cli({QStringLiteral("migrate"), target}, key);
        QVERIFY(failed.status != 0);
        QVERIFY2(failed.err.contains(QStringLiteral("таблицы item не перенесена")), qPrintable(failed.err));
        QVERIFY2(failed.err.contains(QStringLiteral("база на сервере пуста")), qPrintable(failed.err));
        QCOMPARE(digest(), before);
        Connection admin(ServerAddress::parse(target), QString());
        QVERIFY(Database::isEmptyOnServer(admin));
    }
};

QTEST_GUILESS_MAIN(TestCliServer)
#include "tst_cli_server.moc"
