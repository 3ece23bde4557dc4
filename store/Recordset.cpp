#include "Recordset.h"

#include "Backend.h"
#include "Connection.h"
#include "DbError.h"
#include "Transaction.h"

struct Recordset::State
{
    // The connection's backend, never the Connection: a result may outlive it, and then
    // refuses every use but closing. Declared before the cursor, which it outlives.
    std::shared_ptr<Backend> backend;
    std::unique_ptr<BackendCursor> cursor;
    // The read transaction of a static result that began it, ended with the result.
    std::unique_ptr<Transaction> transaction;
    bool eof = true;
    int width = 0; // the number of columns, known after the result is closed too
    qint64 count = -1;
    QHash<QString, int> columns; // lower-case name → index

    ~State() { finish(); }

    void finish() noexcept
    {
        cursor.reset();
        if (transaction) {
            try {
                // The transaction only read, but a write made meanwhile on the same
                // connection belongs to it: it is kept.
                transaction->commit();
            } catch (const DbError&) {
                // The engine ends it with the connection.
            }
            transaction.reset();
        }
        eof = true;
    }

    void start(Connection& connection, const QString& sql, const QVariantList& params, Backend::Rows rows)
    {
        backend = connection.shared();
        cursor = backend->open(sql, params, rows);
        width = cursor->columnCount();
        for (int i = 0; i < width; ++i)
            columns.insert(cursor->columnName(i).toLower(), i);
        step();
    }

    void step()
    {
        // A failed read ends the result.
        eof = true;
        eof = !cursor->next();
    }
};

Recordset::Recordset() noexcept = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::~Recordset() = default;

Recordset Recordset::open(Connection& connection, const QString& sql, const QVariantList& params)
{
    Recordset result;
    result.d = std::make_unique<State>();
    result.d->start(connection, sql, params, Backend::Rows::Whole);
    return result;
}

Recordset Recordset::openStream(Connection& connection, const QString& sql, const QVariantList& params)
{
    Recordset result;
    result.d = std::make_unique<State>();
    result.d->start(connection, sql, params, Backend::Rows::Stream);
    return result;
}

Recordset Recordset::openStatic(Connection& connection, const QString& sql, const QVariantList& params)
{
    if (connection.backend().has(Backend::Feature::WholeResults)) {
        // The whole result of one statement comes at once, and with it the count.
        Recordset result = open(connection, sql, params);
        result.d->count = result.d->cursor->knownSize();
        return result;
    }
    // One read transaction holds the snapshot from which both the count and the rows come.
    std::unique_ptr<Transaction> own;
    if (!connection.inTransaction())
        own = std::make_unique<Transaction>(connection);
    qint64 count = 0;
    {
        Recordset counter = open(connection, QStringLiteral("SELECT count(*) FROM (%1)").arg(sql), params);
        count = counter.value(0).toLongLong();
    }
    Recordset result = open(connection, sql, params);
    result.d->count = count;
    result.d->transaction = std::move(own);
    return result;
}

bool Recordset::isOpen() const noexcept
{
    return d && d->cursor && d->backend->isOpen();
}

bool Recordset::eof() const noexcept
{
    return !d || d->eof;
}

void Recordset::moveNext()
{
    if (!isOpen() || d->eof)
        throw DbError(ErrorCode::Misuse, QStringLiteral("Чтение за концом результата запроса"));
    d->step();
}

int Recordset::columnIndex(const QString& name) const
{
    return d ? d->columns.value(name.toLower(), -1) : -1;
}

int Recordset::columnCount() const noexcept
{
    return d ? d->width : 0;
}

qint64 Recordset::recordCount() const noexcept
{
    return d ? d->count : -1;
}

QVariant Recordset::value(const QString& name) const
{
    const int index = columnIndex(name);
    if (index < 0)
        throw DbError(ErrorCode::DataError, QStringLiteral("В результате запроса нет столбца %1").arg(name));
    return value(index);
}

QVariant Recordset::value(int column) const
{
    if (!isOpen() || d->eof)
        throw DbError(ErrorCode::Misuse, QStringLiteral("Нет текущей строки результата запроса"));
    if (column < 0 || column >= columnCount())
        throw DbError(ErrorCode::Range, QStringLiteral("В результате запроса нет столбца %1").arg(column));
    return d->cursor->value(column);
}

std::optional<QByteArrayView> Recordset::utf8(int column) const
{
    if (!isOpen() || d->eof)
        throw DbError(ErrorCode::Misuse, QStringLiteral("Нет текущей строки результата запроса"));
    if (column < 0 || column >= columnCount())
        throw DbError(ErrorCode::Range, QStringLiteral("В результате запроса нет столбца %1").arg(column));
    return d->cursor->utf8(column);
}

void Recordset::close() noexcept
{
    if (d)
        d->finish();
}
