#pragma once

#include <QString>
#include <QtGlobal>

// The program is for one operator: the register window, and every command that replaces
// the database file, takes the database for itself first, and a second one that finds it
// taken says so and ends. Reading commands take nothing and go on beside the window, but
// for the one-time migration of an old file, which takes the lock (see Migration).
//
// The lock is an open-file-description lock on one byte of the database file far from
// the bytes the engine locks (a byte past the engine's lock page), so that it never meets
// the engine's own locks, local or on a network file system. Unlike the POSIX locks the
// engine uses, it belongs to the descriptor, not the process: no close of another
// descriptor of the file can drop it, and it goes when the process ends, however it ends.
//
// The descriptor itself is never closed while the process runs: closing any descriptor of
// a file drops every POSIX lock the process holds on that file, the engine's included, so
// one descriptor per database file is opened at the first lock and kept until the process
// ends. Taking the lock again in the same process (the same operator) succeeds.
class InstanceLock
{
public:
    enum class State {
        Taken,         // this object holds the database
        HeldByAnother, // another process has it
        NoFile,        // there is no such file: nothing to take, the first connection says so
    };

    enum class Kind {
        // The register's own: one window or one replacing command at a time.
        Register,
        // Held beside the register's lock for the whole run of a migration to the current
        // format, on the old file: a process that finds the register held can tell a
        // migration under way, after which the file at the path is the new one, from a
        // window that keeps the register.
        Migration,
    };

    // Tries once, without waiting. Throws DbError when the file is there but cannot be
    // opened for writing.
    explicit InstanceLock(const QString& path, Kind kind = Kind::Register);
    // Holds nothing (NoFile): for a register on a server, which several operators share.
    InstanceLock() = default;
    // Releases the lock (when no other object of the process holds it); the descriptor
    // stays open.
    ~InstanceLock();
    Q_DISABLE_COPY_MOVE(InstanceLock)

    State state() const noexcept { return m_state; }
    const QString& path() const noexcept { return m_path; }

    // Whether the lock is held on the file that lies at its path now: false once that
    // file has been replaced by another under the same name.
    bool onFileAtPath() const;
    // Takes over what `other` holds (of the same kind, taken on the file that is about to
    // take this one's place under its name) and gives it this one's: a window's lock goes
    // with the new file its register is in. Both must be Taken.
    void exchange(InstanceLock& other) noexcept;

    // Whether another process migrates the file at `path` now (holds its Kind::Migration).
    static bool migrationUnderWay(const QString& path);

    // "База данных … уже открыта другой копией программы.": the start of every refusal.
    static QString heldMessage(const QString& path);

private:
    QString m_path;
    Kind m_kind = Kind::Register;
    State m_state = State::NoFile;
    int m_entry = -1;
};
