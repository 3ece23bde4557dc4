#include "Application.h"
#include "CoreDumps.h"
#include "InstanceLock.h"
#include "LibraryVersion.h"
#include "MainForm.h"
#include "Prompts.h"
#include "Startup.h"

#include <QTextStream>

#include <csignal>
#include <cstdlib>

int main(int argc, char* argv[])
{
    CoreDumps::disable(); // the password and the key never reach a core dump
    // A file-size limit fails the write with a message instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    Application app(argc, argv);
    if (const QString refusal = LibraryVersion::refusal(); !refusal.isEmpty()) {
        QTextStream(stderr) << refusal << Qt::endl;
        Toolkit::Prompts::message(nullptr, refusal);
        return EXIT_FAILURE;
    }
    // The register window's close box is the one way to end the program.
    app.setQuitOnLastWindowClosed(false);

    Startup::enterStartFolder(QCoreApplication::arguments().contains(QLatin1String(Startup::LastFolderArgument)));
    const std::optional<RegisterLocation> location = Startup::chooseRegister();
    if (!location)
        return EXIT_SUCCESS; // the operator chose to leave
    // One operator on a file: a second copy on the same database ends here. The lock is declared
    // before the window, so it outlives every connection the window opens.
    const std::unique_ptr<InstanceLock> single = Startup::claimDatabase(*location);
    if (!single)
        return EXIT_FAILURE;
    if (!Startup::obtainPassword(*location))
        return EXIT_FAILURE;
    Startup::rememberFolder();

    MainForm form;
    QObject::connect(&form, &MainForm::ended, &app, [] { QCoreApplication::exit(EXIT_SUCCESS); });
    Startup::showRegister(form, *location, single.get());
    return app.exec();
}
