#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

class Backend;
class BackendStatement;
class Connection;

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
    // Runs it with the values set now, at once or with the connection's next batch (on
    // the server, whose answers then come together instead of one round trip a row):
    // `done` hears the rows it changed, and a failure throws DbError, begun by `label`,
    // from the call that runs the batch. See BackendStatement::queue.
    void queue(const std::function<void(int rows)>& done, const QString& label);
    // Runs every statement queued on the command's connection. Throws as queue says.
    void flush();

private:
    // Declared before the statement, which it outlives.
    std::shared_ptr<Backend> m_backend;
    std::unique_ptr<BackendStatement> m_statement;
    int m_count = 0;
    QVariantList m_values;
};
