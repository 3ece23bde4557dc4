// vordane-cli on a Vordane.db that it cannot use: a wrong password, a damaged file, a
// file that is no database of ours, a database lacking a table or its parameters. Each
// command that reads the register answers with the error's number and description on
// stderr and status 1, without a crash, and leaves the file as it was, byte for byte.
// No password ever appears in what the program prints.

#include "FaultSupport.h"
#include "LegacyDatabase.h"
#include "TestDatabase.h"

#include "Connection.h"
#include "DAL.h"
#include "SampleRegister.h"

#include "ReportTemplate.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

enum class Damage {
    WrongPassword,
    OldFormatWrongPassword,
    TruncatedHalf,
    TruncatedToSalt,
    Empty,
    RandomBytes,
    PlainSqlite,
    ItemTableDropped,
    ClassificationRowsMissing,
    ParametersEmpty,
};

const QString WrongPassword = QStringLiteral("Wrong-pass 34");

constexpr int SqliteError = 1;   // SQLITE_ERROR: a statement refused, here for a missing table
constexpr int SqliteNotADb = 26; // SQLITE_NOTADB: the key does not open the file
constexpr int AnyNumber = -1;
// Not a database error: a refusal of the program's own, whose message is checked for its text.
constexpr int Refusal = -2;

void truncateTo(const QString& path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(size));
}

void overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A SQLite file with no key, made by the engine's own shell.
QString sqliteShell()
{
    return QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
}

void makePlainSqlite(const QString& path)
{
    const QString shell = sqliteShell();
    QVERIFY(!shell.isEmpty());
    QFile::remove(path);
    const FaultSupport::Result made =
        FaultSupport::run(shell,
                          {path, QStringLiteral("CREATE TABLE [item] (item_id INTEGER PRIMARY KEY, status_id INTEGER);"
                                                "CREATE TABLE [parameters] (name TEXT, value TEXT);"
                                                "INSERT INTO [parameters] VALUES ('xml', '<register/>');")},
                          QFileInfo(path).absolutePath(), QProcessEnvironment::systemEnvironment());
    QVERIFY2(made.normalExit(0), qPrintable(made.describe()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.read(16).startsWith("SQLite format 3"), "the shell did not make a plain SQLite file");
}

void damage(Damage kind, const QString& path)
{
    const qint64 size = QFileInfo(path).size();
    switch (kind) {
    case Damage::WrongPassword:
        break;
    case Damage::OldFormatWrongPassword: // a file of an earlier version is not migrated without its key
        LegacyDatabase::convert(path, QString::fromLatin1(TestDatabase::Password));
        break;
    case Damage::TruncatedHalf:
        truncateTo(path, size / 2);
        break;
    case Damage::TruncatedToSalt:
        truncateTo(path, 10); // shorter than the key's salt at the head of the file
        break;
    case Damage::Empty:
        truncateTo(path, 0);
        break;
    case Damage::RandomBytes: {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator random(20261222);
        for (char& c : bytes)
            c = char(random.bounded(256));
        overwrite(path, bytes);
        break;
    }
    case Damage::PlainSqlite:
        makePlainSqlite(path);
        break;
    case Damage::ItemTableDropped: {
        Connection connection(path, QString::fromLatin1(TestDatabase::Password));
        connection.exec(QStringLiteral("DROP TABLE [item]"));
        break;
    }
    case Damage::ClassificationRowsMissing:
        TestDatabase::exec(QStringLiteral(
            "DELETE FROM [parameters] WHERE [name] IN ('manager', 'section', 'subsection', 'target', 'type')"));
        break;
    case Damage::ParametersEmpty:
        TestDatabase::exec(QStringLiteral("DELETE FROM [parameters]"));
        break;
    }
}

} // namespace

class tst_BadDatabase : public QObject
{
    Q_OBJECT

private slots:
    void commandOnBadFile_data();
    void commandOnBadFile();
};

void tst_BadDatabase::commandOnBadFile_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("errorNumber");      // when the command fails
    QTest::addColumn<QString>("expectedText"); // on stdout or stderr, when it succeeds

    const QString right = QString::fromLatin1(TestDatabase::Password);
    const struct
    {
        const char* name;
        Damage kind;
        QString password;
        int errorNumber;
    } failures[] = {
        {"wrong password", Damage::WrongPassword, WrongPassword, SqliteNotADb},
        {"old format, wrong password", Damage::OldFormatWrongPassword, WrongPassword, SqliteNotADb},
        {"truncated to half", Damage::TruncatedHalf, right, AnyNumber},
        {"truncated to 10 bytes", Damage::TruncatedToSalt, right, SqliteNotADb},
        {"empty file", Damage::Empty, right, SqliteNotADb},
        {"random bytes", Damage::RandomBytes, right, SqliteNotADb},
        {"unencrypted SQLite file", Damage::PlainSqlite, right, SqliteNotADb},
        {"no item table", Damage::ItemTableDropped, right, SqliteError},
    };
    QStringList commands = {QStringLiteral("info")};
    commands << QStringLiteral("export-xml") << QStringLiteral("report");
    for (const auto& f : failures) {
        for (const QString& command : commands)
            QTest::addRow("%s, %s", f.name, qPrintable(command))
                << int(f.kind) << f.password << command << 1 << f.errorNumber << QString();
    }
    // A parameter without its row reads as the empty text: the classification is then
    // not filled, which info reports, and the report carries empty names; none of this is
    // a failure. Without its templates the XML export is refused, as it would write an
    // empty file.
    const struct
    {
        const char* name;
        Damage kind;
    } thinned[] = {
        {"classification rows missing", Damage::ClassificationRowsMissing},
        {"parameters empty", Damage::ParametersEmpty},
    };
    for (const auto& t : thinned) {
        QTest::addRow("%s, info", t.name) << int(t.kind) << right << QStringLiteral("info") << 0 << 0
                                          << QStringLiteral("Бюджетная классификация: не заполнена");
        if (Damage(t.kind) == Damage::ParametersEmpty)
            QTest::addRow("%s, export-xml", t.name) << int(t.kind) << right << QStringLiteral("export-xml") << 1
                                                    << Refusal << QStringLiteral("В базе нет шаблона XML-документа");
        else
            QTest::addRow("%s, export-xml", t.name) << int(t.kind) << right << QStringLiteral("export-xml") << 0 << 0
                                                    << QStringLiteral("Реестр выгружен в");
        QTest::addRow("%s, report", t.name)
            << int(t.kind) << right << QStringLiteral("report") << 0 << 0 << QStringLiteral("Отчёт сохранён в");
    }
}

void tst_BadDatabase::commandOnBadFile()
{
    QFETCH(int, kind);
    QFETCH(QString, password);
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    QFETCH(int, errorNumber);
    QFETCH(QString, expectedText);
    const QString cli = FaultSupport::program("VORDANE_CLI");
    QVERIFY2(!cli.isEmpty(), "VORDANE_CLI is not set");

    if (Damage(kind) == Damage::PlainSqlite && sqliteShell().isEmpty())
        QSKIP("the sqlcipher shell is not installed (Debian package sqlcipher)");

    TestDatabase db;
    {
        DAL dal;
        SampleRegister::setClassification(dal.Connect());
        SampleRegister::addPlots(dal.Connect(), 5);
    }
    QVERIFY(ReportTemplate::install(db.path()));
    damage(Damage(kind), db.file());
    if (QTest::currentTestFailed())
        return;

    const QByteArray hashBefore = FaultSupport::fileHash(db.file());
    const QStringList folderBefore = FaultSupport::listing(db.path());
    QTemporaryDir outputs;
    QVERIFY(outputs.isValid());
    const QString output = outputs.filePath(QStringLiteral("out"));
    QStringList arguments = {command};
    if (command != u"info")
        arguments << output;

    const FaultSupport::Result result =
        FaultSupport::run(cli, arguments, db.path(), FaultSupport::environment(password));
    QVERIFY2(result.normalExit(exitCode), qPrintable(result.describe()));

    const QString err = result.stderrText().trimmed();
    if (exitCode != 0 && errorNumber == Refusal) {
        QVERIFY2(err.contains(expectedText), qPrintable(result.describe()));
        QVERIFY2(!QFileInfo::exists(output), "a refused command left an output file");
    } else if (exitCode != 0) {
        // One line: "Ошибка N: description".
        static const QRegularExpression form(QStringLiteral("^Ошибка (\\d+): (\\S.*)$"));
        const QRegularExpressionMatch match = form.match(err);
        QVERIFY2(match.hasMatch(), qPrintable(QStringLiteral("not a database error message: «%1»").arg(err)));
        if (errorNumber != AnyNumber)
            QCOMPARE(match.captured(1).toInt(), errorNumber);
        QVERIFY2(!QFileInfo::exists(output), "a failed command left an output file");
    } else {
        QVERIFY2(QString::fromUtf8(result.out + result.err).contains(expectedText), qPrintable(result.describe()));
        if (command != u"info")
            QVERIFY2(QFileInfo(output).isFile(), "the output was not written");
    }

    QCOMPARE(FaultSupport::fileHash(db.file()), hashBefore);
    QCOMPARE(FaultSupport::listing(db.path()), folderBefore);
    for (const QString& secret : {QString::fromLatin1(TestDatabase::Password), WrongPassword}) {
        QVERIFY2(!result.out.contains(secret.toUtf8()), "a password appears on stdout");
        QVERIFY2(!result.err.contains(secret.toUtf8()), "a password appears on stderr");
    }
}

QTEST_GUILESS_MAIN(tst_BadDatabase)
#include "tst_bad_database.moc"
