#include "ChildWindow.h"

#include "DAL.h"
#include "Geometry.h"
#include "Guard.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>

namespace Toolkit {

ChildWindow::ChildWindow(const RegisterLocation& location, QWidget* parent) : QWidget(parent), m_location(location) {}

ChildWindow::~ChildWindow() = default;

DAL& ChildWindow::openConnection()
{
    m_dal.reset();
    m_dal = std::make_unique<DAL>(m_location);
    return *m_dal;
}

DAL& ChildWindow::dal()
{
    return *m_dal;
}

void ChildWindow::showInPlace()
{
    // The place is worked out once: the frame the desktop adds is known only after the
    // first showing, so centring again would put the window a little lower each time.
    if (!m_place) {
        centerOnScreen(this);
        m_place = pos();
    }
    move(*m_place);
    show();
    activateWindow();
}

void ChildWindow::CloseForm(bool unloading)
{
    aboutToClose();
    hide();
    if (m_dal)
        m_dal->Kill();
    emit closed(unloading);
}

void ChildWindow::closeEvent(QCloseEvent* event)
{
    // The close routine hides the window itself; the register window may show it again
    // before the event is done with, which an accepted close would undo.
    event->ignore();
    guarded([&] {
        if (mayClose() && isVisible())
            CloseForm(true);
    });
}

void ChildWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_cancel) {
        m_cancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace Toolkit
