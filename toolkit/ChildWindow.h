#pragma once

#include "RegisterLocation.h"

#include <QPoint>
#include <QWidget>

#include <memory>
#include <optional>

class DAL;
class QAbstractButton;

namespace Toolkit {

// What the plot editor and the settings dialog share as child windows of the register
// window: a connection of their own for each showing, the close routine (hide, close the
// connection, report the end with `closed`), the close box running that routine, Escape
// doing what the window's cancel button does, and the same place on the screen at every
// showing. Each connection opens at the register the window was made for, which the
// register window hands it.
class ChildWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ChildWindow(const RegisterLocation& location, QWidget* parent = nullptr);
    ~ChildWindow() override;
    Q_DISABLE_COPY_MOVE(ChildWindow)

signals:
    // The window has hidden itself and closed its connection; `unloaded` when the operator
    // used the close box, after which the window is not shown again.
    void closed(bool unloaded);

protected:
    // A new connection for this showing, replacing the one of an earlier showing.
    DAL& openConnection();
    DAL& dal();
    // The register the window works on: what its own records and checkers are made from.
    const RegisterLocation& location() const noexcept { return m_location; }
    // Shows the window (not modal) where it was shown the first time, centred on the
    // screen, and makes it the active window.
    void showInPlace();
    // The close routine: hides the window, closes its connection and reports `closed`.
    void CloseForm(bool unloading);
    // Run by the close routine before the window hides itself.
    virtual void aboutToClose() {}
    // Asked before the close box closes the window: false keeps it open (the operator
    // chose to go on with what was typed, or a save that closes it by itself was started).
    virtual bool mayClose() { return true; }
    // The button that Escape presses.
    void setCancelButton(QAbstractButton* button) { m_cancel = button; }

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    RegisterLocation m_location;
    std::unique_ptr<DAL> m_dal;
    QAbstractButton* m_cancel = nullptr;
    std::optional<QPoint> m_place;
};

} // namespace Toolkit
