#include "SqliteBackend.h"

#include "SqliteHistory.h"

#include "Collation.h"
#include "DbError.h"
#include "Owners.h"

#include <sqlcipher/sqlite3.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int DefaultBusyTimeoutMs = 10000;
// A connection that must be alone waits less: a program that holds the file open does
// not let go within seconds, and the operator is told at once.
constexpr int ExclusiveBusyTimeoutMs = 2000;

bool busyOrLocked(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// The first 16 bytes of an SQLCipher file are the salt of its key derivation. They are
// read through the engine's own handle of the file: opening and closing a descriptor of
// our own would drop every POSIX lock this process holds on the file, the other
// connections' included, and let another process write under them.
QByteArray readSalt(sqlite3* db, const QString& path)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        throw DbError(ErrorCode::CantOpen, QStringLiteral("Не удаётся открыть файл базы данных %1").arg(path));
    char salt[DatabaseKey::SaltSize] = {};
    const int rc = file->pMethods->xRead(file, salt, DatabaseKey::SaltSize, 0);
    if (rc == SQLITE_IOERR_SHORT_READ)
        throw DbError(ErrorCode::NotARegister, QStringLiteral("Файл %1 не является базой данных Vordane").arg(path));
    if (rc != SQLITE_OK)
        throw DbError(ErrorCode::IoError, QStringLiteral("Не удаётся прочитать файл базы данных %1").arg(path));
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

// A new file refuses an existing one and has the database's mode, 0600, from its start;
// an existing one must be there.
void prepareFile(const QString& path, Connection::Mode mode)
{
    if (mode == Connection::Mode::CreateNew) {
        // O_EXCL both refuses an existing file and gives the new one its mode.
        const Descriptor created(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!created.isOpen())
            throw DbError(ErrorCode::CantOpen, errno == EEXIST
                                                   ? QStringLiteral("Файл %1 уже существует").arg(path)
                                                   : QStringLiteral("Не удаётся создать файл %1: %2")
                                                         .arg(path, QString::fromLocal8Bit(strerror(errno))));
    } else if (!QFileInfo(path).isFile()) {
        throw DbError(ErrorCode::CantOpen, QStringLiteral("Файл базы данных не найден: %1").arg(path));
    }
}

class Cursor final : public BackendCursor
{
public:
    Cursor(const SqliteBackend& backend, sqlite3_stmt* stmt) : m_backend(backend), m_stmt(stmt)
    {
        const int n = sqlite3_column_count(stmt);
        m_isDate.resize(n);
        for (int i = 0; i < n; ++i) {
            const char* declared = sqlite3_column_decltype(stmt, i);
            m_isDate[i] = declared && QByteArray(declared).compare("DATE", Qt::CaseInsensitive) == 0;
        }
    }

    bool next() override
    {
        m_backend.get(); // refuses a closed connection
        const int rc = sqlite3_step(m_stmt.get());
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            m_backend.fail(rc, QStringLiteral("Запрос к базе данных не выполнен"));
        return false;
    }
    int columnCount() const override { return int(m_isDate.size()); }
    QString columnName(int column) const override
    {
        return QString::fromUtf8(sqlite3_column_name(m_stmt.get(), column));
    }
    QVariant value(int column) const override;
    std::optional<QByteArrayView> utf8(int column) const override
    {
        if (m_isDate.at(column))
            return std::nullopt;
        // One call into the statement per cell: the value's own accessors do not go
        // through the statement again.
        sqlite3_value* cell = sqlite3_column_value(m_stmt.get(), column);
        if (sqlite3_value_type(cell) != SQLITE_TEXT)
            return std::nullopt;
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(cell));
        return QByteArrayView(data, sqlite3_value_bytes(cell));
    }

private:
    const SqliteBackend& m_backend;
    SqliteStatement m_stmt;
    QVector<bool> m_isDate;
};

QVariant Cursor::value(int column) const
{
    sqlite3_value* cell = sqlite3_column_value(m_stmt.get(), column);
    switch (sqlite3_value_type(cell)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_value_int64(cell)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_value_double(cell));
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_value_blob(cell));
        return QVariant(QByteArray(data, sqlite3_value_bytes(cell)));
    }
    default: {
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(cell));
        const QString text = QString::fromUtf8(data, sqlite3_value_bytes(cell));
        if (m_isDate.at(column)) {
            const QDate date = QDate::fromString(text, Qt::ISODate);
            if (date.isValid())
                return QVariant(date);
        }
        return QVariant(text);
    }
    }
}

class Statement final : public BackendStatement
{
public:
    Statement(const SqliteBackend& backend, sqlite3_stmt* stmt)
        : m_backend(backend), m_stmt(stmt), m_count(sqlite3_bind_parameter_count(stmt))
    {
    }

    int parameterCount() const override { return m_count; }
    int execute(const QVariantList& values) override
    {
        sqlite3* db = m_backend.get(); // refuses a closed connection
        sqlite3_stmt* stmt = m_stmt.get();
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        for (int i = 0; i < m_count; ++i)
            m_backend.bind(stmt, i + 1, values.at(i));
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            m_backend.fail(rc, QStringLiteral("Команда базы данных не выполнена"));
        return sqlite3_changes(db);
    }

private:
    const SqliteBackend& m_backend;
    SqliteStatement m_stmt;
    int m_count;
};

} // namespace

// How long a statement waits for another program that holds the file for itself: 10 s,
// or the whole seconds of VORDANE_BUSY_TIMEOUT (1 to 3600) where the site's own tools hold
// it longer or an operator would rather hear at once. Read at every opening, so a value
// set for one run is that run's alone; anything else is named once and the default kept.
int SqliteBackend::busyTimeoutMs()
{
    const QByteArray text = qgetenv("VORDANE_BUSY_TIMEOUT");
    if (text.isEmpty())
        return DefaultBusyTimeoutMs;
    bool ok = false;
    const int seconds = text.toInt(&ok);
    if (ok && seconds >= 1 && seconds <= 3600)
        return seconds * 1000;
    static bool told = false;
    if (!told) {
        told = true;
        qWarning("%s", qUtf8Printable(QStringLiteral("VORDANE_BUSY_TIMEOUT=%1 не число секунд от 1 до 3600; "
                                                     "ожидание занятой базы — %2 с")
                                          .arg(QString::fromLocal8Bit(text))
                                          .arg(DefaultBusyTimeoutMs / 1000)));
    }
    return DefaultBusyTimeoutMs;
}

SqliteBackend::SqliteBackend(const QString& path, const QString& password, Connection::Mode mode) : Backend(path)
{
    silenceCipherLog();
    prepareFile(path, mode);
    openKeyed(password, mode);
}

SqliteBackend::~SqliteBackend()
{
    close();
}

SqliteBackend& SqliteBackend::of(Connection& connection)
{
    auto* file = dynamic_cast<SqliteBackend*>(&connection.backend());
    if (!file)
        throw DbError(ErrorCode::Misuse,
                      QStringLiteral("База данных %1 не является файлом этого компьютера").arg(connection.path()));
    return *file;
}

bool SqliteBackend::has(Feature feature) const noexcept
{
    return feature == Feature::File;
}

void SqliteBackend::close() noexcept
{
    if (m_db) {
        // A statement still alive keeps the engine's handle until it is finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void SqliteBackend::openHandle(Connection::Mode mode)
{
    close();
    // On read-only media the engine opens the file read-only by itself; the connection
    // stays read-write so that a copy attached to it can be written.
    const bool media = mode == Connection::Mode::ReadOnlyMedia;
    const QByteArray name =
        media ? QUrl::fromLocalFile(path()).toEncoded() + QByteArrayLiteral("?immutable=1") : QFile::encodeName(path());
    // A connection serves one thread at a time, never two at once: its owner's, or the XML
    // export's reading thread while the owner only encodes the rows already read. So it
    // takes no lock of its own, which the engine would otherwise take and drop at every
    // cell read. The engine's shared state (its page cache, its memory) keeps its locks.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (media ? SQLITE_OPEN_URI : 0);
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = engineMessage();
        close();
        throw DbError(rc, QStringLiteral("Не удаётся открыть базу данных %1: %2").arg(path(), message));
    }
    sqlite3_extended_result_codes(m_db, 0);
    // Before the first read: another process may hold the file for a moment.
    m_busyTimeoutMs = busyTimeoutMs();
    sqlite3_busy_timeout(m_db, mode == Connection::Mode::OpenExclusive
                                   ? std::min(ExclusiveBusyTimeoutMs, m_busyTimeoutMs)
                                   : m_busyTimeoutMs);
    // Set before the first read, the exclusive mode takes the file's lock at that read
    // and keeps it: the read fails while any other connection has the file open.
    if (mode == Connection::Mode::OpenExclusive)
        sqlite3_exec(m_db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
}

int SqliteBackend::proveKey(const QString& password, Connection::Mode mode)
{
    try {
        if (mode == Connection::Mode::CreateNew) {
            m_salt = DatabaseKey::newSalt();
            return keyWith(DatabaseKey::rawKey(password, m_salt), DatabaseKey::Format::Current);
        }
        m_salt = readSalt(m_db, path());
        const int proof = keyWith(DatabaseKey::rawKey(password, m_salt), DatabaseKey::Format::Current);
        if (proof != SQLITE_NOTADB)
            return proof;
        // Perhaps a file of the legacy format, which a connection reads only to migrate
        // it; the failed key leaves the handle unusable, so a new one.
        openHandle(mode);
        return keyWith(DatabaseKey::rawKey(password, m_salt, DatabaseKey::Format::Legacy), DatabaseKey::Format::Legacy);
    } catch (...) {
        close();
        throw;
    }
}

void SqliteBackend::openKeyed(const QString& password, Connection::Mode mode)
{
    const QByteArray nativePath = QFile::encodeName(path());
    // Another process may replace the file (a migration, a new password, a restore) between
    // the engine's opening of it and the proof of the key; the connection must read the
    // file that lies at the path, so the opening is repeated when the file changed under it.
    const bool created = mode == Connection::Mode::CreateNew;
    for (int attempt = 0;; ++attempt) {
        const auto before = FileIdentity::of(nativePath);
        openHandle(mode);
        const int proof = proveKey(password, mode);
        if (proof != SQLITE_OK && !created && attempt < 2 && FileIdentity::of(nativePath) != before) {
            // The file was replaced while the key was proven: the old file read with the
            // new file's log is no proof of a wrong password. The file at the path decides.
            close();
            continue;
        }
        if (proof != SQLITE_OK) {
            const QString message = engineMessage();
            close();
            if (proof == SQLITE_NOTADB)
                throw DbError(
                    ErrorCode::WrongPassword,
                    QStringLiteral("Неверный пароль базы данных, или файл %1 не является базой данных Vordane")
                        .arg(path()));
            if (proof == SQLITE_BUSY && mode == Connection::Mode::OpenExclusive)
                throw Connection::heldElsewhere(path());
            throw DbError(proof, QStringLiteral("Не удаётся прочитать базу данных %1: %2").arg(path(), message));
        }
        if (created || attempt >= 2 || FileIdentity::of(nativePath) == before)
            break;
    }
    Collation::install(m_db);
}

int SqliteBackend::keyWith(const QByteArray& rawKey, DatabaseKey::Format format)
{
    m_format = format;
    if (rawKey.isEmpty() || sqlite3_key(m_db, rawKey.constData(), int(rawKey.size())) != SQLITE_OK)
        return SQLITE_NOTADB;
    if (format == DatabaseKey::Format::Legacy &&
        sqlite3_exec(m_db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr) != SQLITE_OK)
        return SQLITE_NOTADB;
    // Reading the schema proves the key: SQLITE_NOTADB means the key (or the file) is
    // wrong; any other failure (a lock held too long, an I/O error) is reported as itself.
    return sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

sqlite3* SqliteBackend::get() const
{
    if (!m_db)
        refuseClosed();
    return m_db;
}

QString SqliteBackend::engineMessage() const
{
    if (!m_db)
        return QStringLiteral("соединение закрыто");
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    const int extended = sqlite3_extended_errcode(m_db);
    // The extended code tells one I/O failure from another.
    return extended > 255 ? QStringLiteral("%1 (код %2)").arg(message).arg(extended) : message;
}

void SqliteBackend::fail(int rc, const QString& what) const
{
    if (busyOrLocked(rc))
        throw busy(rc, what);
    throw DbError(rc, QStringLiteral("%1 (%2): %3").arg(what, path(), engineMessage()));
}

DbError SqliteBackend::busy(int rc, const QString& what) const
{
    // Another program (a copy of the database, a tool) holds the file for itself; it lets
    // go in time, so the operator waits and tries again rather than losing the work.
    return DbError(rc & 0xff,
                   QStringLiteral("%1: база данных %2 занята другой программой дольше %3 с; ничего не изменено, "
                                  "повторите позже")
                       .arg(what, path())
                       .arg(m_busyTimeoutMs / 1000),
                   DbError::Kind::Busy, engineMessage());
}

void SqliteBackend::exec(const QString& sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(get(), sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK)
        return;
    const QString message = error ? QString::fromUtf8(error) : engineMessage();
    sqlite3_free(error);
    if (busyOrLocked(rc))
        throw busy(rc, QStringLiteral("Команда базы данных не выполнена"));
    throw DbError(rc, QStringLiteral("Команда базы данных не выполнена (%1): %2").arg(path(), message));
}

std::unique_ptr<BackendCursor> SqliteBackend::open(const QString& sql, const QVariantList& params, Rows)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(get(), text.constData(), int(text.size()), &raw, nullptr);
    SqliteStatement stmt(raw);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("Запрос к базе данных отклонён"));
    if (sqlite3_bind_parameter_count(raw) != params.size())
        throw DbError(ErrorCode::Range, QStringLiteral("Запрос к базе данных ожидает %1 параметров, передано %2")
                                            .arg(sqlite3_bind_parameter_count(raw))
                                            .arg(params.size()));
    for (int i = 0; i < params.size(); ++i)
        bind(raw, i + 1, params.at(i));
    return std::make_unique<Cursor>(*this, stmt.release());
}

std::unique_ptr<BackendStatement> SqliteBackend::prepare(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(get(), text.constData(), int(text.size()), &raw, nullptr);
    SqliteStatement stmt(raw);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("Команда базы данных отклонена"));
    return std::make_unique<Statement>(*this, stmt.release());
}

void SqliteBackend::bind(sqlite3_stmt* stmt, int index, const QVariant& value) const
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::QDate:
            rc = sqlite3_bind_text(stmt, index, value.toDate().toString(Qt::ISODate).toUtf8().constData(), -1,
                                   SQLITE_TRANSIENT);
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("Не удалось передать значение в команду базы данных"));
}

bool SqliteBackend::inTransaction() const
{
    return !sqlite3_get_autocommit(get());
}

void SqliteBackend::begin(TransactionKind kind)
{
    // A snapshot on the file is a deferred transaction: it reads one state from its first read.
    exec(kind == TransactionKind::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

qint64 SqliteBackend::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(get());
}

const HistoryDialect& SqliteBackend::historyDialect() const noexcept
{
    return SqliteHistory::instance();
}
