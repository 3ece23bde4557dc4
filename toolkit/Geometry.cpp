#include "Geometry.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace Toolkit {

double screenScale(const QWidget* widget)
{
    const int dpi = widget->logicalDpiX();
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

int pixels(int pixelsAt96Dpi, const QWidget* widget)
{
    return int(std::lround(pixelsAt96Dpi * screenScale(widget)));
}

int twipsToPixels(int twips, const QWidget* widget)
{
    return int(std::lround(twips / 15.0 * screenScale(widget)));
}

void makeFixedWindow(QWidget* window)
{
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    const double scale = screenScale(window);
    QSize size = window->size();
    if (std::abs(scale - 1.0) > 0.01) {
        const auto scaled = [scale](int v) { return int(std::lround(v * scale)); };
        // The controls the form placed itself; the inner parts of composite controls
        // (named qt_…) follow their owners.
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (child->isWindow() || child->objectName().isEmpty() || child->objectName().startsWith(u"qt_"))
                continue;
            const QRect g = child->geometry();
            child->setGeometry(scaled(g.x()), scaled(g.y()), scaled(g.width()), scaled(g.height()));
        }
        size = QSize(scaled(size.width()), scaled(size.height()));
    }
    window->setFixedSize(size);
}

void centerOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace Toolkit
