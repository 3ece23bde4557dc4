#include "FieldAdapters.h"

#include "Geometry.h"
#include "Recordset.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSignalBlocker>

namespace Toolkit {

namespace {

constexpr const char* BackColorProperty = "vordaneBackColor";
constexpr const char* ForeColorProperty = "vordaneForeColor";
constexpr const char* PresenceProperty = "vordanePresence";
constexpr const char* ValidityProperty = "vordaneValidity";

quint32 colorProperty(const QWidget* widget, const char* name, quint32 fallback)
{
    const QVariant value = widget->property(name);
    return value.isValid() ? value.value<quint32>() : fallback;
}

// Shows the widget's colour references through its palette. The background shows in
// every state, so a disabled list still carries its mark; the text colour only in the
// enabled states, so a disabled control keeps the style's grey text.
void applyColors(QWidget* widget)
{
    const QColor back = toQColor(backColor(widget), widget);
    const QColor fore = toQColor(foreColor(widget), widget);
    // A list without an editor is drawn like a button by the Fusion style.
    const bool buttonLike = qobject_cast<QComboBox*>(widget) != nullptr;

    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, back);
        if (buttonLike)
            palette.setColor(group, QPalette::Button, back);
    }
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, fore);
        if (buttonLike)
            palette.setColor(group, QPalette::ButtonText, fore);
    }
    widget->setPalette(palette);
}

} // namespace

QColor toQColor(quint32 colorRef, const QWidget* widget)
{
    const QPalette palette = QApplication::palette(widget);
    switch (colorRef) {
    case FieldColors::WindowBackground:
        return palette.color(QPalette::Active, QPalette::Base);
    case FieldColors::WindowText:
        return palette.color(QPalette::Active, QPalette::Text);
    case FieldColors::GrayText:
        // The style's disabled text is too pale to read on the derived fields' grey.
        return QColor(109, 109, 109);
    default:
        break;
    }
    if (colorRef & 0xFF000000u) // another system colour: the window's text is the safe choice
        return palette.color(QPalette::Active, QPalette::Text);
    return QColor(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}

quint32 backColor(const QWidget* widget)
{
    return colorProperty(widget, BackColorProperty, FieldColors::WindowBackground);
}

quint32 foreColor(const QWidget* widget)
{
    return colorProperty(widget, ForeColorProperty, FieldColors::WindowText);
}

void setBackColor(QWidget* widget, quint32 colorRef)
{
    widget->setProperty(BackColorProperty, QVariant::fromValue(colorRef));
    applyColors(widget);
}

void setForeColor(QWidget* widget, quint32 colorRef)
{
    widget->setProperty(ForeColorProperty, QVariant::fromValue(colorRef));
    applyColors(widget);
}

quint32 presenceColor(Presence presence)
{
    return presence == Presence::Empty ? FieldColors::EmptyMarkColor : FieldColors::WindowBackground;
}

quint32 validityColor(Validity validity)
{
    // A warning is shown by the field's icon, not by its colour.
    return validity == Validity::Invalid ? FieldColors::ErrorMarkColor : FieldColors::WindowText;
}

Presence presence(const QWidget* widget)
{
    const QVariant value = widget->property(PresenceProperty);
    return value.isValid() ? Presence(value.toInt()) : Presence::Filled;
}

Validity validity(const QWidget* widget)
{
    const QVariant value = widget->property(ValidityProperty);
    return value.isValid() ? Validity(value.toInt()) : Validity::Valid;
}

void setPresence(QWidget* widget, Presence presence)
{
    widget->setProperty(PresenceProperty, int(presence));
    setBackColor(widget, presenceColor(presence));
}

void setValidity(QWidget* widget, Validity validity)
{
    widget->setProperty(ValidityProperty, int(validity));
    setForeColor(widget, validityColor(validity));
}

// QLineEdit::setText emits textChanged before it returns, but only for a different
// text; the comparison here makes that promise explicit for every kind of field.

QString fieldText(const QLineEdit* edit)
{
    return edit->text();
}

QString fieldText(const QPlainTextEdit* edit)
{
    return edit->toPlainText();
}

QString fieldText(const QComboBox* combo)
{
    return combo->currentIndex() < 0 ? QString() : combo->currentText();
}

void setFieldText(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

void setFieldText(QPlainTextEdit* edit, const QString& text)
{
    // setPlainText signals a change even for the same text.
    if (edit->toPlainText() != text)
        edit->setPlainText(text);
}

void setFieldText(QComboBox* combo, const QString& text)
{
    List::choose(combo, combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

std::unique_ptr<Field> adapt(QWidget* widget)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return std::make_unique<LineEditField>(edit);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        return std::make_unique<PlainTextField>(plain);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return std::make_unique<ComboField>(combo);
    return nullptr;
}

namespace List {

void clear(QComboBox* combo)
{
    const QSignalBlocker blocker(combo);
    combo->clear();
}

void addItem(QComboBox* combo, const QString& text)
{
    const QSignalBlocker blocker(combo);
    const int chosen = combo->currentIndex();
    combo->addItem(text);
    if (combo->currentIndex() != chosen)
        combo->setCurrentIndex(chosen);
}

void choose(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index);
}

void setDroppedWidth(QComboBox* combo, int pixels)
{
    combo->view()->setMinimumWidth(Toolkit::pixels(pixels, combo));
}

void fill(QComboBox* combo, Recordset rows, const QString& chosen, const EntryText& entryText)
{
    clear(combo);
    const int nameColumn = rows.columnIndex(QStringLiteral("name"));
    for (; !rows.eof(); rows.moveNext()) {
        const QVariant value = rows.value(nameColumn);
        if (value.isNull())
            continue;
        const QString name = value.toString();
        addItem(combo, entryText ? entryText(rows, name) : name);
        if (name == chosen)
            choose(combo, combo->count() - 1);
    }
    rows.close();
}

} // namespace List

} // namespace Toolkit
