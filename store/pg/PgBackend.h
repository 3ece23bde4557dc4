#pragma once

#include "Backend.h"

#include <QByteArray>

class PgSession;
class ServerAddress;

// The register on a PostgreSQL server: the backend over a PgSession, which it owns. A
// connection whose owner is done with it while it is idle is kept for the next owner of
// the same register (SessionPool) instead of being ended.
class PgBackend final : public Backend
{
public:
    // Takes an idle connection to the same register, or connects anew. Throws DbError.
    PgBackend(const ServerAddress& address, const QString& password);
    ~PgBackend() override;

    bool has(Feature feature) const noexcept override;
    bool isOpen() const noexcept override { return m_session != nullptr; }
    void close() noexcept override;
    void release() noexcept override;
    void exec(const QString& sql) override;
    std::unique_ptr<BackendCursor> open(const QString& sql, const QVariantList& params, Rows rows) override;
    std::unique_ptr<BackendStatement> prepare(const QString& sql) override;
    void flush() override;
    bool inTransaction() const override;
    void begin(TransactionKind kind) override;
    void holdJob(qint64 job) override;
    qint64 lastInsertRowId() const override;
    void listen(const char* channel) override;
    int socket() const override;
    bool takeNotifications() override;
    PgSession* session() const noexcept override { return m_session.get(); }

    const HistoryDialect& historyDialect() const noexcept override;

    // The open session; throws DbError when the connection is closed.
    PgSession& get() const;

private:
    std::unique_ptr<PgSession> m_session;
    QByteArray m_poolKey; // which idle connections this one may take and give back
};
