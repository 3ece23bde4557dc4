#pragma once

#include <QLabel>
#include <QString>

class QComboBox;
class QLineEdit;

// Long values that the windows would otherwise cut: a list whose opened part is as wide as
// its longest entry, fields whose tooltip holds the whole value, and a status line that
// shortens a long text in the middle instead of widening its window.
namespace Toolkit {

// The opened part of `combo` as wide as its longest entry, at the least as wide as the
// closed list and at the most as wide as the screen; called again after every refill.
void fitPopup(QComboBox* combo);
// The tooltip of `combo` follows its chosen entry, of `edit` its text, so that a value
// longer than the field can always be read whole.
void showWholeValue(QComboBox* combo);
void showWholeValue(QLineEdit* edit);

// A one-line label that never asks for more width than it is given: a text too long is
// shortened in the middle, where a path's folders are, and the whole text is its tooltip.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ElidedLabel)

    void setFullText(const QString& text);
    QString fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full;
};

} // namespace Toolkit
