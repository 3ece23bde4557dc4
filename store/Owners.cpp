#include "Owners.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Descriptor::Descriptor(const QString& path, int flags, mode_t mode)
    : m_fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode))
{
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CloseSqlite::operator()(sqlite3* db) const noexcept
{
    sqlite3_close(db);
}

void FinalizeStatement::operator()(sqlite3_stmt* stmt) const noexcept
{
    sqlite3_finalize(stmt);
}

void FinishBackup::operator()(sqlite3_backup* backup) const noexcept
{
    sqlite3_backup_finish(backup);
}

std::optional<FileIdentity> FileIdentity::of(const QByteArray& nativePath)
{
    struct stat st = {};
    if (::stat(nativePath.constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FileIdentity> FileIdentity::of(const QString& path)
{
    return of(QFile::encodeName(path));
}
