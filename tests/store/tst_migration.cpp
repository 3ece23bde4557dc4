// Files made by earlier versions (SQLCipher 3 format, the Russian collation declared in
// the schema) are migrated once to the current format with nothing lost, the old file
// kept beside; the migrated file is maintainable in the engine's stock shell.

#include "FaultSupport.h"
#include "LegacyDatabase.h"
#include "TestDatabase.h"

#include "Collation.h"
#include "Connection.h"
#include "DAL.h"
#include "DbError.h"
#include "Migration.h"
#include "Recordset.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

// Every table of the file with its number of rows.
QMap<QString, qint64> tableCounts(Connection& connection)
{
    QStringList tables;
    for (Recordset rows = Recordset::open(connection, QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                                                     "'table' ORDER BY name"));
         !rows.eof(); rows.moveNext())
        tables << rows.value(0).toString();
    QMap<QString, qint64> counts;
    for (const QString& table : tables)
        counts.insert(
            table,
            Recordset::open(connection, QStringLiteral("SELECT count(*) FROM [%1]").arg(table)).value(0).toLongLong());
    return counts;
}

// Every row of the plot and parameter tables as text, in order.
QStringList rows(Connection& connection, const QString& table, const QString& order)
{
    QStringList out;
    for (Recordset r = Recordset::open(connection, QStringLiteral("SELECT * FROM [%1] ORDER BY %2").arg(table, order));
         !r.eof(); r.moveNext()) {
        QStringList fields;
        for (int c = 0; c < r.columnCount(); ++c)
            fields << r.value(c).toString();
        out << fields.join(u'|');
    }
    return out;
}

QStringList names(Recordset list)
{
    QStringList out;
    for (; !list.eof(); list.moveNext())
        out << list.value(QStringLiteral("name")).toString();
    return out;
}

QString password()
{
    return QString::fromLatin1(TestDatabase::Password);
}

// A register of a few plots, one with null fields, and a filled classification.
void fill()
{
    TestDatabase::setClassification(QStringLiteral("m"), QStringLiteral("s"), QStringLiteral("ss"), QStringLiteral("t"),
                                    QStringLiteral("ty"));
    TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("7701234567")},
                              {QStringLiteral("square"), 1234.5},
                              {QStringLiteral("document_date"), QDate(1925, 3, 5)},
                              {QStringLiteral("ul_fullname"), QStringLiteral("Учреждение «Ёлка»")}});
    TestDatabase::insertPlot({{QStringLiteral("status_id"), 0}});
    TestDatabase::insertPlot({{QStringLiteral("realty"), QStringLiteral("дом; сарай")}});
    TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] = 2"));
}

QStringList copiesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*vordane-new*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestMigration : public QObject
{
    Q_OBJECT

private slots:
    void init() { DatabaseKey::setPassword(password()); }

    void oldFileIsMigratedOnce_data()
    {
        QTest::addColumn<int>("cipher");
        QTest::newRow("SQLCipher 3 format") << int(LegacyDatabase::Cipher::Legacy);
        // Files written by the first builds against SQLCipher 4: the format is current,
        // the schema is not.
        QTest::newRow("current format, old schema") << int(LegacyDatabase::Cipher::Current);
    }
    void oldFileIsMigratedOnce()
    {
        QFETCH(int, cipher);
        TestDatabase db;
        fill();
        LegacyDatabase::convert(db.file(), password(), LegacyDatabase::Cipher(cipher));
        const QByteArray original = FaultSupport::fileHash(db.file());
        QMap<QString, qint64> counts;
        QStringList plots, parameters, regions;
        {
            Connection old(db.file(), password());
            QCOMPARE(old.format(), cipher == int(LegacyDatabase::Cipher::Legacy) ? DatabaseKey::Format::Legacy
                                                                                 : DatabaseKey::Format::Current);
            counts = tableCounts(old);
            plots = rows(old, QStringLiteral("item"), QStringLiteral("item_id"));
            parameters = rows(old, QStringLiteral("parameters"), QStringLiteral("name"));
        }
        {
            DAL dal;
            regions = names(dal.RegionList());
        }
        QCOMPARE(counts.value(QStringLiteral("item")), 2);
        QVERIFY(Migration::needed(db.file(), password()));

        const std::optional<QString> notice = Migration::run(db.file(), password());
        QVERIFY(notice);
        static const QRegularExpression keptAs(QStringLiteral("сохранён как (\\S+\\.bak)$"));
        const QRegularExpressionMatch match = keptAs.match(*notice);
        QVERIFY2(match.hasMatch(), qPrintable(*notice));
        QVERIFY(notice->contains(db.file()));
        const QString kept = match.captured(1);

        // The old file is kept as it was, private.
        QCOMPARE(FaultSupport::fileHash(kept), original);
        QCOMPARE(QFile::permissions(kept) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        // The new file: the current format, every row of every table, no collation declared.
        {
            Connection migrated(db.file(), password());
            QCOMPARE(migrated.format(), DatabaseKey::Format::Current);
            QCOMPARE(tableCounts(migrated), counts);
            QCOMPARE(rows(migrated, QStringLiteral("item"), QStringLiteral("item_id")), plots);
            QCOMPARE(rows(migrated, QStringLiteral("parameters"), QStringLiteral("name")), parameters);
            Recordset declared = Recordset::open(
                migrated, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%RUSSIAN%'"));
            QCOMPARE(declared.value(0).toLongLong(), 0);
            Recordset mode = Recordset::open(migrated, QStringLiteral("PRAGMA journal_mode"));
            QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
        }
        QCOMPARE(QFile::permissions(db.file()) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        // The lists keep the order a Russian reader expects, through the queries alone.
        {
            DAL dal;
            QCOMPARE(names(dal.RegionList()), regions);
        }
        QStringList sorted = regions;
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            const QByteArray x = a.toUtf8(), y = b.toUtf8();
            return Collation::compare(x.constData(), int(x.size()), y.constData(), int(y.size())) < 0;
        });
        QCOMPARE(regions, sorted);

        // Once: the next start finds nothing to do.
        QVERIFY(!Migration::needed(db.file(), password()));
        QVERIFY(!Migration::run(db.file(), password()));
        QVERIFY(copiesIn(db.path()).isEmpty());
    }

    void migrationWaitsForTheFileToBeFree()
    {
        TestDatabase db;
        fill();
        LegacyDatabase::convert(db.file(), password());
        const QByteArray original = FaultSupport::fileHash(db.file());
        {
            Connection other(db.file(), password());
            try {
                Migration::run(db.file(), password());
                QFAIL("the file was migrated under another connection");
            } catch (const DbError& error) {
                QCOMPARE(error.number(), 5);
                QVERIFY(error.description().contains(db.file()));
            }
        }
        QCOMPARE(FaultSupport::fileHash(db.file()), original);
        QCOMPARE(QDir(db.path()).entryList({QStringLiteral("*.bak")}, QDir::Files), QStringList());
        QVERIFY(copiesIn(db.path()).isEmpty());
    }

    // The engine's stock shell maintains a migrated file with the key alone: the old
    // schema made its export and any new index fail for want of the collation.
    void theStockShellMaintainsTheMigratedFile()
    {
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
        if (shell.isEmpty())
            QSKIP("the sqlcipher shell is not installed (Debian package sqlcipher)");
        TestDatabase db;
        fill();
        LegacyDatabase::convert(db.file(), password());
        QVERIFY(Migration::run(db.file(), password()));

        const QString exported = db.path() + QStringLiteral("/exported.db");
        const QString script = QStringLiteral("PRAGMA key = '%1';\n"
                                              "PRAGMA integrity_check;\n"
                                              "VACUUM;\n"
                                              "CREATE INDEX [region_name] ON [r$region] (name);\n"
                                              "ATTACH DATABASE '%2' AS exported KEY '%1';\n"
                                              "SELECT sqlcipher_export('exported');\n"
                                              "DETACH DATABASE exported;\n"
                                              "PRAGMA integrity_check;\n"
                                              "SELECT count(*) FROM [item];\n")
                                   .arg(password(), exported);
        QProcess run;
        run.start(shell, {QStringLiteral("-bail"), db.file()});
        QVERIFY(run.waitForStarted());
        run.write(script.toUtf8());
        run.closeWriteChannel();
        QVERIFY(run.waitForFinished(60000));
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(run.exitCode() == 0 && err.isEmpty(), qPrintable(err));
        QCOMPARE(out.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("2")}));
        // The program reads what the shell exported.
        Connection copy(exported, password());
        QCOMPARE(Recordset::open(copy, QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong(), 2);
    }
};

QTEST_GUILESS_MAIN(TestMigration)
#include "tst_migration.moc"
