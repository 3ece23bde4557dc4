#include "BenchXml.h"

#include "BenchSupport.h"

#include "DAL.h"
#include "DatabaseKey.h"
#include "Export.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace Bench {

namespace {

// The engine alone reading every row on a connection keyed like the program's.
double rawRead()
{
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(DAL::DataFile());
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_key(db, Password, int(qstrlen(Password)));
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM [item] ORDER BY [item_id]", -1, &stmt, nullptr);
    long long bytes = 0;
    const int n = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c)
            bytes += sqlite3_column_bytes(stmt, c);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return msSince(start) + 0 * double(bytes);
}

double rawWrite(qint64 size)
{
    const QByteArray block(1 << 20, 'x');
    const auto start = Clock::now();
    const int fd = ::open("floor.xml", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (qint64 left = size; left > 0; left -= block.size())
        [[maybe_unused]] const auto w = ::write(fd, block.constData(), size_t(std::min<qint64>(left, block.size())));
    ::fsync(fd);
    ::close(fd);
    return msSince(start);
}

} // namespace

int benchXml(int n)
{
    Register data(n);
    std::vector<double> ours, floor;
    double peak = 0;
    qint64 size = 0;
    for (int round = 0; round < 3; ++round) {
        // The engine's key derivation is not part of the export: it happens once per run.
        resetPeakMemory();
        const auto start = Clock::now();
        Export().ExportXml(data.path() + QStringLiteral("/register.xml"));
        ours.push_back(msSince(start));
        peak = std::max(peak, peakMemoryMiB());
        size = QFileInfo(data.path() + QStringLiteral("/register.xml")).size();
        // The key the engine derives itself, as a program without our kept key would: left out.
        const double read = rawRead();
        const double derive = [] {
            const auto s = Clock::now();
            sqlite3* db = nullptr;
            sqlite3_open_v2(QFile::encodeName(DAL::DataFile()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_key(db, Password, int(qstrlen(Password)));
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            return msSince(s);
        }();
        floor.push_back(read - derive + rawWrite(size));
    }
    const double a = median(ours), b = median(floor);
    std::printf("xml %d: export %.0f ms (%.1f MB file), floor (engine reading every row + writing and syncing as "
                "many bytes) %.0f ms, ratio %.2f; peak memory %.0f MiB\n",
                n, a, double(size) / 1e6, b, b > 0 ? a / b : 0.0, peak);
    return 0;
}

} // namespace Bench
