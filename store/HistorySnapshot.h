#pragma once

#include <QDateTime>
#include <QString>

class Connection;

// The register on a server as it stood at a past moment, for the outputs of that moment.
// The server keeps its history in a table that an operator may only read, and an
// operator may make no temporary tables there: so the past is rebuilt on this side, in a
// new encrypted file that the program's own output then reads as it reads any register.
namespace History {

// Makes `path` (a new file under `password`, mode 0600) the register that `server` holds
// as it stood at `moment`. Every table the outputs read is copied from one read-only
// snapshot of the server (REPEATABLE READ) and proved row for row (the checksum the
// migration proves its copy with); the history written after `moment` comes with it and
// is then undone in the file (undoSince). Nothing is written on the server, and a role
// that may read the register (an operator) may run it. The caller checks that the
// history reaches back to `moment` (began). Throws DbError; `path` is then removed.
void copyAsOf(Connection& server, const QString& path, const QString& password, const QDateTime& moment);

} // namespace History
