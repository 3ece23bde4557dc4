#pragma once

// A database file as the earlier versions of the program made it, written by today's
// engine itself: the SQLCipher 3 format (PRAGMA cipher_compatibility = 3, the engine
// deriving the key from the passphrase) and the schema that declared the Russian
// collation on the names of the reference tables. It holds every row of a current file.

#include "Collation.h"
#include "Database.h"
#include "DatabaseKey.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace LegacyDatabase {

enum class Cipher { Legacy, Current };
// The journal of the old file: the earlier versions wrote WAL, the stock shell's default
// is a rollback journal (DELETE), which the engine's exclusive mode holds only shared
// while it reads.
enum class Journal { Wal, Delete };

// The schema as the earlier versions wrote it.
inline QString oldSchema()
{
    QString schema = Database::schemaSql();
    schema.replace(QStringLiteral("name TEXT);"), QStringLiteral("name TEXT COLLATE RUSSIAN);"));
    return schema;
}

// Writes `target` (which must not exist) with the old schema and every row of the current
// file `source`, in the `cipher` format, keyed with `password` as the engine derives it.
inline void make(const QString& source, const QString& target, const QString& password, Cipher cipher = Cipher::Legacy,
                 Journal journal = Journal::Wal)
{
    struct Close
    {
        void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
    };
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(target).constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const std::unique_ptr<sqlite3, Close> db(raw);
    const auto exec = [&](const QString& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : sqlite3_errmsg(db.get());
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql.left(200).toStdString());
        }
    };
    if (opened != SQLITE_OK)
        throw std::runtime_error("the legacy file does not open");
    const QByteArray pass = password.toUtf8();
    sqlite3_key(db.get(), pass.constData(), int(pass.size()));
    if (cipher == Cipher::Legacy)
        exec(QStringLiteral("PRAGMA cipher_compatibility = 3"));
    Collation::install(db.get());
    exec(journal == Journal::Wal ? QStringLiteral("PRAGMA journal_mode = WAL")
                                 : QStringLiteral("PRAGMA journal_mode = DELETE"));
    exec(QStringLiteral("BEGIN"));
    exec(oldSchema());
    exec(QStringLiteral("COMMIT"));

    QFile head(source);
    if (!head.open(QIODevice::ReadOnly))
        throw std::runtime_error("the source file does not open");
    const QByteArray key = DatabaseKey::rawKey(password, head.read(DatabaseKey::SaltSize));
    exec(QStringLiteral("ATTACH DATABASE '%1' AS current KEY \"%2\"")
             .arg(QString(source).replace(u'\'', QStringLiteral("''")), QString::fromLatin1(key)));
    exec(QStringLiteral("BEGIN"));
    for (const char* table : {"r$region", "r$category", "r$right_type", "r$abbreviation", "r$manager", "r$section",
                              "r$target", "r$type", "parameters", "item"})
        exec(QStringLiteral("INSERT INTO main.[%1] SELECT * FROM current.[%1]").arg(QLatin1String(table)));
    // The triggers logged the copied plots; the log and the counter are the source's.
    exec(QStringLiteral("DELETE FROM main.item_change"));
    exec(QStringLiteral("INSERT INTO main.item_change SELECT * FROM current.item_change"));
    exec(QStringLiteral("DELETE FROM main.sqlite_sequence"));
    exec(QStringLiteral("INSERT INTO main.sqlite_sequence SELECT * FROM current.sqlite_sequence"));
    exec(QStringLiteral("COMMIT"));
    exec(QStringLiteral("DETACH DATABASE current"));
}

// Replaces the current file `path` by its old-format twin.
inline void convert(const QString& path, const QString& password, Cipher cipher = Cipher::Legacy,
                    Journal journal = Journal::Wal)
{
    const QString twin = path + QStringLiteral(".legacy");
    QFile::remove(twin);
    make(path, twin, password, cipher, journal);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    if (!QFile::rename(twin, path))
        throw std::runtime_error("the legacy file could not take the current one's place");
}

} // namespace LegacyDatabase
