#include "InstanceLock.h"

#include "DbError.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The engine locks the bytes from 2^30 to 2^30 + 511 of the database file; this one lies
// 64 KiB above them. A lock past the end of a file is allowed and changes nothing in it.
constexpr off_t LockOffset = 0x40000000 + 0x10000;
// The migration's mark, the byte after it.
constexpr off_t MigrationOffset = LockOffset + 1;

constexpr off_t offsetOf(InstanceLock::Kind kind)
{
    return kind == InstanceLock::Kind::Migration ? MigrationOffset : LockOffset;
}

// One descriptor per database file, kept until the process ends, and how many objects
// of the process hold the lock on it. This is the process-wide state of the lock; the
// descriptors close only when the process ends, after every connection is gone.
class OpenDatabaseFiles
{
public:
    struct File
    {
        dev_t device;
        ino_t inode;
        int fd;
        int holders[2]; // by kind
    };

    OpenDatabaseFiles() = default;
    ~OpenDatabaseFiles()
    {
        for (const File& file : m_files)
            ::close(file.fd);
        for (const int fd : m_spare)
            ::close(fd);
    }
    Q_DISABLE_COPY_MOVE(OpenDatabaseFiles)

    QMutex mutex;

    int find(dev_t device, ino_t inode) const
    {
        for (size_t i = 0; i < m_files.size(); ++i)
            if (m_files[i].device == device && m_files[i].inode == inode)
                return int(i);
        return -1;
    }
    // Takes over `fd`, the descriptor of the file (device, inode).
    int add(int fd, dev_t device, ino_t inode)
    {
        const int known = find(device, inode);
        if (known >= 0) {
            // The path led to a file opened before under another name; this descriptor
            // too stays open.
            keep(fd);
            return known;
        }
        m_files.push_back(File{device, inode, fd, {0, 0}});
        return int(m_files.size()) - 1;
    }
    // Keeps a descriptor that serves no lock open all the same.
    void keep(int fd) { m_spare.push_back(fd); }
    File& at(int entry) { return m_files[size_t(entry)]; }

private:
    std::vector<File> m_files;
    std::vector<int> m_spare;
};

OpenDatabaseFiles& openDatabaseFiles()
{
    static OpenDatabaseFiles files;
    return files;
}

QString systemReason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("нет доступа на запись");
    case EROFS:
        return QStringLiteral("файловая система доступна только для чтения");
    default:
        return QStringLiteral("%1 (код %2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
    }
}

DbError openFailure(const QString& path, int error)
{
    return DbError(ErrorCode::CantOpen,
                   QStringLiteral("Не удаётся открыть файл базы данных %1: %2").arg(path, systemReason(error)));
}

// Places (F_WRLCK) or removes (F_UNLCK) the lock on the descriptor's open file description.
bool setLock(int fd, short type, off_t offset)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The entry of the file at `path`, its descriptor opened and kept at the first use; -1
// when there is no such file. Called with the mutex held. Throws DbError.
int entryFor(OpenDatabaseFiles& files, const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status = {};
    if (::stat(native.constData(), &status) != 0) {
        if (errno == ENOENT)
            return -1;
        throw openFailure(path, errno);
    }
    if (!S_ISREG(status.st_mode))
        throw DbError(ErrorCode::CantOpen, QStringLiteral("Файл базы данных %1 не является обычным файлом").arg(path));
    if (const int known = files.find(status.st_dev, status.st_ino); known >= 0)
        return known;
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        throw openFailure(path, errno);
    }
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        files.keep(fd);
        throw openFailure(path, error);
    }
    return files.add(fd, opened.st_dev, opened.st_ino);
}

} // namespace

InstanceLock::InstanceLock(const QString& path, Kind kind) : m_path(path), m_kind(kind)
{
    OpenDatabaseFiles& files = openDatabaseFiles();
    const QMutexLocker locker(&files.mutex);
    const int entry = entryFor(files, path);
    if (entry < 0)
        return;
    OpenDatabaseFiles::File& file = files.at(entry);
    int& holders = file.holders[int(kind)];
    if (holders == 0 && !setLock(file.fd, F_WRLCK, offsetOf(kind))) {
        if (errno == EAGAIN || errno == EACCES) {
            m_state = State::HeldByAnother;
            return;
        }
        throw DbError(
            ErrorCode::CantOpen,
            QStringLiteral("Не удаётся заблокировать файл базы данных %1: %2").arg(path, systemReason(errno)));
    }
    ++holders;
    m_entry = entry;
    m_state = State::Taken;
}

InstanceLock::~InstanceLock()
{
    if (m_state != State::Taken)
        return;
    OpenDatabaseFiles& files = openDatabaseFiles();
    const QMutexLocker locker(&files.mutex);
    OpenDatabaseFiles::File& file = files.at(m_entry);
    if (--file.holders[int(m_kind)] == 0)
        setLock(file.fd, F_UNLCK, offsetOf(m_kind));
}

bool InstanceLock::onFileAtPath() const
{
    if (m_state != State::Taken)
        return false;
    struct stat status = {};
    if (::stat(QFile::encodeName(m_path).constData(), &status) != 0)
        return false;
    OpenDatabaseFiles& files = openDatabaseFiles();
    const QMutexLocker locker(&files.mutex);
    const OpenDatabaseFiles::File& file = files.at(m_entry);
    return file.device == status.st_dev && file.inode == status.st_ino;
}

void InstanceLock::exchange(InstanceLock& other) noexcept
{
    std::swap(m_entry, other.m_entry);
    std::swap(m_state, other.m_state);
}

bool InstanceLock::migrationUnderWay(const QString& path)
{
    OpenDatabaseFiles& files = openDatabaseFiles();
    const QMutexLocker locker(&files.mutex);
    int entry = -1;
    try {
        entry = entryFor(files, path);
    } catch (const DbError&) {
        return false; // a file that cannot be opened: its first connection says why
    }
    if (entry < 0)
        return false;
    const OpenDatabaseFiles::File& file = files.at(entry);
    if (file.holders[int(Kind::Migration)] > 0)
        return false; // this process's own
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = MigrationOffset;
    lock.l_len = 1;
    return ::fcntl(file.fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

QString InstanceLock::heldMessage(const QString& path)
{
    return QStringLiteral("База данных %1 уже открыта другой копией программы.").arg(path);
}
