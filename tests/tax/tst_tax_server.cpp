// The tax year's data on the tests' own PostgreSQL server: `migrate` copies it from the
// file and proves the copy, the figures read the same from both engines, an operator
// loads the lists, and an older server register gets the tables from its owner.

#include "Connection.h"
#include "FaultSupport.h"
#include "Recordset.h"
#include "ServerCli.h"
#include "TaxStore.h"
#include "TestServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestTaxServer : public QObject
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
    void writeFile(const char* name, const QByteArray& data)
    {
        QFile f(m_dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    QString file() const { return m_dir.filePath(QStringLiteral("Vordane.db")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString reason;
        m_server = TestServer::instance(&reason);
        QVERIFY2(m_server, qPrintable(reason));
        const QString written = ServerCli::writePasswordFile(m_dir.path());
        QVERIFY2(written.isEmpty(), qPrintable(written));
        writeFile("municipalities.csv", "92701000;г. Казань;18210606032041000110;1\n"
                                        "92610000;Высокогорское сельское поселение;18210606033101000110;0\n");
        // Two values of each of the eight demonstration plots: last year's and this year's.
        QByteArray values = "cadastral_number;value;applies_from;ground\n";
        for (const char* number :
             {"93:45:1105742:991", "92:66:27 33 57:2135", "79:62:628239:9977", "14:39:83 44 53:4439",
              "10:23:929857:2559", "90:17:39 68 35:8317", "38:54:526373:9532", "35:98:29 88 55:6465"}) {
            values += QByteArray(number) + ";1000000,01;01.01.2020;valuation\n";
            values += QByteArray(number) + ";1 333 333,33;01.01.2027;valuation\n";
        }
        writeFile("values.csv", values);
    }

    void init() { QFile::remove(file()); }

    void migrateCopiesTheTaxYear()
    {
        QCOMPARE(cli({QStringLiteral("init")}, m_key).status, 0);
        QCOMPARE(cli({QStringLiteral("demo")}, m_key).status, 0);
        {
            // The lists below in place of the demonstration's own tax year: its plots under
            // the lists' cadastral numbers, its tax rows taken away.
            Connection c(file(), m_key.value(QStringLiteral("VORDANE_DB_PASSWORD")));
            c.exec(QStringLiteral("DELETE FROM [cadastral_value]; DELETE FROM [item_tax]; DELETE FROM [municipality]; "
                                  "DELETE FROM sqlite_sequence WHERE name = 'cadastral_value'"));
            const char* numbers[] = {"93:45:1105742:991",   "92:66:27 33 57:2135", "79:62:628239:9977",
                                     "14:39:83 44 53:4439", "10:23:929857:2559",   "90:17:39 68 35:8317",
                                     "38:54:526373:9532",   "35:98:29 88 55:6465"};
            for (int id = 1; id <= 8; ++id)
                c.exec(QStringLiteral("UPDATE [item] SET [cadastral_number] = '%1' WHERE [item_id] = %2")
                           .arg(QLatin1String(numbers[id - 1]))
                           .arg(id));
        }
        QCOMPARE(cli({QStringLiteral("municipalities"), QStringLiteral("import"), QStringLiteral("municipalities.csv")},
                     m_key)
                     .status,
                 0);
        QCOMPARE(cli({QStringLiteral("values"), QStringLiteral("import"), QStringLiteral("values.csv")}, m_key).status,
                 0);
        {
            Connection c(file(), m_key.value(QStringLiteral("VORDANE_DB_PASSWORD")));
            TaxStore::PlotFields f;
            f.oktmo = QStringLiteral("92701000");
            f.shareFraction = QStringLiteral("1/3");
            f.rightFrom = QDate(2027, 3, 10);
            f.benefit = {Tax::BenefitKind::Rate, QStringLiteral("0,3"), QStringLiteral("решение № 5-12"),
                         QDate(2027, 4, 1), QDate(2027, 11, 30)};
            TaxStore::savePlotFields(c, 1, f);
            f = TaxStore::PlotFields();
            f.oktmo = QStringLiteral("92610000");
            f.kppDecl = QStringLiteral("165545001");
            TaxStore::savePlotFields(c, 2, f);
        }
        const CliResult onFile = cli(
            {QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027"), QStringLiteral("--csv")}, m_key);
        const QByteArray before = FaultSupport::fileHash(file());

        const QString database = m_server->createDatabase();
        const CliResult moved =
            cli({QStringLiteral("migrate"), m_server->uri(database, QString::fromLatin1(TestServer::Admin))}, m_key);
        QVERIFY2(moved.status == 0, qPrintable(moved.err));
        QVERIFY2(moved.out.contains(QStringLiteral("item_tax: 2 строки, SHA-256 ")), qPrintable(moved.out));
        QVERIFY(moved.out.contains(QStringLiteral("cadastral_value: 16 строк")));
        QVERIFY(moved.out.contains(QStringLiteral("municipality: 2 строк")));
        QCOMPARE(FaultSupport::fileHash(file()), before);
        m_server->grantOperator(database);

        // The same figures from the server, to the byte.
        const CliResult onServer =
            cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027"), QStringLiteral("--csv")},
                asOperator(database));
        QCOMPARE(onServer.status, onFile.status);
        QCOMPARE(onServer.out, onFile.out);
        QVERIFY(onServer.out.contains(QStringLiteral("1333333.33;1/3;")));
        QVERIFY(onServer.out.contains(QStringLiteral(";165545001;92610000;18210606033101000110;")));

        // An operator loads the next list; the new values continue after the file's.
        writeFile("more.csv", "93:45:1105742:991;1500000;01.01.2028;valuation\n");
        const CliResult more =
            cli({QStringLiteral("values"), QStringLiteral("import"), QStringLiteral("more.csv")}, asOperator(database));
        QVERIFY2(more.status == 0, qPrintable(more.err));
        Connection admin(ServerAddress::parse(m_server->uri(database, QString::fromLatin1(TestServer::Admin))),
                         QString());
        Recordset newest =
            Recordset::open(admin, QStringLiteral("SELECT max(value_id), count(*) FROM [cadastral_value]"));
        QCOMPARE(newest.value(0).toLongLong(), qint64(17));
        QCOMPARE(newest.value(1).toLongLong(), qint64(17));
        newest.close();
        // A deleted plot takes its tax data with it on the server too.
        admin.exec(QStringLiteral("DELETE FROM [item] WHERE item_id = 1"));
        Recordset left = Recordset::open(admin, QStringLiteral("SELECT (SELECT count(*) FROM [item_tax] WHERE item_id "
                                                               "= 1) + (SELECT count(*) FROM [cadastral_value] WHERE "
                                                               "item_id = 1)"));
        QCOMPARE(left.value(0).toLongLong(), qint64(0));
    }

    // A file from before the tax year migrates as it is; the server's tax tables stay empty.
    void migrateAnOlderFile()
    {
        QCOMPARE(cli({QStringLiteral("init")}, m_key).status, 0);
        {
            Connection c(file(), m_key.value(QStringLiteral("VORDANE_DB_PASSWORD")));
            c.exec(QStringLiteral("DROP TRIGGER [item_tax_deleted]; DROP TABLE [item_tax]; DROP TABLE "
                                  "[cadastral_value]; DROP TABLE [municipality]"));
        }
        const QString database = m_server->createDatabase();
        const CliResult moved =
            cli({QStringLiteral("migrate"), m_server->uri(database, QString::fromLatin1(TestServer::Admin))}, m_key);
        QVERIFY2(moved.status == 0, qPrintable(moved.err));
        QVERIFY(!moved.out.contains(QStringLiteral("item_tax")));
        Connection admin(ServerAddress::parse(m_server->uri(database, QString::fromLatin1(TestServer::Admin))),
                         QString());
        QCOMPARE(Recordset::open(admin, QStringLiteral("SELECT count(*) FROM [municipality]")).value(0).toLongLong(),
                 qint64(0));
    }

    // A server register made before the tax year: its operator is told that the owner adds
    // the tables; once the owner opened it, the operator loads and reads the tax year.
    void olderServerRegisterUpgradedByItsOwner()
    {
        const QString database = m_server->createRegister();
        m_server->adminExec(database, QStringLiteral("DROP TABLE item_tax, cadastral_value, municipality"));
        const CliResult refused = cli({QStringLiteral("tax"), QStringLiteral("--csv")}, asOperator(database));
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("владелец базы добавит их, открыв её один раз")),
                 qPrintable(refused.err));
        const CliResult owner = cli({QStringLiteral("info")}, asOwner(database));
        QVERIFY2(owner.status == 0, qPrintable(owner.err));
        const CliResult loaded =
            cli({QStringLiteral("municipalities"), QStringLiteral("import"), QStringLiteral("municipalities.csv")},
                asOperator(database));
        QVERIFY2(loaded.status == 0, qPrintable(loaded.err));
        const CliResult figures = cli({QStringLiteral("tax"), QStringLiteral("--csv")}, asOperator(database));
        QVERIFY2(figures.status == 0, qPrintable(figures.err));
        QVERIFY(figures.out.startsWith(QStringLiteral("id;cadastral_number;")));
    }
};

QTEST_GUILESS_MAIN(TestTaxServer)
#include "tst_tax_server.moc"
