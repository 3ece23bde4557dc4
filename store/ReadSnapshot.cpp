#include "ReadSnapshot.h"

#include "Connection.h"
#include "DbError.h"
#include "Recordset.h"

ReadSnapshot::ReadSnapshot(Connection& connection) : m_connection(connection)
{
    if (connection.inTransaction())
        return;
    connection.exec(connection.server() ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                                        : QStringLiteral("BEGIN"));
    m_own = true;
}

ReadSnapshot::~ReadSnapshot()
{
    if (!m_own || !m_connection.isOpen())
        return;
    try {
        m_connection.exec(QStringLiteral("COMMIT"));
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
