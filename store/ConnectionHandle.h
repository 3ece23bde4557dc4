#pragma once

#include <QString>

#include <memory>

struct sqlite3;
class DbError;
class PgSession;

// The engine's handle of one connection, shared by the Connection that opened it and by
// every statement made on it. A statement holds it, never the Connection, so that no
// statement can reach a connection that is gone: once the Connection closes the handle,
// `db` is null and a statement that is still alive refuses every use (it may only be
// finalized, which the engine allows on a closed handle).
//
// On a server the handle owns the server's connection (`server`) instead of `db`; closing
// ends it, and the statements then refuse in the same way.
struct ConnectionHandle
{
    explicit ConnectionHandle(const QString& file);
    ~ConnectionHandle();
    Q_DISABLE_COPY_MOVE(ConnectionHandle)

    sqlite3* db = nullptr;
    std::unique_ptr<PgSession> server;
    const QString path; // the file, or the server's description

    bool isOpen() const noexcept { return db != nullptr || server != nullptr; }
    // The open handle; throws DbError when it is closed.
    sqlite3* get() const;
    // The open server connection; throws DbError when it is closed.
    PgSession& session() const;
    void close() noexcept;
    // The engine's last error on this handle, with its extended code where that helps.
    QString engineMessage() const;
    // Throws DbError for the engine's last error on this handle.
    [[noreturn]] void fail(int rc, const QString& what) const;
    // The failure of `what` because another program holds the database (the engine's busy
    // or locked result `rc`): a passing one, in the operator's words.
    DbError busy(int rc, const QString& what) const;
};
