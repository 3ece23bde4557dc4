// vordane-cli: the register's database from the command line, on Vordane.db in the
// current directory, like the program itself.

#include "Commands.h"
#include "CoreDumps.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char* argv[])
{
    CoreDumps::disable();
    // A file-size limit then fails the write (EFBIG) with the outputs' own message, the
    // temporary file removed, instead of killing the process halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vordane-cli"));
    return Cli::run(QCoreApplication::arguments().mid(1));
}
