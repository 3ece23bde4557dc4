#pragma once

#include "Backend.h"
#include "Connection.h"
#include "DatabaseKey.h"

#include <QByteArray>

struct sqlite3_stmt;
class DbError;

// The register in an encrypted SQLCipher file: the RAII owner of the engine's handle.
// Opening keys the connection with the raw key that DatabaseKey derives for the file's
// salt and proves the key by reading sqlite_master, so a wrong password fails here rather
// than at the first query. There is no second way in: a derivation that does not match the
// engine's makes every opening fail.
class SqliteBackend final : public Backend
{
public:
    // Opens `path` with `password` as Connection describes for `mode`. Throws DbError.
    SqliteBackend(const QString& path, const QString& password, Connection::Mode mode);
    ~SqliteBackend() override;

    // The file's backend of `connection`; throws DbError on a connection of another engine.
    static SqliteBackend& of(Connection& connection);
    // How long a statement waits for a file another program holds, in milliseconds.
    static int busyTimeoutMs();

    bool has(Feature feature) const noexcept override;
    bool isOpen() const noexcept override { return m_db != nullptr; }
    void close() noexcept override;
    void exec(const QString& sql) override;
    std::unique_ptr<BackendCursor> open(const QString& sql, const QVariantList& params, Rows rows) override;
    std::unique_ptr<BackendStatement> prepare(const QString& sql) override;
    bool inTransaction() const override;
    void begin(TransactionKind kind) override;
    qint64 lastInsertRowId() const override;
    sqlite3* fileHandle() const override { return get(); }

    const HistoryDialect& historyDialect() const noexcept override;

    // The cipher settings the file was written with, and the salt at its head.
    DatabaseKey::Format format() const noexcept { return m_format; }
    const QByteArray& salt() const noexcept { return m_salt; }

    // The open handle; throws DbError when it is closed.
    sqlite3* get() const;
    // The engine's last error on this handle, with its extended code where that helps.
    QString engineMessage() const;
    // Throws DbError for the engine's result `rc` of `what` on this handle.
    [[noreturn]] void fail(int rc, const QString& what) const;
    // Binds one value at a 1-based parameter index of a statement of this handle.
    void bind(sqlite3_stmt* stmt, int index, const QVariant& value) const;

private:
    void openHandle(Connection::Mode mode);
    void openKeyed(const QString& password, Connection::Mode mode);
    int proveKey(const QString& password, Connection::Mode mode);
    int keyWith(const QByteArray& rawKey, DatabaseKey::Format format);
    // The failure of `what` because another program holds the database (the engine's busy
    // or locked result `rc`): a passing one, in the operator's words.
    DbError busy(int rc, const QString& what) const;

    sqlite3* m_db = nullptr;
    // How long a statement waits for the file before it is refused as busy (set at opening).
    int m_busyTimeoutMs = 10000;
    DatabaseKey::Format m_format = DatabaseKey::Format::Current;
    QByteArray m_salt;
};
