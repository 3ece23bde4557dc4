#pragma once

#include "Field.h"

#include <QColor>
#include <QString>

#include <memory>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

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

// A single-line text field.
class LineEditField final : public Field
{
public:
    explicit LineEditField(QLineEdit* edit) : m_edit(edit) {}

    QString text() const override;
    void setText(const QString& text) override;
    quint32 backColor() const override;
    void setBackColor(quint32 color) override;
    quint32 foreColor() const override;
    void setForeColor(quint32 color) override;

private:
    QLineEdit* const m_edit;
};

// A multi-line text field.
class PlainTextField final : public Field
{
public:
    explicit PlainTextField(QPlainTextEdit* edit) : m_edit(edit) {}

    QString text() const override;
    void setText(const QString& text) override;
    quint32 backColor() const override;
    void setBackColor(quint32 color) override;
    quint32 foreColor() const override;
    void setForeColor(quint32 color) override;

private:
    QPlainTextEdit* const m_edit;
};

// A drop-down list from which an entry is chosen and none is typed. Its text is the
// chosen entry's text, the empty text while none is chosen.
class ComboField final : public Field
{
public:
    explicit ComboField(QComboBox* combo) : m_combo(combo) {}

    QString text() const override;
    // Chooses the entry with exactly this text, or none.
    void setText(const QString& text) override;
    quint32 backColor() const override;
    void setBackColor(quint32 color) override;
    quint32 foreColor() const override;
    void setForeColor(quint32 color) override;

private:
    QComboBox* const m_combo;
};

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
} // namespace List

} // namespace Toolkit
