#pragma once

#include "Field.h"

#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <memory>

class Recordset;

// The one place where Qt's widgets meet the colour protocol of the checks.
//
// A control's colours are kept as the colour references the checks wrote, in two
// properties of the widget itself, so every adapter of the same widget reads back
// exactly what any adapter wrote; the palette only shows them. RGB references become
// their QColor, the system colours the palette's own window background and text.
namespace Toolkit {

// The colour a reference stands for: an RGB value 0x00BBGGRR, or a system colour of
// FieldColors taken from the application's palette for `widget`.
QColor toQColor(quint32 colorRef, const QWidget* widget);

// The colour references a widget carries (the system window colours until set).
quint32 backColor(const QWidget* widget);
quint32 foreColor(const QWidget* widget);
void setBackColor(QWidget* widget, quint32 colorRef);
void setForeColor(QWidget* widget, quint32 colorRef);

// The text of a single-line field, a multi-line field or a drop-down list (its chosen
// entry's text, the empty text while none is chosen), and its writing: a different text
// runs the change handler before the write returns, the same text runs nothing; a list
// chooses the entry with exactly this text, or none.
QString fieldText(const QLineEdit* edit);
QString fieldText(const QPlainTextEdit* edit);
QString fieldText(const QComboBox* combo);
void setFieldText(QLineEdit* edit, const QString& text);
void setFieldText(QPlainTextEdit* edit, const QString& text);
void setFieldText(QComboBox* combo, const QString& text);

// The adapter of one control: its text as above, its colours as the references kept on
// the widget.
template <typename Widget> class WidgetField final : public Field
{
public:
    explicit WidgetField(Widget* widget) : m_widget(widget) {}

    QString text() const override { return fieldText(m_widget); }
    void setText(const QString& text) override { setFieldText(m_widget, text); }
    quint32 backColor() const override { return Toolkit::backColor(m_widget); }
    void setBackColor(quint32 color) override { Toolkit::setBackColor(m_widget, color); }
    quint32 foreColor() const override { return Toolkit::foreColor(m_widget); }
    void setForeColor(quint32 color) override { Toolkit::setForeColor(m_widget, color); }

private:
    Widget* const m_widget;
};

using LineEditField = WidgetField<QLineEdit>;
using PlainTextField = WidgetField<QPlainTextEdit>;
using ComboField = WidgetField<QComboBox>;

// The adapter for a text field (single- or multi-line) or a drop-down list; nothing
// for any other widget.
std::unique_ptr<Field> adapt(QWidget* widget);

// What a list of the windows does, beyond what QComboBox does of itself.
namespace List {
// Removes every entry without running the list's change handler.
void clear(QComboBox* combo);
// Adds an entry at the end without choosing anything (QComboBox chooses the first entry
// added to an empty list by itself; a list here starts with no choice).
void addItem(QComboBox* combo, const QString& text);
// Chooses an entry by index; a change of the choice runs the change handler at once.
void choose(QComboBox* combo, int index);
// The least width of the opened part, in pixels at the usual screen density; the
// closed list keeps its size.
void setDroppedWidth(QComboBox* combo, int pixels);
// The text of a list entry made from a reference row and its name.
using EntryText = std::function<QString(const Recordset& row, const QString& name)>;
// Refills the list from `rows`: cleared, one entry per row (the row's `name`, or what
// `entryText` makes of it), and the last entry whose name equals `chosen` exactly chosen,
// which runs the list's change handler. A row without a name cannot be an entry and is
// left out. The rows are closed afterwards.
void fill(QComboBox* combo, Recordset rows, const QString& chosen, const EntryText& entryText = {});
} // namespace List

} // namespace Toolkit
