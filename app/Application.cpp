#include "Application.h"

#include "Guard.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    useProgramStyle();
    // The standard buttons ("Да", "Нет", "Отмена"), the file dialogs and the text fields'
    // context menus come from Qt itself; its translation is looked for where Qt keeps it.
    // Without it (another language, or the package missing) they stay in English.
    m_qtTranslated = m_qtTranslator.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                     installTranslator(&m_qtTranslator);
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
