#pragma once

#include "Field.h"

#include <QString>

// A field without a window: a text and the two states, for judging stored values the way
// the editor judges its fields. It starts as the editor's fields do, empty and valid; it
// has no change handler, so writing its text runs nothing.
class PlainField final : public Field
{
public:
    explicit PlainField(const QString& text = QString()) : m_text(text) {}

    QString text() const override { return m_text; }
    void setText(const QString& text) override { m_text = text; }
    Presence presence() const override { return m_presence; }
    void setPresence(Presence presence) override { m_presence = presence; }
    Validity validity() const override { return m_validity; }
    void setValidity(Validity validity) override { m_validity = validity; }

private:
    QString m_text;
    Presence m_presence = Presence::Empty;
    Validity m_validity = Validity::Valid;
};
