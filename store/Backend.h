#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
class HistoryDialect;
class PgSession;

// The rows of one statement, read forward once (Recordset's engine side). Values come back
// as the store gives them whatever the engine: NULL as a null QVariant, whole numbers as
// qint64, other numbers as double, dates as QDate, texts as QString, bytes as QByteArray.
class BackendCursor
{
public:
    virtual ~BackendCursor() = default;

    // Moves to the next row, the first at the first call; false past the last. Throws
    // DbError, and refuses a connection that is closed.
    virtual bool next() = 0;
    virtual int columnCount() const = 0;
    virtual QString columnName(int column) const = 0;
    virtual QVariant value(int column) const = 0;
    // The cell's UTF-8 bytes when it holds a text (not a date); valid until the next call.
    virtual std::optional<QByteArrayView> utf8(int column) const = 0;
    // The number of rows where the engine has them all already; -1 where it does not.
    virtual qint64 knownSize() const { return -1; }
};

// A statement that writes, prepared once and run many times (Command's engine side).
class BackendStatement
{
public:
    virtual ~BackendStatement() = default;

    virtual int parameterCount() const = 0;
    // Runs the statement with one value per parameter; returns the rows it changed.
    virtual int execute(const QVariantList& values) = 0;
    // Runs it at once or, on an engine that sends statements in batches, with the next
    // batch: at the latest before its connection is next used otherwise (Backend::flush).
    // `done` hears the rows it changed. When the statement fails, the call that runs it
    // throws DbError with `label` at the head of the description; a batch's statements
    // after a failed one are not carried out. A batched insert leaves lastInsertRowId as
    // it was.
    virtual void queue(const QVariantList& values, const std::function<void(int rows)>& done, const QString& label);
};

// One open connection of an engine, in the manner of QSqlDriver: what Connection, Recordset,
// Command and Transaction ask of a database, whichever engine holds it. The file's engine
// (sqlite/SqliteBackend) and the server's (pg/PgBackend) implement it; a caller that needs
// to know which answers through has(), never through the engine's type.
//
// The backend is shared by the Connection that opened it and by every result and statement
// made on it, so that none of them can reach a connection that is gone: once it is closed,
// each of them refuses every use but being destroyed.
class Backend
{
public:
    enum class Feature {
        // The register is a file of this computer: it has a salt, a format, side files,
        // and may be copied, re-keyed and migrated.
        File,
        // The password is the server's, of its user: the program cannot change it.
        ServerPassword,
        // Announcements of changes by other sessions (listen and socket).
        Notifications,
        // A statement's whole result comes at once, and with it the number of rows.
        WholeResults,
    };
    enum class TransactionKind {
        // Takes its locks as it reads and writes.
        Deferred,
        // A writer: takes the write lock at its start, so that it waits there rather than
        // failing half-way.
        Immediate,
        // A reader of several statements that must see one state of the register.
        Snapshot,
    };
    enum class Rows {
        // The rows as the engine gives them by default.
        Whole,
        // A large result read inside a transaction: in batches where the engine can.
        Stream,
    };

    explicit Backend(QString path) : m_path(std::move(path)) {}
    virtual ~Backend() = default;
    Q_DISABLE_COPY_MOVE(Backend)

    // The file's path, or the server's description (never its password).
    const QString& path() const noexcept { return m_path; }

    virtual bool has(Feature feature) const noexcept = 0;
    virtual bool isOpen() const noexcept = 0;
    // Ends the connection; results and statements still alive then refuse every use.
    virtual void close() noexcept = 0;
    // As close, where the connection's owner is done with it: an engine may keep it to
    // serve the next owner of the same register.
    virtual void release() noexcept { close(); }

    // Statements in the store's dialect that return no rows. Throws DbError.
    virtual void exec(const QString& sql) = 0;
    virtual std::unique_ptr<BackendCursor> open(const QString& sql, const QVariantList& params, Rows rows) = 0;
    virtual std::unique_ptr<BackendStatement> prepare(const QString& sql) = 0;

    // Runs every statement queued (BackendStatement::queue) and hears their outcome.
    virtual void flush() {}

    virtual bool inTransaction() const = 0;
    virtual void begin(TransactionKind kind) = 0;
    // Inside a writer's transaction: waits while another transaction of the same `job`
    // is under way on the register, and keeps the next one waiting until this one ends.
    // A file has one writer at a time already (its write lock), so by default nothing.
    virtual void holdJob(qint64 job) { Q_UNUSED(job); }
    // The identifier of the row the last insert made.
    virtual qint64 lastInsertRowId() const = 0;

    // Announcements on `channel` (Feature::Notifications): from now on, the socket to wait
    // on, and whether any arrived since the last call. Throws DbError, the connection
    // lost or the feature missing.
    virtual void listen(const char* channel);
    virtual int socket() const;
    virtual bool takeNotifications();

    // The engines themselves, for the store's work that only one of them does (a copy of
    // the file, the server's own scripts). The file's handle throws DbError when the
    // connection is closed or is not a file's; the server's session is null on a file.
    virtual sqlite3* fileHandle() const;
    virtual PgSession* session() const noexcept { return nullptr; }

    // The engine's terms for the store's own work that differs between the engines.
    // The register's history: its writer and action, moments, its beginning, a row
    // written back from its recorded fields.
    virtual const HistoryDialect& historyDialect() const noexcept = 0;

    // The refusal of every use of a connection that is closed.
    [[noreturn]] void refuseClosed() const;

private:
    const QString m_path;
};
