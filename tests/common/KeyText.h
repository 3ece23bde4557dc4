#pragma once

#include <QString>
#include <QTest>
#include <QWidget>

// Types a text key by key, letters beyond ASCII included (keyClicks knows ASCII only).
inline void keyText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}
