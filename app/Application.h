#pragma once

#include <QApplication>

// The program's application object: the Fusion style with its own palette, so that the
// colours the field marks set are the colours shown whatever the desktop's theme, and a
// last-resort catch for a failure that escaped a handler.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The style and palette every window of the program is drawn with.
    static void useProgramStyle();
};
