#include "PgBackend.h"

#include "PgHistory.h"

#include "DbError.h"
#include "PgDialect.h"
#include "PgSession.h"
#include "ServerAddress.h"
#include "SessionPool.h"

#include <libpq-fe.h>

namespace {

// Rows fetched at once from a cursor: large enough that the round trips cost little,
// small enough that a batch of the widest rows stays a few MiB.
constexpr int CursorBatch = 2000;

// A result of the server: the whole of it from one statement, or a cursor's batches.
class Cursor final : public BackendCursor
{
public:
    Cursor(const PgBackend& backend, PgSession::Result result, QByteArray cursor = {})
        : m_backend(backend), m_result(std::move(result)), m_cursor(std::move(cursor))
    {
    }
    ~Cursor() override
    {
        if (!m_cursor.isEmpty() && m_backend.isOpen())
            m_backend.get().closeCursor(m_cursor);
    }
    Q_DISABLE_COPY_MOVE(Cursor)

    bool next() override
    {
        PgSession& session = m_backend.get(); // refuses a closed connection
        if (++m_row < PQntuples(m_result.get()))
            return true;
        if (m_cursor.isEmpty() || PQntuples(m_result.get()) != CursorBatch)
            return false;
        m_result = session.fetch(m_cursor, CursorBatch);
        m_row = 0;
        return PQntuples(m_result.get()) > 0;
    }
    int columnCount() const override { return PQnfields(m_result.get()); }
    QString columnName(int column) const override { return QString::fromUtf8(PQfname(m_result.get(), column)); }
    QVariant value(int column) const override { return PgSession::value(m_result.get(), m_row, column); }
    std::optional<QByteArrayView> utf8(int column) const override
    {
        return PgSession::utf8(m_result.get(), m_row, column);
    }
    qint64 knownSize() const override { return m_cursor.isEmpty() ? PQntuples(m_result.get()) : -1; }

private:
    const PgBackend& m_backend;
    PgSession::Result m_result;
    QByteArray m_cursor; // empty when the result came whole
    int m_row = -1;
};

// A statement translated into the server's dialect once and sent with its values at each run.
class Statement final : public BackendStatement
{
public:
    Statement(const PgBackend& backend, const QString& sql) : m_backend(backend)
    {
        const PgDialect::Statement statement = PgDialect::translate(sql);
        m_text = statement.text;
        m_count = statement.parameters;
    }

    int parameterCount() const override { return m_count; }
    int execute(const QVariantList& values) override { return m_backend.get().run(m_text, values); }
    void queue(const QVariantList& values, const std::function<void(int)>& done, const QString& label) override
    {
        m_backend.get().queue(m_text, values, done, label);
    }

private:
    const PgBackend& m_backend;
    QByteArray m_text;
    int m_count = 0;
};

} // namespace

PgBackend::PgBackend(const ServerAddress& address, const QString& password)
    : Backend(address.display()), m_poolKey(address.poolKey(password))
{
    m_session = SessionPool::take(m_poolKey);
    if (!m_session)
        m_session = std::make_unique<PgSession>(address, password);
}

PgBackend::~PgBackend() = default;

bool PgBackend::has(Feature feature) const noexcept
{
    return feature == Feature::ServerPassword || feature == Feature::Notifications || feature == Feature::WholeResults;
}

void PgBackend::close() noexcept
{
    m_session.reset();
}

void PgBackend::release() noexcept
{
    // The statements still alive refuse all the same: the backend no longer has it.
    if (m_session)
        SessionPool::give(m_poolKey, std::move(m_session));
    close();
}

PgSession& PgBackend::get() const
{
    if (!m_session)
        refuseClosed();
    return *m_session;
}

void PgBackend::exec(const QString& sql)
{
    get().exec(sql);
}

std::unique_ptr<BackendCursor> PgBackend::open(const QString& sql, const QVariantList& params, Rows rows)
{
    PgSession& session = get();
    // A cursor lives only inside a transaction; outside one the result comes whole.
    if (rows == Rows::Stream && session.inTransaction()) {
        QByteArray cursor = session.declareCursor(sql, params);
        PgSession::Result first = session.fetch(cursor, CursorBatch);
        return std::make_unique<Cursor>(*this, std::move(first), std::move(cursor));
    }
    return std::make_unique<Cursor>(*this, session.query(sql, params));
}

std::unique_ptr<BackendStatement> PgBackend::prepare(const QString& sql)
{
    get();
    return std::make_unique<Statement>(*this, sql);
}

void PgBackend::flush()
{
    get().drain();
}

bool PgBackend::inTransaction() const
{
    return get().inTransaction();
}

void PgBackend::begin(TransactionKind kind)
{
    // Every statement of a reader sees the state at its first; the server's writers take
    // their row locks as they go.
    get().exec(kind == TransactionKind::Snapshot ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                                                 : QStringLiteral("BEGIN"));
}

void PgBackend::holdJob(qint64 job)
{
    // The server's writers of one register run side by side; a lock named by the job and
    // held to the transaction's end lines up the writers of that job alone.
    open(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {job}, Rows::Whole);
}

qint64 PgBackend::lastInsertRowId() const
{
    return get().lastInsertRowId();
}

void PgBackend::listen(const char* channel)
{
    get().listen(channel);
}

int PgBackend::socket() const
{
    return get().socket();
}

bool PgBackend::takeNotifications()
{
    return get().takeNotifications();
}

const HistoryDialect& PgBackend::historyDialect() const noexcept
{
    return PgHistory::instance();
}
