// vordane-lock-probe FOLDER: looks at the database in FOLDER from a process of its own,
// as a second copy of the program or another tool would, and prints one line for each
// thing it tried:
//
//   database PID|none        who holds the engine's shared lock on Vordane.db
//   shm PID|none|missing     who holds the engine's lock on Vordane.db-shm that tells
//                            a newcomer the shared memory is in use
//   register held|free|nofile the program's own lock: whether another process has the
//                            database for itself (a register window, passwd)
//   journal refused|changed|skipped|failed MESSAGE
//                            whether the engine, with no busy timeout, may take the file
//                            for itself to leave WAL mode
//
// A lock of another process makes the engine refuse; "changed" means that the lock went
// between the first line and the last. The attempt would change a file that nobody
// holds, so it is made only when the first line names a holder ("skipped" otherwise).
// The password comes from VORDANE_DB_PASSWORD. Exit status 0 when every line was
// printed, 2 for a wrong call.

#include "Connection.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "InstanceLock.h"

#include <sqlcipher/sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The byte ranges of the engine's unix locking: the shared lock of the database file and
// the "dead man switch" byte of the shared-memory file.
constexpr off_t PendingByte = 0x40000000;
constexpr off_t SharedFirst = PendingByte + 2;
constexpr off_t SharedSize = 510;
constexpr off_t ShmDeadManSwitch = 120 + 8;

// The process whose lock keeps a write lock on the range from being placed; "none" or
// "missing" (no such file).
QString holder(const QString& path, off_t start, off_t length)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("missing");
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    const int rc = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (rc != 0)
        return QStringLiteral("failed");
    return lock.l_type == F_UNLCK ? QStringLiteral("none") : QString::number(lock.l_pid);
}

QString instance(const QString& path)
{
    try {
        const InstanceLock lock(path);
        switch (lock.state()) {
        case InstanceLock::State::Taken:
            return QStringLiteral("free");
        case InstanceLock::State::HeldByAnother:
            return QStringLiteral("held");
        case InstanceLock::State::NoFile:
            break;
        }
        return QStringLiteral("nofile");
    } catch (const DbError& error) {
        return QStringLiteral("failed ") + error.message();
    }
}

QString journal(const QString& path)
{
    try {
        Connection connection(path, DatabaseKey::password(), Connection::Mode::OpenExisting);
        sqlite3* db = connection.handle();
        sqlite3_busy_timeout(db, 0);
        QString mode;
        const int rc = sqlite3_exec(
            db, "PRAGMA journal_mode=DELETE",
            [](void* out, int, char** values, char**) {
                *static_cast<QString*>(out) = QString::fromUtf8(values[0]);
                return 0;
            },
            &mode, nullptr);
        if (rc == SQLITE_BUSY)
            return QStringLiteral("refused");
        if (rc == SQLITE_OK && mode == u"delete")
            return QStringLiteral("changed");
        return QStringLiteral("failed %1 %2").arg(rc).arg(QString::fromUtf8(sqlite3_errmsg(db)));
    } catch (const DbError& error) {
        return QStringLiteral("failed ") + error.message();
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 1 || !DatabaseKey::loadFromEnvironment()) {
        std::fputs("usage: VORDANE_DB_PASSWORD=... vordane-lock-probe FOLDER\n", stderr);
        return 2;
    }
    const QString database = QDir(args.at(0)).filePath(QStringLiteral("Vordane.db"));
    QTextStream out(stdout);
    // The first two close their descriptors before the engine opens the file; the lock of
    // the third keeps its own, as the program does.
    const QString holderOfDatabase = holder(database, SharedFirst, SharedSize);
    out << "database " << holderOfDatabase << '\n';
    out << "shm " << holder(database + QStringLiteral("-shm"), ShmDeadManSwitch, 1) << '\n';
    out << "register " << instance(database) << '\n';
    out << "journal " << (holderOfDatabase.toLongLong() > 0 ? journal(database) : QStringLiteral("skipped")) << '\n';
    return 0;
}
