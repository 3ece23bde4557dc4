#pragma once

#include <QString>

struct sqlite3;

// The engine's handle of one connection, shared by the Connection that opened it and by
// every statement made on it. A statement holds it, never the Connection, so that no
// statement can reach a connection that is gone: once the Connection closes the handle,
// `db` is null and a statement that is still alive refuses every use (it may only be
// finalized, which the engine allows on a closed handle).
struct ConnectionHandle
{
    explicit ConnectionHandle(const QString& file) : path(file) {}
    ~ConnectionHandle() { close(); }
    Q_DISABLE_COPY_MOVE(ConnectionHandle)

    sqlite3* db = nullptr;
    const QString path;

    bool isOpen() const noexcept { return db != nullptr; }
    // The open handle; throws DbError when it is closed.
    sqlite3* get() const;
    void close() noexcept;
    // The engine's last error on this handle, with its extended code where that helps.
    QString engineMessage() const;
    // Throws DbError for the engine's last error on this handle.
    [[noreturn]] void fail(int rc, const QString& what) const;
};
