#include "Command.h"

#include "Backend.h"
#include "Connection.h"
#include "DbError.h"

Command::Command(Connection& connection, const QString& sql)
    : m_backend(connection.shared()), m_statement(m_backend->prepare(sql)), m_count(m_statement->parameterCount())
{
    m_values.resize(m_count);
}

Command::~Command() = default;

void Command::setParameter(int position, const QVariant& value)
{
    if (position < 0 || position >= m_count)
        throw DbError(ErrorCode::Range, QStringLiteral("Команда базы данных не имеет параметра %1").arg(position));
    m_values[position] = value;
}

int Command::execute()
{
    return m_statement->execute(m_values);
}

void Command::queue(const std::function<void(int)>& done, const QString& label)
{
    m_statement->queue(m_values, done, label);
}

void Command::flush()
{
    m_backend->flush();
}
