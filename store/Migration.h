#pragma once

#include <QString>

#include <optional>

class Connection;

// Bringing a database file made by an earlier version of the program to the form this
// one writes: the engine's current cipher format (files of the legacy SQLCipher 3 format
// open, but are migrated once), and a schema that names no collation of the program's
// own, so that the engine's stock shell can maintain the file.
//
// The migrated copy replaces the file through DatabaseCopy (written beside, synced,
// proven, renamed); the old file is kept beside it under a dated name, mode 0600. A
// failure or a kill at any moment leaves the old file as it was.
namespace Migration {

// Whether the file at `path` needs migrating. Throws DbError when it does not open.
bool needed(const QString& path, const QString& password);
// Whether the file open on `connection` needs migrating.
bool needed(Connection& connection);

// Migrates the file at `path` when it needs it, and returns the message that tells the
// operator where the old file is kept; nothing when the file was current. Refused while
// another program has the file open. A process that holds the program's instance lock on
// the file (the register window) passes `holdLock`, and then holds it on the new file.
// Throws DbError.
std::optional<QString> run(const QString& path, const QString& password, bool holdLock = false);

} // namespace Migration
