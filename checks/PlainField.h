#pragma once

#include "Field.h"

#include <QString>

// A field without a window: a text and the two marks, for judging stored values the way
// the editor judges its fields. It starts as the editor's fields do, with the empty mark
// and the window-text colour; it has no change handler, so writing its text runs nothing.
class PlainField final : public Field
{
public:
    explicit PlainField(const QString& text = QString()) : m_text(text) {}

    QString text() const override { return m_text; }
    void setText(const QString& text) override { m_text = text; }
    quint32 backColor() const override { return m_back; }
    void setBackColor(quint32 color) override { m_back = color; }
    quint32 foreColor() const override { return m_fore; }
    void setForeColor(quint32 color) override { m_fore = color; }

private:
    QString m_text;
    quint32 m_back = FieldColors::EmptyMarkColor;
    quint32 m_fore = FieldColors::WindowText;
};
