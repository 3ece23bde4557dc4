// vordane-cli: the register's database from the command line, on Vordane.db in the
// current directory, like the program itself.

#include "Commands.h"
#include "CoreDumps.h"
#include "LibraryVersion.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

int main(int argc, char* argv[])
{
    CoreDumps::disable();
    // A file-size limit then fails the write (EFBIG) with the outputs' own message, the
    // temporary file removed, instead of killing the process halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vordane-cli"));
    if (const QString refusal = LibraryVersion::refusal(); !refusal.isEmpty()) {
        QTextStream(stderr) << refusal << Qt::endl;
        return 1;
    }
    return Cli::run(QCoreApplication::arguments().mid(1));
}
