// The tests' PostgreSQL cluster, prepared once per run of the suite and copied by every
// executable: a copy serves as a cluster made by `initdb` does, and a prepared cluster that
// is missing, half made, made otherwise or left running is never copied.

#include "TestServer.h"

#include "Connection.h"
#include "DbError.h"
#include "Recordset.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

class TestPgTemplate : public QObject
{
    Q_OBJECT

    // The prepared cluster of this run, as ctest names it.
    static QString prepared() { return QString::fromLocal8Bit(qgetenv(TestServer::TemplateVariable)); }

    // A folder in memory where there is a memory file system, as the server's own.
    static QString scratch()
    {
        const QFileInfo memory(QStringLiteral("/dev/shm"));
        return (memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath()) +
               QStringLiteral("/vordane-pg-template-test-XXXXXX");
    }

    static QString run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return QString();
    }

    // What every cluster of the tests must give: the administrator without a password, both
    // operators with theirs and no other, the databases in UTF-8 with the Russian ICU
    // collation, and registers made on it.
    static void checkServes(TestServer& server)
    {
        Connection admin(
            ServerAddress::parse(server.uri(QStringLiteral("postgres"), QString::fromLatin1(TestServer::Admin))),
            QString());
        Recordset locale = Recordset::open(
            admin, QStringLiteral("SELECT CAST(datlocprovider AS text), daticulocale, pg_encoding_to_char(encoding) "
                                  "FROM pg_database WHERE datname = 'template1'"));
        QCOMPARE(locale.value(0).toString(), QStringLiteral("i"));
        QCOMPARE(locale.value(1).toString(), QStringLiteral("ru"));
        QCOMPARE(locale.value(2).toString(), QStringLiteral("UTF8"));
        for (const char* role : {TestServer::Operator, TestServer::SecondOperator}) {
            const ServerAddress address =
                ServerAddress::parse(server.uri(QStringLiteral("postgres"), QString::fromLatin1(role)));
            Connection login(address, QString::fromLatin1(TestServer::OperatorPassword));
            QCOMPARE(Recordset::open(login, QStringLiteral("SELECT current_user")).value(0).toString(),
                     QString::fromLatin1(role));
            QVERIFY_THROWS_EXCEPTION(DbError, Connection(address, QStringLiteral("not the password")));
        }
        const QString name = server.createRegister();
        Connection member(ServerAddress::parse(server.uri(name)), QString::fromLatin1(TestServer::OperatorPassword));
        QCOMPARE(Recordset::open(member, QStringLiteral("SELECT count(*) FROM [r$region]")).value(0).toInt() > 0, true);
    }

    // Made by the first case: a listing of the cases (-datatags) never gets to remove it.
    std::optional<QTemporaryDir> m_scratch;
    // A sound prepared cluster to damage copies of: the run's, or one made here.
    QString m_sound;

private slots:
    void initTestCase()
    {
        if (!TestServer::installed())
            return;
        m_scratch.emplace(scratch());
        QVERIFY(m_scratch->isValid());
        m_sound = prepared();
        if (m_sound.isEmpty()) {
            m_sound = m_scratch->filePath(QStringLiteral("pg-template"));
            QCOMPARE(TestServer::prepareTemplate(m_sound), QString());
        }
    }
    void init()
    {
        if (!TestServer::installed())
            QSKIP("PostgreSQL 15 is not installed");
    }

    // The executable's server is a copy of the run's prepared cluster, in a private folder
    // of the server's owner, and the prepared one stays as it was, stopped.
    void copiesThePreparedCluster()
    {
        if (prepared().isEmpty())
            QSKIP("ctest names the prepared cluster (VORDANE_TEST_PG_TEMPLATE)");
        QCOMPARE(TestServer::templateFault(prepared()), QString());
        QString reason;
        TestServer* server = TestServer::instance(&reason);
        QVERIFY2(server, qPrintable(reason));
        QVERIFY(server->fromTemplate());
        checkServes(*server);
        if (QTest::currentTestFailed())
            return;
        struct stat data = {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(server->socketDir()).path() + QStringLiteral("/data")).constData(),
                        &data),
                 0);
        QCOMPARE(data.st_mode & 0777, mode_t(0700));
        QCOMPARE(data.st_uid, uid_t(::geteuid() == 0 ? 65534 : ::geteuid()));
        QCOMPARE(server->restart(), QString());
        QCOMPARE(TestServer::templateFault(prepared()), QString());
    }

    // Each fault alone in an otherwise sound copy of a prepared cluster.
    void refusesAnUnsoundTemplate_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("start"); // and make one of its own instead
        QTest::newRow("none named") << QString() << true;
        QTest::newRow("no folder") << QStringLiteral("missing") << false;
        QTest::newRow("no stamp") << QStringLiteral("stamp") << true;
        QTest::newRow("other options") << QStringLiteral("options") << false;
        QTest::newRow("half copied") << QStringLiteral("control") << false;
        QTest::newRow("left running") << QStringLiteral("running") << false;
    }
    void refusesAnUnsoundTemplate()
    {
        QFETCH(QString, fault);
        QFETCH(bool, start);
        QTemporaryDir dir(scratch());
        QVERIFY(dir.isValid());
        QString folder;
        if (!fault.isEmpty()) {
            folder = dir.filePath(QStringLiteral("pg-template"));
            if (fault != QLatin1String("missing")) {
                QCOMPARE(run(QStringLiteral("cp"), {QStringLiteral("-a"), m_sound, folder}), QString());
                QCOMPARE(TestServer::templateFault(folder), QString());
            }
        }
        if (fault == QLatin1String("stamp")) {
            QVERIFY(QFile::remove(folder + QStringLiteral("/stamp")));
        } else if (fault == QLatin1String("options")) {
            QFile stamp(folder + QStringLiteral("/stamp"));
            QVERIFY(stamp.open(QIODevice::ReadOnly));
            const QByteArray text = stamp.readAll().replace("--icu-locale=ru", "--icu-locale=en");
            stamp.close();
            QVERIFY(stamp.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(stamp.write(text) == text.size());
        } else if (fault == QLatin1String("control")) {
            QVERIFY(QFile::remove(folder + QStringLiteral("/data/global/pg_control")));
        } else if (fault == QLatin1String("running")) {
            QFile pid(folder + QStringLiteral("/data/postmaster.pid"));
            QVERIFY(pid.open(QIODevice::WriteOnly));
        }
        QVERIFY(!TestServer::templateFault(folder).isEmpty());
        if (!start)
            return;
        QString reason;
        const std::unique_ptr<TestServer> server = TestServer::create(folder, &reason);
        QVERIFY2(server, qPrintable(reason));
        QVERIFY(!server->fromTemplate());
        checkServes(*server);
    }

    // A sound prepared cluster is kept, so that a second run pays nothing; an unsound one is
    // made again in its place, with nothing left beside it either way.
    void preparesOnlyWhatIsMissing()
    {
        if (!prepared().isEmpty()) {
            const QDateTime stamped = QFileInfo(prepared() + QStringLiteral("/stamp")).lastModified();
            bool made = true;
            QCOMPARE(TestServer::prepareTemplate(prepared(), &made), QString());
            QVERIFY(!made);
            QCOMPARE(QFileInfo(prepared() + QStringLiteral("/stamp")).lastModified(), stamped);
        }
        QTemporaryDir dir(scratch());
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("pg-template"));
        QCOMPARE(run(QStringLiteral("cp"), {QStringLiteral("-a"), m_sound, folder}), QString());
        bool made = true;
        QCOMPARE(TestServer::prepareTemplate(folder, &made), QString());
        QVERIFY(!made);
        QVERIFY(QFile::remove(folder + QStringLiteral("/data/PG_VERSION")));
        QCOMPARE(TestServer::prepareTemplate(folder, &made), QString());
        QVERIFY(made);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("pg-template")});
        QString reason;
        const std::unique_ptr<TestServer> server = TestServer::create(folder, &reason);
        QVERIFY2(server, qPrintable(reason));
        QVERIFY(server->fromTemplate());
        checkServes(*server);
    }
};

QTEST_GUILESS_MAIN(TestPgTemplate)
#include "tst_pg_template.moc"
