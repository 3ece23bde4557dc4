#include "RegisterLocation.h"

#include "Connection.h"
#include "DAL.h"
#include "DbError.h"
#include "ErrorCodes.h"

RegisterLocation RegisterLocation::resolve()
{
    try {
        if (const std::optional<ServerAddress> server = ServerAddress::configured())
            return onServer(*server);
    } catch (const DbError& refusal) {
        RegisterLocation refused;
        refused.m_refusal = std::make_shared<const DbError>(refusal);
        return refused;
    }
    return inFile(DAL::DataFile());
}

RegisterLocation RegisterLocation::inFile(const QString& path)
{
    RegisterLocation location;
    location.m_file = path;
    return location;
}

RegisterLocation RegisterLocation::onServer(const ServerAddress& address)
{
    RegisterLocation location;
    location.m_server = address;
    return location;
}

QString RegisterLocation::realFile() const
{
    return m_file.isEmpty() ? QString() : DAL::realPath(m_file);
}

const ServerAddress& RegisterLocation::server() const
{
    if (m_refusal)
        throw *m_refusal;
    if (!m_server)
        throw DbError(ErrorCode::DataError, QStringLiteral("Реестр хранится в файле %1, а не на сервере").arg(m_file));
    return *m_server;
}

std::unique_ptr<Connection> RegisterLocation::connect(const QString& password) const
{
    if (isFile())
        return std::make_unique<Connection>(m_file, password, Connection::Mode::OpenExisting);
    return std::make_unique<Connection>(server(), password);
}
