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

    // A service file that leads a local-looking URI to a remote host without verification:
    // the connection is refused before the server is answered (the address is one that
    // never answers, so a refusal after connecting would hang instead).
    void unverifiedHostFromAServiceFile()
    {
        QTemporaryDir dir;
        QFile services(dir.filePath(QStringLiteral("pg_service.conf")));
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write("[register]\nhost=192.0.2.1\nsslmode=disable\nconnect_timeout=30\n");
        services.close();
        qputenv("PGSERVICEFILE", QFile::encodeName(services.fileName()));
        const ServerAddress address = ServerAddress::parse(QStringLiteral("postgresql:///vordane?service=register"));
        QVERIFY(address.isLocal());
        QElapsedTimer timer;
        timer.start();
        try {
            PgSession session(address, QStringLiteral("Secret-42"));
            QFAIL("an unverified remote host was reached");
        } catch (const DbError& error) {
            QVERIFY2(error.description().contains(QLatin1String("sslmode=verify-full")),
                     qPrintable(error.description()));
            QVERIFY(!error.message().contains(QLatin1String("Secret")));
        }
        qunsetenv("PGSERVICEFILE");
        QVERIFY(timer.elapsed() < 10000);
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
