#include "DatabaseCopy.h"

#include "Command.h"
#include "Connection.h"
#include "ConnectionHandle.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "InstanceLock.h"
#include "Plural.h"
#include "Recordset.h"

#include <sqlcipher/sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr const char* CopyMark = ".vordane-new-";
constexpr const char* CopySchema = "vordane_copy";
// Room for the engine's journal of the copy and the file system's own blocks.
constexpr qint64 SpaceMargin = qint64(256) * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor of our own for a file no connection of this process has open (the copy,
// the folder): closing it drops no lock of the engine's.
class Descriptor
{
public:
    Descriptor(const QString& path, int flags) : m_fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC)) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(Descriptor)
    int get() const noexcept { return m_fd; }

private:
    int m_fd;
};

void sync(const QString& path, bool folder)
{
    const Descriptor fd(path, folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        throw DbError(SQLITE_IOERR, QStringLiteral("Не удалось записать на диск %1: %2").arg(path, systemError(errno)));
}

// Copies left in `folder` by processes that are gone (killed in mid-copy).
void removeAbandonedCopies(const QDir& folder, const QString& name)
{
    static const QRegularExpression pid(QStringLiteral("^(\\d+)$"));
    const QString prefix = name + QLatin1String(CopyMark);
    for (const QString& entry : folder.entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = pid.match(entry.mid(prefix.size()));
        if (!match.hasMatch())
            continue;
        const pid_t owner = pid_t(match.captured(1).toLongLong());
        if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
            Database::removeWithSideFiles(folder.filePath(entry));
    }
}

qint64 fileSize(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

void checkSpace(const QString& source, const QString& folder, const QString& destination)
{
    const qint64 needed = fileSize(source) + fileSize(source + QStringLiteral("-wal")) + SpaceMargin;
    struct statvfs fs = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        throw DbError(
            SQLITE_IOERR,
            QStringLiteral("Не удаётся узнать свободное место в папке %1: %2").arg(folder, systemError(errno)));
    const qint64 available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    if (available < needed)
        throw DbError(SQLITE_FULL,
                      QStringLiteral("Недостаточно места на диске для новой копии %1: нужно не менее %2 КБ, "
                                     "свободно %3 КБ; ничего не изменено")
                          .arg(destination)
                          .arg((needed + 1023) / 1024)
                          .arg(available / 1024));
}

QString quoted(const QString& identifier)
{
    QString text = identifier;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// The lock the engine takes on a database file for its exclusive access (a write lock on
// the pending, reserved and shared bytes), taken on a file that no connection of this
// process has open: refused while any other process has the file open, and every other
// process is held off until it is released.
class EngineLock
{
public:
    explicit EngineLock(const QString& path) : m_file(path, O_RDWR)
    {
        if (m_file.get() < 0)
            throw DbError(SQLITE_CANTOPEN,
                          QStringLiteral("Не удаётся открыть файл %1: %2").arg(path, systemError(errno)));
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = PendingByte;
        lock.l_len = 512;
        if (::fcntl(m_file.get(), F_SETLK, &lock) != 0)
            throw Connection::heldElsewhere(path);
    }

private:
    static constexpr off_t PendingByte = 0x40000000;
    Descriptor m_file; // closing it releases the lock
};

// A read transaction on a connection for as long as the object lives.
class Snapshot
{
public:
    explicit Snapshot(Connection& connection) : m_connection(connection)
    {
        m_connection.exec(QStringLiteral("BEGIN"));
        // A deferred transaction takes its snapshot at its first read.
        m_connection.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    }
    ~Snapshot() { sqlite3_exec(m_connection.handle(), "COMMIT", nullptr, nullptr, nullptr); }
    Q_DISABLE_COPY_MOVE(Snapshot)

private:
    Connection& m_connection;
};

struct CloseDatabase
{
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
struct FinishBackup
{
    void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};

void writeByExport(Connection& source, const QString& copy, const QString& password)
{
    const QByteArray key = DatabaseKey::rawKey(password, DatabaseKey::newSalt());
    if (key.isEmpty())
        throw DbError(SQLITE_ERROR, QStringLiteral("Не удалось получить ключ для копии %1").arg(copy));
    // The file name and the key are bound, never written into the statement.
    {
        sqlite3_stmt* attach = nullptr;
        const QByteArray sql = QByteArrayLiteral("ATTACH DATABASE ? AS ") + CopySchema + " KEY ?";
        int rc = sqlite3_prepare_v2(source.handle(), sql.constData(), -1, &attach, nullptr);
        const QByteArray file = QFile::encodeName(copy);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(attach, 1, file.constData(), int(file.size()), SQLITE_STATIC);
            sqlite3_bind_text(attach, 2, key.constData(), int(key.size()), SQLITE_STATIC);
            rc = sqlite3_step(attach);
        }
        sqlite3_finalize(attach);
        if (rc != SQLITE_DONE && rc != SQLITE_OK)
            source.fail(rc, QStringLiteral("Не удалось создать копию базы данных %1").arg(copy));
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(source.handle(), "SELECT sqlcipher_export('vordane_copy')", nullptr, nullptr, &error);
    const QString message = error ? QString::fromUtf8(error) : source.shared()->engineMessage();
    sqlite3_free(error);
    // The copy must be let go before it is proven and renamed; a statement of the source
    // still reading keeps it attached, which is refused as a failure of its own.
    const int detached = sqlite3_exec(source.handle(), "DETACH DATABASE vordane_copy", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw DbError(rc, QStringLiteral("Не удалось записать копию базы данных %1: %2").arg(copy, message));
    if (detached != SQLITE_OK)
        source.fail(detached, QStringLiteral("Копия базы данных %1 не отсоединена").arg(copy));
}

void writeByBackup(Connection& source, const QString& copy, const QString& password)
{
    const QByteArray key = DatabaseKey::rawKey(password, source.salt(), source.format());
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(copy).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, CloseDatabase> target(raw);
    if (rc == SQLITE_OK)
        rc = key.isEmpty() ? SQLITE_ERROR : sqlite3_key(target.get(), key.constData(), int(key.size()));
    if (rc == SQLITE_OK && source.format() == DatabaseKey::Format::Legacy)
        rc = sqlite3_exec(target.get(), "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        const std::unique_ptr<sqlite3_backup, FinishBackup> backup(
            sqlite3_backup_init(target.get(), "main", source.handle(), "main"));
        if (!backup) {
            rc = sqlite3_errcode(target.get());
        } else {
            // One step copies every page under one read snapshot of the source.
            rc = sqlite3_backup_step(backup.get(), -1);
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_errcode(target.get());
    }
    if (rc != SQLITE_OK) {
        const QString message =
            target ? QString::fromUtf8(sqlite3_errmsg(target.get())) : QStringLiteral("файл не открывается");
        throw DbError(rc, QStringLiteral("Не удалось записать копию базы данных %1: %2").arg(copy, message));
    }
}

// The program's collation is declared in the queries that sort, never in the schema, so
// that the engine's own shell can maintain the file (VACUUM, sqlcipher_export(), a new
// index). An older schema that declares it on columns is rewritten; the entries of the
// schema are texts, and the collation only ever ordered, so no stored row changes.
void dropCollationFromSchema(Connection& copy)
{
    static const QRegularExpression collation(QStringLiteral("\\s+COLLATE\\s+(\"RUSSIAN\"|'RUSSIAN'|RUSSIAN)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    struct Entry
    {
        QString type, name, sql;
    };
    QList<Entry> entries;
    for (Recordset rows = Recordset::open(copy, QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                                               "WHERE sql LIKE '%COLLATE%RUSSIAN%'"));
         !rows.eof(); rows.moveNext())
        entries.append({rows.value(0).toString(), rows.value(1).toString(), rows.value(2).toString()});
    if (entries.isEmpty())
        return;
    copy.exec(QStringLiteral("BEGIN IMMEDIATE"));
    copy.exec(QStringLiteral("PRAGMA writable_schema = ON"));
    for (const Entry& entry : std::as_const(entries)) {
        Command rewrite(copy, QStringLiteral("UPDATE sqlite_master SET sql = ? WHERE type = ? AND name = ?"));
        rewrite.setParameter(0, QString(entry.sql).remove(collation));
        rewrite.setParameter(1, entry.type);
        rewrite.setParameter(2, entry.name);
        rewrite.execute();
    }
    copy.exec(QStringLiteral("PRAGMA writable_schema = OFF"));
    copy.exec(QStringLiteral("COMMIT"));
}

qint64 rowCount(Connection& connection, const QString& table)
{
    Recordset rows = Recordset::open(connection, QStringLiteral("SELECT count(*) FROM main.%1").arg(quoted(table)));
    return rows.value(0).toLongLong();
}

// The copy opens with its password, passes the engine's integrity check, and holds every
// row of every table of the source.
void prove(Connection& source, const QString& copy, const QString& password, bool rebuildIndexes)
{
    Connection check(copy, password);
    // After a schema rewrite the indexes are rebuilt in the order the schema now gives.
    if (rebuildIndexes)
        check.exec(QStringLiteral("REINDEX"));
    {
        Recordset integrity = Recordset::open(check, QStringLiteral("PRAGMA integrity_check"));
        const QString verdict = integrity.value(0).toString();
        if (verdict != u"ok")
            throw DbError(SQLITE_CORRUPT,
                          QStringLiteral("Копия базы данных %1 не прошла проверку целостности: %2").arg(copy, verdict));
    }
    QStringList tables;
    for (Recordset rows = Recordset::open(
             source, QStringLiteral("SELECT name FROM main.sqlite_master WHERE type = 'table' ORDER BY name"));
         !rows.eof(); rows.moveNext())
        tables << rows.value(0).toString();
    for (const QString& table : std::as_const(tables)) {
        const qint64 expected = rowCount(source, table);
        qint64 found = -1;
        try {
            found = rowCount(check, table);
        } catch (const DbError&) {
        }
        if (found != expected)
            throw DbError(SQLITE_CORRUPT, QStringLiteral("В копии базы данных %1 таблица %2 неполна: %3 из %4")
                                              .arg(copy, table,
                                                   Plural::count(found, QStringLiteral("строка"),
                                                                 QStringLiteral("строки"), QStringLiteral("строк")))
                                              .arg(expected));
    }
}

} // namespace

namespace DatabaseCopy {

QString keptName(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString name = QStringLiteral("%1.%2.bak").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = QStringLiteral("%1.%2-%3.bak").arg(path, stamp).arg(n);
    return name;
}

QString replace(Connection& source, const QString& destination, const Options& options)
{
    // A destination reached through a link is replaced where it lies: the link stays a
    // link, and the copy, the kept file and the side files are the real file's.
    const QFileInfo target(DAL::realPath(destination));
    const QString path = target.absoluteFilePath();
    const QString folder = target.absolutePath();
    if (!QFileInfo(folder).isDir())
        throw DbError(SQLITE_CANTOPEN, QStringLiteral("Папка %1 не найдена; %2 не записан").arg(folder, path));
    removeAbandonedCopies(QDir(folder), target.fileName());
    checkSpace(source.path(), folder, path);

    const QString copy = path + QLatin1String(CopyMark) + QString::number(::getpid());
    Database::removeWithSideFiles(copy);
    {
        // The copy is private from its first byte, like the database.
        const Descriptor created(copy, O_WRONLY | O_CREAT | O_EXCL);
        if (created.get() < 0)
            throw DbError(SQLITE_CANTOPEN,
                          QStringLiteral("Не удаётся создать файл %1: %2").arg(copy, systemError(errno)));
        ::fchmod(created.get(), 0600);
    }
    QString kept;
    Connection* holder = options.holder;
    if (!holder && DAL::realPath(source.path()) == path)
        holder = &source;
    // A destination that no connection of ours holds is held by the engine's own lock.
    std::optional<EngineLock> held;
    QList<std::pair<QString, QString>> movedAside; // side files of the old file, from and to
    std::optional<InstanceLock> carried;
    try {
        if (!holder && QFileInfo::exists(path))
            held.emplace(path);
        if (options.method == Method::Export) {
            writeByExport(source, copy, options.password);
            Connection finish(copy, options.password);
            finish.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
            dropCollationFromSchema(finish);
            prove(source, copy, options.password, true);
        } else {
            // One read snapshot of the source for the copy and for the rows it is proven
            // against, while other connections go on writing.
            const Snapshot snapshot(source);
            writeByBackup(source, copy, options.password);
            prove(source, copy, options.password, false);
        }
        sync(copy, false);

        if (holder) {
            // The holder's log goes into the old file now, and closing the holder later must
            // not remove the log by name: after the rename that name is the new file's.
            holder->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            int persist = 1;
            sqlite3_file_control(holder->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        }
        if (options.keepReplaced && QFileInfo::exists(path)) {
            kept = keptName(path);
            // A second name for the old file: it stays exactly as it was.
            if (::link(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0)
                throw DbError(
                    SQLITE_CANTOPEN,
                    QStringLiteral("Не удаётся сохранить прежний файл как %1: %2").arg(kept, systemError(errno)));
            ::chmod(QFile::encodeName(kept).constData(), 0600);
        }
        if (held) {
            // The log and journal of the old file, left by a program that ended without
            // closing it, must not be read as the new file's: they go with the old file.
            for (const char* suffix : {"-wal", "-journal"}) {
                const QString side = path + QLatin1String(suffix);
                const QString aside = (kept.isEmpty() ? copy : kept) + QLatin1String(suffix) + QStringLiteral(".old");
                if (QFileInfo::exists(side) &&
                    ::rename(QFile::encodeName(side).constData(), QFile::encodeName(aside).constData()) == 0)
                    movedAside.append({side, aside});
            }
            QFile::remove(path + QStringLiteral("-shm"));
        }
        if (options.carriedLock) {
            carried.emplace(copy);
            if (carried->state() != InstanceLock::State::Taken)
                throw DbError(SQLITE_BUSY, InstanceLock::heldMessage(copy));
        }
        if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0)
            throw DbError(SQLITE_CANTOPEN,
                          QStringLiteral("Не удаётся заменить файл %1: %2").arg(path, systemError(errno)));
        if (carried)
            options.carriedLock->exchange(*carried); // the old file's lock goes with `carried`
    } catch (...) {
        if (holder && holder->isOpen()) {
            int persist = 0;
            sqlite3_file_control(holder->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        }
        for (const auto& [side, aside] : std::as_const(movedAside))
            ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(side).constData());
        Database::removeWithSideFiles(copy);
        if (!kept.isEmpty())
            QFile::remove(kept);
        throw;
    }
    // What was set aside belongs to the old file: kept with it, or gone with it.
    for (const auto& [side, aside] : std::as_const(movedAside)) {
        if (kept.isEmpty())
            QFile::remove(aside);
        else
            ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(QString(aside).chopped(4)).constData());
    }
    sync(folder, true);
    return kept;
}

} // namespace DatabaseCopy
