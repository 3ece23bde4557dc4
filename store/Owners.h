#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <memory>
#include <optional>

#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

// The owners of the operating system's and the file engine's resources that the store, the
// outputs and the command line hold for a while, the test whether two names are one file,
// and the names of the files the engine keeps beside a database. One copy of each, so that
// every holder closes, compares and lists in the same way.

// A file descriptor of our own, closed when the owner goes. Closing a descriptor drops
// every POSIX lock this process holds on the file, the engine's included: it is for files
// that no connection of this process has open (a copy, a folder, a template, the terminal).
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) noexcept : m_fd(fd) {}
    // Opens `path` with `flags` (and O_CLOEXEC); `mode` for a file that is created.
    Descriptor(const QString& path, int flags, mode_t mode = 0);
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();
    Q_DISABLE_COPY(Descriptor)

    int get() const noexcept { return m_fd; }
    bool isOpen() const noexcept { return m_fd >= 0; }

private:
    int m_fd;
};

// The engine's handles outside a Connection: a handle opened for one look (a version, a
// key check, a copy's target), a statement, an online backup.
struct CloseSqlite
{
    void operator()(sqlite3* db) const noexcept;
};
struct FinalizeStatement
{
    void operator()(sqlite3_stmt* stmt) const noexcept;
};
struct FinishBackup
{
    void operator()(sqlite3_backup* backup) const noexcept;
};
using SqliteHandle = std::unique_ptr<sqlite3, CloseSqlite>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;
using SqliteBackup = std::unique_ptr<sqlite3_backup, FinishBackup>;

// Which file a name leads to, after every link: its device and inode. Two names are one
// file when their identities are equal; a name that leads nowhere has none.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;

    static std::optional<FileIdentity> of(const QByteArray& nativePath);
    static std::optional<FileIdentity> of(const QString& path);
};

// The files the engine keeps beside a database under the database's name and these
// endings: the write-ahead log, its shared index and the rollback journal.
inline constexpr std::array<const char*, 3> SideFileSuffixes = {"-wal", "-shm", "-journal"};
