#include "Connection.h"

#include "Collation.h"
#include "ConnectionHandle.h"
#include "DatabaseCopy.h"
#include "DbError.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"
#include "pg/SessionPool.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BusyTimeoutMs = 10000;
// A connection that must be alone waits less: a program that holds the file open does
// not let go within seconds, and the operator is told at once.
constexpr int ExclusiveBusyTimeoutMs = 2000;

// The first 16 bytes of an SQLCipher file are the salt of its key derivation. They are
// read through the engine's own handle of the file: opening and closing a descriptor of
// our own would drop every POSIX lock this process holds on the file, the other
// connections' included, and let another process write under them.
QByteArray readSalt(sqlite3* db, const QString& path)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        throw DbError(SQLITE_CANTOPEN, QStringLiteral("Не удаётся открыть файл базы данных %1").arg(path));
    char salt[DatabaseKey::SaltSize] = {};
    const int rc = file->pMethods->xRead(file, salt, DatabaseKey::SaltSize, 0);
    if (rc == SQLITE_IOERR_SHORT_READ)
        throw DbError(SQLITE_NOTADB, QStringLiteral("Файл %1 не является базой данных Vordane").arg(path));
    if (rc != SQLITE_OK)
        throw DbError(SQLITE_IOERR, QStringLiteral("Не удаётся прочитать файл базы данных %1").arg(path));
    return QByteArray(salt, DatabaseKey::SaltSize);
}

// SQLCipher 4 writes log lines of its own to standard error (a wrong key logs an HMAC
// failure before our message): the operator sees only the program's messages. The level
// is the library's, so setting it once per process is enough.
void silenceCipherLog()
{
    static const bool silenced = [] {
        sqlite3* db = nullptr;
        // The cipher pragmas answer only on a keyed connection.
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK &&
            sqlite3_key(db, "quiet", 5) == SQLITE_OK)
            sqlite3_exec(db, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return true;
    }();
    Q_UNUSED(silenced);
}

// Device and inode of the file at `path`; zero when there is none.
std::pair<dev_t, ino_t> identity(const QByteArray& path)
{
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

} // namespace

ConnectionHandle::ConnectionHandle(const QString& file) : path(file) {}

ConnectionHandle::~ConnectionHandle()
{
    close();
}

sqlite3* ConnectionHandle::get() const
{
    if (!db)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Соединение с базой данных %1 закрыто").arg(path));
    return db;
}

PgSession& ConnectionHandle::session() const
{
    if (!server)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Соединение с базой данных %1 закрыто").arg(path));
    return *server;
}

void ConnectionHandle::close() noexcept
{
    server.reset();
    if (db) {
        // A statement still alive keeps the engine's handle until it is finalized.
        sqlite3_close_v2(db);
        db = nullptr;
    }
}

QString ConnectionHandle::engineMessage() const
{
    if (!db)
        return QStringLiteral("соединение закрыто");
    const QString message = QString::fromUtf8(sqlite3_errmsg(db));
    const int extended = sqlite3_extended_errcode(db);
    // The extended code tells one I/O failure from another.
    return extended > 255 ? QStringLiteral("%1 (код %2)").arg(message).arg(extended) : message;
}

void ConnectionHandle::fail(int rc, const QString& what) const
{
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        throw busy(rc, what);
    throw DbError(rc, QStringLiteral("%1 (%2): %3").arg(what, path, engineMessage()));
}

DbError ConnectionHandle::busy(int rc, const QString& what) const
{
    // Another program (a copy of the database, a tool) holds the file for itself; it lets
    // go in time, so the operator waits and tries again rather than losing the work.
    return DbError(rc & 0xff,
                   QStringLiteral("%1: база данных %2 занята другой программой дольше %3 с; ничего не изменено, "
                                  "повторите позже")
                       .arg(what, path)
                       .arg(BusyTimeoutMs / 1000),
                   DbError::Kind::Busy, engineMessage());
}

Connection::Connection(const QString& path, const QString& password, Mode mode)
    : m_handle(std::make_shared<ConnectionHandle>(path)), m_mode(mode)
{
    silenceCipherLog();
    if (mode == Mode::CreateNew) {
        // O_EXCL both refuses an existing file and gives the new one its mode, 0600.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw DbError(SQLITE_CANTOPEN, errno == EEXIST ? QStringLiteral("Файл %1 уже существует").arg(path)
                                                           : QStringLiteral("Не удаётся создать файл %1: %2")
                                                                 .arg(path, QString::fromLocal8Bit(strerror(errno))));
        ::close(fd);
    } else if (!QFileInfo(path).isFile()) {
        throw DbError(SQLITE_CANTOPEN, QStringLiteral("Файл базы данных не найден: %1").arg(path));
    }
    open(password);
}

Connection::Connection(const ServerAddress& address, const QString& password)
    : m_handle(std::make_shared<ConnectionHandle>(address.display())), m_mode(Mode::OpenExisting),
      m_poolKey(address.poolKey(password))
{
    m_handle->server = SessionPool::take(m_poolKey);
    if (!m_handle->server)
        m_handle->server = std::make_unique<PgSession>(address, password);
}

Connection::~Connection()
{
    // A server connection left idle serves the next Connection to the same register; the
    // statements still alive refuse all the same, their handle is closed.
    if (m_handle->server)
        SessionPool::give(m_poolKey, std::move(m_handle->server));
    close();
}

void Connection::open(const QString& password)
{
    const QString& path = m_handle->path;
    const QByteArray nativePath = QFile::encodeName(path);
    const auto openHandle = [&] {
        m_handle->close();
        // On read-only media the engine opens the file read-only by itself; the
        // connection stays read-write so that a copy attached to it can be written.
        const QByteArray name = m_mode == Mode::ReadOnlyMedia
                                    ? QUrl::fromLocalFile(path).toEncoded() + QByteArrayLiteral("?immutable=1")
                                    : nativePath;
        const int flags =
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (m_mode == Mode::ReadOnlyMedia ? SQLITE_OPEN_URI : 0);
        const int rc = sqlite3_open_v2(name.constData(), &m_handle->db, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString message = m_handle->engineMessage();
            m_handle->close();
            throw DbError(rc, QStringLiteral("Не удаётся открыть базу данных %1: %2").arg(path, message));
        }
        sqlite3_extended_result_codes(m_handle->db, 0);
        // Before the first read: another process may hold the file for a moment.
        sqlite3_busy_timeout(m_handle->db, m_mode == Mode::OpenExclusive ? ExclusiveBusyTimeoutMs : BusyTimeoutMs);
        // Set before the first read, the exclusive mode takes the file's lock at that read
        // and keeps it: the read fails while any other connection has the file open.
        if (m_mode == Mode::OpenExclusive)
            sqlite3_exec(m_handle->db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    };

    // Another process may replace the file (a migration, a new password, a restore) between
    // the engine's opening of it and the proof of the key; the connection must read the
    // file that lies at the path, so the opening is repeated when the file changed under it.
    for (int attempt = 0;; ++attempt) {
        const auto before = identity(nativePath);
        openHandle();
        int proof = SQLITE_NOTADB;
        try {
            if (m_mode == Mode::CreateNew) {
                m_salt = DatabaseKey::newSalt();
                proof = keyWith(DatabaseKey::rawKey(password, m_salt), DatabaseKey::Format::Current);
            } else {
                m_salt = readSalt(m_handle->db, path);
                proof = keyWith(DatabaseKey::rawKey(password, m_salt), DatabaseKey::Format::Current);
                if (proof == SQLITE_NOTADB) {
                    // Perhaps a file of the legacy format, which a connection reads only to
                    // migrate it; the failed key leaves the handle unusable, so a new one.
                    openHandle();
                    proof = keyWith(DatabaseKey::rawKey(password, m_salt, DatabaseKey::Format::Legacy),
                                    DatabaseKey::Format::Legacy);
                }
            }
        } catch (...) {
            m_handle->close();
            throw;
        }
        if (proof != SQLITE_OK && m_mode != Mode::CreateNew && attempt < 2 && identity(nativePath) != before) {
            // The file was replaced while the key was proven: the old file read with the
            // new file's log is no proof of a wrong password. The file at the path decides.
            m_handle->close();
            continue;
        }
        if (proof != SQLITE_OK) {
            const QString message = m_handle->engineMessage();
            m_handle->close();
            if (proof == SQLITE_NOTADB)
                throw DbError(
                    SQLITE_NOTADB,
                    QStringLiteral("Неверный пароль базы данных, или файл %1 не является базой данных Vordane")
                        .arg(path));
            if (proof == SQLITE_BUSY && m_mode == Mode::OpenExclusive)
                throw heldElsewhere(path);
            throw DbError(proof, QStringLiteral("Не удаётся прочитать базу данных %1: %2").arg(path, message));
        }
        if (m_mode == Mode::CreateNew || attempt >= 2 || identity(nativePath) == before)
            break;
    }
    Collation::install(m_handle->db);
}

int Connection::keyWith(const QByteArray& rawKey, DatabaseKey::Format format)
{
    m_format = format;
    sqlite3* db = m_handle->db;
    if (rawKey.isEmpty() || sqlite3_key(db, rawKey.constData(), int(rawKey.size())) != SQLITE_OK)
        return SQLITE_NOTADB;
    if (format == DatabaseKey::Format::Legacy &&
        sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr) != SQLITE_OK)
        return SQLITE_NOTADB;
    // Reading the schema proves the key: SQLITE_NOTADB means the key (or the file) is
    // wrong; any other failure (a lock held too long, an I/O error) is reported as itself.
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

DbError Connection::heldElsewhere(const QString& path)
{
    return DbError(SQLITE_BUSY, QStringLiteral("База данных %1 открыта другой программой (окном Vordane или "
                                               "vordane-cli); закройте её и повторите")
                                    .arg(path));
}

bool Connection::isOpen() const noexcept
{
    return m_handle->isOpen();
}

PgSession* Connection::server() const noexcept
{
    return m_handle->server.get();
}

bool Connection::inTransaction() const
{
    if (m_handle->server)
        return m_handle->server->inTransaction();
    return !sqlite3_get_autocommit(handle());
}

void Connection::close() noexcept
{
    m_handle->close();
}

const QString& Connection::path() const noexcept
{
    return m_handle->path;
}

sqlite3* Connection::handle() const
{
    return m_handle->get();
}

void Connection::fail(int rc, const QString& what) const
{
    m_handle->fail(rc, what);
}

void Connection::exec(const QString& sql)
{
    if (m_handle->server)
        return m_handle->server->exec(sql);
    char* error = nullptr;
    const int rc = sqlite3_exec(handle(), sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : m_handle->engineMessage();
        sqlite3_free(error);
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
            throw m_handle->busy(rc, QStringLiteral("Команда базы данных не выполнена"));
        throw DbError(rc, QStringLiteral("Команда базы данных не выполнена (%1): %2").arg(path(), message));
    }
}

void Connection::rekey(const QString& newPassword)
{
    if (m_handle->server)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Пароль пользователя сервера базы данных (%1) меняет "
                                                    "администратор сервера")
                                         .arg(path()));
    if (m_mode != Mode::OpenExclusive)
        throw DbError(SQLITE_MISUSE,
                      QStringLiteral("Пароль базы данных %1 меняется только при монопольном доступе").arg(path()));
    DatabaseCopy::Options options;
    options.method = DatabaseCopy::Method::Export;
    options.password = newPassword;
    DatabaseCopy::replace(*this, path(), options);
    // The file at the path is the new one now; this connection still reads the old. A
    // new handle: statements made on the old one must stay closed with it.
    const QString file = path();
    m_handle->close();
    m_handle = std::make_shared<ConnectionHandle>(file);
    open(newPassword);
}

qint64 Connection::lastInsertRowId() const
{
    if (m_handle->server)
        return m_handle->server->lastInsertRowId();
    return sqlite3_last_insert_rowid(handle());
}
