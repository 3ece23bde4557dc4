#include "DatabaseCopy.h"

#include "Command.h"
#include "Connection.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "InstanceLock.h"
#include "Owners.h"
#include "Plural.h"
#include "Recordset.h"
#include "Transaction.h"
#include "sqlite/SqliteBackend.h"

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

void sync(const QString& path, bool folder)
{
    const Descriptor fd(path, folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        throw DbError(ErrorCode::IoError,
                      QStringLiteral("Не удалось записать на диск %1: %2").arg(path, systemError(errno)));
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
            ErrorCode::IoError,
            QStringLiteral("Не удаётся узнать свободное место в папке %1: %2").arg(folder, systemError(errno)));
    const qint64 available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    if (available < needed)
        throw DbError(ErrorCode::NoSpace,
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
            throw DbError(ErrorCode::CantOpen,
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

// A read transaction on a connection for as long as the object lives, its snapshot taken
// at once. Nothing is written in it.
class Snapshot
{
public:
    explicit Snapshot(Connection& connection) : m_transaction(connection)
    {
        // A deferred transaction takes its snapshot at its first read.
        connection.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    }

private:
    Transaction m_transaction;
};

void writeByExport(Connection& source, const QString& copy, const QString& password)
{
    const QByteArray key = DatabaseKey::rawKey(password, DatabaseKey::newSalt());
    if (key.isEmpty())
        throw DbError(ErrorCode::DataError, QStringLiteral("Не удалось получить ключ для копии %1").arg(copy));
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
            SqliteBackend::of(source).fail(rc, QStringLiteral("Не удалось создать копию базы данных %1").arg(copy));
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(source.handle(), "SELECT sqlcipher_export('vordane_copy')", nullptr, nullptr, &error);
    const QString message = error ? QString::fromUtf8(error) : SqliteBackend::of(source).engineMessage();
    sqlite3_free(error);
    // The copy must be let go before it is proven and renamed; a statement of the source
    // still reading keeps it attached, which is refused as a failure of its own.
    const int detached = sqlite3_exec(source.handle(), "DETACH DATABASE vordane_copy", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw DbError(rc, QStringLiteral("Не удалось записать копию базы данных %1: %2").arg(copy, message));
    if (detached != SQLITE_OK)
        SqliteBackend::of(source).fail(detached, QStringLiteral("Копия базы данных %1 не отсоединена").arg(copy));
}

void writeByBackup(Connection& source, const QString& copy, const QString& password)
{
    const QByteArray key = DatabaseKey::rawKey(password, source.salt(), source.format());
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(copy).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const SqliteHandle target(raw);
    if (rc == SQLITE_OK)
        rc = key.isEmpty() ? SQLITE_ERROR : sqlite3_key(target.get(), key.constData(), int(key.size()));
    if (rc == SQLITE_OK && source.format() == DatabaseKey::Format::Legacy)
        rc = sqlite3_exec(target.get(), "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        const SqliteBackup backup(sqlite3_backup_init(target.get(), "main", source.handle(), "main"));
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
    Transaction rewriting(copy, Transaction::Kind::Immediate);
    copy.exec(QStringLiteral("PRAGMA writable_schema = ON"));
    for (const Entry& entry : std::as_const(entries)) {
        Command rewrite(copy, QStringLiteral("UPDATE sqlite_master SET sql = ? WHERE type = ? AND name = ?"));
        rewrite.setParameter(0, QString(entry.sql).remove(collation));
        rewrite.setParameter(1, entry.type);
        rewrite.setParameter(2, entry.name);
        rewrite.execute();
    }
    copy.exec(QStringLiteral("PRAGMA writable_schema = OFF"));
    rewriting.commit();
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
            throw DbError(ErrorCode::Corrupt,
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
            throw DbError(ErrorCode::Corrupt, QStringLiteral("В копии базы данных %1 таблица %2 неполна: %3 из %4")
                                                  .arg(copy, table,
                                                       Plural::count(found, QStringLiteral("строка"),
                                                                     QStringLiteral("строки"), QStringLiteral("строк")))
                                                  .arg(expected));
    }
}

// One replacement of a database file, step by step. Until the rename nothing at the
// destination has changed for good; an object that goes before its rename (a failure, an
// exception) undoes every step taken: the copy is removed, the kept name and the side
// files set aside are put back as they were.
class Replacement
{
public:
    Replacement(Connection& source, const QString& destination, const DatabaseCopy::Options& options);
    ~Replacement();
    Q_DISABLE_COPY_MOVE(Replacement)

    // A destination that no connection of ours holds is taken with the engine's own lock.
    void holdDestination();
    // The copy written by the options' method and proven, then synced.
    void writeCopy();
    // The connection that holds the destination lets go of its log.
    void releaseHolder();
    // The old file under a second, dated name, when it is to be kept.
    void keepOld();
    // The side files of an old file that no connection of ours holds go with it.
    void setSideFilesAside();
    // The window's instance lock, taken on the copy before it takes the destination's place.
    void carryLock();
    // The copy takes the destination's place; from here on nothing is undone.
    void renameOver();
    // The side files set aside follow the old file; the folder is synced. Returns the kept
    // file's path, or the empty text.
    QString finish();

private:
    Connection& m_source;
    const DatabaseCopy::Options& m_options;
    QString m_path, m_folder, m_copy, m_kept;
    Connection* m_holder = nullptr;
    // A destination that no connection of ours holds is held by the engine's own lock.
    std::optional<EngineLock> m_held;
    QList<std::pair<QString, QString>> m_movedAside; // side files of the old file, from and to
    std::optional<InstanceLock> m_carried;
    bool m_renamed = false;
};

Replacement::Replacement(Connection& source, const QString& destination, const DatabaseCopy::Options& options)
    : m_source(source), m_options(options)
{
    // A destination reached through a link is replaced where it lies: the link stays a
    // link, and the copy, the kept file and the side files are the real file's.
    const QFileInfo target(DAL::realPath(destination));
    m_path = target.absoluteFilePath();
    m_folder = target.absolutePath();
    if (!QFileInfo(m_folder).isDir())
        throw DbError(ErrorCode::CantOpen, QStringLiteral("Папка %1 не найдена; %2 не записан").arg(m_folder, m_path));
    removeAbandonedCopies(QDir(m_folder), target.fileName());
    checkSpace(source.path(), m_folder, m_path);

    const QString copy = m_path + QLatin1String(CopyMark) + QString::number(::getpid());
    Database::removeWithSideFiles(copy);
    {
        // The copy is private from its first byte, like the database.
        const Descriptor created(copy, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!created.isOpen())
            throw DbError(ErrorCode::CantOpen,
                          QStringLiteral("Не удаётся создать файл %1: %2").arg(copy, systemError(errno)));
        ::fchmod(created.get(), 0600);
    }
    m_copy = copy; // from here on the copy is this object's to remove
    m_holder = options.holder;
    if (!m_holder && DAL::realPath(source.path()) == m_path)
        m_holder = &source;
}

Replacement::~Replacement()
{
    if (m_renamed || m_copy.isEmpty())
        return;
    if (m_holder && m_holder->isOpen()) {
        int persist = 0;
        sqlite3_file_control(m_holder->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    for (const auto& [side, aside] : std::as_const(m_movedAside))
        ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(side).constData());
    Database::removeWithSideFiles(m_copy);
    if (!m_kept.isEmpty())
        QFile::remove(m_kept);
}

void Replacement::holdDestination()
{
    if (!m_holder && QFileInfo::exists(m_path))
        m_held.emplace(m_path);
}

void Replacement::writeCopy()
{
    if (m_options.method == DatabaseCopy::Method::Export) {
        writeByExport(m_source, m_copy, m_options.password);
        Connection finish(m_copy, m_options.password);
        finish.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        dropCollationFromSchema(finish);
        prove(m_source, m_copy, m_options.password, true);
    } else {
        // One read snapshot of the source for the copy and for the rows it is proven
        // against, while other connections go on writing.
        const Snapshot snapshot(m_source);
        writeByBackup(m_source, m_copy, m_options.password);
        prove(m_source, m_copy, m_options.password, false);
    }
    sync(m_copy, false);
}

void Replacement::releaseHolder()
{
    if (!m_holder)
        return;
    // The holder's log goes into the old file now, and closing the holder later must not
    // remove the log by name: after the rename that name is the new file's.
    m_holder->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    int persist = 1;
    sqlite3_file_control(m_holder->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

void Replacement::keepOld()
{
    if (!m_options.keepReplaced || !QFileInfo::exists(m_path))
        return;
    m_kept = DatabaseCopy::keptName(m_path);
    // A second name for the old file: it stays exactly as it was.
    if (::link(QFile::encodeName(m_path).constData(), QFile::encodeName(m_kept).constData()) != 0)
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("Не удаётся сохранить прежний файл как %1: %2").arg(m_kept, systemError(errno)));
    ::chmod(QFile::encodeName(m_kept).constData(), 0600);
}

void Replacement::setSideFilesAside()
{
    if (!m_held)
        return;
    // The log and journal of the old file, left by a program that ended without closing
    // it, must not be read as the new file's: they go with the old file.
    for (const char* suffix : {"-wal", "-journal"}) {
        const QString side = m_path + QLatin1String(suffix);
        const QString aside = (m_kept.isEmpty() ? m_copy : m_kept) + QLatin1String(suffix) + QStringLiteral(".old");
        if (QFileInfo::exists(side) &&
            ::rename(QFile::encodeName(side).constData(), QFile::encodeName(aside).constData()) == 0)
            m_movedAside.append({side, aside});
    }
    QFile::remove(m_path + QStringLiteral("-shm"));
}

void Replacement::carryLock()
{
    if (!m_options.carriedLock)
        return;
    m_carried.emplace(m_copy);
    if (m_carried->state() != InstanceLock::State::Taken)
        throw DbError(ErrorCode::Busy, InstanceLock::heldMessage(m_copy));
}

void Replacement::renameOver()
{
    if (::rename(QFile::encodeName(m_copy).constData(), QFile::encodeName(m_path).constData()) != 0)
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("Не удаётся заменить файл %1: %2").arg(m_path, systemError(errno)));
    m_renamed = true;
    if (m_carried)
        m_options.carriedLock->exchange(*m_carried); // the old file's lock goes with `m_carried`
}

QString Replacement::finish()
{
    // What was set aside belongs to the old file: kept with it, or gone with it.
    for (const auto& [side, aside] : std::as_const(m_movedAside)) {
        if (m_kept.isEmpty())
            QFile::remove(aside);
        else
            ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(QString(aside).chopped(4)).constData());
    }
    sync(m_folder, true);
    return m_kept;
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
    Replacement replacement(source, destination, options);
    replacement.holdDestination();
    replacement.writeCopy();
    replacement.releaseHolder();
    replacement.keepOld();
    replacement.setSideFilesAside();
    replacement.carryLock();
    replacement.renameOver();
    return replacement.finish();
}

void backup(Connection& source, const QString& destination, const QString& password)
{
    Options options;
    options.method = Method::Backup;
    options.password = password;
    replace(source, destination, options);
}

QString restore(Connection& copy, const QString& destination, const QString& password)
{
    Options options;
    options.method = Method::Export;
    options.password = password;
    options.keepReplaced = true;
    return replace(copy, destination, options);
}

void rekey(Connection& connection, const QString& newPassword)
{
    Options options;
    options.method = Method::Export;
    options.password = newPassword;
    replace(connection, connection.path(), options);
}

QString migrate(Connection& source, const QString& destination, const QString& password, InstanceLock* windowLock)
{
    Options options;
    options.method = Method::Export;
    options.password = password;
    options.keepReplaced = true;
    options.carriedLock = windowLock;
    return replace(source, destination, options);
}

} // namespace DatabaseCopy
