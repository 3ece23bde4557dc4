#include "Application.h"
#include "MainForm.h"
#include "Startup.h"

#include <cstdlib>

int main(int argc, char* argv[])
{
    Application app(argc, argv);
    // The register window's close box is the one way to end the program.
    app.setQuitOnLastWindowClosed(false);

    if (!Startup::obtainPassword())
        return EXIT_FAILURE;

    MainForm form;
    QObject::connect(&form, &MainForm::ended, &app, [] { QCoreApplication::exit(EXIT_SUCCESS); });
    Startup::showRegister(form);
    return app.exec();
}
