// vordane-busy-holder FOLDER: holds the database in FOLDER for itself from a process of its
// own (BEGIN EXCLUSIVE), as another program would while it writes. Prints "held" once the
// lock is taken and keeps it until its standard input ends. The password comes from
// VORDANE_DB_PASSWORD. Exit status 0 after letting go, 1 when the lock was not taken.

#include "Connection.h"
#include "DbError.h"

#include <QDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: vordane-busy-holder FOLDER\n", stderr);
        return 2;
    }
    try {
        Connection connection(QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("Vordane.db")),
                              QString::fromLocal8Bit(qgetenv("VORDANE_DB_PASSWORD")));
        connection.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        std::puts("held");
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {
        }
        connection.exec(QStringLiteral("ROLLBACK"));
    } catch (const DbError& error) {
        std::fprintf(stderr, "%s\n", error.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
