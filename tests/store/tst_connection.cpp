#include "FaultSupport.h"
#include "TestDatabase.h"

#include "Command.h"
#include "Connection.h"
#include "DAL.h"
#include "DbError.h"
#include "Recordset.h"
#include "Values.h"
#include "sqlite/SqliteBackend.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

// Opening the encrypted file: keys, failures, several connections at once.
class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void opensWithThePassword()
    {
        TestDatabase db;
        DAL dal;
        QVERIFY(dal.isOpen());
        Recordset rows = dal.RegionList();
        QVERIFY(rows.isOpen());
        QVERIFY(!rows.eof());
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty with `missing`: no file at all
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("number");
        QTest::newRow("missing file") << QByteArray() << true << QString::fromLatin1(TestDatabase::Password) << 14;
        QTest::newRow("wrong password") << QByteArray() << false << QStringLiteral("not the password") << 26;
        QTest::newRow("empty file") << QByteArray("") << false << QString::fromLatin1(TestDatabase::Password) << 26;
        QTest::newRow("short file") << QByteArray("SQLite") << false << QString::fromLatin1(TestDatabase::Password)
                                    << 26;
        QTest::newRow("random bytes") << QByteArray(4096, '\x5a') << false
                                      << QString::fromLatin1(TestDatabase::Password) << 26;
    }
    void failures()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, missing);
        QFETCH(QString, password);
        QFETCH(int, number);
        const bool ownContent = !missing && !content.isNull();
        TestDatabase db(!missing && !ownContent);
        if (ownContent) {
            QFile f(db.file());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const QByteArray before = FaultSupport::fileHash(db.file());
        DatabaseKey::setPassword(password);
        try {
            DAL dal;
            QFAIL("the connection opened");
        } catch (const DbError& error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(db.file()), qPrintable(error.description()));
            QVERIFY(!error.description().contains(password));
            QVERIFY(!error.message().contains(password));
        }
        QCOMPARE(FaultSupport::fileHash(db.file()), before); // nothing written to the file
        QCOMPARE(QFile::exists(db.file()), !missing);
    }

    void unencryptedSqliteIsRefused()
    {
        TestDatabase db(false);
        // The engine's own shell writes a plain, unencrypted SQLite file.
        QProcess shell;
        shell.start(QStringLiteral("sqlcipher"),
                    {db.file(), QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES (1);")});
        if (!shell.waitForFinished(10000) || shell.exitCode() != 0)
            QSKIP("the sqlcipher shell is not installed");
        QVERIFY(QFile(db.file()).size() > 0);
        try {
            DAL dal;
            QFAIL("an unencrypted file opened with a password");
        } catch (const DbError& error) {
            QCOMPARE(error.number(), 26);
        }
    }

    void severalConnectionsAtOnce()
    {
        TestDatabase db;
        DAL first;
        DAL second;
        Recordset reading = first.RegionList();
        // A write on one connection while another holds an open read: no lock waits.
        TestDatabase::exec(QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = ?"),
                           {QStringLiteral("x"), QStringLiteral("manager")});
        QVERIFY(!reading.eof());
        first.Kill();
        QVERIFY(!first.isOpen());
        QVERIFY(second.isOpen());
        Recordset rows = second.CategoryList();
        QVERIFY(!rows.eof());
        QVERIFY_THROWS_EXCEPTION(DbError, first.Connect());
    }

    void connectionStringFollowsTheCurrentDirectory()
    {
        TestDatabase db;
        DAL dal;
        const QString before = dal.ConnectionString();
        QCOMPARE(before, QStringLiteral("Data Source=") + db.path() + QStringLiteral("/Vordane.db"));
        QVERIFY(!before.contains(QString::fromLatin1(TestDatabase::Password)));
        QTemporaryDir other;
        QDir::setCurrent(other.path());
        QVERIFY(dal.ConnectionString() != before);
        QVERIFY(!dal.RegionList().eof()); // the open connection is not affected
        QDir::setCurrent(db.path());
    }

    void rootDirectoryJoinsWithOneMoreSeparator()
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QStringLiteral("/"));
        QCOMPARE(currentDirectory(), QStringLiteral("/"));
        QCOMPARE(DAL::DataFile(), QStringLiteral("//Vordane.db"));
        QDir::setCurrent(previous);
    }

    void passwordsOfAnyPrintableCharacters_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("quote and semicolon") << QStringLiteral("it's;a=\"test\"");
        QTest::newRow("cyrillic and blanks") << QStringLiteral(" Пароль с пробелами ");
        QTest::newRow("x-quote form") << QStringLiteral("x'00'");
    }
    void passwordsOfAnyPrintableCharacters()
    {
        QFETCH(QString, password);
        TestDatabase db(false);
        Database::create(db.file(), password);
        DatabaseKey::setPassword(password);
        DAL dal;
        QVERIFY(!dal.RegionList().eof());
        DatabaseKey::setPassword(password + u'!');
        QVERIFY_THROWS_EXCEPTION(DbError, DAL());
    }

    void rekey()
    {
        TestDatabase db;
        TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("7701234567")}});
        {
            // Only a connection that holds the file alone may give it a new password.
            Connection shared(db.file(), QString::fromLatin1(TestDatabase::Password));
            QVERIFY_THROWS_EXCEPTION(DbError, shared.rekey(QStringLiteral("new secret")));
        }
        {
            Connection c(db.file(), QString::fromLatin1(TestDatabase::Password), Connection::Mode::OpenExclusive);
            Command before(c, QStringLiteral("DELETE FROM [item]"));
            c.rekey(QStringLiteral("new secret"));
            // The connection reads the new file; what was made on the old one is closed with it.
            QVERIFY_THROWS_EXCEPTION(DbError, before.execute());
            Recordset after = Recordset::open(c, QStringLiteral("SELECT * FROM [item]"));
            QCOMPARE(after.value(QStringLiteral("inn")).toString(), QStringLiteral("7701234567"));
        }
        // No copy is left beside the file.
        QCOMPARE(QDir(db.path()).entryList({QStringLiteral("Vordane.db*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Vordane.db")} + (QFileInfo::exists(db.file() + QStringLiteral("-wal"))
                                                                  ? QStringList{QStringLiteral("Vordane.db-wal")}
                                                                  : QStringList()));
        QVERIFY_THROWS_EXCEPTION(DbError, Connection(db.file(), QString::fromLatin1(TestDatabase::Password)));
        DatabaseKey::setPassword(QStringLiteral("new secret"));
        DAL dal;
        QVERIFY(!dal.RegionList().eof());
    }

    // Every connection keys with the raw key derived once for the file's salt; there is no
    // second way in that would hide a wrong derivation behind the engine's own.
    void theKeyIsDerivedOncePerFile()
    {
        TestDatabase db;
        DAL first;
        const int derived = DatabaseKey::derivations();
        for (int i = 0; i < 5; ++i) {
            Connection c(db.file(), QString::fromLatin1(TestDatabase::Password));
            QCOMPARE(c.format(), DatabaseKey::Format::Current);
        }
        QCOMPARE(DatabaseKey::derivations(), derived);
        // The key the connections use opens the file in the engine alone, as the raw key
        // and salt the file's header holds.
        const QByteArray raw = DatabaseKey::rawKey(QString::fromLatin1(TestDatabase::Password), first.Connect().salt());
        QCOMPARE(DatabaseKey::derivations(), derived);
        QFile file(db.file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray salt = file.read(DatabaseKey::SaltSize);
        QCOMPARE(first.Connect().salt(), salt);
        QVERIFY(raw.startsWith("x'") && raw.endsWith(salt.toHex().toUpper() + "'"));
        QCOMPARE(raw.size(), 2 + 64 + 32 + 1);
    }

    // A known answer outside the program: the engine's stock shell opens the file with the
    // raw key built from the program's derived key and the file's salt alone; one changed
    // digit of the key is refused.
    void derivedKeyOpensTheFileInTheShell()
    {
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
        if (shell.isEmpty())
            QSKIP("the sqlcipher shell is not installed (Debian package sqlcipher)");
        TestDatabase db;
        QFile file(db.file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray salt = file.read(DatabaseKey::SaltSize);
        file.close();
        const QByteArray raw = DatabaseKey::rawKey(QString::fromLatin1(TestDatabase::Password), salt);
        QByteArray wrong = raw;
        wrong[2] = wrong.at(2) == '0' ? '1' : '0';
        for (const QByteArray& key : {raw, wrong}) {
            QProcess run;
            run.start(shell, {db.file()});
            QVERIFY(run.waitForStarted());
            run.write("PRAGMA key = \"" + key + "\";\nSELECT count(*) FROM [r$region];\n");
            run.closeWriteChannel();
            QVERIFY(run.waitForFinished(30000));
            const QList<QByteArray> lines = run.readAllStandardOutput().split('\n');
            const bool reads = lines.size() >= 2 && lines.at(lines.size() - 2) == "90";
            QCOMPARE(reads, key == raw);
        }
    }

    // The operator's setting of the wait for a busy file: whole seconds from 1 to 3600, and
    // anything else leaves the default.
    void busyTimeoutSetting_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("milliseconds");
        QTest::addRow("not set") << QByteArray() << 10000;
        QTest::addRow("one second") << QByteArrayLiteral("1") << 1000;
        QTest::addRow("an hour") << QByteArrayLiteral("3600") << 3600000;
        QTest::addRow("blanks around") << QByteArrayLiteral(" 30 ") << 30000;
        QTest::addRow("zero") << QByteArrayLiteral("0") << 10000;
        QTest::addRow("negative") << QByteArrayLiteral("-5") << 10000;
        QTest::addRow("over an hour") << QByteArrayLiteral("3601") << 10000;
        QTest::addRow("a fraction") << QByteArrayLiteral("1.5") << 10000;
        QTest::addRow("words") << QByteArrayLiteral("десять") << 10000;
        QTest::addRow("past the integers") << QByteArrayLiteral("99999999999") << 10000;
    }
    void busyTimeoutSetting()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, milliseconds);
        if (value.isNull())
            qunsetenv("VORDANE_BUSY_TIMEOUT");
        else
            qputenv("VORDANE_BUSY_TIMEOUT", value);
        const auto defaultWait = qScopeGuard([] { qunsetenv("VORDANE_BUSY_TIMEOUT"); });
        QCOMPARE(SqliteBackend::busyTimeoutMs(), milliseconds);
    }

    // A connection alone on the file: refused while another is open, and it keeps others out.
    void exclusiveConnection()
    {
        // How long a connection waits for a file held by another is the operator's setting,
        // read at each opening; a second proves the refusal as well as the default ten.
        qputenv("VORDANE_BUSY_TIMEOUT", "1");
        const auto defaultWait = qScopeGuard([] { qunsetenv("VORDANE_BUSY_TIMEOUT"); });
        TestDatabase db;
        const QString password = QString::fromLatin1(TestDatabase::Password);
        {
            DAL other;
            try {
                Connection alone(db.file(), password, Connection::Mode::OpenExclusive);
                QFAIL("an exclusive connection opened beside another");
            } catch (const DbError& error) {
                QCOMPARE(error.number(), 5);
                QVERIFY2(error.description().contains(db.file()), qPrintable(error.description()));
            }
        }
        Connection alone(db.file(), password, Connection::Mode::OpenExclusive);
        QVERIFY(alone.isOpen());
        QVERIFY_THROWS_EXCEPTION(DbError, Recordset::open(DAL().Connect(), QStringLiteral("SELECT * FROM [item]")));
        alone.close();
        QVERIFY(!DAL().RegionList().eof());
    }

    // A result and a command hold the connection's handle, not the Connection: after the
    // connection is closed or gone they refuse every use instead of reaching freed memory.
    void statementsOutliveTheirConnection()
    {
        TestDatabase db;
        Recordset rows;
        std::unique_ptr<Command> command;
        {
            DAL dal;
            rows = dal.RegionList();
            command = std::make_unique<Command>(dal.Connect(), QStringLiteral("DELETE FROM [r$region]"));
            QVERIFY(rows.isOpen());
            dal.Kill();
            QVERIFY(!rows.isOpen());
            QVERIFY_THROWS_EXCEPTION(DbError, rows.value(0));
            QVERIFY_THROWS_EXCEPTION(DbError, rows.moveNext());
        }
        QVERIFY_THROWS_EXCEPTION(DbError, rows.value(QStringLiteral("name")));
        QVERIFY_THROWS_EXCEPTION(DbError, command->execute());
        rows.close();
        command.reset();
        DAL dal;
        QVERIFY(!dal.RegionList().eof()); // the command never ran
    }

    void refusedStatementRaises()
    {
        TestDatabase db;
        DAL dal;
        try {
            Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [no_such_table]"));
            QFAIL("a bad statement ran");
        } catch (const DbError& error) {
            QCOMPARE(error.number(), 1);
            QVERIFY(error.description().contains(QStringLiteral("no_such_table")));
        }
    }

    void createRefusesAnExistingFile()
    {
        TestDatabase db;
        const QByteArray before = FaultSupport::fileHash(db.file());
        QVERIFY_THROWS_EXCEPTION(DbError, Database::create(db.file(), QStringLiteral("other")));
        QCOMPARE(FaultSupport::fileHash(db.file()), before);
    }

    void newFileIsPrivate()
    {
        TestDatabase db;
        QCOMPARE(QFile::permissions(db.file()) &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFileDevice::Permissions());
    }

    void valuesComeBackInTheirKinds()
    {
        TestDatabase db;
        const qint64 id = TestDatabase::insertPlot({{QStringLiteral("square"), 1234.5},
                                                    {QStringLiteral("document_date"), QDate(2007, 3, 5)},
                                                    {QStringLiteral("inn"), QStringLiteral("0012345678")},
                                                    {QStringLiteral("status_id"), 0}});
        DAL dal;
        Recordset row = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] WHERE item_id = ?"), {id});
        QVERIFY(!row.eof());
        QCOMPARE(row.value(QStringLiteral("square")).typeId(), QMetaType::Double);
        QCOMPARE(row.value(QStringLiteral("document_date")).toDate(), QDate(2007, 3, 5));
        QCOMPARE(row.value(QStringLiteral("inn")).toString(), QStringLiteral("0012345678"));
        QCOMPARE(row.value(QStringLiteral("status_id")).typeId(), QMetaType::LongLong);
        QCOMPARE(row.value(QStringLiteral("STATUS_ID")).toLongLong(), 0); // names as in ADO: any case
        QVERIFY(!row.value(QStringLiteral("tax_rate")).isValid());
        QCOMPARE(getString(row.value(QStringLiteral("tax_rate"))), QVariant(QString()));
        QCOMPARE(getString(row.value(QStringLiteral("status_id"))), QVariant(qint64(0)));
        QVERIFY_THROWS_EXCEPTION(DbError, row.value(QStringLiteral("no_such_column")));
        row.moveNext();
        QVERIFY(row.eof());
    }

    void staticResultKnowsItsCount()
    {
        TestDatabase db;
        for (int i = 0; i < 5; ++i)
            TestDatabase::insertPlot({{QStringLiteral("inn"), QString::number(i)}});
        DAL dal;
        Recordset rows =
            Recordset::openStatic(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
        QCOMPARE(rows.recordCount(), 5);
        // A row added meanwhile by another connection is not part of this result.
        TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("later")}});
        int n = 0;
        for (; !rows.eof(); rows.moveNext())
            ++n;
        QCOMPARE(n, 5);
        rows.close();
        Recordset forward = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item]"));
        QCOMPARE(forward.recordCount(), -1);
    }

    void neverOpenedResult()
    {
        Recordset none;
        QVERIFY(!none.isOpen());
        QVERIFY(none.eof());
        QVERIFY_THROWS_EXCEPTION(DbError, none.moveNext());
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
