#include "AtomicFile.h"

#include "OutputError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

mode_t currentUmask()
{
    // umask can only be read by setting it; this runs on the user-interface thread only.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

AtomicFile::AtomicFile(const QString& path) : m_path(path)
{
    const QFileInfo info(path);
    m_target = QFile::encodeName(info.absoluteFilePath());
    if (info.isDir())
        throw OutputError(QStringLiteral("Не удалось записать файл %1: это папка").arg(path));
    QByteArray pattern =
        QFile::encodeName(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    m_fd = ::mkstemp(pattern.data());
    if (m_fd < 0)
        throw OutputError(QStringLiteral("Не удалось записать файл %1: %2").arg(path, systemError(errno)));
    m_temporary = pattern;
    // mkstemp makes the file private; a report is an ordinary document.
    if (::fchmod(m_fd, 0666 & ~currentUmask()) != 0)
        fail(QStringLiteral("Не удалось записать файл %1: %2"), errno);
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

void AtomicFile::fail(const QString& what, int error)
{
    discard();
    throw OutputError(what.arg(m_path, systemError(error)));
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
            fail(QStringLiteral("Не удалось записать файл %1: %2"), errno);
        }
        data += written;
        size -= written;
    }
}

void AtomicFile::flush()
{
    if (m_fd < 0)
        throw OutputError(QStringLiteral("Файл %1 уже записан").arg(m_path));
    if (::fsync(m_fd) != 0)
        fail(QStringLiteral("Не удалось записать файл %1: %2"), errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(QStringLiteral("Не удалось записать файл %1: %2"), errno);
}

void AtomicFile::syncFolder() const
{
    // The new name reaches the disk with the folder; a folder that cannot be synced (some
    // network file systems) still holds the complete file.
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(m_target)).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void AtomicFile::commit()
{
    flush();
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        fail(QStringLiteral("Не удалось записать файл %1: %2"), errno);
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
        fail(QStringLiteral("Не удалось записать файл %1: %2"), errno);
    struct stat existing;
    if (::lstat(m_target.constData(), &existing) == 0) {
        discard();
        return false;
    }
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        fail(QStringLiteral("Не удалось записать файл %1: %2"), errno);
    m_temporary.clear();
    syncFolder();
    return true;
}

void AtomicFile::writeFile(const QString& path, const QByteArray& data)
{
    AtomicFile file(path);
    file.write(data);
    file.commit();
}
