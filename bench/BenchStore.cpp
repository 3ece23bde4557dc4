#include "BenchStore.h"

#include "BenchSupport.h"

#include "Connection.h"
#include "DAL.h"
#include "DatabaseKey.h"
#include "Recordset.h"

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
                "a connection deriving its own key: %.2f ms\n",
                firstMs, median(later), median(ownDerivation));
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
