#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ServerAddress;
struct pg_conn;
struct pg_result;

// One open connection to the register on a PostgreSQL server: the RAII owner of a libpq
// connection, and the server side of Connection, Recordset and Command. Statements come
// in the store's dialect and are translated (PgDialect); values go out as text and come
// back as the same kinds of QVariant the file gives: NULL as a null QVariant, integers
// as qint64, floating-point numbers as double, dates as QDate, texts as QString.
class PgSession
{
public:
    struct ResultDeleter
    {
        void operator()(pg_result* result) const noexcept;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;
    struct ConnDeleter
    {
        void operator()(pg_conn* conn) const noexcept;
    };
    using Conn = std::unique_ptr<pg_conn, ConnDeleter>;

    // Connects as the URI says, with `password` unless it is empty (libpq's password and
    // service files are then asked). Throws DbError.
    PgSession(const ServerAddress& address, const QString& password);
    ~PgSession();
    Q_DISABLE_COPY_MOVE(PgSession)

    // Whether the server asked for a password that was not given: the program may then
    // ask the operator. Tries a connection without one.
    static bool needsPassword(const ServerAddress& address);

    const QString& display() const noexcept { return m_display; }

    // Statements in the store's dialect. Throws DbError.
    void exec(const QString& sql);
    Result query(const QString& sql, const QVariantList& params);
    // A cursor over `sql` (the store's dialect) inside the open transaction, so that a
    // large result comes in batches and its reader holds one batch at a time; `fetch`
    // gives the next `rows` rows (none at the end). Throws DbError.
    QByteArray declareCursor(const QString& sql, const QVariantList& params);
    Result fetch(const QByteArray& cursor, int rows);
    void closeCursor(const QByteArray& cursor) noexcept;
    // A translated statement, run with its parameters; returns the number of rows changed.
    int run(const QByteArray& text, const QVariantList& params);
    // A translated statement sent without waiting for its answer (libpq's pipeline mode):
    // queued statements go to the server in batches and their answers are read together,
    // at the latest before the session is next used otherwise. `done` hears the rows each
    // changed. The first statement the server refuses throws DbError, its description
    // begun by its `label`, from the call that reads the answers; the statements after it
    // in the batch are not carried out. A queued insert gives no identifier (lastInsertRowId).
    void queue(const QByteArray& text, const QVariantList& params, std::function<void(int rows)> done,
               const QString& label);
    // Reads the answers of every queued statement; throws as `queue` says.
    void drain();
    // The server's own SQL, as it is (a schema script of several statements).
    void execNative(const QByteArray& script);
    bool inTransaction() const;
    // The identifier of the row the last insert made (see run).
    qint64 lastInsertRowId();

    // Listens to `channel` from now on: a connection of its own, never kept for reuse.
    void listen(const char* channel);
    // Whether the connection may serve another user of the process as it is: healthy, no
    // transaction open, nothing unread from the server and no channel listened to. With
    // `ask`, the server is asked once (an empty statement) whether the connection still
    // lives, so that one it ended meanwhile is found out here.
    bool reusable(bool ask = false) noexcept;

    // The socket and the notifications of the channel this connection listens to.
    int socket() const;
    // Reads what the server sent; true when a notification arrived. Throws DbError when
    // the connection is lost.
    bool takeNotifications();

    // Reading a result: the value of a cell as the file's engine would give it, and its
    // UTF-8 bytes when the cell holds a text.
    static QVariant value(const pg_result* result, int row, int column);
    static std::optional<QByteArrayView> utf8(const pg_result* result, int row, int column);

private:
    Result execute(const QByteArray& text, const QVariantList& params, const QString& what);
    // Throws DbError for a failed statement; a lost connection gives DbError::Kind::Unreachable,
    // and `inTransaction` says whether a transaction went with it.
    [[noreturn]] void fail(const pg_result* result, const QString& what, bool inTransaction = false);
    // The settings of the program's sessions, on a new or renewed connection.
    void prepare();
    // Refuses a connection to a remote host that is not protected by verified TLS.
    void checkProtected(const pg_conn* conn) const;
    // Before `text` is sent on a lost connection: connects again when no transaction was
    // lost with it (throws DbError when the server cannot be reached); true when `text`
    // is the ROLLBACK of a lost transaction, which the server has already done.
    bool recover(const QByteArray& text);
    bool startsTransaction(const QByteArray& text) const;

    struct Queued
    {
        std::function<void(int rows)> done;
        QString label;
    };

    Conn m_conn;
    QString m_display;
    std::vector<Queued> m_queued;        // sent in pipeline mode, their answers not read yet
    bool m_pipeline = false;             // the connection is in pipeline mode
    bool m_queuedInTransaction = false;  // the queued statements belong to a transaction
    QString m_lockWait, m_statementWait; // the session's limits, as the server spells them ("15s")
    qint64 m_cursors = 0;                // cursors declared, for their names
    qint64 m_lastInsertId = 0;           // of the last insert through run, 0 before any
    bool m_listening = false;
    bool m_lostInTransaction = false; // the connection was lost with a transaction open
};
