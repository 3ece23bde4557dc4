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

// The colours of the field marks, as 32-bit colour references (0x00BBGGRR, or a system
// colour with the high bit set, which never equals an RGB value).
namespace FieldColors {
// The empty mark (background): light orange, red 255, green 224, blue 192.
inline constexpr quint32 EmptyMarkColor = 12640511; // 0x00C0E0FF
// The error mark (text colour): dark red, red 192. Also the colour of incomplete plots.
inline constexpr quint32 ErrorMarkColor = 192;          // 0x000000C0
inline constexpr quint32 WindowBackground = 0x80000005; // COLOR_WINDOW
inline constexpr quint32 WindowText = 0x80000008;       // COLOR_WINDOWTEXT
inline constexpr quint32 GrayText = 0x80000011;         // COLOR_GRAYTEXT
// The background of the read-only derived fields: light grey.
inline constexpr quint32 DerivedBackground = 0x00E0E0E0;
} // namespace FieldColors

// The one place where Qt's widgets meet the states the checks decide, and where the
// states become the marks' colours: an empty field has the empty mark, a filled one the
// window's background; an invalid text has the error mark, a valid one (with a warning
// or without) the window's text colour.
//
// A control's states and colours are kept in properties of the widget itself, so every
// adapter of the same widget reads back exactly what any adapter wrote; the palette only
// shows the colours. RGB references become their QColor, the system colours the
// palette's own window background and text.
namespace Toolkit {

// The colour a reference stands for: an RGB value 0x00BBGGRR, or a system colour of
// FieldColors taken from the application's palette for `widget`.
QColor toQColor(quint32 colorRef, const QWidget* widget);

// The colour references a widget carries (the system window colours until set).
quint32 backColor(const QWidget* widget);
quint32 foreColor(const QWidget* widget);
void setBackColor(QWidget* widget, quint32 colorRef);
void setForeColor(QWidget* widget, quint32 colorRef);

// The colour a state shows as.
quint32 presenceColor(Presence presence);
quint32 validityColor(Validity validity);

// The states a widget carries, and their writing, which sets the colour they show as. A
// widget no state was written to is filled and valid: the derived fields, which hold a
// value or nothing to compute with.
Presence presence(const QWidget* widget);
Validity validity(const QWidget* widget);
void setPresence(QWidget* widget, Presence presence);
void setValidity(QWidget* widget, Validity validity);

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

// The adapter of one control: its text as above, its states as those kept on the widget.
template <typename Widget> class WidgetField final : public Field
{
public:
    explicit WidgetField(Widget* widget) : m_widget(widget) {}

    QString text() const override { return fieldText(m_widget); }
    void setText(const QString& text) override { setFieldText(m_widget, text); }
    Presence presence() const override { return Toolkit::presence(m_widget); }
    void setPresence(Presence presence) override { Toolkit::setPresence(m_widget, presence); }
    Validity validity() const override { return Toolkit::validity(m_widget); }
    void setValidity(Validity validity) override { Toolkit::setValidity(m_widget, validity); }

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
