#include "Application.h"
#include "Guard.h"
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
    form.show();
    // The first activation runs inside the event loop, so that a failure there ends the
    // program the same way as one in any later handler.
    QMetaObject::invokeMethod(
        &form, [&form] { Toolkit::guarded([&] { form.activate(); }); }, Qt::QueuedConnection);
    return app.exec();
}
