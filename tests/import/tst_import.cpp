// `vordane-cli import` as the operator runs it, on encrypted register files and on the
// tests' own PostgreSQL server: exports of three institutions gathered in one register
// and given back by its export, a second import that changes nothing, a rejected row
// that stops the whole import, spreadsheets saved as CSV in both encodings and with both
// separators, the dry run, the removal of missing plots on request, and files that are
// no register at all.

#include "CliProcess.h"
#include "Command.h"
#include "Connection.h"
#include "CsvText.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "ImportError.h"
#include "PlotItem.h"
#include "Recordset.h"
#include "TaxStore.h"
#include "TestServer.h"
#include "XlsxRegisterReader.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// The prepared file is encrypted with this password, connect() opens the copies with it, and env()
// hands it to the program as VORDANE_DB_PASSWORD. The three uses must agree, so change it here and
// nowhere else.
constexpr const char* Password = "Test-pass 12";

// Chooses the engine for the whole run. Only the exact value "server" selects PostgreSQL; an unset
// variable or another value leaves the tests on encrypted files.
bool onServer()
{
    return qgetenv("VORDANE_TEST_ENGINE") == "server";
}

// A register of its own in a folder of its own: a copy of the prepared file, or a new
// database on the server.
struct Register
{
    // The program's working directory as well as the place of its input and output files. It is
    // deleted with the Register, so a path from path() stands only while the Register lives.
    QTemporaryDir dir;
    // Empty for a register in a file. env(), connect() and fileHash() tell the engines apart by
    // this field rather than by onServer(), so newRegister() must set it before any of them is
    // called.
    QString database;

    // What the program needs to find this register. With a file the password alone is given and
    // the program runs in the register's folder; on the server the address and the operator's
    // password are added.
    QHash<QString, QString> env() const
    {
        QHash<QString, QString> e = {{QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(Password)}};
        if (!database.isEmpty()) {
            e.insert(QStringLiteral("VORDANE_DB_URL"), TestServer::instance()->uri(database));
            e.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
        }
        return e;
    }
    // Opens a new connection at each call, so a reading made through it sees only what other
    // sessions have committed. On the server it uses the Admin name, whereas the program is given
    // the plain address from env().
    std::unique_ptr<Connection> connect() const
    {
        if (!database.isEmpty())
            return std::make_unique<Connection>(
                ServerAddress::parse(TestServer::instance()->uri(database, QString::fromLatin1(TestServer::Admin))),
                QString());
        return std::make_unique<Connection>(dir.filePath(QStringLiteral("Vordane.db")), QString::fromLatin1(Password));
    }
    // Runs the program to its end. The list of variable names is the same one that start() takes
    // out of the environment; keep the two lists in step.
    CliResult cli(const QStringList& args) const
    {
        QHash<QString, QString> e = env();
        return runCli(dir.path(), args, e, {"VORDANE_DB_URL", "PGPASSFILE", "PGSERVICE", "PGPASSWORD"}, 120000);
    }
    // vordane-cli started in the register's folder and left running.
    std::unique_ptr<QProcess> start(const QStringList& args) const
    {
        auto p = std::make_unique<QProcess>();
        // The inherited variables go first and the register's own values are put in afterwards.
        // VORDANE_DB_URL and PGPASSWORD are in both sets, so the reverse order would remove the
        // register's own address and password.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"VORDANE_DB_URL", "PGPASSFILE", "PGSERVICE", "PGPASSWORD"})
            e.remove(QLatin1String(name));
        const QHash<QString, QString> own = env();
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            e.insert(it.key(), it.value());
        p->setProcessEnvironment(e);
        p->setWorkingDirectory(dir.path());
        // With the null device as input a question asked by the program meets the end of input at
        // once, instead of keeping the test waiting for an answer.
        p->setStandardInputFile(QProcess::nullDevice());
        p->start(qEnvironmentVariable("VORDANE_CLI"), args);
        return p;
    }
    // The server's sessions on this register that wait for a lock.
    qint64 waitingForLocks() const
    {
        // Works on the server only. The session that asks is itself busy with the query and not
        // waiting for a lock, so it does not add to the count; current_database() keeps other
        // registers on the same server out of it.
        auto c = connect();
        return Recordset::open(*c, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                                  "current_database() AND wait_event_type = 'Lock'"))
            .value(0)
            .toLongLong();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // The condition is appended to the statement as it stands, so it must begin with a space and
    // the word WHERE, as in " WHERE inn = '1655077777'".
    qint64 count(const QString& where = QString()) const
    {
        auto c = connect();
        return Recordset::open(*c, QStringLiteral("SELECT count(*) FROM [item]") + where).value(0).toLongLong();
    }
    // What another reader sees of the register's state: its plots with their row versions
    // and the change log's end.
    QString state() const
    {
        // The result is one string to be compared with an earlier one. The fixed order by item_id
        // makes two readings of the same data equal, and row_version shows a row that was
        // rewritten with the values it already had.
        auto c = connect();
        QString s;
        for (Recordset r =
                 Recordset::open(*c, QStringLiteral("SELECT item_id, row_version, inn, kpp, cadastral_number, "
                                                    "square, status_id FROM [item] ORDER BY item_id"));
             !r.eof(); r.moveNext())
            for (int i = 0; i < 7; ++i)
                s += r.value(i).toString() + u'|';
        // The change log's last number catches what the rows alone would hide, such as a plot
        // added and removed again between two readings.
        s += Recordset::open(*c, QStringLiteral("SELECT max(seq) FROM [item_change]")).value(0).toString();
        return s;
    }
    // A stricter check than state() where there is a file: the hash covers every byte of it, so
    // even a write that leaves the rows alike shows. On the server there is no file to read and
    // state() takes its place.
    QByteArray fileHash() const
    {
        if (!database.isEmpty())
            return state().toUtf8();
        QFile f(path(QStringLiteral("Vordane.db")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    // Reads one column of one plot. The column's name is set into the statement because a name
    // cannot be bound as a parameter; the cadastral number is bound. A missing plot gives "<нет>",
    // which keeps it apart from a plot whose field is empty.
    QString text(const QString& column, const QString& cadastral) const
    {
        auto c = connect();
        Recordset r = Recordset::open(
            *c, QStringLiteral("SELECT %1 FROM [item] WHERE cadastral_number = ?").arg(column), {cadastral});
        return r.eof() ? QStringLiteral("<нет>") : r.value(0).toString();
    }
};

// A plot that the field rules find complete, of the institution `inn`/`kpp`.
QVariantHash fullPlot(const QString& inn, const QString& kpp, const QString& cadastral, double square)
{
    // Several tests lean on these exact values. The name ends in the ИНН, which the institution
    // list is checked for; the date appears as 05.03.2007 in the export that
    // rejectedRowImportsNothing spoils; the line break in realty makes a CSV row two lines long;
    // the rate of 1.5 goes into the expected tax.
    return {{QStringLiteral("region"), QStringLiteral("Республика Татарстан (Татарстан)")},
            {QStringLiteral("formation"), QStringLiteral("г. Казань")},
            {QStringLiteral("reference"), QStringLiteral("ул. Ленина, д. 1")},
            {QStringLiteral("ul_fullname"), QStringLiteral("Государственное бюджетное учреждение «Школа» ") + inn},
            {QStringLiteral("inn"), inn},
            {QStringLiteral("kpp"), kpp},
            {QStringLiteral("ogrn"), QStringLiteral("1021602841234")},
            {QStringLiteral("okopf"), QStringLiteral("75203")},
            {QStringLiteral("okved"), QStringLiteral("85.14")},
            {QStringLiteral("okpo"), QStringLiteral("12345678")},
            {QStringLiteral("okato"), QStringLiteral("92401000000")},
            {QStringLiteral("cadastral_number"), cadastral},
            {QStringLiteral("cadastral_number_old_style"), QStringLiteral("16:50:01 01 01:0001")},
            {QStringLiteral("category"), QStringLiteral("Земли населенных пунктов")},
            {QStringLiteral("use"), QStringLiteral("для размещения школы")},
            {QStringLiteral("right_type"), QStringLiteral("Постоянное (бессрочное) пользование")},
            {QStringLiteral("right_part"), 100.0},
            {QStringLiteral("document_name"), QStringLiteral("Свидетельство")},
            {QStringLiteral("document_date"), QDate(2007, 3, 5)},
            {QStringLiteral("document_number"), QStringLiteral("16-АА 123456")},
            {QStringLiteral("square"), square},
            {QStringLiteral("cost_specific"), 512.34},
            {QStringLiteral("realty"), QStringLiteral("Здание школы\nи мастерские")},
            {QStringLiteral("tax_rate"), 1.5},
            {QStringLiteral("code_budget_recipient"), QStringLiteral("12345")},
            {QStringLiteral("status_id"), 1}};
}

// Cuts the plots out of an export, leaving its head and tail behind. Since whole lines are kept,
// the pieces of several exports can be joined and compared byte for byte with the export of a
// register that gathered them.
QByteArray plotsOf(const QByteArray& xml)
{
    // From the first plot's line to the end of the last plot's.
    const qsizetype from = xml.indexOf("    <plot>"), to = xml.lastIndexOf("</plot>\n");
    // The 8 is the length of "</plot>" with its line break, so the last plot's line is kept whole.
    // A file without plots gives an empty array.
    return from < 0 || to < 0 ? QByteArray() : xml.mid(from, to + 8 - from);
}

// A file that cannot be opened reads as empty. sheetByLibreOffice() relies on this: without
// LibreOffice it gets an empty path and ends with no rows.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file's contents. The file is closed when the function returns, so the program
// started next finds the data on disk. A failed QVERIFY marks the test as failed but leaves only
// this function; the caller goes on.
void write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Waits for a process started by Register::start and gives what it did.
CliResult finished(QProcess& p)
{
    // A process that crashed is given status -1, which differs from both the 0 and the 1 that the
    // tests expect, so a crash cannot pass for an orderly refusal.
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Converts by the iconv program, which must be on the PATH. The text may hold only characters that
// windows-1251 has.
QByteArray cp1251(const QString& text)
{
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"),
                {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"), QStringLiteral("WINDOWS-1251")});
    iconv.waitForStarted();
    iconv.write(text.toUtf8());
    // Closing the channel tells iconv that its input has ended. Without it iconv would go on
    // waiting for more text, and waitForFinished() would run into its time limit.
    iconv.closeWriteChannel();
    iconv.waitForFinished();
    return iconv.readAllStandardOutput();
}

// The file LibreOffice writes from `path` in `format` ("csv:…", "xlsx") beside it, or an
// empty path where LibreOffice is not installed.
QString convertedByLibreOffice(const QString& path, const QString& format, const QString& suffix)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return {};
    // A profile of its own keeps the conversion apart from the user's settings and from a
    // LibreOffice already running. Both folders vanish on return, which is why the result is
    // copied out below.
    QTemporaryDir profile, out;
    QProcess p;
    p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + profile.path(), QStringLiteral("--headless"),
                      QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), out.path(), path});
    p.waitForFinished(180000);
    const QFileInfo source(path);
    const QString written = out.filePath(source.completeBaseName() + u'.' + suffix);
    // The prefix keeps the result from falling on the source when the format stays the same:
    // report.xlsx becomes lo-report.xlsx in the same folder. This path is returned even if the
    // conversion wrote nothing, so a caller that needs the file checks that it exists.
    QString kept = source.absolutePath() + QStringLiteral("/lo-") + source.completeBaseName() + u'.' + suffix;
    // QFile::copy() does not overwrite, so a result left by an earlier conversion has to go first.
    QFile::remove(kept);
    QFile::copy(written, kept);
    return kept;
}

// The sheet LibreOffice reads from a workbook, as lines of fields split at ';'.
QList<QStringList> sheetByLibreOffice(const QString& workbook)
{
    // The filter's options must keep ';' (code 59) as the separator and UTF-8 as the encoding,
    // because the lines below decode and split the text on that assumption.
    const QString csv = convertedByLibreOffice(
        workbook, QStringLiteral("csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,false"),
        QStringLiteral("csv"));
    QList<QStringList> rows;
    // A plain split that pays no heed to quotes: a ';' or a line break inside a cell divides it.
    // Rows can therefore differ in length, and a caller has to look at a row's size before it
    // takes a field by number.
    for (const QString& line : QString::fromUtf8(readAll(csv)).split(u'\n', Qt::SkipEmptyParts))
        rows << line.trimmed().split(u';');
    return rows;
}

} // namespace

// The usual path of a test: exportOf() fills a source register and has the program export it, the
// program imports that file into a second, empty register from newRegister(), and the outcome is
// judged by the exit status, the messages and what a separate connection reads. Each test makes
// its own registers, so the tests do not depend on each other's order, only on initTestCase().
class TestImport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_prepared;
    QString m_categories, m_rights;

    std::unique_ptr<Register> newRegister(const QString& manager = QStringLiteral("Министерство образования"))
    {
        // A file register is a copy of the one made in initTestCase(), which must have run before.
        // On the server a new database is created instead.
        auto r = std::make_unique<Register>();
        if (onServer()) {
            r->database = TestServer::instance()->createRegister();
        } else {
            QFile::copy(m_prepared.filePath(QStringLiteral("Vordane.db")), r->path(QStringLiteral("Vordane.db")));
        }
        auto c = r->connect();
        // The array below holds bare pointers, so these bytes need a name that outlives the loop;
        // a temporary would be gone before its text is read.
        const QByteArray managerText = manager.toUtf8();
        const std::pair<const char*, const char*> classification[] = {{"manager", managerText.constData()},
                                                                      {"section", "Образование"},
                                                                      {"subsection", "Общее образование"},
                                                                      {"target", "Школы"},
                                                                      {"type", "Субсидии"}};
        // These are updates, so the five names must already be rows of [parameters] in a new
        // register. The manager differs between tests; the other four values are the same in each
        // register, and consolidatedRegister expects them in this order in the institution list.
        for (const auto& [name, value] : classification) {
            Command set(*c, QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = ?"));
            set.setParameter(0, QString::fromUtf8(value));
            set.setParameter(1, QString::fromLatin1(name));
            set.execute();
        }
        return r;
    }

    // For a single plot: opens a connection and closes it again. Where many plots are added, call
    // the other overload with one connection.
    static void insert(const Register& r, const QVariantHash& values)
    {
        auto c = r.connect();
        insert(*c, values);
    }
    static void insert(Connection& c, const QVariantHash& values)
    {
        // The keys of the hash become column names in the statement itself; the values are bound.
        QStringList columns, marks;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            columns << it.key();
            marks << QStringLiteral("?");
        }
        Command command(c, QStringLiteral("INSERT INTO [item] (%1) VALUES (%2)")
                               .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        // Walks the hash a second time. Its order is arbitrary but does not change while the hash
        // is left alone, so the n-th value meets the n-th column collected above.
        int i = 0;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            command.setParameter(i++, it.value());
        command.execute();
    }

    // The export of an institution's register of `plots` plots, made by the real program.
    QString exportOf(const QString& inn, const QString& kpp, int plots, const QString& name,
                     const QString& district = QStringLiteral("0101001"),
                     const QString& manager = QStringLiteral("Министерство образования"))
    {
        // Plots are numbered from 1 and their areas grow by one. Three plots in the default
        // district are 16:50:0101001:1 to 16:50:0101001:3 with areas 1000.5, 1001.5 and 1002.5,
        // figures that several tests search for or compare with.
        auto r = newRegister(manager);
        for (int i = 0; i < plots; ++i)
            insert(*r, fullPlot(inn, kpp, QStringLiteral("16:50:%1:%2").arg(district).arg(i + 1), 1000.5 + i));
        // The export goes to the shared folder, because the source register and its own folder are
        // gone when this function returns.
        QString path = m_prepared.filePath(name);
        const CliResult result = r->cli({QStringLiteral("export-xml"), path});
        // QVERIFY returns without a value and so cannot stand in a function that gives a path. The
        // program's message is printed here to explain the failure that the caller then meets.
        if (result.status != 0)
            qWarning() << result.err;
        return path;
    }

private slots:
    // Qt Test runs this before any other test. For files it makes the one encrypted register that
    // newRegister() copies; for the server it makes the first call of TestServer::instance(),
    // which can give the reason why there is no server to use.
    void initTestCase()
    {
        QVERIFY(m_prepared.isValid());
        if (onServer()) {
            QString reason;
            QVERIFY2(TestServer::instance(&reason), qPrintable(reason));
        } else {
            Database::create(m_prepared.filePath(QStringLiteral("Vordane.db")), QString::fromLatin1(Password));
        }
    }

    void threeInstitutionsGiveBackTheirPlots()
    {
        // The three exports use the same default district, so 16:50:0101001:1 occurs in each of
        // them. The 9 plots counted after the import (3 + 2 + 4) show that a plot is told apart by
        // its institution as well as by its number.
        const QString a =
            exportOf(QStringLiteral("1655012345"), QStringLiteral("165501001"), 3, QStringLiteral("a.xml"));
        const QString b =
            exportOf(QStringLiteral("1655054321"), QStringLiteral("165501002"), 2, QStringLiteral("b.xml"));
        const QString c =
            exportOf(QStringLiteral("1655099999"), QStringLiteral("1655AB003"), 4, QStringLiteral("c.xml"));
        auto target = newRegister();
        const CliResult imported = target->cli({QStringLiteral("import"), a, b, c});
        QVERIFY2(imported.status == 0, qPrintable(imported.err + imported.out));
        QVERIFY2(imported.err.contains(QStringLiteral("добавлено: 9 участков")), qPrintable(imported.err));
        QCOMPARE(target->count(), 9);
        const QString back = target->path(QStringLiteral("back.xml"));
        QCOMPARE(target->cli({QStringLiteral("export-xml"), back}).status, 0);
        // Compares bytes, and with them the order: the export must give the plots in the order in
        // which the files were named to the import.
        QCOMPARE(plotsOf(readAll(back)), plotsOf(readAll(a)) + plotsOf(readAll(b)) + plotsOf(readAll(c)));

        // Again: nothing changes, not even a row version or the change log.
        const QString before = target->state();
        const CliResult again = target->cli({QStringLiteral("import"), b});
        QCOMPARE(again.status, 0);
        QVERIFY2(again.err.contains(QStringLiteral("без изменений: 2 участка")), qPrintable(again.err));
        QCOMPARE(target->state(), before);
    }

    // The chief manager's register: three institutions' exports, each with the budget
    // classification of its own register, gathered; the register lists them and reports
    // their tax grouped by institution, each group's total the sum of its plots.
    void consolidatedRegister()
    {
        struct Source
        {
            QString inn, kpp, district, manager;
            int plots;
        };
        // Listed by rising ИНН. The checks of the institution list, of the report's groups and of
        // the final export all go through this order. Districts differ here, so a cadastral number
        // alone finds one plot.
        const Source sources[] = {
            {QStringLiteral("1655012345"), QStringLiteral("165501001"), QStringLiteral("0101001"),
             QStringLiteral("Министерство образования"), 3},
            {QStringLiteral("1655054321"), QStringLiteral("165501002"), QStringLiteral("0202002"),
             QStringLiteral("Министерство здравоохранения"), 2},
            {QStringLiteral("1655099999"), QStringLiteral("1655AB003"), QStringLiteral("0303003"),
             QStringLiteral("Министерство культуры"), 4},
        };
        QStringList files;
        for (const Source& s : sources)
            files << exportOf(s.inn, s.kpp, s.plots, s.inn + QStringLiteral(".xml"), s.district, s.manager);
        auto target = newRegister(QStringLiteral("Главный распорядитель"));
        // The list shows the time of import to the minute. An import at 12:00:45 is shown as
        // 12:00, earlier than a start noted at 12:00:40, so the lower bound is moved back by a
        // minute.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
        const CliResult imported = target->cli(QStringList{QStringLiteral("import")} + files);
        QVERIFY2(imported.status == 0, qPrintable(imported.err + imported.out));

        const CliResult listed =
            target->cli({QStringLiteral("institution"), QStringLiteral("list"), QStringLiteral("--all")});
        QVERIFY2(listed.status == 0, qPrintable(listed.err));
        const QStringList lines = listed.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // Each line has six fields set apart by tabs: ИНН, КПП, name, number of plots, budget
        // classification and the last import. The classification must be that of the source
        // register, not the one this register was created with.
        for (std::size_t n = 0; n < std::size(sources); ++n) {
            const Source& s = sources[n];
            const QStringList f = lines.at(qsizetype(n)).split(u'\t');
            QCOMPARE(f.size(), 6);
            QCOMPARE(f.at(0), s.inn);
            QCOMPARE(f.at(1), s.kpp);
            QCOMPARE(f.at(2), QStringLiteral("Государственное бюджетное учреждение «Школа» ") + s.inn);
            QCOMPARE(f.at(3), QStringLiteral("участков: %1").arg(s.plots));
            QCOMPARE(f.at(4), s.manager + QStringLiteral("; Образование; Общее образование; Школы; Субсидии"));
            static const QRegularExpression when(
                QStringLiteral("^импорт (\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d) из (.*)$"));
            const QRegularExpressionMatch m = when.match(f.at(5));
            QVERIFY2(m.hasMatch(), qPrintable(f.at(5)));
            // The list names the file without its folder, although the import was given a full
            // path.
            QCOMPARE(m.captured(2), s.inn + QStringLiteral(".xml"));
            // The time is shown in local time and parsed as such, hence the conversion of the
            // lower bound before the comparison.
            const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("dd.MM.yyyy HH:mm"));
            QVERIFY2(at >= before.toLocalTime() && at <= QDateTime::currentDateTime(), qPrintable(f.at(5)));
        }

        // The tax year of the gathered plots: one municipality, a value a plot.
        write(target->path(QStringLiteral("m.csv")),
              "oktmo;name;kbk;advances\n92701000;г. Казань;182 1 06 06032 04 1000 110;1\n");
        QCOMPARE(target
                     ->cli({QStringLiteral("municipalities"), QStringLiteral("import"),
                            target->path(QStringLiteral("m.csv"))})
                     .status,
                 0);
        QByteArray values = "cadastral_number;value;applies_from;ground\r\n";
        QHash<QString, qint64> yearTax; // ИНН → the plots' tax at 1,5 %, as the Code counts it
        {
            // One connection serves all the plots, and the block closes it before the program is
            // started again on this register.
            auto c = target->connect();
            for (const Source& s : sources)
                for (int i = 1; i <= s.plots; ++i) {
                    const QString number = QStringLiteral("16:50:%1:%2").arg(s.district).arg(i);
                    // The values are whole thousands, so the tax at 1.5 % comes out exact and
                    // rounding plays no part. For the first institution's plot 1 the value is
                    // 1000000 + 100000 + 3000 = 1103000 and the tax 1103000 * 15 / 1000 = 16545;
                    // its three plots together give 54135.
                    const qint64 value = 1000000 + 100000 * i + 1000 * s.plots;
                    values += number.toUtf8() + ';' + QByteArray::number(value) + ";01.01.2027;valuation\r\n";
                    yearTax[s.inn] += value * 15 / 1000;
                    TaxStore::PlotFields fields;
                    fields.oktmo = QStringLiteral("92701000");
                    TaxStore::savePlotFields(
                        *c,
                        Recordset::open(*c, QStringLiteral("SELECT item_id FROM [item] WHERE cadastral_number = ?"),
                                        {number})
                            .value(0)
                            .toLongLong(),
                        fields);
                }
        }
        write(target->path(QStringLiteral("v.csv")), values);
        const CliResult valued =
            target->cli({QStringLiteral("values"), QStringLiteral("import"), target->path(QStringLiteral("v.csv"))});
        QVERIFY2(valued.status == 0, qPrintable(valued.err + valued.out));

        const QString report = target->path(QStringLiteral("consolidated.xlsx"));
        const CliResult reported = target->cli({QStringLiteral("report"), QStringLiteral("--by-institution"), report,
                                                QStringLiteral("--year"), QStringLiteral("2027")});
        QVERIFY2(reported.status == 0, qPrintable(reported.err + reported.out));
        const QList<QStringList> rows = sheetByLibreOffice(report);
        // Reached after the program has written the report, so on a machine without LibreOffice
        // the import, the list and the report's exit status have still been checked.
        if (rows.isEmpty())
            QSKIP("LibreOffice (soffice) is not installed");
        QCOMPARE(rows.first().first(), QStringLiteral("Сводный реестр: земельный налог за 2027 год по учреждениям"));
        // The advances, the year's tax and the sum to pay: columns 17 to 21.
        QHash<QString, QList<qint64>> sums;
        // The list total stays empty until the row "Всего" is met, while all starts as five zeros.
        // Their comparison at the end therefore also fails if that row is missing or appears
        // twice.
        QList<qint64> all(5, 0), total;
        QHash<QString, int> plots;
        QStringList opened, closed;
        // One pass over the sheet from top to bottom. Plot rows add to their institution's sums,
        // and a group's total row is compared with what has been added up so far, so it must
        // follow the plots of its group.
        for (const QStringList& row : rows) {
            if (row.size() > 1 && row.at(1).startsWith(QStringLiteral("Учреждение: ")))
                opened << row.at(1);
            // Fields are taken up to number 21 below, so a shorter row, such as a heading or a
            // piece of a cell that held a line break, is passed over.
            if (row.size() < 22)
                continue;
            bool isPlot = false;
            // A plot's row is known by a whole number in its first field; the total rows have none
            // there and fall through to the tests of their text.
            row.at(0).toInt(&isPlot);
            if (isPlot) {
                QList<qint64>& s = sums[row.at(2)];
                // The first plot of an institution finds an empty list, which becomes five zeros;
                // for later plots the size is already right and nothing changes.
                s.resize(5);
                for (int i = 0; i < 5; ++i) {
                    // Fields are counted from 0, so 16 + i runs over fields 16 to 20, which are
                    // columns 17 to 21 of the sheet.
                    s[i] += row.at(16 + i).toLongLong();
                    all[i] += row.at(16 + i).toLongLong();
                }
                ++plots[row.at(2)];
            } else if (row.at(1).startsWith(QStringLiteral("Итого по учреждению ИНН "))) {
                // Counted by spaces from 0, part 4 of "Итого по учреждению ИНН …" is the ИНН
                // together with the one character after it, which chopped(1) takes off.
                const QString inn = row.at(1).section(u' ', 4, 4).chopped(1);
                closed << inn;
                QList<qint64> got;
                for (int i = 0; i < 5; ++i)
                    got << row.at(16 + i).toLongLong();
                QCOMPARE(got, sums.value(inn));
                QCOMPARE(row.at(21), QStringLiteral("участков: %1").arg(plots.value(inn)));
            } else if (row.at(1) == QStringLiteral("Всего")) {
                for (int i = 0; i < 5; ++i)
                    total << row.at(16 + i).toLongLong();
            }
        }
        // Shows that each group was closed once and in the order of the sources. Without it a
        // missing total row would go unnoticed, because the comparisons above run only when such a
        // row is found.
        QCOMPARE(closed, (QStringList{sources[0].inn, sources[1].inn, sources[2].inn}));
        QCOMPARE(opened.size(), 3);
        QVERIFY2(opened.at(1).contains(QStringLiteral("ИНН 1655054321, КПП 165501002")), qPrintable(opened.at(1)));
        for (const Source& s : sources) {
            QCOMPARE(plots.value(s.inn), s.plots);
            // Index 3 of the five sums is the year's tax, the one figure here that is worked out
            // independently of the report; the others are checked only for adding up.
            QCOMPARE(sums.value(s.inn).at(3), yearTax.value(s.inn));
        }
        QCOMPARE(total, all);
        // The institutions' classifications differ: each group names its own.
        const auto shown = [&](const QString& text) {
            // The row is joined with ';' again because the classification itself contains
            // semicolons and was cut apart when the sheet was split into fields.
            for (const QStringList& row : rows)
                if (row.join(u';').contains(text))
                    return true;
            return false;
        };
        QVERIFY(shown(QStringLiteral("Бюджетная классификация: Министерство культуры; Образование")));
        QVERIFY(shown(QStringLiteral("Бюджетная классификация: Министерство здравоохранения")));

        // Its export carries every institution's plots.
        const QString back = target->path(QStringLiteral("back.xml"));
        QCOMPARE(target->cli({QStringLiteral("export-xml"), back}).status, 0);
        QByteArray expected;
        for (const QString& f : std::as_const(files))
            expected += plotsOf(readAll(f));
        QCOMPARE(plotsOf(readAll(back)), expected);
    }

    void changedAndMissingPlots()
    {
        // Plot 1 will get a new area, plot 2 stays as it is and plot 3 is cut out of the file, so
        // one import meets each of the three cases.
        const QString full =
            exportOf(QStringLiteral("1655012345"), QStringLiteral("165501001"), 3, QStringLiteral("full.xml"));
        auto target = newRegister();
        // Typed by hand: another institution's plot stays whatever is imported.
        insert(*target, fullPlot(QStringLiteral("1655077777"), QStringLiteral("165501007"),
                                 QStringLiteral("16:50:0202002:1"), 50));
        QCOMPARE(target->cli({QStringLiteral("import"), full}).status, 0);
        // The institution's next register: one plot gone, one with a new area.
        QByteArray next = readAll(full);
        // Finds the plot by its number and then its borders on either side: back to the indented
        // opening line, forward past "</plot>" and its line break (7 + 1 bytes), so that no empty
        // line is left behind.
        const qsizetype third = next.indexOf("16:50:0101001:3");
        const qsizetype start = next.lastIndexOf("    <plot>", third);
        const qsizetype end = next.indexOf("</plot>", third) + 8;
        next.remove(start, end - start);
        // Rounded as the editor rounds the area when its field is left: to 0,1, half to even.
        next.replace("<square>1000,5</square>", "<square>2000,25</square>");
        const QString path = target->path(QStringLiteral("next.xml"));
        write(path, next);

        // Without --replace a plot that the file no longer has is reported as kept. The register
        // then holds 4 plots: the institution's three and the one typed by hand.
        const CliResult kept = target->cli({QStringLiteral("import"), path});
        QCOMPARE(kept.status, 0);
        QVERIFY2(kept.out.contains(QStringLiteral("заменён 16:50:0101001:1")), qPrintable(kept.out));
        QVERIFY2(kept.out.contains(QStringLiteral("оставлен 16:50:0101001:3")), qPrintable(kept.out));
        QCOMPARE(target->count(), 4);
        QCOMPARE(target->text(QStringLiteral("square"), QStringLiteral("16:50:0101001:1")).toDouble(), 2000.2);

        // The same file with --replace removes plot 3, and 3 plots remain. The removal reaches
        // only the institution that the file contains: the plot of 1655077777 is not in the file
        // either, and it stays.
        const CliResult replaced = target->cli({QStringLiteral("import"), path, QStringLiteral("--replace")});
        QCOMPARE(replaced.status, 0);
        QVERIFY2(replaced.out.contains(QStringLiteral("удалён 16:50:0101001:3")), qPrintable(replaced.out));
        QCOMPARE(target->count(), 3);
        QCOMPARE(target->count(QStringLiteral(" WHERE inn = '1655077777'")), 1);
    }

    void rejectedRowImportsNothing_data()
    {
        // Each case replaces the bytes "from" by "to" within the second plot and names the text
        // that the program's answer must contain.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("said");
        QTest::newRow("letters in ИНН") << QByteArray("<inn>1655054321</inn>") << QByteArray("<inn>16550543ab</inn>")
                                        << QStringLiteral("поле «ИНН», значение «16550543ab»: неверный формат");
        QTest::newRow("no such date") << QByteArray("<document_date>05.03.2007</document_date>")
                                      << QByteArray("<document_date>31.02.2007</document_date>")
                                      << QStringLiteral("поле «Дата документа», значение «31.02.2007»");
        QTest::newRow("not in the list") << QByteArray("<category>") << QByteArray("<category>Луна ")
                                         << QStringLiteral("нет в справочнике");
        // Puts 300 digits before the number that is already there, which takes the field past the
        // limit of 255 characters.
        QTest::newRow("longer than the form")
            << QByteArray("<document_number>") << QByteArray("<document_number>") + QByteArray(300, '7')
            << QStringLiteral("длиннее 255 знаков");
        QTest::newRow("unknown field") << QByteArray("<use>") << QByteArray("<colour>red</colour><use>")
                                       << QStringLiteral("неизвестное поле <colour>");
        // The second plot gets the first one's number. Both belong to the same institution, so the
        // file names one plot twice.
        QTest::newRow("a plot twice") << QByteArray("16:50:0101001:2") << QByteArray("16:50:0101001:1")
                                      << QStringLiteral("тот же участок");
    }
    void rejectedRowImportsNothing()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, said);
        const QString source =
            exportOf(QStringLiteral("1655054321"), QStringLiteral("165501002"), 2, QStringLiteral("bad.xml"));
        QByteArray xml = readAll(source);
        // The second plot is spoilt; the first is good and must not come in alone.
        const qsizetype second = xml.indexOf("<plot>", xml.indexOf("<plot>") + 1);
        const qsizetype at = xml.indexOf(from, second);
        // Makes sure that the bytes to be spoilt are there. If the export's form changed and they
        // were not found, the file would be left sound and the case would test nothing.
        QVERIFY(at > 0);
        xml.replace(at, from.size(), to);
        auto target = newRegister();
        const QString path = target->path(QStringLiteral("bad.xml"));
        write(path, xml);
        const QByteArray before = target->fileHash();
        const CliResult result = target->cli({QStringLiteral("import"), path});
        QCOMPARE(result.status, 1);
        // The expected line is the one where the second <plot> opens: the line breaks before it,
        // plus one. The spoilt bytes lie after that point, so the count is not disturbed by the
        // replacement.
        const int line = int(xml.left(second).count('\n')) + 1;
        QVERIFY2(result.out.contains(QStringLiteral("строка %1: отклонена").arg(line)), qPrintable(result.out));
        QVERIFY2(result.out.contains(said), qPrintable(result.out));
        QVERIFY2(result.err.contains(QStringLiteral("ничего не изменено")), qPrintable(result.err));
        QCOMPARE(target->count(), 0);
        // The count shows that the good first plot did not come in; the hash shows that the
        // rejected import left no other trace in the register.
        QCOMPARE(target->fileHash(), before);
    }

    // A plot the register itself refuses (a rule of the database, set from outside) in the
    // middle of a large file: past the first batch of rows the server is sent, so that rows
    // before it have gone out already. The import names the row, and nothing is written.
    void refusedByTheRegisterImportsNothing_data()
    {
        QTest::addColumn<bool>("again");
        QTest::newRow("added") << false;
        QTest::newRow("replaced") << true;
    }
    void refusedByTheRegisterImportsNothing()
    {
        QFETCH(bool, again);
        constexpr int Plots = 1200, Refused = 800;
        const QString refused = QStringLiteral("16:50:0101001:%1").arg(Refused + 1);
        // Builds the file from fullPlot(), with a number and an area of its own for each row. The
        // parameter is the first row's area; two calls with different values give files in which
        // every plot differs, so the second import has to rewrite each row.
        const auto csv = [&](double square) {
            const QVariantHash plot = fullPlot(QStringLiteral("1655054321"), QStringLiteral("165501002"), {}, 0);
            QStringList header;
            for (auto it = plot.cbegin(); it != plot.cend(); ++it)
                if (it.key() != u"status_id") // the import's own judgement, not a field of the file
                    header << it.key();
            QString text = header.join(u';') + u'\n';
            for (int i = 0; i < Plots; ++i) {
                QStringList cells;
                // Cells follow the header collected above, which keeps values under their own
                // columns whatever order the hash gave. Texts are quoted because realty holds a
                // line break; none of them contains a double quote, so nothing has to be doubled.
                for (const QString& column : std::as_const(header)) {
                    const QVariant value = plot.value(column);
                    if (column == u"cadastral_number")
                        cells << QStringLiteral("16:50:0101001:%1").arg(i + 1);
                    else if (column == u"square")
                        cells << QString::number(square + i);
                    else if (value.typeId() == QMetaType::QDate)
                        cells << value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
                    else
                        cells << u'"' + value.toString() + u'"';
                }
                text += cells.join(u';') + u'\n';
            }
            return text.toUtf8();
        };
        auto target = newRegister();
        const QString path = target->path(QStringLiteral("large.csv"));
        // For the case "replaced" the plots are brought in first, before the rule below exists;
        // otherwise this import would be refused as well.
        if (again) {
            write(path, csv(1000));
            const CliResult first = target->cli({QStringLiteral("import"), path});
            QVERIFY2(first.status == 0, qPrintable(first.err));
        }
        {
            auto c = target->connect();
            if (onServer()) {
                // NOT VALID leaves the rows already present unchecked. In the case "replaced" the
                // refused plot is already in the table, and an ordinary constraint could not be
                // added; new and changed rows are checked all the same.
                c->exec(QStringLiteral("ALTER TABLE item ADD CONSTRAINT refused_by_register CHECK "
                                       "(cadastral_number <> '%1') NOT VALID")
                            .arg(refused));
            } else {
                // A trigger answers to one event, so two are made: the case "added" meets the one
                // for INSERT, the case "replaced" the one for UPDATE.
                for (const char* event : {"INSERT", "UPDATE"})
                    c->exec(QStringLiteral("CREATE TRIGGER refused_by_register_%1 BEFORE %1 ON item WHEN "
                                           "new.cadastral_number = '%2' BEGIN SELECT RAISE(ABORT, "
                                           "'refused_by_register'); END")
                                .arg(QLatin1String(event), refused));
            }
        }
        write(path, csv(2000));
        // The end of the history table, read in a connection of its own. state() does not look at
        // this table, so it is compared separately.
        const auto history = [&] {
            auto c = target->connect();
            return Recordset::open(*c, QStringLiteral("SELECT count(*), max(seq) FROM item_history"))
                .value(1)
                .toLongLong();
        };
        const QString before = target->state();
        const qint64 historyBefore = history();
        const CliResult result = target->cli({QStringLiteral("import"), path});
        QCOMPARE(result.status, 1);
        // Each row takes two lines: the building's text holds a line break.
        QVERIFY2(
            result.err.contains(
                QStringLiteral("Участок %1 в файле %2, строке %3 не записан").arg(refused, path).arg(2 + 2 * Refused)),
            qPrintable(result.err));
        // The database's own words must reach the operator along with the plot and the line, since
        // the rule is not one that the import knows.
        QVERIFY2(result.err.contains(QStringLiteral("refused_by_register")), qPrintable(result.err));
        QCOMPARE(target->state(), before);
        QCOMPARE(history(), historyBefore);
        // In the case "replaced" the 1200 plots of the first import are still there, with their
        // old areas, as the comparison of state() has shown.
        QCOMPARE(target->count(), again ? Plots : 0);
    }

    void csvAsSpreadsheetsSaveIt_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("windows1251");
        QTest::newRow("semicolon, UTF-8") << QStringLiteral(";") << false;
        QTest::newRow("semicolon, windows-1251") << QStringLiteral(";") << true;
        QTest::newRow("comma, UTF-8") << QStringLiteral(",") << false;
        QTest::newRow("comma, windows-1251") << QStringLiteral(",") << true;
    }
    void csvAsSpreadsheetsSaveIt()
    {
        QFETCH(QString, separator);
        QFETCH(bool, windows1251);
        // Captions and column names mixed, as an operator's own sheet has them; a caption
        // with a comma in quotes; a cell with a line break and quotes; cells that a
        // spreadsheet would take for formulas; numbers with a comma, dates as typed.
        const QStringList header = {QStringLiteral("Субъект РФ"),
                                    QStringLiteral("formation"),
                                    QStringLiteral("Почтовый ориентир"),
                                    QStringLiteral("ul_fullname"),
                                    QStringLiteral("ИНН"),
                                    QStringLiteral("КПП"),
                                    QStringLiteral("ogrn"),
                                    QStringLiteral("okopf"),
                                    QStringLiteral("okved"),
                                    QStringLiteral("okpo"),
                                    QStringLiteral("okato"),
                                    QStringLiteral("Кадастровый номер"),
                                    QStringLiteral("category"),
                                    QStringLiteral("use"),
                                    QStringLiteral("right_type"),
                                    QStringLiteral("\"Доля в праве, %\""),
                                    QStringLiteral("document_name"),
                                    QStringLiteral("Дата документа"),
                                    QStringLiteral("document_number"),
                                    QStringLiteral("square"),
                                    QStringLiteral("cost_specific"),
                                    QStringLiteral("realty"),
                                    QStringLiteral("tax_rate"),
                                    QStringLiteral("code_budget_recipient"),
                                    QStringLiteral("oktmo")};
        // Gives one line of the sheet. Cells that contain a separator, a quote or a line break are
        // already quoted here; the area is quoted too, because "1234,5" would fall into two cells
        // where the comma is the separator.
        const auto row = [&](const QString& cadastral, const QString& category, const QString& square) {
            return QStringList{QStringLiteral("Республика Татарстан (Татарстан)"),
                               QStringLiteral("=СУММ(A1:A2)"),
                               QStringLiteral("\"ул. Ленина; д. 1, \"\"угловой\"\"\""),
                               QStringLiteral("Государственное бюджетное учреждение"),
                               QStringLiteral("1655012345"),
                               QStringLiteral("165501001"),
                               QStringLiteral("1021602841234"),
                               QStringLiteral("75203"),
                               QStringLiteral("85.14"),
                               QStringLiteral("12345678"),
                               QStringLiteral("92401000000"),
                               cadastral,
                               category,
                               QStringLiteral("@школа"),
                               QStringLiteral("Постоянное (бессрочное) пользование"),
                               QStringLiteral("100"),
                               QStringLiteral("-свидетельство"),
                               QStringLiteral("05.03.2007"),
                               QStringLiteral("+16 АА"),
                               u'"' + square + u'"',
                               QStringLiteral("\"512,34\""),
                               QStringLiteral("\"Здание школы\r\nи мастерские\""),
                               QStringLiteral("\"1,5\""),
                               QStringLiteral("12345"),
                               QStringLiteral("92701000")}
                .join(separator);
        };
        // Lines end in CR LF, like the break inside the realty cell. The second plot has an empty
        // category, which makes it the incomplete one.
        const QString csv = header.join(separator) + QStringLiteral("\r\n") +
                            row(QStringLiteral("16:50:0101001:1"), QStringLiteral("Земли населенных пунктов"),
                                QStringLiteral("1234,5")) +
                            QStringLiteral("\r\n") +
                            row(QStringLiteral("16:50:0101001:2"), QString(), QStringLiteral("10")) +
                            QStringLiteral("\r\n");
        auto target = newRegister();
        const QString path = target->path(QStringLiteral("sheet.csv"));
        write(path, windows1251 ? cp1251(csv) : csv.toUtf8());
        const CliResult result = target->cli({QStringLiteral("import"), path});
        QVERIFY2(result.status == 0, qPrintable(result.err + result.out));
        QCOMPARE(target->count(), 2);
        const QString first = QStringLiteral("16:50:0101001:1");
        // Texts that begin with =, @, - or + must arrive unchanged: the import neither computes
        // them nor drops the sign. The doubled quotes in the address become single ones.
        QCOMPARE(target->text(QStringLiteral("formation"), first), QStringLiteral("=СУММ(A1:A2)"));
        QCOMPARE(target->text(QStringLiteral("reference"), first), QStringLiteral("ул. Ленина; д. 1, \"угловой\""));
        QCOMPARE(target->text(QStringLiteral("use"), first), QStringLiteral("@школа"));
        QCOMPARE(target->text(QStringLiteral("document_name"), first), QStringLiteral("-свидетельство"));
        QCOMPARE(target->text(QStringLiteral("document_number"), first), QStringLiteral("+16 АА"));
        QCOMPARE(target->text(QStringLiteral("realty"), first), QStringLiteral("Здание школы\r\nи мастерские"));
        QCOMPARE(target->text(QStringLiteral("square"), first).toDouble(), 1234.5);
        QCOMPARE(target->text(QStringLiteral("status_id"), first), QStringLiteral("1"));
        // An empty required field: in, as incomplete, as the editor stores it.
        QCOMPARE(target->text(QStringLiteral("status_id"), QStringLiteral("16:50:0101001:2")), QStringLiteral("0"));
        auto c = target->connect();
        // The oktmo column of the sheet does not go into [item] but into [item_tax], one row for
        // each of the two plots.
        QCOMPARE(Recordset::open(*c, QStringLiteral("SELECT count(*) FROM [item_tax] WHERE oktmo = '92701000'"))
                     .value(0)
                     .toInt(),
                 2);
    }

    // The program's own report, saved again by LibreOffice as the operator's spreadsheet
    // program saves it, gives back the plots it was written from.
    void xlsxOfTheReport()
    {
        auto source = newRegister();
        for (int i = 1; i <= 3; ++i)
            insert(*source, fullPlot(QStringLiteral("1655012345"), QStringLiteral("165501001"),
                                     QStringLiteral("16:50:0101001:%1").arg(i), 1000.5 + i));
        // The template must lie in the register's folder as report.tpl, since that is where the
        // program runs. Its source is named by VORDANE_REPORT_TPL.
        QVERIFY(QFile::copy(qEnvironmentVariable("VORDANE_REPORT_TPL"), source->path(QStringLiteral("report.tpl"))));
        const QString report = source->path(QStringLiteral("report.xlsx"));
        const CliResult written = source->cli({QStringLiteral("report"), report});
        QVERIFY2(written.status == 0, qPrintable(written.err));
        const QString saved = convertedByLibreOffice(report, QStringLiteral("xlsx"), QStringLiteral("xlsx"));
        // An empty path means that LibreOffice is missing, which is a reason to skip. A path
        // without a file means that the conversion failed, and the next check reports that as an
        // error.
        if (saved.isEmpty())
            QSKIP("LibreOffice (soffice) is not installed");
        QVERIFY2(QFile::exists(saved), qPrintable(saved));
        // The comparison is with the source's own XML export, so it covers the fields as the
        // register stores them and not as the report shows them.
        const QString exported = source->path(QStringLiteral("source.xml"));
        QCOMPARE(source->cli({QStringLiteral("export-xml"), exported}).status, 0);

        auto target = newRegister();
        const CliResult imported = target->cli({QStringLiteral("import"), saved});
        QVERIFY2(imported.status == 0, qPrintable(imported.err + imported.out));
        QVERIFY2(imported.err.contains(QStringLiteral("добавлено: 3 участка")), qPrintable(imported.err));
        const QString back = target->path(QStringLiteral("back.xml"));
        QCOMPARE(target->cli({QStringLiteral("export-xml"), back}).status, 0);
        QCOMPARE(plotsOf(readAll(back)), plotsOf(readAll(exported)));
    }

    // The report's sheet is read as it is unpacked: the program's own report and
    // LibreOffice's copy of it (every text in the shared strings) give the same plots with
    // a limit for parts read whole far below their sheets, and the sheet's own limit,
    // checked while unpacking, refuses them.
    void xlsxReadAsItIsUnpacked()
    {
        if (onServer())
            QSKIP("the workbook's reading does not depend on the engine");
        auto source = newRegister();
        {
            // One connection for 120 plots; the block closes it before the program writes the
            // report.
            auto c = source->connect();
            for (int i = 1; i <= 120; ++i)
                insert(*c, fullPlot(QStringLiteral("1655012345"), QStringLiteral("165501001"),
                                    QStringLiteral("16:50:0101001:%1").arg(i), 1000.5 + i));
        }
        QVERIFY(QFile::copy(qEnvironmentVariable("VORDANE_REPORT_TPL"), source->path(QStringLiteral("report.tpl"))));
        const QString report = source->path(QStringLiteral("report.xlsx"));
        const CliResult written = source->cli({QStringLiteral("report"), report});
        QVERIFY2(written.status == 0, qPrintable(written.err));
        const QString saved = convertedByLibreOffice(report, QStringLiteral("xlsx"), QStringLiteral("xlsx"));
        if (saved.isEmpty())
            QSKIP("LibreOffice (soffice) is not installed");

        XlsxRegisterReader::Limits limits;
        // 16 << 10 is 16384 bytes, set for the parts that are read whole. If the sheet were
        // treated as such a part, the reading would be refused here.
        limits.part = 16 << 10;
        std::vector<std::vector<std::array<QString, PlotColumnCount>>> plots;
        for (const QString& file : {report, saved}) {
            // Both are new for each file, so nothing from the first reading can pass for a result
            // of the second.
            ImportClassification classification;
            std::vector<std::array<QString, PlotColumnCount>> read;
            try {
                // The reader hands over the classification and the rows through callbacks and
                // returns nothing. Collecting the rows here allows the two files to be compared
                // afterwards; a refusal comes as an ImportError.
                XlsxRegisterReader::read(
                    file, [&](ImportClassification&& c) { classification = std::move(c); },
                    [&](ImportRow&& row) { read.push_back(row.plot); }, limits);
            } catch (const ImportError& error) {
                QFAIL(qPrintable(error.message()));
            }
            QCOMPARE(classification.manager, QStringLiteral("Министерство образования"));
            QCOMPARE(read.size(), std::size_t(120));
            // The last plot read is the last one inserted, which shows that the rows come in the
            // sheet's order and none is lost at the end.
            QCOMPARE(read.back()[PlotItem::CadastralNumberP], QStringLiteral("16:50:0101001:120"));
            plots.push_back(std::move(read));
        }
        QVERIFY(plots[0] == plots[1]);

        // 64 << 10 is 65536, the number the message must quote. The limit for the other parts
        // stays at 16384, and the first loop has shown that it does not stop these files.
        limits.sheet = 64 << 10;
        for (const QString& file : {report, saved}) {
            try {
                XlsxRegisterReader::read(
                    file, [](ImportClassification&&) {}, [](ImportRow&&) {}, limits);
                // QFAIL leaves the test by returning, not by an ImportError, so the handler below
                // cannot take this failure for the expected refusal.
                QFAIL("a sheet above its limit was read");
            } catch (const ImportError& error) {
                QVERIFY2(error.message().contains(QStringLiteral("часть xl/worksheets/sheet1.xml больше 65536 байт")),
                         qPrintable(error.message()));
            }
        }
    }

    // What `tax --csv` writes of a text that begins like a formula is guarded by an
    // apostrophe, and the import takes the guard away; numbers keep their sign.
    void csvTextsGuardedAgainstFormulas()
    {
        auto r = newRegister();
        QVariantHash plot =
            fullPlot(QStringLiteral("1655012345"), QStringLiteral("165501001"), QStringLiteral("16:50:0101001:1"), 10);
        insert(*r, plot);
        auto c = r->connect();
        const qint64 id = Recordset::open(*c, QStringLiteral("SELECT item_id FROM [item]")).value(0).toLongLong();
        TaxStore::PlotFields fields;
        fields.oktmo = QStringLiteral("92701000");
        // A value that begins like a formula, in a field that the tax table prints as text.
        fields.kppDecl = QStringLiteral("=1+1");
        TaxStore::savePlotFields(*c, id, fields);
        const CliResult tax =
            r->cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027"), QStringLiteral("--csv")});
        // The separators on both sides show that the field consists of the guard and the text and
        // nothing else. The next check looks for an apostrophe before a minus, which would mean
        // that a negative number had been guarded like a text.
        QVERIFY2(tax.out.contains(QStringLiteral(";'=1+1;")), qPrintable(tax.out + tax.err));
        QVERIFY2(!tax.out.contains(QStringLiteral("'-")), qPrintable(tax.out));
    }

    // A text as the program's CSV writer (CsvText, the writer of `tax --csv` and of the
    // other CSV outputs) writes it, imported again: the text as it was, guard or not.
    void csvOutputImportsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("=") << QStringLiteral("=СУММ(A1:A2)");
        QTest::newRow("+") << QStringLiteral("+7 843 123-45-67");
        QTest::newRow("-") << QStringLiteral("-свидетельство");
        QTest::newRow("@") << QStringLiteral("@школа");
        QTest::newRow("number with a sign") << QStringLiteral("-12");
        // In this case and the next two the apostrophe belongs to the text. The import must take
        // away just the guard that the writer added, not an apostrophe that was there before.
        QTest::newRow("apostrophe before =") << QStringLiteral("'=1+1");
        QTest::newRow("apostrophe before a letter") << QStringLiteral("'угловой'");
        QTest::newRow("two apostrophes before @") << QStringLiteral("''@школа");
        // Needs the guard for its first character and quoting for the rest, so both have to be
        // undone in the right order.
        QTest::newRow("quotes, separator and a line break") << QStringLiteral("=\"ул. Ленина\";\nд. 1");
    }
    void csvOutputImportsBack()
    {
        QFETCH(QString, text);
        // The text stands in two columns, once in the middle of the row and once at its end, where
        // a line break follows instead of a separator. The other three columns name the
        // institution and the plot.
        const QString csv =
            CsvText::row({QStringLiteral("inn"), QStringLiteral("kpp"), QStringLiteral("cadastral_number"),
                          QStringLiteral("reference"), QStringLiteral("use")}) +
            CsvText::row({QStringLiteral("1655012345"), QStringLiteral("165501001"), QStringLiteral("16:50:0101001:1"),
                          text, text});
        auto target = newRegister();
        const QString path = target->path(QStringLiteral("out.csv"));
        write(path, CsvText::encode(csv));
        const CliResult result = target->cli({QStringLiteral("import"), path});
        QVERIFY2(result.status == 0, qPrintable(result.err + result.out));
        QCOMPARE(target->text(QStringLiteral("reference"), QStringLiteral("16:50:0101001:1")), text);
        QCOMPARE(target->text(QStringLiteral("use"), QStringLiteral("16:50:0101001:1")), text);
    }

    // Imports on the server while another session holds a plot of the register: the first
    // import stops at that plot with its other rows written but not committed. What other
    // sessions see meanwhile, what a second import started then does, and what an
    // operator's change of that plot does to the import.
    void importsAtOnceOnTheServer_data()
    {
        QTest::addColumn<QString>("second");     // the second import's institution: none, other, same
        QTest::addColumn<bool>("changedByHand"); // the holder changes the plot and commits
        QTest::addColumn<bool>("sessionEnded");  // the server ends the waiting import's session
        QTest::newRow("a reader meanwhile") << QString() << false << false;
        QTest::newRow("another institution at once") << QStringLiteral("other") << false << false;
        QTest::newRow("the same institution at once") << QStringLiteral("same") << false << false;
        QTest::newRow("an operator's change meanwhile") << QString() << true << false;
        QTest::newRow("the import's session ended meanwhile") << QString() << false << true;
    }
    void importsAtOnceOnTheServer()
    {
        // The test depends on sessions that wait for each other's row locks and on
        // pg_stat_activity, which a file does not have.
        if (!onServer())
            QSKIP("one writer at a time on a file");
        QFETCH(QString, second);
        QFETCH(bool, changedByHand);
        QFETCH(bool, sessionEnded);
        const QString inn = QStringLiteral("1655012345"), kpp = QStringLiteral("165501001");
        const QString a = exportOf(inn, kpp, 3, QStringLiteral("first.xml"));
        // The other institution has plots in another district, so the two files share no plot. In
        // the remaining cases b is the same file as a, and it is started only if a second import
        // is asked for.
        const QString b = second == u"other" ? exportOf(QStringLiteral("1655054321"), QStringLiteral("165501002"), 2,
                                                        QStringLiteral("other.xml"), QStringLiteral("0202002"))
                                             : a;
        auto target = newRegister();
        // The file's last plot, with another area: the first import replaces it last.
        const QString held = QStringLiteral("16:50:0101001:3");
        // The area of 50 differs from the file's 1002.5, so the first import has to change this
        // row and runs into the holder's lock. Were they equal, there would be nothing to write
        // and nothing to wait for.
        insert(*target, fullPlot(inn, kpp, held, 50));

        auto holder = target->connect();
        // The lock taken next lasts until this transaction ends, so the holder must stay open
        // until the COMMIT or ROLLBACK further down.
        holder->exec(QStringLiteral("BEGIN"));
        if (changedByHand) {
            // Raises the row version along with the area, as the mark of a change that the import
            // must notice once it gets the row.
            Command change(*holder, QStringLiteral("UPDATE [item] SET square = 77, row_version = row_version + 1 "
                                                   "WHERE cadastral_number = ?"));
            change.setParameter(0, held);
            QCOMPARE(change.execute(), 1);
        } else {
            // Locks the row without changing it, so that after the ROLLBACK the import finds the
            // plot as it was.
            Recordset::open(*holder, QStringLiteral("SELECT item_id FROM [item] WHERE cadastral_number = ? FOR UPDATE"),
                            {held})
                .close();
        }
        // Asks every 20 ms for up to a minute. The count is read once more after the loop, so the
        // answer is true only if the sessions really wait, and false when the time ran out.
        const auto waitFor = [&](qint64 sessions) {
            QDeadlineTimer deadline(60000);
            while (target->waitingForLocks() < sessions && !deadline.hasExpired())
                QThread::msleep(20);
            return target->waitingForLocks() >= sessions;
        };
        // Read in a separate session, so the holder's uncommitted area of 77 does not appear in
        // it.
        const QString before = target->state();
        auto first = target->start({QStringLiteral("import"), a});
        // The first import must be waiting before the second one starts; otherwise it would be
        // open which of them comes first, and the messages expected below would not be certain.
        QVERIFY(waitFor(1));
        std::unique_ptr<QProcess> next;
        if (!second.isEmpty()) {
            next = target->start({QStringLiteral("import"), b});
            // Two sessions now wait for locks, so even an import of another institution, with no
            // plot in common, does not run past the first one.
            QVERIFY(waitFor(2));
        }
        // The first import has written its new plots and waits: nobody sees any of it.
        QCOMPARE(target->state(), before);
        // In this case there is no second import, so the one session that waits for a lock, and is
        // therefore ended, is the first import's.
        if (sessionEnded) {
            // Ended while it waits for the answers of its last batch of rows.
            Recordset::open(*holder, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                                    "datname = current_database() AND wait_event_type = 'Lock'"))
                .close();
            const CliResult ended = finished(*first);
            holder->exec(QStringLiteral("ROLLBACK"));
            QCOMPARE(ended.status, 1);
            // The message must name the plot at which the import stood and say that the connection
            // was lost. The comparison of the state then shows that the rows already sent went
            // with the session.
            QVERIFY2(ended.err.contains(QStringLiteral("Участок %1 в файле %2").arg(held, a)) &&
                         ended.err.contains(QStringLiteral("соединение с ним потеряно")),
                     qPrintable(ended.err));
            QCOMPARE(target->state(), before);
            return;
        }
        // From here the waiting import goes on: after COMMIT it meets a changed row, after
        // ROLLBACK the row it had read before.
        if (changedByHand)
            holder->exec(QStringLiteral("COMMIT"));
        else
            holder->exec(QStringLiteral("ROLLBACK"));
        const CliResult one = finished(*first);
        if (changedByHand) {
            QCOMPARE(one.status, 1);
            QVERIFY2(one.err.contains(QStringLiteral("Участок %1").arg(held)) &&
                         one.err.contains(QStringLiteral("изменил или удалил другой оператор")),
                     qPrintable(one.err));
            // The one plot left is the operator's, with the area 77. The import's two new plots,
            // written before it came to this row, are taken back with it.
            QCOMPARE(target->count(), 1);
            QCOMPARE(target->text(QStringLiteral("square"), held).toDouble(), 77.0);
            return;
        }
        QVERIFY2(one.status == 0, qPrintable(one.err + one.out));
        // Plots 1 and 2 are new and the held one is replaced, so 2 are reported as added while the
        // register holds 3.
        QVERIFY2(one.err.contains(QStringLiteral("добавлено: 2 участка")), qPrintable(one.err));
        QCOMPARE(target->text(QStringLiteral("square"), held).toDouble(), 1002.5);
        if (second.isEmpty()) {
            QCOMPARE(target->count(), 3);
            return;
        }
        const CliResult two = finished(*next);
        QVERIFY2(two.status == 0, qPrintable(two.err + two.out));
        if (second == u"same") {
            // After the first: its plots found, none doubled.
            QVERIFY2(two.err.contains(QStringLiteral("без изменений: 3 участка")), qPrintable(two.err));
            QCOMPARE(target->count(), 3);
        } else {
            // The second import adds its own two plots to the first one's three, 5 in all.
            QVERIFY2(two.err.contains(QStringLiteral("добавлено: 2 участка")), qPrintable(two.err));
            QCOMPARE(target->count(), 5);
            QCOMPARE(target->count(QStringLiteral(" WHERE inn = '1655054321'")), 2);
        }
        QCOMPARE(target->text(QStringLiteral("square"), held).toDouble(), 1002.5);
    }

    void dryRunChangesNothing()
    {
        const QString a =
            exportOf(QStringLiteral("1655012345"), QStringLiteral("165501001"), 2, QStringLiteral("dry.xml"));
        auto target = newRegister();
        // On a file the hash covers every byte, so a dry run that wrote and then undid its work in
        // the file would be found out too.
        const QByteArray before = target->fileHash();
        const CliResult dry = target->cli({QStringLiteral("import"), a, QStringLiteral("--dry-run")});
        QCOMPARE(dry.status, 0);
        QVERIFY2(dry.out.contains(QStringLiteral("будет добавлен 16:50:0101001:2")), qPrintable(dry.out));
        // The summary counts what would be added in the same words as a real import, so it must
        // also say that nothing was changed.
        QVERIFY2(dry.err.contains(QStringLiteral("добавлено: 2 участка")) &&
                     dry.err.contains(QStringLiteral("ничего не изменено")),
                 qPrintable(dry.err));
        QCOMPARE(target->fileHash(), before);
        QCOMPARE(target->count(), 0);
    }

    void filesThatAreNoRegister_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("said");
        // A sound beginning that stops after the first field. Alone it is the case of the file cut
        // short; with an ending that holds UTF-8 text it is the case of the wrongly declared
        // encoding.
        const QByteArray start =
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<register>\n  <plots>\n    <plot>\n"
            "      <inn>1655012345</inn>\n";
        // The literal is in two pieces because E and F are hexadecimal digits and would be read as
        // part of \x7F. The length is given because a zero byte would otherwise end the array
        // early: 7 bytes here, 8 in the xlsx case.
        QTest::newRow("binary") << QByteArray("\x7F"
                                              "ELF\0\0\1",
                                              7)
                                << QStringLiteral("не текст");
        QTest::newRow("cut short") << start << QStringLiteral("обрывается");
        QTest::newRow("UTF-8 declared windows-1251")
            << start + QStringLiteral("      <ul_fullname>Школа</ul_fullname>\n    </plot>\n  </plots>\n</register>\n")
                           .toUtf8()
            << QStringLiteral("записан в UTF-8");
        QTest::newRow("another document")
            << QByteArray("<?xml version=\"1.0\"?><html><body/></html>") << QStringLiteral("не выгрузка реестра");
        QTest::newRow("xlsx") << QByteArray("PK\x03\x04\x14\0\0\0", 8) << QStringLiteral(".xlsx");
        QTest::newRow("CSV cut inside quotes") << QByteArray("ИНН;Наименование\n1655012345;\"Школа\n")
                                               << QStringLiteral("внутри кавычек, открытых в строке 2");
        QTest::newRow("CSV of something else")
            << QByteArray("name;price\nmilk;1\n") << QStringLiteral("столбец «name»");
    }
    void filesThatAreNoRegister()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        auto target = newRegister();
        // The register holds a plot beforehand, so that a refused file which emptied or altered
        // the register would show in the hash.
        insert(*target, fullPlot(QStringLiteral("1655012345"), QStringLiteral("165501001"),
                                 QStringLiteral("16:50:0101001:1"), 10));
        // The name has no suffix, so the program has to tell the kind of file from its content in
        // each case.
        const QString path = target->path(QStringLiteral("input"));
        write(path, content);
        const QByteArray before = target->fileHash();
        const CliResult result = target->cli({QStringLiteral("import"), path});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains(said), qPrintable(result.err));
        QVERIFY2(result.err.contains(QStringLiteral("ничего не изменено")), qPrintable(result.err));
        QCOMPARE(target->fileHash(), before);
    }
};

// Builds main() around a core application, so the tests need no display. The include after it
// brings in the generated meta-object code, needed because the class with Q_OBJECT is declared in
// this source file.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
