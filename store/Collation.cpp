#include "Collation.h"

#include <sqlcipher/sqlite3.h>

#include <QString>

#include <cstring>

namespace {

QString sortKey(const char* text, int length)
{
    QString key = QString::fromUtf8(text, length).toCaseFolded();
    key.replace(QChar(0x0451), QChar(0x0435)); // ё → е
    return key;
}

int collate(void*, int aLength, const void* a, int bLength, const void* b)
{
    return Collation::compare(static_cast<const char*>(a), aLength, static_cast<const char*>(b), bLength);
}

} // namespace

int Collation::compare(const char* a, int aLength, const char* b, int bLength)
{
    const int byKey = sortKey(a, aLength).compare(sortKey(b, bLength));
    if (byKey != 0)
        return byKey < 0 ? -1 : 1;
    const int common = std::min(aLength, bLength);
    const int bytes = common > 0 ? std::memcmp(a, b, size_t(common)) : 0;
    if (bytes != 0)
        return bytes < 0 ? -1 : 1;
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

void Collation::install(sqlite3* db)
{
    sqlite3_create_collation_v2(db, Name, SQLITE_UTF8, nullptr, &collate, nullptr);
}
