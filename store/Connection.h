#pragma once

#include <QString>
#include <QtGlobal>

struct sqlite3;

// One open connection to an encrypted database file: the RAII owner of a sqlite3
// handle. Opening keys the connection (see DatabaseKey) and proves the key by reading
// sqlite_master, so a wrong password fails here rather than at the first query.
class Connection
{
public:
    enum class Mode { OpenExisting, CreateNew };

    // Opens `path` with `password`. OpenExisting never creates a file; CreateNew
    // refuses an existing one. Throws DbError.
    Connection(const QString& path, const QString& password, Mode mode = Mode::OpenExisting);
    ~Connection();
    Q_DISABLE_COPY_MOVE(Connection)

    bool isOpen() const noexcept { return m_db != nullptr; }
    // Closes the handle; statements still alive keep it from closing until they go,
    // which the owners of statements never allow to happen (they finalize first).
    void close() noexcept;

    // Runs statements that return no rows (schema scripts, PRAGMAs). Throws DbError.
    void exec(const QString& sql);
    // Re-keys the open database with a new password. Throws DbError.
    void rekey(const QString& newPassword);

    qint64 lastInsertRowId() const;
    const QString& path() const noexcept { return m_path; }

    // The raw handle, for the statement classes of the store.
    sqlite3* handle() const;

    // Throws DbError for the engine's last error on this connection.
    [[noreturn]] void fail(int rc, const QString& what) const;

private:
    sqlite3* m_db = nullptr;
    QString m_path;
};
