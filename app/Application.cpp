#include "Application.h"

#include "Guard.h"

#include <QStyle>
#include <QStyleFactory>

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    useProgramStyle();
}

void Application::useProgramStyle()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Every handler of the program guards itself; this catches what a handler of Qt's own
    // might still let through, so that it never unwinds through the event loop. Events go
    // on being delivered while the program ends: the message box that says why needs them.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Toolkit::endProgram(std::current_exception());
        return false;
    }
}
