#pragma once

#include <QByteArray>
#include <QString>

// Where an output may go, and what it may be made from. Both outputs, whether the
// register window or the command-line tool starts them, pass through here before they
// read the register, so that a wrong choice of file is refused at once and nothing is
// written.
//
// Files are compared by identity (device and inode once every symbolic link is
// followed), not by name: a second name, a link or a path through another folder of the
// same file is the same file. A name that does not exist yet is identified by its
// folder and its last component, after its links are followed, so that a link to the
// database's journal that does not exist yet is still recognised.
namespace OutputTarget {

// Throws OutputError when `target` is the register's database Vordane.db in the current
// folder, one of its side files (-wal, -shm, -journal) or the report template
// report.tpl there, or when something other than a regular file (a folder, a named pipe,
// a device) stands under that name.
void check(const QString& target);

// Throws OutputError when the database is not a regular file, or when its folder cannot
// be written: the engine keeps its side files beside the database even to read it. A
// register on a server has no file here, and nothing is checked.
void checkDatabase();

// `target` with the symbolic links of its last component followed to the file they end
// at (which need not exist yet), as an absolute path: the output replaces that file and
// a link keeps pointing at it. Throws OutputError for a loop of links.
QString resolved(const QString& target);

// The folder of an absolute path in the file system's encoding: "/a/b" → "/a", "/b" → "/".
QByteArray folderOf(const QByteArray& path);

} // namespace OutputTarget
