#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

struct sqlite3_stmt;
class Connection;
struct ConnectionHandle;

// A prepared statement that writes: its positional "?" parameters are derived from the
// statement, set by position (counted from 0) and bound at each execution; a null
// QVariant binds SQL NULL. Each execution writes at once. The statement is finalized
// when the command goes. The command holds the connection's handle, not the Connection:
// once the connection is closed it refuses to run.
class Command
{
public:
    Command(Connection& connection, const QString& sql); // throws DbError
    ~Command();
    Q_DISABLE_COPY_MOVE(Command)

    int parameterCount() const noexcept { return m_count; }
    void setParameter(int position, const QVariant& value); // throws DbError when out of range
    // Runs the statement once; returns the number of rows it changed. Throws DbError.
    int execute();

private:
    std::shared_ptr<ConnectionHandle> m_connection;
    sqlite3_stmt* m_stmt = nullptr;
    QByteArray m_serverText; // the statement translated for a server connection
    int m_count = 0;
    QVariantList m_values;
};

// Binds one value at a 1-based SQLite parameter index; shared by Command and Recordset.
void bindValue(const ConnectionHandle& connection, sqlite3_stmt* stmt, int index, const QVariant& value);
