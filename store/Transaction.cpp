#include "Transaction.h"

#include "Connection.h"
#include "DbError.h"

Transaction::Transaction(Connection& connection, Kind kind) : m_backend(connection.shared())
{
    m_backend->begin(kind);
}

Transaction::~Transaction()
{
    if (!m_open || !m_backend->isOpen())
        return;
    try {
        if (m_backend->inTransaction())
            m_backend->exec(QStringLiteral("ROLLBACK"));
    } catch (const DbError&) {
        // The engine ends the transaction with the connection; the failure that brought
        // the work here is the one the caller reports.
    }
}

void Transaction::commit()
{
    m_backend->exec(QStringLiteral("COMMIT"));
    m_open = false;
}

void Transaction::holdJob(qint64 job)
{
    m_backend->holdJob(job);
}

void Transaction::rollback()
{
    m_open = false;
    m_backend->exec(QStringLiteral("ROLLBACK"));
}
