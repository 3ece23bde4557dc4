#include "BenchImport.h"

#include "BenchSupport.h"

#include "CsvText.h"
#include "DAL.h"
#include "Database.h"
#include "DbError.h"
#include "Export.h"
#include "PlotColumns.h"
#include "Recordset.h"
#include "ReportTemplate.h"
#include "TestServer.h"
#include "Values.h"
#include "XlsxArchive.h"
#include "XlsxSheetStream.h"
#include "pg/ServerAddress.h"

#include "Conversions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <limits>
#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

namespace {

// The register's plots as a spreadsheet program's CSV of them: a header of the `item`
// table's column names and a row per plot, every cell written by the program's own CSV
// writer (its quotes and its guard against formulas).
void writeCsv(const QString& path)
{
    DAL dal;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DbError(1, QStringLiteral("cannot write %1").arg(path));
    QStringList header;
    for (const PlotColumn& column : plotColumns())
        header << QString::fromLatin1(column.name);
    file.write(CsvText::row(header).toUtf8());
    Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
    for (; !rows.eof(); rows.moveNext()) {
        QStringList cells;
        for (const PlotColumn& column : plotColumns())
            cells << Conversions::valueToText(getString(rows.value(QLatin1String(column.name))));
        file.write(CsvText::row(cells).toUtf8());
    }
}

// Where an import goes: an empty register that no import writes (for the dry runs), or a
// new empty one for each import that writes, imported into again afterwards.
class Target
{
public:
    explicit Target(bool onServer) : m_onServer(onServer) { m_pristine = make(); }

    void usePristine() const { use(m_pristine); }
    // A new empty register, which stays in use until the next.
    void useFresh() { use(make()); }

private:
    // An empty register: its folder, or on a server its address.
    QString make()
    {
        if (m_onServer)
            return TestServer::instance()->uri(TestServer::instance()->createRegister());
        m_dirs.emplace_back(std::make_unique<QTemporaryDir>());
        QString dir = m_dirs.back()->path();
        Database::create(QDir(dir).filePath(QStringLiteral("Vordane.db")), QString::fromLatin1(Password));
        return dir;
    }
    void use(const QString& where) const
    {
        if (m_onServer)
            qputenv(ServerAddress::EnvironmentVariable, where.toUtf8());
        else
            QDir::setCurrent(where);
    }

    bool m_onServer;
    QString m_pristine;
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
};

// One run of the real vordane-cli in the current folder with the current environment:
// its wall time, its peak resident memory and the last line it wrote to its standard
// error (the summary). The kernel counts in a child's peak the resident set of the process
// it was forked from, so vordane-cli is forked by a small helper (this program again, at
// its start: peakOf) and not by the benchmark, which holds the registers it made.
struct ChildRun
{
    double ms = 0;
    double peakMiB = 0;
    int status = -1;
    QString said;
};

QString cliPath()
{
    const QString given = qEnvironmentVariable("VORDANE_CLI");
    return given.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../cli/vordane-cli") : given;
}

ChildRun runCli(const QStringList& args)
{
    QTemporaryFile err, peak;
    if (!err.open() || !peak.open())
        throw DbError(1, QStringLiteral("no temporary file for the child's messages"));
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    std::vector<QByteArray> storage{program, "--peak-of", QFile::encodeName(peak.fileName()),
                                    QFile::encodeName(cliPath())};
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        throw DbError(1, QStringLiteral("vordane-cli not run: %1").arg(cliPath()));
    run.ms = msSince(start);
    peak.seek(0);
    run.peakMiB = peak.readAll().trimmed().toDouble() / 1024.0; // kilobytes on Linux
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    err.seek(0);
    const QStringList lines = QString::fromUtf8(err.readAll()).split(u'\n', Qt::SkipEmptyParts);
    run.said = lines.isEmpty() ? QString() : lines.last();
    return run;
}

// The copy of the report that LibreOffice saves as xlsx (every text in the shared strings),
// beside it; an empty path where LibreOffice is not installed or fails.
QString savedByLibreOffice(const QString& report)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return {};
    QTemporaryDir profile, out;
    QProcess p;
    p.start(soffice,
            {QStringLiteral("-env:UserInstallation=file://") + profile.path(), QStringLiteral("--headless"),
             QStringLiteral("--convert-to"), QStringLiteral("xlsx"), QStringLiteral("--outdir"), out.path(), report});
    p.waitForFinished(-1);
    const QFileInfo source(report);
    const QString kept = source.absolutePath() + QStringLiteral("/lo-") + source.fileName();
    QFile::remove(kept);
    return QFile::copy(out.filePath(source.fileName()), kept) ? kept : QString();
}

// The memory the import's shared-string table takes for a workbook, in bytes per plot.
double sharedStringsPerPlot(const QString& workbook, int plots)
{
    const XlsxArchive archive(workbook);
    const std::string part = archive.entryName("xl/sharedStrings.xml");
    if (part.empty())
        return 0;
    XlsxSheetStream::SharedStrings strings;
    strings.read(archive, part, 1LL << 30);
    return double(strings.bytes()) / plots;
}

// The unpacked size of a workbook's first sheet, in bytes per plot.
double sheetPerPlot(const QString& workbook, int plots)
{
    const XlsxArchive archive(workbook);
    std::int64_t size = 0;
    archive.stream(archive.entryName("xl/worksheets/sheet1.xml"), std::numeric_limits<std::int64_t>::max(),
                   [&](const char*, std::size_t piece) {
                       size += std::int64_t(piece);
                       return true;
                   });
    return double(size) / plots;
}

struct Figures
{
    Step step;
    ChildRun last;
};

void record(Figures& f, const ChildRun& run)
{
    f.step.ms.push_back(run.ms);
    f.step.peak.push_back(run.peakMiB);
    f.last = run;
}

// The counts of a summary line: added / replaced / unchanged.
QString counts(const QString& said)
{
    static const QRegularExpression added(QStringLiteral("добавлено: (\\d+)")),
        replaced(QStringLiteral("заменено: (\\d+)")), unchanged(QStringLiteral("без изменений: (\\d+)"));
    return QStringLiteral("%1 / %2 / %3")
        .arg(added.match(said).captured(1), replaced.match(said).captured(1), unchanged.match(said).captured(1));
}

struct Sized
{
    int n = 0;
    std::map<std::string, Figures> rows;
    Figures xml;
};

Sized runEngine(int n, int runs, bool onServer, const QString& only)
{
    Sized sized;
    sized.n = n;
    const auto made = Clock::now();
    Register data(n, onServer);
    const QString home = data.path();
    std::printf("%s, %d plots: register made in %.0f s\n", onServer ? "server" : "file", n, msSince(made) / 1000);
    std::fflush(stdout);
    // The children find the register as the operator's program does.
    qputenv("VORDANE_DB_PASSWORD", data.password().toUtf8());
    if (onServer)
        qputenv("PGPASSWORD", data.password().toUtf8());
    ReportTemplate::install(home);
    const QString xml = QDir(home).filePath(QStringLiteral("register.xml"));
    const QString xlsx = QDir(home).filePath(QStringLiteral("report.xlsx"));
    const QString csv = QDir(home).filePath(QStringLiteral("register.csv"));
    Export().ExportXml(xml);
    Export().Save(xlsx);
    writeCsv(csv);
    std::vector<std::pair<std::string, QString>> files = {{"XML", xml}, {"xlsx", xlsx}};
    if (only.isEmpty() || only == u"xlsx") {
        const auto converting = Clock::now();
        const QString saved = savedByLibreOffice(xlsx);
        if (!saved.isEmpty()) {
            std::printf("  the report saved by LibreOffice in %.0f s; per plot, the sheet unpacks to %.0f bytes in the "
                        "report and %.0f in LibreOffice's copy, the import's shared strings take %.0f and %.0f bytes\n",
                        msSince(converting) / 1000, sheetPerPlot(xlsx, n), sheetPerPlot(saved, n),
                        sharedStringsPerPlot(xlsx, n), sharedStringsPerPlot(saved, n));
            files.emplace_back("xlsx by LibreOffice", saved);
        }
    }
    files.emplace_back("CSV", csv);
    if (!only.isEmpty())
        std::erase_if(files, [&](const auto& file) { return !QString::fromStdString(file.first).startsWith(only); });
    const QString source = onServer ? qEnvironmentVariable(ServerAddress::EnvironmentVariable) : home;
    const auto useSource = [&] {
        if (onServer)
            qputenv(ServerAddress::EnvironmentVariable, source.toUtf8());
        else
            QDir::setCurrent(source);
    };
    Target target(onServer);
    // Each file, in turns with the XML export of the register the files came from: into an
    // empty register (a dry run, then written), then again into the register it filled.
    for (int round = 0; round < runs; ++round) {
        useSource();
        record(sized.xml, runCli({QStringLiteral("export-xml"), xml}));
        for (const auto& file : files) {
            const std::string& format = file.first;
            const QString& path = file.second;
            const auto step = [&](const char* what, bool dry) {
                QStringList args{QStringLiteral("import"), path};
                if (dry)
                    args << QStringLiteral("--dry-run");
                record(sized.rows[format + what], runCli(args));
            };
            target.usePristine();
            step(", into an empty register, --dry-run", true);
            target.useFresh();
            step(", into an empty register", false);
            step(", again", false);
            step(", again, --dry-run", true);
        }
    }
    useSource();
    std::printf("  %-46s %8s %8s %10s   %s\n", "", "median", "/ XML", "peak", "exit, added / replaced / unchanged");
    const double exportMs = median(sized.xml.step.ms);
    std::printf("  %-46s %6.0f ms %8s %6.1f MiB   %d\n", "vordane-cli export-xml", exportMs, "1.00",
                median(sized.xml.step.peak), sized.xml.last.status);
    for (const auto& [key, f] : sized.rows)
        std::printf("  %-46s %6.0f ms %8.2f %6.1f MiB   %d, %s\n", key.c_str(), median(f.step.ms),
                    median(f.step.ms) / exportMs, median(f.step.peak), f.last.status,
                    qPrintable(f.last.status == 0 ? counts(f.last.said) : f.last.said));
    std::fflush(stdout);
    return sized;
}

// The memory an import takes per plot: the rise of its peak between the two sizes.
void printSlopes(const Sized& small, const Sized& large)
{
    std::printf("  peak memory per plot between %d and %d plots:\n", small.n, large.n);
    const double plots = large.n - small.n;
    for (const auto& [key, f] : large.rows) {
        const auto other = small.rows.find(key);
        if (other == small.rows.end())
            continue;
        const double slope = (median(f.step.peak) - median(other->second.step.peak)) * 1024.0 * 1024.0 / plots;
        std::printf("  %-46s %7.0f bytes per plot\n", key.c_str(), slope);
    }
    std::fflush(stdout);
}

} // namespace

int peakOf(char** argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return 127;
    if (FILE* out = std::fopen(argv[0], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

int benchImport(const QList<int>& sizes, int runs, bool file, bool server, const QString& only)
{
    std::printf("vordane-bench import: vordane-cli run as a child, %d rounds in turn, medians of the wall time "
                "(start and key included) and of the child's peak resident memory.\n",
                runs);
    for (const bool onServer : {false, true}) {
        if ((onServer && !server) || (!onServer && !file))
            continue;
        std::vector<Sized> done;
        for (const int n : sizes)
            done.push_back(runEngine(n, runs, onServer, only));
        for (size_t i = 1; i < done.size(); ++i)
            printSlopes(done[i - 1], done[i]);
    }
    return 0;
}

} // namespace Bench
