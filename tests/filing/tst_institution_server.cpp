// The institutions' requisites across the engines, as the accountant and the owner meet
// them: `migrate` copies the table from the file and proves it, an operator reads and
// writes it on the server, and a register of the previous version (file or server) gets
// the table when it is opened.

#include "Connection.h"
#include "Recordset.h"
#include "ServerCli.h"
#include "TestServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestInstitutionServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    TestServer* m_server = nullptr;
    const QHash<QString, QString> m_key = {{QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("Pass-1234567")}};

    CliResult cli(const QStringList& args, const QHash<QString, QString>& env = {})
    {
        return ServerCli::run(m_dir.path(), args, env);
    }
    QHash<QString, QString> asOperator(const QString& database) const
    {
        return ServerCli::asOperator(*m_server, m_dir.path(), database);
    }
    QHash<QString, QString> asOwner(const QString& database) const { return ServerCli::asOwner(*m_server, database); }
    QString file() const { return m_dir.filePath(QStringLiteral("Vordane.db")); }
    static QStringList set(const char* inn, const char* kpp, const char* office, const char* signer)
    {
        return {QStringLiteral("institution"), QStringLiteral("set"),          QString::fromLatin1(inn),
                QString::fromLatin1(kpp),      QStringLiteral("--tax-office"), QString::fromLatin1(office),
                QStringLiteral("--signer"),    QString::fromUtf8(signer)};
    }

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

    void init() { QFile::remove(file()); }

    void migrateCopiesTheRequisites()
    {
        QCOMPARE(cli({QStringLiteral("init")}, m_key).status, 0);
        QCOMPARE(cli(set("7707083893", "770701001", "7707", "Иванова Мария Петровна"), m_key).status, 0);
        QStringList representative = set("1655000010", "165501001", "1655", "Петров Пётр");
        representative << QStringLiteral("--representative") << QStringLiteral("Доверенность № 12 от 10.01.2027");
        QCOMPARE(cli(representative, m_key).status, 0);
        const CliResult onFile = cli({QStringLiteral("institution"), QStringLiteral("list")}, m_key);
        QCOMPARE(onFile.status, 0);
        QCOMPARE(onFile.out.count(u'\n'), 2);

        const QString database = m_server->createDatabase();
        const CliResult moved =
            cli({QStringLiteral("migrate"), m_server->uri(database, QString::fromLatin1(TestServer::Admin))}, m_key);
        QVERIFY2(moved.status == 0, qPrintable(moved.err));
        QVERIFY2(moved.out.contains(QStringLiteral("institution: 2 строки, SHA-256 ")), qPrintable(moved.out));
        m_server->grantOperator(database);

        const CliResult onServer = cli({QStringLiteral("institution"), QStringLiteral("list")}, asOperator(database));
        QVERIFY2(onServer.status == 0, qPrintable(onServer.err));
        QCOMPARE(onServer.out, onFile.out);
        // The operator writes the requisites as he writes the plots.
        const CliResult changed =
            cli({QStringLiteral("institution"), QStringLiteral("set"), QStringLiteral("1655000010"),
                 QStringLiteral("165501001"), QStringLiteral("--head"), QStringLiteral("--tax-office"),
                 QStringLiteral("1690")},
                asOperator(database));
        QVERIFY2(changed.status == 0, qPrintable(changed.err));
        const CliResult after = cli({QStringLiteral("institution"), QStringLiteral("list")}, asOperator(database));
        QVERIFY2(after.out.contains(QStringLiteral("1655000010\t165501001\t1690\tПетров Пётр\tруководитель")),
                 qPrintable(after.out));
    }

    // A file of the previous version has the tax year's tables but no requisites: the
    // first opening adds the table.
    void olderFileUpgraded()
    {
        QCOMPARE(cli({QStringLiteral("init")}, m_key).status, 0);
        {
            Connection c(file(), m_key.value(QStringLiteral("VORDANE_DB_PASSWORD")));
            c.exec(QStringLiteral("DROP TABLE [institution]"));
        }
        QCOMPARE(cli(set("7707083893", "770701001", "7707", "Иванова Мария"), m_key).status, 0);
        Connection c(file(), m_key.value(QStringLiteral("VORDANE_DB_PASSWORD")));
        QCOMPARE(Recordset::open(c, QStringLiteral("SELECT count(*) FROM [institution] WHERE tax_office = '7707'"))
                     .value(0)
                     .toLongLong(),
                 qint64(1));
    }

    // The same on a server: the operator is told that the owner adds the table; once the
    // owner opened the register, the operator keeps the requisites.
    void olderServerRegisterUpgradedByItsOwner()
    {
        const QString database = m_server->createRegister();
        m_server->adminExec(database, QStringLiteral("DROP TABLE institution"));
        const CliResult refused = cli({QStringLiteral("institution"), QStringLiteral("list")}, asOperator(database));
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("владелец базы добавит их, открыв её один раз")),
                 qPrintable(refused.err));
        const CliResult owner = cli({QStringLiteral("info")}, asOwner(database));
        QVERIFY2(owner.status == 0, qPrintable(owner.err));
        const CliResult saved = cli(set("7707083893", "770701001", "7707", "Иванова Мария"), asOperator(database));
        QVERIFY2(saved.status == 0, qPrintable(saved.err));
    }
};

QTEST_GUILESS_MAIN(TestInstitutionServer)
#include "tst_institution_server.moc"
