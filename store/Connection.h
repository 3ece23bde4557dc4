#pragma once

#include "DatabaseKey.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

struct sqlite3;
class Backend;
class PgSession;
class ServerAddress;
class DbError;

// One open connection to the register: the owner of its engine's Backend, an encrypted
// file (sqlite/SqliteBackend: opening proves the password) or a PostgreSQL server
// (pg/PgBackend). The statement classes run on either through the backend; the file's own
// operations (rekey, format, salt) do not apply on a server.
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

    // The engine of the connection; what it can do is asked through Backend::has.
    Backend& backend() const noexcept { return *m_backend; }
    // The backend as results and statements hold it.
    const std::shared_ptr<Backend>& shared() const noexcept { return m_backend; }
    // The server's side of the connection; null on a file.
    PgSession* server() const noexcept;
    // Whether a transaction is open on the connection.
    bool inTransaction() const;

    // The file engine's raw handle; throws DbError on a closed connection or a server's.
    sqlite3* handle() const;

    // The refusal of a file that must be alone (OpenExclusive, a replacement) while
    // another program has it open.
    static DbError heldElsewhere(const QString& path);

private:
    void openFile(const QString& path, const QString& password);

    std::shared_ptr<Backend> m_backend;
    Mode m_mode;
    DatabaseKey::Format m_format = DatabaseKey::Format::Current;
    QByteArray m_salt;
};
