#include "ReadSnapshot.h"

#include "Connection.h"
#include "DbError.h"
#include "Recordset.h"
#include "Transaction.h"

ReadSnapshot::ReadSnapshot(Connection& connection) : m_connection(connection)
{
    if (connection.inTransaction())
        return;
    m_transaction = std::make_unique<Transaction>(connection, Transaction::Kind::Snapshot);
}

ReadSnapshot::~ReadSnapshot()
{
    if (!m_transaction || !m_connection.isOpen())
        return;
    try {
        m_transaction->commit();
    } catch (const DbError&) {
        // A read-only transaction: there is nothing to keep, and the engine ends it with the connection.
    }
}

qint64 ReadSnapshot::incompletePlots()
{
    Recordset count =
        Recordset::open(m_connection, QStringLiteral("SELECT count(*) FROM [item] WHERE [status_id] = 0"));
    return count.value(0).toLongLong();
}
