#include "BenchScale.h"

#include "BenchReport.h"
#include "BenchSupport.h"

#include "DAL.h"
#include "Export.h"
#include "ReportTemplate.h"
#include "TestServer.h"
#include "pg/ServerAddress.h"

#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace Bench {

namespace {

// The largest register whose report cells the yardstick holds in memory beforehand.
constexpr int StreamedFloorAbove = 300000;

// The engine alone reading every row and column in the outputs' order, without the key's
// derivation (the program derives it once per process): the key is derived by a first
// statement before the clock starts, so a busy machine cannot skew a subtracted figure.
double engineRead()
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(DAL::DataFile()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_key(db, Password, int(qstrlen(Password)));
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM [item] ORDER BY [item_id]", -1, &stmt, nullptr);
    const int n = sqlite3_column_count(stmt);
    volatile long long bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        for (int c = 0; c < n; ++c) {
            sqlite3_column_text(stmt, c);
            bytes = bytes + sqlite3_column_bytes(stmt, c);
        }
    sqlite3_finalize(stmt);
    const double ms = msSince(start);
    sqlite3_close(db);
    return ms;
}

// Writing and syncing as many bytes as the XML file has.
double writeSynced(qint64 size)
{
    const QByteArray block(1 << 20, 'x');
    const auto start = Clock::now();
    const int fd = ::open("floor.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (qint64 left = size; left > 0; left -= block.size())
        [[maybe_unused]] const auto w = ::write(fd, block.constData(), size_t(std::min<qint64>(left, block.size())));
    ::fsync(fd);
    ::close(fd);
    return msSince(start);
}

// PostgreSQL's own client copying every row of the register to a file.
double serverCopy()
{
    const QString uri = qEnvironmentVariable(ServerAddress::EnvironmentVariable);
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
    psql.setProcessEnvironment(env);
    const auto start = Clock::now();
    psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), uri, QStringLiteral("-c"),
                                        QStringLiteral("\\copy (SELECT * FROM item ORDER BY item_id) TO 'copy.txt'")});
    psql.waitForFinished(-1);
    const double ms = msSince(start);
    if (psql.exitCode() != 0)
        std::fprintf(stderr, "psql: %s\n", psql.readAllStandardError().constData());
    return ms;
}

void printRow(const char* what, const Step& step)
{
    std::printf("  %-44s %9.0f ms  peak %6.0f MiB  (+%5.0f MiB)\n", what, median(step.ms), median(step.peak),
                median(step.above));
}

void runEngine(int n, int runs, bool onServer)
{
    std::printf("%s, %d plots, %d rounds in turn (medians):\n", onServer ? "server" : "file", n, runs);
    const auto made = Clock::now();
    Register data(n, onServer);
    std::printf("  (register made in %.0f s)\n", msSince(made) / 1000);
    ReportTemplate::install(data.path());
    const QString report = QDir(data.path()).filePath(QStringLiteral("report.xlsx"));
    const QString xml = QDir(data.path()).filePath(QStringLiteral("register.xml"));
    // A first report and export warm the caches and derive the key.
    Export().Save(report);
    Export().ExportXml(xml);
#ifdef VORDANE_HAVE_XLSXWRITER
    // Above this size the cells held beforehand would take gigabytes: the yardstick then
    // reads each row as it writes it, and its time includes the reading.
    const bool streamed = n > StreamedFloorAbove;
    const Cells cells = streamed ? Cells{} : readCells();
#endif
    Step ours, ourXml, read, xmlFloor, writer, copy;
    for (int round = 0; round < runs; ++round) {
        measure(ours, [&] {
            Export().Save(report);
            return -1.0;
        });
        measure(ourXml, [&] {
            Export().ExportXml(xml);
            return -1.0;
        });
        const qint64 size = QFileInfo(xml).size();
        if (onServer) {
            measure(copy, serverCopy);
            measure(xmlFloor, [&] { return serverCopy() + writeSynced(size); });
        } else {
            measure(read, [&] { return engineRead(); });
            measure(xmlFloor, [&] { return engineRead() + writeSynced(size); });
        }
#ifdef VORDANE_HAVE_XLSXWRITER
        measure(writer, [&] { return streamed ? streamedYardstick(data.path()) : yardstick(cells, data.path()); });
#endif
    }
    printRow("report (Export.Save)", ours);
    printRow("XML export (Export.ExportXml)", ourXml);
    if (onServer) {
        printRow("floor: psql \\copy of every row", copy);
        printRow("floor: psql \\copy + synced write of XML size", xmlFloor);
    } else {
        printRow("floor: engine SELECT * (no key derivation)", read);
        printRow("floor: engine SELECT * + synced write of XML size", xmlFloor);
    }
    bool floorReads = false;
#ifdef VORDANE_HAVE_XLSXWRITER
    floorReads = streamed;
    printRow(streamed ? "floor: libxlsxwriter reading each row, level 1" : "floor: libxlsxwriter, same cells, level 1",
             writer);
#endif
    const double base = onServer ? median(copy.ms) : median(read.ms);
    const double writerMs = writer.ms.empty() ? 0 : median(writer.ms);
    std::printf("  ratios: report / %s %.2f; XML / %s %.2f\n",
                floorReads ? "libxlsxwriter reading each row" : "(read + libxlsxwriter)",
                median(ours.ms) / (floorReads ? writerMs : base + writerMs),
                onServer ? "(\\copy + synced write)" : "(read + synced write)",
                median(ourXml.ms) / median(xmlFloor.ms));
    if (!writer.above.empty())
        std::printf("  memory: report +%.0f MiB against 2 x libxlsxwriter + 50 = %.0f MiB; XML +%.0f MiB against 50 "
                    "MiB\n",
                    median(ours.above), 2 * median(writer.above) + 50, median(ourXml.above));
}

} // namespace

int benchScale(int n, int runs)
{
    std::printf("vordane-bench scale %d: peaks are the process's resident high-water mark during each step; "
                "(+) is its rise over the resident set the step began with.%s\n",
                n, runs < 5 ? " FEWER THAN 5 ROUNDS: medians of few runs." : "");
    runEngine(n, runs, false);
    runEngine(n, runs, true);
    return 0;
}

} // namespace Bench
