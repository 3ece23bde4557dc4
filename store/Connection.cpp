#include "Connection.h"

#include "Collation.h"
#include "DatabaseKey.h"
#include "DbError.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int BusyTimeoutMs = 10000;
constexpr int SaltSize = 16;

QString engineMessage(sqlite3* db)
{
    if (!db)
        return QString();
    const QString message = QString::fromUtf8(sqlite3_errmsg(db));
    const int extended = sqlite3_extended_errcode(db);
    // The extended code tells one I/O failure from another.
    return extended > 255 ? QStringLiteral("%1 (код %2)").arg(message).arg(extended) : message;
}

// The first 16 bytes of an SQLCipher file are the salt of its key derivation. They are
// read through the engine's own handle of the file: opening and closing a descriptor of
// our own would drop every POSIX lock this process holds on the file, the other
// connections' included, and let another process write under them.
QByteArray readSalt(sqlite3* db, const QString& path)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        throw DbError(SQLITE_CANTOPEN, QStringLiteral("Не удаётся открыть файл базы данных %1").arg(path));
    char salt[SaltSize] = {};
    const int rc = file->pMethods->xRead(file, salt, SaltSize, 0);
    if (rc == SQLITE_IOERR_SHORT_READ)
        throw DbError(SQLITE_NOTADB, QStringLiteral("Файл %1 не является базой данных Vordane").arg(path));
    if (rc != SQLITE_OK)
        throw DbError(SQLITE_IOERR, QStringLiteral("Не удаётся прочитать файл базы данных %1").arg(path));
    return QByteArray(salt, SaltSize);
}

// Reading the schema proves the key: SQLITE_NOTADB means the key (or the file) is wrong;
// any other failure (a lock held too long, an I/O error) is reported as itself.
int proveKey(sqlite3* db)
{
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

} // namespace

namespace {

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

} // namespace

Connection::Connection(const QString& path, const QString& password, Mode mode) : m_path(path)
{
    silenceCipherLog();
    const QByteArray nativePath = QFile::encodeName(path);
    QByteArray salt;
    if (mode == Mode::CreateNew) {
        // O_EXCL both refuses an existing file and gives the new one its mode, 0600.
        const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw DbError(SQLITE_CANTOPEN, errno == EEXIST ? QStringLiteral("Файл %1 уже существует").arg(path)
                                                           : QStringLiteral("Не удаётся создать файл %1: %2")
                                                                 .arg(path, QString::fromLocal8Bit(strerror(errno))));
        ::close(fd);
    } else {
        if (!QFileInfo(path).isFile())
            throw DbError(SQLITE_CANTOPEN, QStringLiteral("Файл базы данных не найден: %1").arg(path));
    }

    const int rc =
        sqlite3_open_v2(nativePath.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = engineMessage(m_db);
        close();
        throw DbError(rc, QStringLiteral("Не удаётся открыть базу данных %1: %2").arg(path, message));
    }
    sqlite3_extended_result_codes(m_db, 0);
    // Before the first read: another process may hold the file for a moment.
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);

    int proof = SQLITE_NOTADB;
    if (mode == Mode::OpenExisting) {
        try {
            salt = readSalt(m_db, path);
        } catch (...) {
            close();
            throw;
        }
        const QByteArray raw = DatabaseKey::rawKey(password, salt);
        if (!raw.isEmpty() && sqlite3_key(m_db, raw.constData(), int(raw.size())) == SQLITE_OK)
            proof = proveKey(m_db);
    }
    if (proof == SQLITE_NOTADB) {
        // A new file, or a file whose cipher settings differ from the defaults we derive
        // keys for: let the engine derive the key from the passphrase itself.
        if (mode == Mode::OpenExisting) {
            close();
            if (sqlite3_open_v2(nativePath.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                                nullptr) == SQLITE_OK)
                sqlite3_busy_timeout(m_db, BusyTimeoutMs);
        }
        const QByteArray pass = password.toUtf8();
        proof =
            m_db && sqlite3_key(m_db, pass.constData(), int(pass.size())) == SQLITE_OK ? proveKey(m_db) : SQLITE_NOTADB;
    }
    if (proof != SQLITE_OK) {
        const QString message = engineMessage(m_db);
        close();
        if (proof == SQLITE_NOTADB)
            throw DbError(
                SQLITE_NOTADB,
                QStringLiteral("Неверный пароль базы данных, или файл %1 не является базой данных Vordane").arg(path));
        throw DbError(proof, QStringLiteral("Не удаётся прочитать базу данных %1: %2").arg(path, message));
    }
    Collation::install(m_db);
}

Connection::~Connection()
{
    close();
}

void Connection::close() noexcept
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

sqlite3* Connection::handle() const
{
    if (!m_db)
        throw DbError(SQLITE_MISUSE, QStringLiteral("Соединение с базой данных %1 закрыто").arg(m_path));
    return m_db;
}

void Connection::fail(int rc, const QString& what) const
{
    throw DbError(rc, QStringLiteral("%1 (%2): %3").arg(what, m_path, engineMessage(m_db)));
}

void Connection::exec(const QString& sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(handle(), sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : engineMessage(m_db);
        sqlite3_free(error);
        throw DbError(rc, QStringLiteral("Команда базы данных не выполнена (%1): %2").arg(m_path, message));
    }
}

void Connection::rekey(const QString& newPassword)
{
    // The engine re-encrypts every page; the rollback journal keeps that atomic.
    exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
    const QByteArray pass = newPassword.toUtf8();
    const int rc = sqlite3_rekey(handle(), pass.constData(), int(pass.size()));
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("Не удалось сменить пароль базы данных"));
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

qint64 Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(handle());
}
