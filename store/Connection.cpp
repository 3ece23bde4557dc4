#include "Connection.h"

#include "Backend.h"
#include "DatabaseCopy.h"
#include "DbError.h"
#include "pg/PgBackend.h"
#include "sqlite/SqliteBackend.h"

Connection::Connection(const QString& path, const QString& password, Mode mode) : m_mode(mode)
{
    openFile(path, password);
}

Connection::Connection(const ServerAddress& address, const QString& password)
    : m_backend(std::make_shared<PgBackend>(address, password)), m_mode(Mode::OpenExisting)
{
}

Connection::~Connection()
{
    // A server connection left idle serves the next Connection to the same register; the
    // statements still alive refuse all the same, their backend is closed.
    m_backend->release();
}

void Connection::openFile(const QString& path, const QString& password)
{
    auto file = std::make_shared<SqliteBackend>(path, password, m_mode);
    m_format = file->format();
    m_salt = file->salt();
    m_backend = std::move(file);
}

DbError Connection::heldElsewhere(const QString& path)
{
    return DbError(ErrorCode::Busy, QStringLiteral("База данных %1 открыта другой программой (окном Vordane или "
                                                   "vordane-cli); закройте её и повторите")
                                        .arg(path));
}

bool Connection::isOpen() const noexcept
{
    return m_backend->isOpen();
}

PgSession* Connection::server() const noexcept
{
    return m_backend->session();
}

bool Connection::inTransaction() const
{
    return m_backend->inTransaction();
}

void Connection::close() noexcept
{
    m_backend->close();
}

const QString& Connection::path() const noexcept
{
    return m_backend->path();
}

sqlite3* Connection::handle() const
{
    return m_backend->fileHandle();
}

void Connection::exec(const QString& sql)
{
    m_backend->exec(sql);
}

void Connection::rekey(const QString& newPassword)
{
    if (m_backend->has(Backend::Feature::ServerPassword))
        throw DbError(ErrorCode::Misuse, QStringLiteral("Пароль пользователя сервера базы данных (%1) меняет "
                                                        "администратор сервера")
                                             .arg(path()));
    if (m_mode != Mode::OpenExclusive)
        throw DbError(ErrorCode::Misuse,
                      QStringLiteral("Пароль базы данных %1 меняется только при монопольном доступе").arg(path()));
    DatabaseCopy::rekey(*this, newPassword);
    // The file at the path is the new one now; this connection still reads the old. A
    // new backend: statements made on the old one must stay closed with it.
    const QString file = path();
    m_backend->close();
    openFile(file, newPassword);
}

qint64 Connection::lastInsertRowId() const
{
    return m_backend->lastInsertRowId();
}
