#pragma once

#include "Field.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>

// An entry field held in memory, made like the editor's fields: created empty and valid,
// and writing a different text runs its change handler
// before setText returns. It records every run of the handler (the text it saw) and how
// deeply the runs were nested, so a test can see a formatter's write re-enter the checks.
class TestField : public Field
{
public:
    explicit TestField(const QString& text = QString()) : m_text(text) {}

    QString text() const override { return m_text; }
    void setText(const QString& text) override
    {
        if (text == m_text)
            return;
        m_text = text;
        ++m_depth;
        m_deepest = std::max(m_deepest, m_depth);
        m_changes.append(text);
        if (onChange)
            onChange();
        --m_depth;
    }
    Presence presence() const override { return m_presence; }
    void setPresence(Presence presence) override { m_presence = presence; }
    Validity validity() const override { return m_validity; }
    void setValidity(Validity validity) override { m_validity = validity; }

    // Sets the text as loading a value would, without running the handler or recording it.
    void load(const QString& text) { m_text = text; }

    // The texts the change handler ran on, in order.
    const QStringList& changes() const { return m_changes; }
    // The deepest nesting of change-handler runs seen: 1 when no run began inside another.
    int deepestNesting() const { return m_deepest; }
    void clearChanges()
    {
        m_changes.clear();
        m_deepest = 0;
    }

    std::function<void()> onChange;

private:
    QString m_text;
    Presence m_presence = Presence::Empty;
    Validity m_validity = Validity::Valid;
    QStringList m_changes;
    int m_depth = 0;
    int m_deepest = 0;
};
