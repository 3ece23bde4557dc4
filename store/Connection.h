#pragma once

#include "DatabaseKey.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

struct sqlite3;
struct ConnectionHandle;
class PgSession;
class ServerAddress;
class DbError;

// One open connection to an encrypted database file: the RAII owner of a sqlite3
// handle. Opening keys the connection with the raw key that DatabaseKey derives for the
// file's salt and proves the key by reading sqlite_master, so a wrong password fails
// here rather than at the first query. There is no second way in: a derivation that
// does not match the engine's makes every opening fail.
//
// The second constructor opens the register on a PostgreSQL server instead (PgSession,
// owned by the same handle); the statement classes then run there, in the server's
// dialect, and the file's own operations (rekey, format, salt) do not apply.
class Connection
{
public:
    enum class Mode {
        OpenExisting,
        // An existing file, held by this connection alone until it closes: refused while
        // any other connection, of this process or another, has the file open, and no other
        // can open it meanwhile. For the work that replaces the file.
        OpenExclusive,
        CreateNew,
        // An existing file on media that cannot be written (a backup on a write-protected
        // stick or a disc): read as immutable, without the locks and side files that the
        // engine cannot make there, so that a file in WAL mode opens too. Nothing of it
        // changes; it may be the source of a copy.
        ReadOnlyMedia,
    };

    // Opens `path` with `password`. The open modes never create a file; CreateNew refuses
    // an existing one and writes the engine's current format. A file in the legacy format
    // opens too (see format()). Throws DbError.
    Connection(const QString& path, const QString& password, Mode mode = Mode::OpenExisting);
    // Opens the register on a database server instead (see ServerAddress); `password` may
    // be empty for libpq's own password files. Throws DbError.
    Connection(const ServerAddress& address, const QString& password);
    ~Connection();
    Q_DISABLE_COPY_MOVE(Connection)

    bool isOpen() const noexcept;
    // Closes the handle. A statement still alive then refuses every use. (On a server the
    // connection ends; one that is merely destroyed while idle is kept for the next
    // Connection to the same register, see SessionPool.)
    void close() noexcept;

    // Runs statements that return no rows (schema scripts, PRAGMAs). Throws DbError.
    void exec(const QString& sql);
    // Gives the database a new password through a new file (DatabaseCopy): the re-keyed
    // copy is written beside, proven and renamed over the file, and this connection then
    // reads the new file. Only on a connection opened with OpenExclusive. Throws DbError;
    // on failure the file and this connection are as they were.
    void rekey(const QString& newPassword);

    qint64 lastInsertRowId() const;
    // The file's path, or the server's description (never its password).
    const QString& path() const noexcept;
    Mode mode() const noexcept { return m_mode; }
    // The cipher settings the file was written with.
    DatabaseKey::Format format() const noexcept { return m_format; }
    // The salt at the head of the file, from which its key is derived.
    const QByteArray& salt() const noexcept { return m_salt; }

    // The server's side of the connection; null on a file, whose handle() is the engine's.
    PgSession* server() const noexcept;
    // Whether a transaction is open on the connection.
    bool inTransaction() const;

    // The raw handle, for the statement classes of the store.
    sqlite3* handle() const;
    // The handle as the statements hold it.
    const std::shared_ptr<ConnectionHandle>& shared() const noexcept { return m_handle; }

    // Throws DbError for the engine's last error on this connection.
    [[noreturn]] void fail(int rc, const QString& what) const;

    // The refusal of a file that must be alone (OpenExclusive, a replacement) while
    // another program has it open.
    static DbError heldElsewhere(const QString& path);

private:
    void open(const QString& password);
    int keyWith(const QByteArray& rawKey, DatabaseKey::Format format);

    std::shared_ptr<ConnectionHandle> m_handle;
    Mode m_mode;
    DatabaseKey::Format m_format = DatabaseKey::Format::Current;
    QByteArray m_salt;
    QByteArray m_poolKey; // on a server: which idle connections this one may take and give back
};
