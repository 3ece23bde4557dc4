// vordane-cli on a register on the tests' own PostgreSQL server: init into an empty
// database only, the operators' role and its password from libpq's password file,
// addresses that are refused, and migrate from the file with its proof.

#include "CliProcess.h"
#include "Database.h"
#include "FaultSupport.h"
#include "Recordset.h"
#include "ServerCli.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// A program that listens on a PostgreSQL socket in a folder of its own, as anyone who may
// write to a folder can: it asks every client for a password in clear text and keeps all
// the client sends.
class FakeServer
{
public:
    explicit FakeServer(const QString& folder)
    {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.s.PGSQL.5432"));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::chmod(path.constData(), 0777) == 0 && ::listen(m_fd, 8) == 0;
        if (m_ok)
            m_thread = std::thread([this] { serve(); });
    }
    ~FakeServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(FakeServer)
    bool ok() const { return m_ok; }
    // Everything the clients sent, once the server is stopped.
    QByteArray received()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }
    int connections() const { return m_connections; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                continue;
            ++m_connections;
            bool asked = false;
            for (int idle = 0; idle < 50 && !m_stop;) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 100) <= 0) {
                    ++idle;
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                m_received.append(buffer, got);
                if (!asked) { // the startup message: ask for the password in clear text
                    const char request[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
                    asked = ::write(client, request, sizeof request) == ssize_t(sizeof request);
                }
            }
            ::close(client);
        }
    }

    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    QByteArray m_received;
    std::thread m_thread;
};

class TestCliServer : public QObject
{
    Q_OBJECT

    using Result = CliResult;

    QTemporaryDir m_dir;
    TestServer* m_server = nullptr;

    Result cli(const QStringList& args, const QHash<QString, QString>& env = {})
    {
        return ServerCli::run(m_dir.path(), args, env);
    }
    QHash<QString, QString> as(const QString& database, const QString& user) const
    {
        return ServerCli::as(*m_server, database, user);
    }
    QHash<QString, QString> asAdmin(const QString& database) const { return ServerCli::asOwner(*m_server, database); }
    // The operator, whose password libpq reads from its own password file.
    QHash<QString, QString> asOperator(const QString& database) const
    {
        return ServerCli::asOperator(*m_server, m_dir.path(), database);
    }
    QByteArray digest() const { return FaultSupport::fileHash(m_dir.filePath(QStringLiteral("Vordane.db"))); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString reason;
        m_server = TestServer::instance(&reason);
        QVERIFY2(m_server, qPrintable(reason));
        const QString written = ServerCli::writePasswordFile(m_dir.path());
        QVERIFY2(written.isEmpty(), qPrintable(written));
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
            QVERIFY(url.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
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
        // Every plot copied is in the server's history as the migration's, by the role that
        // ran it; the list's change log came from the file and was not written again.
        {
            Connection admin(ServerAddress::parse(target), QString());
            Recordset copied = Recordset::open(
                admin, QStringLiteral("SELECT count(DISTINCT item_id), min(operator), max(operator) FROM item_history "
                                      "WHERE table_name = 'item' AND change = 'insert' AND action = 'migration'"));
            QCOMPARE(copied.value(0), QVariant(qint64(8)));
            QCOMPARE(copied.value(1).toString(), QString::fromLatin1(TestServer::Admin));
            QCOMPARE(copied.value(2).toString(), QString::fromLatin1(TestServer::Admin));
            copied.close();
            Recordset other = Recordset::open(
                admin, QStringLiteral("SELECT count(*) FROM item_history WHERE action IS DISTINCT FROM 'migration'"));
            QCOMPARE(other.value(0), QVariant(qint64(0)));
        }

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

    // A Vordane.url planted in the register's folder, naming a socket of someone else's:
    // the file's password is not the server's and never goes there; the socket's folder is
    // named before any password could.
    void filePasswordNeverSentToAServer()
    {
        QTemporaryDir elsewhere;
        FakeServer fake(elsewhere.path());
        QVERIFY(fake.ok());
        QFile url(m_dir.filePath(QStringLiteral("Vordane.url")));
        QVERIFY(url.open(QIODevice::WriteOnly));
        url.write(
            QStringLiteral("postgresql:///register?host=%1&port=5432&user=ivanova\n").arg(elsewhere.path()).toUtf8());
        url.close();
        QVERIFY(url.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const Result r = runCli(m_dir.path(), {QStringLiteral("info")},
                                {{QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("File-secret 42")}},
                                {"VORDANE_DB_URL", "PGPASSFILE", "PGSERVICE", "PGPASSWORD"}, 30000);
        url.remove();
        const QByteArray received = fake.received();
        QVERIFY(fake.connections() > 0);
        QVERIFY2(!received.contains("File-secret 42"), "the file's password went to a server");
        QVERIFY(r.status > 0);
        QVERIFY2(r.err.contains(QStringLiteral("требует пароль")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("сокету в папке %1").arg(QDir::cleanPath(elsewhere.path()))),
                 qPrintable(r.err));
    }

    // Vordane.url decides where the register and the role's password go: only a regular
    // file of this user that no one else may write is read, and only a few kilobytes.
    void addressFileRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("group may write") << "group"
                                         << "могут изменять другие пользователи";
        QTest::newRow("anyone may write") << "other"
                                          << "могут изменять другие пользователи";
        QTest::newRow("link to /dev/zero") << "zero"
                                           << "не является обычным файлом";
        QTest::newRow("FIFO") << "fifo"
                              << "не является обычным файлом";
        QTest::newRow("folder") << "folder"
                                << "не является обычным файлом";
        QTest::newRow("too long") << "long"
                                  << "длиннее 4096 байт";
        if (::geteuid() == 0)
            QTest::newRow("another user's") << "owner"
                                            << "принадлежит другому пользователю";
    }
    void addressFileRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(QStringLiteral("Vordane.url"));
        const QByteArray name = QFile::encodeName(path);
        const QByteArray uri = "postgresql:///register?host=/run/postgresql\n";
        QFile url(path);
        if (kind == u"zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == u"folder") {
            QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("Vordane.url")));
        } else {
            QVERIFY(url.open(QIODevice::WriteOnly));
            url.write(kind == u"long" ? QByteArray(5000, ' ') + uri : uri);
            url.close();
            QCOMPARE(::chmod(name.constData(), kind == u"group" ? 0620 : kind == u"other" ? 0602 : 0600), 0);
            if (kind == u"owner")
                QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        }
        const Result r = runCli(m_dir.path(), {QStringLiteral("info")}, {},
                                {"VORDANE_DB_PASSWORD", "VORDANE_DB_URL", "PGPASSFILE", "PGSERVICE"}, 20000);
        if (kind == u"folder")
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        QVERIFY2(r.status > 0, "vordane-cli did not end by itself with a refusal");
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.err.contains(path));
    }

    // An owner who may not create roles: init names the statement an administrator runs,
    // and leaves the database empty; once the role is there, init goes through.
    void initWithoutTheRightToCreateRoles()
    {
        const QString database = m_server->createDatabase();
        m_server->adminExec(QStringLiteral("postgres"),
                            QStringLiteral("CREATE ROLE owner_%1 LOGIN PASSWORD '%2'; "
                                           "ALTER DATABASE %1 OWNER TO owner_%1")
                                .arg(database, QLatin1String(TestServer::OperatorPassword)));
        QHash<QString, QString> owner = as(database, QStringLiteral("owner_") + database);
        owner.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
        const Result refused = cli({QStringLiteral("init")}, owner);
        QVERIFY(refused.status != 0);
        QVERIFY2(refused.err.contains(QStringLiteral("«CREATE ROLE vordane_operator_%1 NOLOGIN;»").arg(database)),
                 qPrintable(refused.err));
        {
            Connection admin(ServerAddress::parse(m_server->uri(database, QString::fromLatin1(TestServer::Admin))),
                             QString());
            QVERIFY(Database::isEmptyOnServer(admin));
        }
        m_server->adminExec(QStringLiteral("postgres"),
                            QStringLiteral("CREATE ROLE vordane_operator_%1 NOLOGIN; GRANT vordane_operator_%1 TO "
                                           "operator1")
                                .arg(database));
        const Result made = cli({QStringLiteral("init")}, owner);
        QVERIFY2(made.status == 0, qPrintable(made.err));
        const Result info = cli({QStringLiteral("info")}, asOperator(database));
        QVERIFY2(info.status == 0, qPrintable(info.err));
    }

    // The proof of a copy is every table's checksum, not its count of rows alone: a server
    // that alters a value as it stores it (here a trigger an event trigger puts on the new
    // parameters table) is caught, and nothing stays there.
    void migrateProvesTheValues()
    {
        const QHash<QString, QString> key = {{QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("Pass-1234567")}};
        QCOMPARE(cli({QStringLiteral("init")}, key).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, key).status, 0);
        const QString database = m_server->createDatabase();
        m_server->adminExec(database, QStringLiteral(R"(
CREATE FUNCTION altering() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN NEW.value := NEW.value || ' '; RETURN NEW; END $f$;
CREATE FUNCTION arming() RETURNS event_trigger LANGUAGE plpgsql AS $f$
BEGIN
    IF EXISTS (SELECT FROM pg_event_trigger_ddl_commands() WHERE object_identity = 'public.parameters') THEN
        CREATE TRIGGER altering BEFORE INSERT ON parameters FOR EACH ROW EXECUTE FUNCTION altering();
    END IF;
END $f$;
CREATE EVENT TRIGGER arming ON ddl_command_end WHEN TAG IN ('CREATE TABLE') EXECUTE FUNCTION arming();)"));
        const QString target = m_server->uri(database, QString::fromLatin1(TestServer::Admin));
        const Result failed = cli({QStringLiteral("migrate"), target}, key);
        m_server->adminExec(database, QStringLiteral("DROP EVENT TRIGGER arming"));
        QVERIFY(failed.status != 0);
        QVERIFY2(failed.err.contains(QStringLiteral("Копия таблицы parameters на сервере не совпала с файлом")),
                 qPrintable(failed.err));
        Connection admin(ServerAddress::parse(target), QString());
        QVERIFY(Database::isEmptyOnServer(admin));
    }

    // The numbers of deleted plots are not handed out again: the server's sequence goes on
    // after the highest number the file ever gave (its sqlite_sequence), not after the
    // highest left.
    void migrateKeepsTheNumbersOfDeletedPlots()
    {
        const QHash<QString, QString> key = {{QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("Pass-1234567")}};
        QCOMPARE(cli({QStringLiteral("init")}, key).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, key).status, 0);
        {
            Connection file(m_dir.filePath(QStringLiteral("Vordane.db")), QStringLiteral("Pass-1234567"));
            file.exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] >= 7"));
        }
        const QString database = m_server->createDatabase();
        const QString target = m_server->uri(database, QString::fromLatin1(TestServer::Admin));
        const Result moved = cli({QStringLiteral("migrate"), target}, key);
        QVERIFY2(moved.status == 0, qPrintable(moved.err));
        m_server->adminExec(database, QStringLiteral("INSERT INTO item (status_id) VALUES (1)"));
        Connection admin(ServerAddress::parse(target), QString());
        Recordset newest = Recordset::open(admin, QStringLiteral("SELECT max(item_id), count(*) FROM [item]"));
        QCOMPARE(newest.value(0), QVariant(qint64(9)));
        QCOMPARE(newest.value(1), QVariant(qint64(7)));
    }

    // A column name from the file is data: a bracket or a quote in it stays inside the
    // name the server is told, which then has no such column, and nothing is copied.
    void migrateQuotesTheFilesNames_data()
    {
        QTest::addColumn<QString>("column");
        QTest::newRow("bracket") << "x]y";
        QTest::newRow("bracket and list") << "status_id], [item_id";
        QTest::newRow("quote") << "a\"b";
    }
    void migrateQuotesTheFilesNames()
    {
        QFETCH(QString, column);
        const QHash<QString, QString> key = {{QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("Pass-1234567")}};
        QCOMPARE(cli({QStringLiteral("init")}, key).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, key).status, 0);
        {
            Connection file(m_dir.filePath(QStringLiteral("Vordane.db")), QStringLiteral("Pass-1234567"));
            QString name = column;
            name.replace(u'"', QStringLiteral("\"\""));
            file.exec(QStringLiteral("ALTER TABLE [item] ADD COLUMN \"%1\" TEXT").arg(name));
        }
        const QString database = m_server->createDatabase();
        const QString target = m_server->uri(database, QString::fromLatin1(TestServer::Admin));
        const Result failed = cli({QStringLiteral("migrate"), target}, key);
        QVERIFY(failed.status != 0);
        QVERIFY2(failed.err.contains(QStringLiteral("таблицы item не перенесена")), qPrintable(failed.err));
        QVERIFY2(failed.err.contains(QStringLiteral("\"%1\"").arg(column)), qPrintable(failed.err));
        Connection admin(ServerAddress::parse(target), QString());
        QVERIFY(Database::isEmptyOnServer(admin));
    }
};

QTEST_GUILESS_MAIN(TestCliServer)
#include "tst_cli_server.moc"
