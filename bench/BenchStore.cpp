#include "BenchStore.h"

#include "BenchSupport.h"
#include "gui/BenchLoad.h"

#include "LegacyDatabase.h"

#include "Connection.h"
#include "DAL.h"
#include "DatabaseKey.h"
#include "Export.h"
#include "MainForm.h"
#include "Migration.h"
#include "Recordset.h"
#include "ReportTemplate.h"
#include "Values.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace Bench {

int connections()
{
    Register data(0);
    DatabaseKey::clear();
    DatabaseKey::setPassword(QString::fromLatin1(Password));
    const auto first = Clock::now();
    {
        DAL dal;
    }
    const double firstMs = msSince(first);
    std::vector<double> later;
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        DAL dal;
        later.push_back(msSince(start));
    }
    // The engine deriving the key itself, as every connection would without the kept key.
    std::vector<double> ownDerivation;
    const QByteArray path = QFile::encodeName(DAL::DataFile());
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_key(db, Password, int(qstrlen(Password)));
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ownDerivation.push_back(msSince(start));
    }
    std::printf("connections: first open %.2f ms (derives the key), median of 100 later opens %.3f ms; "
                "a connection deriving its own key: %.2f ms; %d derivations in all\n",
                firstMs, median(later), median(ownDerivation), DatabaseKey::derivations());
    return 0;
}

namespace {

struct FormatFigures
{
    double derivation = 0, first = 0, later = 0, startup = 0, firstList = 0, xml = 0, report = 0;
    double peakWindow = 0, peakXml = 0, peakReport = 0;
    qint64 fileSize = 0;
};

// The figures of the Vordane.db in the current directory, read as the program reads it.
FormatFigures measureFormat(DatabaseKey::Format format)
{
    FormatFigures f;
    const QString password = QString::fromLatin1(Password);
    f.fileSize = QFileInfo(DAL::DataFile()).size();
    ReportTemplate::install(currentDirectory());

    // One derivation alone, for a salt no file has.
    DatabaseKey::clear();
    auto start = Clock::now();
    DatabaseKey::rawKey(password, DatabaseKey::newSalt(), format);
    f.derivation = msSince(start);

    // The first connection of a process derives the key for the file's salt (for a legacy
    // file after the current format has been tried), later ones reuse it.
    DatabaseKey::clear();
    DatabaseKey::setPassword(password);
    start = Clock::now();
    {
        Connection first(DAL::DataFile(), password);
    }
    f.first = msSince(start);
    std::vector<double> later;
    for (int i = 0; i < 100; ++i) {
        start = Clock::now();
        Connection again(DAL::DataFile(), password);
        later.push_back(msSince(start));
    }
    f.later = median(later);

    // Start-up as the program does it: the key derived anew, the window created, shown,
    // activated (the whole list read) and painted.
    DatabaseKey::clear();
    DatabaseKey::setPassword(password);
    resetPeakMemory();
    {
        start = Clock::now();
        MainForm form;
        const WindowStart shown = startWindow(form, start);
        f.firstList = shown.firstList;
        f.startup = shown.startup;
        f.peakWindow = peakMemoryMiB();
    }
    QCoreApplication::processEvents();
    resetPeakMemory();
    start = Clock::now();
    Export().ExportXml(currentDirectory() + QStringLiteral("/register.xml"));
    f.xml = msSince(start);
    f.peakXml = peakMemoryMiB();
    resetPeakMemory();
    start = Clock::now();
    Export().Save(currentDirectory() + QStringLiteral("/report.xlsx"));
    f.report = msSince(start);
    f.peakReport = peakMemoryMiB();
    return f;
}

} // namespace

int formats(int plots)
{
    Register current(plots);
    QTemporaryDir legacyDir;
    const QString legacy = legacyDir.filePath(QStringLiteral("Vordane.db"));
    LegacyDatabase::make(DAL::DataFile(), legacy, QString::fromLatin1(Password));
    const QString previous = QDir::currentPath();

    const FormatFigures now = measureFormat(DatabaseKey::Format::Current);
    QDir::setCurrent(legacyDir.path());
    const FormatFigures old = measureFormat(DatabaseKey::Format::Legacy);

    // The migration of the old file, once.
    DatabaseKey::clear();
    DatabaseKey::setPassword(QString::fromLatin1(Password));
    const auto start = Clock::now();
    Migration::run(DAL::DataFile(), QString::fromLatin1(Password));
    const double migration = msSince(start);
    QDir::setCurrent(previous);

    std::printf("%d plots                      SQLCipher 3 format   SQLCipher 4 format\n", plots);
    const auto row = [](const char* what, double a, double b, const char* unit) {
        std::printf("%-30s %12.2f %-6s %12.2f %s\n", what, a, unit, b, unit);
    };
    row("file size", double(old.fileSize) / 1048576.0, double(now.fileSize) / 1048576.0, "MiB");
    row("one key derivation", old.derivation, now.derivation, "ms");
    row("first connection", old.first, now.first, "ms");
    row("later connection (median)", old.later, now.later, "ms");
    row("start-up incl. derivation", old.startup, now.startup, "ms");
    row("start-up less the derivation", old.startup - old.first, now.startup - now.first, "ms");
    row("first list incl. derivation", old.firstList, now.firstList, "ms");
    row("first list less the derivation", old.firstList - old.first, now.firstList - now.first, "ms");
    row("XML export", old.xml, now.xml, "ms");
    row("report", old.report, now.report, "ms");
    row("peak memory, window", old.peakWindow, now.peakWindow, "MiB");
    row("peak memory, XML export", old.peakXml, now.peakXml, "MiB");
    row("peak memory, report", old.peakReport, now.peakReport, "MiB");
    std::printf("migration of the old file to the new format: %.0f ms\n", migration);
    std::printf("The old format is read by the SQLCipher 4 library in compatibility mode 3 (1 KiB pages, "
                "HMAC-SHA1); a first connection to an old file tries the current format first.\n");
    return 0;
}

int registerRead(int plots)
{
    Register data(plots);
    DAL dal;
    // Every row and every column through the store, as the windows and outputs read it.
    std::vector<double> ours, raw;
    qint64 checksum = 0;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
        const int columns = rows.columnCount();
        for (; !rows.eof(); rows.moveNext()) {
            for (int c = 0; c < columns; ++c)
                checksum += rows.value(c).isValid();
        }
        rows.close();
        ours.push_back(msSince(start));

        // The same rows read by the engine alone on a connection of its own.
        start = Clock::now();
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(DAL::DataFile());
        const QByteArray key = DatabaseKey::rawKey(QString::fromLatin1(Password), [&] {
            QFile f(DAL::DataFile());
            f.open(QIODevice::ReadOnly);
            return f.read(16);
        }());
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_key(db, key.constData(), int(key.size()));
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM [item] ORDER BY [item_id]", -1, &stmt, nullptr);
        const int n = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_TEXT:
                    checksum += sqlite3_column_bytes(stmt, c) > 0;
                    break;
                case SQLITE_NULL:
                    break;
                default:
                    checksum += sqlite3_column_int64(stmt, c) != 0;
                }
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        raw.push_back(msSince(start));
    }
    const double a = median(ours), b = median(raw);
    std::printf("register %d: every row and column through the store %.1f ms, raw engine %.1f ms, ratio %.2f "
                "(checksum %lld)\n",
                plots, a, b, b > 0 ? a / b : 0.0, static_cast<long long>(checksum));
    return 0;
}

} // namespace Bench
