// Prepares the tests' PostgreSQL cluster once per run of the suite (a ctest fixture), in
// the folder given, unless a sound one made the same way is already there.
//   vordane-pg-template FOLDER

#include "TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        err << "usage: vordane-pg-template FOLDER\n";
        return 2;
    }
    // Without PostgreSQL the server tests skip as they always did; the others need nothing.
    if (!TestServer::installed()) {
        out << "PostgreSQL 15 is not installed: no prepared cluster\n";
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    bool made = false;
    const QString failure = TestServer::prepareTemplate(arguments.at(1), &made);
    if (!failure.isEmpty()) {
        err << failure << '\n';
        return 1;
    }
    out << (made ? "made " : "kept ") << arguments.at(1) << " (" << clock.elapsed() << " ms)\n";
    return 0;
}
