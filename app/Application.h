#pragma once

#include <QApplication>
#include <QTranslator>

// The program's application object: the Fusion style with its own palette, so that the
// colours the field marks set are the colours shown whatever the desktop's theme; Qt's
// own translation for the user's language, so that the standard buttons, dialogs and
// context menus speak it; and a last-resort catch for a failure that escaped a handler.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The style and palette every window of the program is drawn with.
    static void useProgramStyle();
    // Whether Qt's translation for the user's language was found and installed.
    bool qtTranslated() const { return m_qtTranslated; }

private:
    QTranslator m_qtTranslator;
    bool m_qtTranslated = false;
};
