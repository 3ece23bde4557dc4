#include "Application.h"

#include "Guard.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>

namespace {

// Fusion, with the drop-down lists drawn like the text fields: their field a flat fill of
// the background (the palette's base, which carries the empty mark), instead of a
// button's gradient.
class ProgramStyle : public QProxyStyle
{
public:
    ProgramStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if (control == CC_ComboBox) {
            if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option); combo && !combo->editable) {
                QStyleOptionComboBox flat = *combo;
                flat.editable = true;
                QProxyStyle::drawComplexControl(control, &flat, painter, widget);
                return;
            }
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
};

} // namespace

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
    QApplication::setStyle(new ProgramStyle);
    QApplication::setPalette(QApplication::style()->standardPalette());
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Every handler of the program guards itself; this catches what a handler of Qt's own
    // might still let through, so that it never unwinds through the event loop (a passing
    // database failure is shown and the program goes on, as in `guarded`). Events go
    // on being delivered while the program ends: the message box that says why needs them.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Toolkit::handleFailure(std::current_exception());
        return false;
    }
}
