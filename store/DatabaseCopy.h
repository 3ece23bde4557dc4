#pragma once

#include <QString>

class Connection;
class InstanceLock;

// Replacing a database file without ever losing it: what a new password, the migration
// to the current format, a backup and a restore have in common.
//
// The copy is written beside the destination under a name that marks it as this
// program's and carries the process id, synced, proven (it opens with its password, the
// engine's integrity check passes, and every table of the source holds as many rows in
// the copy), and only then renamed over the destination; the folder is synced after the
// rename. Until the rename the destination is untouched; the rename is atomic, so a
// failure or a kill at any moment leaves either the old file or the complete new one.
// Copies left behind by a process that is gone are removed by the next replacement in the
// same folder.
namespace DatabaseCopy {

enum class Method {
    // The engine's sqlcipher_export() into a new file of the current format, keyed with
    // `password` and a salt of its own; a schema that names the program's collation on
    // its columns is rewritten without it. The source must not change meanwhile (it is
    // held exclusively, or nobody writes it).
    Export,
    // The engine's online backup, page by page under one read snapshot, keyed with the
    // source's own key (`password` and the source's salt): a consistent copy while other
    // connections read and write the source.
    Backup,
};

struct Options
{
    Method method = Method::Export;
    QString password;
    // The file replaced is kept beside it under a dated name, mode 0600.
    bool keepReplaced = false;
    // The connection that holds the destination exclusively while it is replaced, when
    // that is not the source itself (a restore). Its write-ahead log is emptied before
    // the rename, and closing it afterwards removes nothing that belongs to the new file.
    Connection* holder = nullptr;
    // The program's instance lock of the process that keeps the register (the window),
    // held on the file replaced: taken on the new file before it takes the destination's
    // place and exchanged after the rename, so that the lock goes with the new file and
    // none is left on the old one.
    InstanceLock* carriedLock = nullptr;
};

// Replaces `destination` by a copy of the database open on `source` (which may be the
// destination itself). Refuses before writing anything when the destination's file
// system lacks the space for the copy. Returns the path of the kept file, or the empty
// text when none was kept. Throws DbError.
QString replace(Connection& source, const QString& destination, const Options& options);

// The uses, each with its method and what it keeps. Throw DbError.
// A consistent copy of the register open on `source` while others go on writing.
void backup(Connection& source, const QString& destination, const QString& password);
// `copy` (proven by the caller) put in place of `destination`; returns the kept old file.
QString restore(Connection& copy, const QString& destination, const QString& password);
// The file of `connection` (held exclusively) written anew with `newPassword`.
void rekey(Connection& connection, const QString& newPassword);
// The file in the current format in place of `destination`, the old one kept, the window's
// instance lock (if any) carried to the new file; returns the kept file.
QString migrate(Connection& source, const QString& destination, const QString& password, InstanceLock* windowLock);

// The name of the dated file that keeps `path` (the time of the call, to the second).
QString keptName(const QString& path);

} // namespace DatabaseCopy
