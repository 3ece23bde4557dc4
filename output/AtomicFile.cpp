#include "AtomicFile.h"

#include "OutputError.h"
#include "OutputTarget.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Prefix[] = ".vordane-";
constexpr char Suffix[] = ".tmp";
constexpr int RandomPart = 6; // the XXXXXX that mkstemps replaces

// This machine's name as it goes into a temporary file's name: letters, digits and dots,
// every other character (the dash that separates the parts included) as an underscore.
const QByteArray& hostTag()
{
    static const QByteArray tag = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
            return QByteArray("host");
        QByteArray cleaned(name);
        for (char& c : cleaned) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
            if (!plain)
                c = '_';
        }
        return cleaned.left(64);
    }();
    return tag;
}

// The process id in a temporary file's name when the name is one of ours from this
// machine: .vordane-HOST-PID-XXXXXX.tmp; 0 otherwise.
pid_t ownerOf(const QByteArray& name)
{
    const qsizetype prefix = qsizetype(sizeof Prefix - 1);
    const qsizetype suffix = qsizetype(sizeof Suffix - 1);
    if (!name.startsWith(Prefix) || !name.endsWith(Suffix))
        return 0;
    QByteArray body = name.mid(prefix, name.size() - prefix - suffix); // HOST-PID-XXXXXX
    if (body.size() < RandomPart + 1 || body.at(body.size() - RandomPart - 1) != '-')
        return 0;
    body.chop(RandomPart + 1);
    const qsizetype dash = body.lastIndexOf('-');
    if (dash < 0 || body.left(dash) != hostTag())
        return 0;
    const QByteArray digits = body.mid(dash + 1);
    bool ok = false;
    const long pid = digits.toLong(&ok);
    if (!ok || pid <= 0 || digits.startsWith('+') || digits.startsWith('0'))
        return 0;
    return pid_t(pid);
}

struct DirCloser
{
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

} // namespace

int AtomicFile::removeAbandoned(const QString& folder)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        const pid_t owner = ownerOf(name);
        // Only a process that no longer exists: one that cannot be signalled for lack of
        // permission still runs.
        if (owner == 0 || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st = {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

AtomicFile::AtomicFile(const QString& path) : m_path(path), m_target(QFile::encodeName(OutputTarget::resolved(path)))
{
    open();
}

AtomicFile::AtomicFile(const OutputTarget::Target& target)
    : m_path(target.path()), m_checked(target), m_target(target.resolved())
{
    open();
}

void AtomicFile::open()
{
    struct stat existing = {};
    if (::stat(m_target.constData(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode))
            throw OutputError(
                QStringLiteral("Нельзя записать %1: %2").arg(m_path, OutputError::notRegular(existing.st_mode)));
        m_keepMode = true;
        m_mode = existing.st_mode & 07777;
    }
    const QByteArray folder = OutputTarget::folderOf(m_target);
    removeAbandoned(QFile::decodeName(folder));
    // mkstemps creates the file with O_EXCL and mode 0600: private from its first byte.
    QByteArray pattern = folder + '/' + Prefix + hostTag() + '-' + QByteArray::number(qint64(::getpid())) + '-' +
                         QByteArray(RandomPart, 'X') + Suffix;
    m_fd = ::mkostemps(pattern.data(), int(sizeof Suffix - 1), O_CLOEXEC);
    if (m_fd < 0)
        throw OutputError::writeFailed(m_path, errno);
    m_temporary = pattern;
}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::discard() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
    }
}

void AtomicFile::fail(int error)
{
    discard();
    throw OutputError::writeFailed(m_path, error);
}

void AtomicFile::write(const char* data, qint64 size)
{
    if (m_fd < 0)
        throw OutputError(QStringLiteral("Файл %1 уже записан").arg(m_path));
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        data += written;
        size -= written;
        m_written += written;
    }
    startWriteBack();
}

void AtomicFile::startWriteBack()
{
    // A large file goes to the disk while the rest of it is still being made, instead of
    // all at once in the sync before the rename, which then has little left to wait for.
    // Each step first waits for the step before, so that the pages not yet on the disk
    // stay few; a failure shows in that sync, which is what decides.
    constexpr off_t Step = 8 << 20;
    if (m_written - m_handedOff < Step)
        return;
    if (m_handedOff > m_previousStep)
        ::sync_file_range(m_fd, m_previousStep, m_handedOff - m_previousStep,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::sync_file_range(m_fd, m_handedOff, m_written - m_handedOff, SYNC_FILE_RANGE_WRITE);
    m_previousStep = m_handedOff;
    m_handedOff = m_written;
}

void AtomicFile::flush()
{
    if (m_fd < 0)
        throw OutputError(QStringLiteral("Файл %1 уже записан").arg(m_path));
    if (m_keepMode && ::fchmod(m_fd, m_mode) != 0)
        fail(errno);
    // The data reach the disk before the name does: after a power cut the target is the
    // old file or the whole new one.
    if (::fsync(m_fd) != 0)
        fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(errno);
    if (m_checked) {
        // Once more just before the rename: the name may have changed meanwhile.
        try {
            m_checked->checkAgain();
        } catch (...) {
            discard();
            throw;
        }
    }
}

void AtomicFile::syncFolder() const
{
    // The new name reaches the disk with the folder; a folder that cannot be synced (some
    // network file systems) still holds the complete file.
    const int dirFd = ::open(OutputTarget::folderOf(m_target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void AtomicFile::commit()
{
    flush();
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        fail(errno);
    m_temporary.clear();
    syncFolder();
}

bool AtomicFile::commitIfAbsent()
{
    flush();
    // A hard link never replaces an existing name.
    if (::link(m_temporary.constData(), m_target.constData()) == 0) {
        discard();
        syncFolder();
        return true;
    }
    if (errno == EEXIST) {
        discard();
        return false;
    }
    // File systems without hard links: the name is checked, then taken by a rename.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        fail(errno);
    struct stat existing = {};
    if (::lstat(m_target.constData(), &existing) == 0) {
        discard();
        return false;
    }
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        fail(errno);
    m_temporary.clear();
    syncFolder();
    return true;
}

void AtomicFile::writeFile(const OutputTarget::Target& target, const QByteArray& data)
{
    AtomicFile file(target);
    file.write(data);
    file.commit();
}
