// The translation of the store's statements into the server's dialect, and the checks of
// a server address, on their own (no server needed).

#include "DbError.h"
#include "pg/PgDialect.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class TestServerDialect : public QObject
{
    Q_OBJECT

private slots:
    void translate_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("parameters");
        QTest::newRow("brackets") << "SELECT * FROM [item] ORDER BY [item_id]"
                                  << "SELECT * FROM \"item\" ORDER BY \"item_id\"" << 0;
        QTest::newRow("reference table") << "SELECT * FROM [r$region] order by name"
                                         << "SELECT * FROM \"r$region\" order by name" << 0;
        QTest::newRow("bare dollar name") << "SELECT code FROM r$type"
                                          << "SELECT code FROM \"r$type\"" << 0;
        QTest::newRow("parameters in order")
            << "SELECT * FROM [r$section] WHERE substr([code], 1, ?) = ? AND [code] <> ? ORDER BY [name]"
            << "SELECT * FROM \"r$section\" WHERE substr(\"code\", 1, $1) = $2 AND \"code\" <> $3 ORDER BY \"name\""
            << 3;
        QTest::newRow("marks in texts stay") << "SELECT '?', '[x]', 'it''s ?' FROM [t] WHERE a = ?"
                                             << "SELECT '?', '[x]', 'it''s ?' FROM \"t\" WHERE a = $1" << 1;
        QTest::newRow("quoted names stay") << "SELECT \"a?b\", [c] FROM t"
                                           << "SELECT \"a?b\", \"c\" FROM t" << 0;
        QTest::newRow("comments stay") << "SELECT 1 -- why?\n, ? /* [x] ? */"
                                       << "SELECT 1 -- why?\n, $1 /* [x] ? */" << 1;
        QTest::newRow("like pattern") << "SELECT * FROM [r$section] WHERE [code] like '%00' order by name"
                                      << "SELECT * FROM \"r$section\" WHERE \"code\" like '%00' order by name" << 0;
        QTest::newRow("collation") << "CREATE TABLE x (name TEXT COLLATE RUSSIAN)"
                                   << "CREATE TABLE x (name TEXT COLLATE vordane_ru)" << 0;
        QTest::newRow("russian alone is a name") << "SELECT russian FROM t"
                                                 << "SELECT russian FROM t" << 0;
        QTest::newRow("numbers") << "SELECT 1e5, x1 FROM t WHERE a > 10"
                                 << "SELECT 1e5, x1 FROM t WHERE a > 10" << 0;
        QTest::newRow("data version") << "  PRAGMA data_version "
                                      << "SELECT pg_snapshot_xmax(pg_current_snapshot())::text::bigint AS data_version"
                                      << 0;
        QTest::newRow("write transaction") << "BEGIN IMMEDIATE"
                                           << "BEGIN" << 0;
        QTest::newRow("exclusive transaction") << "begin exclusive"
                                               << "BEGIN" << 0;
        QTest::newRow("begin stays") << "BEGIN"
                                     << "BEGIN" << 0;
        QTest::newRow("bracket with quote") << "SELECT [a\"b]"
                                            << "SELECT \"a\"\"b\"" << 0;
        QTest::newRow("cyrillic text") << "UPDATE [item] SET region = 'Ёж?' WHERE item_id = ?"
                                       << "UPDATE \"item\" SET region = 'Ёж?' WHERE item_id = $1" << 1;
    }

    void translate()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QFETCH(int, parameters);
        const PgDialect::Statement statement = PgDialect::translate(sql);
        QCOMPARE(QString::fromUtf8(statement.text), expected);
        QCOMPARE(statement.parameters, parameters);
    }

    // The catalogue keeps the statement around it and gives the file's columns.
    void catalogue()
    {
        const QString text = QString::fromUtf8(
            PgDialect::translate(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'")).text);
        QVERIFY(text.startsWith(QLatin1String("SELECT count(*) FROM (SELECT 'table' AS type")));
        QVERIFY(text.endsWith(QLatin1String(") AS sqlite_master WHERE type = 'table'")));
        QVERIFY(text.contains(QLatin1String("pg_trigger")));
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("verifyFull"); // the program adds sslmode=verify-full
        QTest::newRow("socket folder") << "postgresql:///vordane?host=/run/postgresql" << true << true << false;
        QTest::newRow("default socket") << "postgresql:///vordane" << true << true << false;
        QTest::newRow("loopback v4") << "postgresql://ivanova@127.0.0.1:5432/vordane" << true << true << false;
        QTest::newRow("loopback v6") << "postgresql://ivanova@[::1]/vordane" << true << true << false;
        QTest::newRow("localhost") << "postgres://localhost/vordane" << true << true << false;
        QTest::newRow("remote") << "postgresql://ivanova@db.example.ru/vordane" << true << false << true;
        QTest::newRow("remote verify-full")
            << "postgresql://db.example.ru/vordane?sslmode=verify-full" << true << false << true;
        QTest::newRow("remote require") << "postgresql://db.example.ru/vordane?sslmode=require" << false << false
                                        << false;
        QTest::newRow("remote disable") << "postgresql://10.0.0.5/vordane?sslmode=disable" << false << false << false;
        QTest::newRow("one remote of two") << "postgresql://localhost,db.example.ru/vordane" << true << false << true;
        QTest::newRow("remote hostaddr") << "postgresql://localhost/vordane?hostaddr=10.0.0.5" << true << false << true;
        QTest::newRow("local sslmode stays")
            << "postgresql://127.0.0.1/vordane?sslmode=disable" << true << true << false;
        QTest::newRow("not a URI") << "host=db dbname=vordane" << false << false << false;
        QTest::newRow("broken") << "postgresql://[::1/vordane" << false << false << false;
    }

    void addresses()
    {
        QFETCH(QString, uri);
        QFETCH(bool, accepted);
        QFETCH(bool, local);
        QFETCH(bool, verifyFull);
        try {
            const ServerAddress address = ServerAddress::parse(uri);
            QVERIFY2(accepted, "refused address taken");
            QCOMPARE(address.isLocal(), local);
            bool added = false;
            for (const auto& [keyword, value] : address.keywords())
                added = added || (keyword == "sslmode" && value == "verify-full");
            QCOMPARE(added, verifyFull);
            QVERIFY(!address.display().contains(QLatin1String("://")));
        } catch (const DbError& error) {
            QVERIFY2(!accepted, qPrintable(error.description()));
            QVERIFY(!error.description().isEmpty());
        }
    }

    // A socket outside the system's socket folders is told apart, so that the operator is
    // warned before a password goes to whoever listens there.
    void unusualSocketFolder_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("folder");
        QTest::newRow("run") << "postgresql:///x?host=/run/postgresql"
                             << "";
        QTest::newRow("var run, slash") << "postgresql:///x?host=/var/run/postgresql/"
                                        << "";
        QTest::newRow("tmp") << "postgresql:///x?host=/tmp"
                             << "";
        QTest::newRow("default") << "postgresql:///x"
                                 << "";
        QTest::newRow("loopback") << "postgresql://127.0.0.1/x"
                                  << "";
        QTest::newRow("under tmp") << "postgresql:///x?host=/tmp/evil"
                                   << "/tmp/evil";
        QTest::newRow("a home") << "postgresql:///x?host=/home/ivanova/sock"
                                << "/home/ivanova/sock";
        QTest::newRow("dotted") << "postgresql:///x?host=/run/postgresql/../../home/x"
                                << "/home/x";
    }
    void unusualSocketFolder()
    {
        QFETCH(QString, uri);
        QFETCH(QString, folder);
        QCOMPARE(ServerAddress::parse(uri).unusualSocketFolder(), folder);
    }

    // libpq's environment may name the host the URI leaves out: it is judged the same way.
    void hostFromTheEnvironment()
    {
        qputenv("PGHOST", "db.example.ru");
        const ServerAddress address = ServerAddress::parse(QStringLiteral("postgresql:///vordane"));
        qunsetenv("PGHOST");
        QVERIFY(!address.isLocal());
        QVERIFY(address.keywords().contains(qMakePair(QByteArray("sslmode"), QByteArray("verify-full"))));
        QVERIFY(address.display().contains(QLatin1String("db.example.ru")));
    }

    // A service (named in the URI or by PGSERVICE) that leads a local-looking URI to a
    // remote host: judged before any name is looked up or connection started, refused
    // without verification, and named in the displayed address. The host is one that never
    // answers, so a refusal after connecting would hang instead.
    void hostFromAServiceFile_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("byVariable"); // PGSERVICE rather than service= in the URI
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("host");
        QTest::newRow("unverified") << QByteArray("host=192.0.2.1\nsslmode=disable\n") << false << false << "";
        QTest::newRow("unverified by PGSERVICE")
            << QByteArray("host=192.0.2.1\nsslmode=prefer\n") << true << false << "";
        QTest::newRow("unverified hostaddr")
            << QByteArray("host=localhost\nhostaddr=192.0.2.1\nsslmode=require\n") << false << false << "";
        QTest::newRow("remote, verification added")
            << QByteArray("host=db.example.ru\n") << true << true << "db.example.ru";
        QTest::newRow("remote by its address") << QByteArray("hostaddr=192.0.2.1\n") << false << true << "192.0.2.1";
        QTest::newRow("local socket") << QByteArray("host=/run/postgresql\n") << true << true << "/run/postgresql";
    }
    void hostFromAServiceFile()
    {
        QFETCH(QByteArray, section);
        QFETCH(bool, byVariable);
        QFETCH(bool, accepted);
        QFETCH(QString, host);
        QTemporaryDir dir;
        QFile services(dir.filePath(QStringLiteral("pg_service.conf")));
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write("# the institution's services\n[other]\nhost=/tmp\n\n[register]\n" + section +
                       "connect_timeout=30\n");
        services.close();
        qputenv("PGSERVICEFILE", QFile::encodeName(services.fileName()));
        if (byVariable)
            qputenv("PGSERVICE", "register");
        const QString uri = byVariable ? QStringLiteral("postgresql:///vordane")
                                       : QStringLiteral("postgresql:///vordane?service=register");
        QElapsedTimer timer;
        timer.start();
        std::optional<ServerAddress> address;
        QString refusal;
        try {
            address = ServerAddress::parse(uri);
        } catch (const DbError& error) {
            refusal = error.description();
        }
        qunsetenv("PGSERVICEFILE");
        qunsetenv("PGSERVICE");
        QVERIFY(timer.elapsed() < 1000);
        if (!accepted) {
            QVERIFY2(!address, "an unverified remote host from a service file was taken");
            QVERIFY2(refusal.contains(QLatin1String("sslmode=verify-full")), qPrintable(refusal));
            return;
        }
        QVERIFY2(address, qPrintable(refusal));
        const bool local = host.startsWith(u'/');
        QCOMPARE(address->isLocal(), local);
        QCOMPARE(address->keywords().contains(qMakePair(QByteArray("sslmode"), QByteArray("verify-full"))), !local);
        QVERIFY2(address->display().contains(QStringLiteral("сервер ") + host), qPrintable(address->display()));
        QVERIFY(!address->display().contains(QStringLiteral("(локальный)")));
    }

    // A service the files do not describe is refused, as libpq would refuse it, rather
    // than judged without its host.
    void unknownServiceRefused()
    {
        QTemporaryDir dir;
        qputenv("PGSERVICEFILE", QFile::encodeName(dir.filePath(QStringLiteral("none.conf"))));
        qputenv("PGSYSCONFDIR", QFile::encodeName(dir.path()));
        QVERIFY_THROWS_EXCEPTION(DbError, ServerAddress::parse(QStringLiteral("postgresql:///x?service=register")));
        qunsetenv("PGSERVICEFILE");
        qunsetenv("PGSYSCONFDIR");
    }

    // The rule both the address and the started connection are judged by: only a local
    // host, or any host with its certificate and name verified. A name that merely begins
    // with "localhost" is a remote host.
    void unverifiedRemote_data()
    {
        QTest::addColumn<QString>("hosts");
        QTest::addColumn<QString>("sslmode");
        QTest::addColumn<bool>("refused");
        QTest::newRow("socket") << "/run/postgresql"
                                << "" << false;
        QTest::newRow("default socket") << ""
                                        << "disable" << false;
        QTest::newRow("abstract socket") << "@vordane"
                                         << "" << false;
        QTest::newRow("localhost") << "localhost"
                                   << "prefer" << false;
        QTest::newRow("LOCALHOST") << "LOCALHOST"
                                   << "" << false;
        QTest::newRow("loopback") << "127.0.0.2"
                                  << "allow" << false;
        QTest::newRow("loopback v6") << "::1"
                                     << "" << false;
        QTest::newRow("localhost.example.org") << "localhost.example.org"
                                               << "prefer" << true;
        QTest::newRow("localhost.") << "localhost."
                                    << "require" << true;
        QTest::newRow("127.0.0.1.example.org") << "127.0.0.1.example.org"
                                               << "" << true;
        QTest::newRow("mapped v4") << "::ffff:10.0.0.5"
                                   << "" << true;
        QTest::newRow("remote disable") << "db.example.ru"
                                        << "disable" << true;
        QTest::newRow("remote allow") << "db.example.ru"
                                      << "allow" << true;
        QTest::newRow("remote prefer") << "db.example.ru"
                                       << "prefer" << true;
        QTest::newRow("remote require") << "db.example.ru"
                                        << "require" << true;
        QTest::newRow("remote verify-ca") << "db.example.ru"
                                          << "verify-ca" << true;
        QTest::newRow("remote unset") << "db.example.ru"
                                      << "" << true;
        QTest::newRow("remote verify-full") << "db.example.ru"
                                            << "verify-full" << false;
        QTest::newRow("one remote of two") << "localhost,10.0.0.5"
                                           << "prefer" << true;
        QTest::newRow("both local") << "localhost, /tmp"
                                    << "" << false;
    }
    void unverifiedRemote()
    {
        QFETCH(QString, hosts);
        QFETCH(QString, sslmode);
        QFETCH(bool, refused);
        QCOMPARE(ServerAddress::unverifiedRemote(hosts, sslmode), refused);
    }

    // A password in the URI, in any of libpq's spellings, is refused and never repeated.
    void passwordRefused_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("user info") << "postgresql://ivanova:Secret-42@127.0.0.1/vordane";
        QTest::newRow("parameter") << "postgresql://127.0.0.1/vordane?password=Secret-42";
        QTest::newRow("encoded") << "postgresql://ivanova:Secret%2D42@db.example.ru/vordane";
    }

    void passwordRefused()
    {
        QFETCH(QString, uri);
        qputenv(ServerAddress::EnvironmentVariable, uri.toUtf8());
        try {
            (void)ServerAddress::configured();
            QFAIL("a URI with a password was taken");
        } catch (const DbError& error) {
            QVERIFY2(error.description().contains(QStringLiteral("содержит пароль")), qPrintable(error.description()));
            QVERIFY(error.description().contains(QLatin1String(ServerAddress::EnvironmentVariable)));
            QVERIFY(!error.description().contains(QLatin1String("Secret")));
            QVERIFY(!error.message().contains(QLatin1String("42")));
        }
        qunsetenv(ServerAddress::EnvironmentVariable);
    }
};

QTEST_GUILESS_MAIN(TestServerDialect)
#include "tst_server_dialect.moc"
