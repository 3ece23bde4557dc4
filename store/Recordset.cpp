#include "Recordset.h"

#include "Command.h"
#include "Connection.h"
#include "ConnectionHandle.h"
#include "DbError.h"
#include "pg/PgSession.h"

#include <libpq-fe.h>
#include <sqlcipher/sqlite3.h>

#include <QDate>
#include <QVector>

namespace {
// Rows fetched at once from a cursor: large enough that the round trips cost little,
// small enough that a batch of the widest rows stays a few MiB.
constexpr int CursorBatch = 2000;
} // namespace

struct Recordset::State
{
    // The connection's handle, never the Connection: a result may outlive it, and then
    // refuses every use but closing.
    std::shared_ptr<ConnectionHandle> connection;
    sqlite3_stmt* stmt = nullptr;
    bool eof = true;
    bool ownTransaction = false;
    qint64 count = -1;
    QHash<QString, int> columns; // lower-case name → index
    QVector<bool> isDate;
    // On a server: the whole result, read from its first row, or the batch of the cursor.
    PgSession::Result server;
    int row = 0;
    QByteArray cursor; // the result's cursor, empty when the result came whole

    ~State() { finish(); }

    void finish() noexcept
    {
        if (stmt) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
        server.reset();
        if (!cursor.isEmpty()) {
            if (connection && connection->isOpen())
                connection->session().closeCursor(cursor);
            cursor.clear();
        }
        if (ownTransaction && connection && connection->db) {
            sqlite3_exec(connection->db, "COMMIT", nullptr, nullptr, nullptr);
            ownTransaction = false;
        }
        eof = true;
    }

    void step()
    {
        if (server) {
            PgSession& session = connection->session(); // refuses a closed connection
            eof = ++row >= PQntuples(server.get());
            if (eof && !cursor.isEmpty() && PQntuples(server.get()) == CursorBatch) {
                server = session.fetch(cursor, CursorBatch);
                row = 0;
                eof = PQntuples(server.get()) == 0;
            }
            return;
        }
        connection->get(); // refuses a closed connection
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            eof = false;
        } else if (rc == SQLITE_DONE) {
            eof = true;
        } else {
            eof = true;
            connection->fail(rc, QStringLiteral("Запрос к базе данных не выполнен"));
        }
    }
};

namespace {

sqlite3_stmt* prepare(const ConnectionHandle& connection, const QString& sql, const QVariantList& params)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(connection.get(), text.constData(), int(text.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        connection.fail(rc, QStringLiteral("Запрос к базе данных отклонён"));
    }
    try {
        if (sqlite3_bind_parameter_count(stmt) != params.size())
            throw DbError(SQLITE_RANGE, QStringLiteral("Запрос к базе данных ожидает %1 параметров, передано %2")
                                            .arg(sqlite3_bind_parameter_count(stmt))
                                            .arg(params.size()));
        for (int i = 0; i < params.size(); ++i)
            bindValue(connection, stmt, i + 1, params.at(i));
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
    return stmt;
}

} // namespace

Recordset::Recordset() noexcept = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::~Recordset() = default;

Recordset Recordset::open(Connection& connection, const QString& sql, const QVariantList& params)
{
    Recordset result;
    result.d = std::make_unique<State>();
    State& s = *result.d;
    s.connection = connection.shared();
    if (PgSession* server = connection.server()) {
        s.server = server->query(sql, params);
        const int n = PQnfields(s.server.get());
        s.isDate.resize(n);
        for (int i = 0; i < n; ++i)
            s.columns.insert(QString::fromUtf8(PQfname(s.server.get(), i)).toLower(), i);
        s.row = -1;
        s.step();
        return result;
    }
    s.stmt = prepare(*s.connection, sql, params);
    const int n = sqlite3_column_count(s.stmt);
    s.isDate.resize(n);
    for (int i = 0; i < n; ++i) {
        s.columns.insert(QString::fromUtf8(sqlite3_column_name(s.stmt, i)).toLower(), i);
        const char* declared = sqlite3_column_decltype(s.stmt, i);
        s.isDate[i] = declared && QByteArray(declared).compare("DATE", Qt::CaseInsensitive) == 0;
    }
    s.step();
    return result;
}

Recordset Recordset::openStream(Connection& connection, const QString& sql, const QVariantList& params)
{
    PgSession* server = connection.server();
    if (!server || !connection.inTransaction())
        return open(connection, sql, params);
    Recordset result;
    result.d = std::make_unique<State>();
    State& s = *result.d;
    s.connection = connection.shared();
    s.cursor = server->declareCursor(sql, params);
    s.server = server->fetch(s.cursor, CursorBatch);
    const int n = PQnfields(s.server.get());
    s.isDate.resize(n);
    for (int i = 0; i < n; ++i)
        s.columns.insert(QString::fromUtf8(PQfname(s.server.get(), i)).toLower(), i);
    s.row = -1;
    s.step();
    return result;
}

Recordset Recordset::openStatic(Connection& connection, const QString& sql, const QVariantList& params)
{
    if (connection.server()) {
        // The server gives the whole result of one statement, and with it the count.
        Recordset result = open(connection, sql, params);
        result.d->count = PQntuples(result.d->server.get());
        return result;
    }
    // One read transaction holds the snapshot from which both the count and the rows come.
    bool own = false;
    if (sqlite3_get_autocommit(connection.handle())) {
        connection.exec(QStringLiteral("BEGIN"));
        own = true;
    }
    try {
        qint64 count = 0;
        {
            Recordset counter = open(connection, QStringLiteral("SELECT count(*) FROM (%1)").arg(sql), params);
            count = counter.value(0).toLongLong();
        }
        Recordset result = open(connection, sql, params);
        result.d->count = count;
        result.d->ownTransaction = own;
        return result;
    } catch (...) {
        if (own)
            sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool Recordset::isOpen() const noexcept
{
    return d && (d->stmt || d->server) && d->connection->isOpen();
}

bool Recordset::eof() const noexcept
{
    return !d || d->eof;
}

void Recordset::moveNext()
{
    if (!isOpen() || d->eof)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Чтение за концом результата запроса"));
    d->step();
}

int Recordset::columnIndex(const QString& name) const
{
    return d ? d->columns.value(name.toLower(), -1) : -1;
}

int Recordset::columnCount() const noexcept
{
    return d ? int(d->isDate.size()) : 0;
}

qint64 Recordset::recordCount() const noexcept
{
    return d ? d->count : -1;
}

QVariant Recordset::value(const QString& name) const
{
    const int index = columnIndex(name);
    if (index < 0)
        throw DbError(SQLITE_ERROR, QStringLiteral("В результате запроса нет столбца %1").arg(name));
    return value(index);
}

QVariant Recordset::value(int column) const
{
    if (!isOpen() || d->eof)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Нет текущей строки результата запроса"));
    if (column < 0 || column >= columnCount())
        throw DbError(SQLITE_RANGE, QStringLiteral("В результате запроса нет столбца %1").arg(column));
    if (d->server)
        return PgSession::value(d->server.get(), d->row, column);
    sqlite3_stmt* stmt = d->stmt;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt, column)));
    }
    default: {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const QString text = QString::fromUtf8(data, sqlite3_column_bytes(stmt, column));
        if (d->isDate.at(column)) {
            const QDate date = QDate::fromString(text, Qt::ISODate);
            if (date.isValid())
                return QVariant(date);
        }
        return QVariant(text);
    }
    }
}

std::optional<QByteArrayView> Recordset::utf8(int column) const
{
    if (!isOpen() || d->eof)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Нет текущей строки результата запроса"));
    if (column < 0 || column >= columnCount())
        throw DbError(SQLITE_RANGE, QStringLiteral("В результате запроса нет столбца %1").arg(column));
    if (d->server)
        return PgSession::utf8(d->server.get(), d->row, column);
    if (d->isDate.at(column) || sqlite3_column_type(d->stmt, column) != SQLITE_TEXT)
        return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(d->stmt, column));
    return QByteArrayView(data, sqlite3_column_bytes(d->stmt, column));
}

void Recordset::close() noexcept
{
    if (d)
        d->finish();
}
