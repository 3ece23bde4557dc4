#pragma once

#include <QString>

#include <functional>
#include <optional>

class Connection;
class InstanceLock;

// Bringing a database file made by an earlier version of the program to the form this
// one writes: the engine's current cipher format (files of the legacy SQLCipher 3 format
// open, but are migrated once), and a schema that names no collation of the program's
// own, so that the engine's stock shell can maintain the file.
//
// The migrated copy replaces the file through DatabaseCopy (written beside, synced,
// proven, renamed); the old file is kept beside it under a dated name, mode 0600. A
// failure or a kill at any moment leaves the old file as it was.
//
// Exactly once: a migration holds the register's instance lock (InstanceLock) and the
// migration's mark on the old file for its whole run. The engine's exclusive mode alone
// cannot keep a second process out: on a file in rollback-journal mode it holds only a
// shared lock while it reads, and two processes would each migrate and the second would
// replace the first's new file. A link to the register is resolved first: the real file
// is migrated and the link stays.
namespace Migration {

// How long a process that finds a migration under way waits for it to end.
inline constexpr int WaitMs = 60000;

// Whether the file at `path` needs migrating. Throws DbError when it does not open.
bool needed(const QString& path, const QString& password);
// Whether the file open on `connection` needs migrating.
bool needed(Connection& connection);

// Migrates the file at `path` when it needs it, and returns the message that tells the
// operator where the old file is kept; nothing when the file was current. Refused
// (DbError SQLITE_BUSY) while another process holds the register or migrates it, or has
// the file open. The register window passes the instance lock it holds on the file,
// which then goes with the new file. Throws DbError.
std::optional<QString> run(const QString& path, const QString& password, InstanceLock* windowLock = nullptr);

// For a command that only reads the register: migrates the file when nobody else holds
// it; waits (up to `waitMs`, `tell` told once) while another process migrates it or a
// window that is about to migrate it holds it, and then reads the new file; refuses
// plainly (DbError SQLITE_BUSY) when a window keeps an old file longer. An old file that
// is not writable (mode 0400) is read as it is: a reading command does not make it
// writable. Throws DbError.
std::optional<QString> forReading(const QString& path, const QString& password,
                                  const std::function<void(const QString&)>& tell, int waitMs = WaitMs);

// For the window's claim on the register: waits (up to `waitMs`, `tell` told once) while
// another process migrates the file at `path`. False when the migration is still under
// way at the end.
bool awaitMigration(const QString& path, const std::function<void(const QString&)>& tell, int waitMs = WaitMs);

} // namespace Migration
