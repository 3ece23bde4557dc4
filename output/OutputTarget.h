#pragma once

#include "RegisterLocation.h"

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

// An output's file, checked and resolved once, when the output is asked for, and handed
// down to the writing: only the writing's last look before it takes the name (checkAgain)
// comes after, as the guard against a file swapped in meanwhile.
class Target
{
public:
    // `path` checked as check() checks it against the register at `location`, then
    // resolved. The writing's messages name the file `shownAs`, or `path` when it is empty.
    // Throws OutputError.
    Target(const QString& path, const RegisterLocation& location, const QString& shownAs = {});

    // The file as the writing's messages name it.
    const QString& path() const noexcept { return m_path; }
    // The file replaced: the links of its last component followed, absolute, in the file
    // system's encoding.
    const QByteArray& resolved() const noexcept { return m_resolved; }
    // The check once more, on the file replaced. Throws OutputError.
    void checkAgain() const;

private:
    QString m_path;
    QByteArray m_resolved;
    RegisterLocation m_location;
};

// Throws OutputError when `target` is the register's database (`location`'s file, or,
// for a register on a server, a Vordane.db left in the current folder), one of its side
// files (-wal, -shm, -journal) or the report template report.tpl in the current folder,
// or when something other than a regular file (a folder, a named pipe, a device) stands
// under that name.
void check(const QString& target, const RegisterLocation& location);

// Throws OutputError when the database is not a regular file, or when its folder cannot
// be written: the engine keeps its side files beside the database even to read it. A
// register on a server has no file here, and nothing is checked.
void checkDatabase(const RegisterLocation& location);

// `target` with the symbolic links of its last component followed to the file they end
// at (which need not exist yet), as an absolute path: the output replaces that file and
// a link keeps pointing at it. Throws OutputError for a loop of links.
QString resolved(const QString& target);

// The folder of an absolute path in the file system's encoding: "/a/b" → "/a", "/b" → "/".
QByteArray folderOf(const QByteArray& path);

} // namespace OutputTarget
