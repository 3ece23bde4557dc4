#pragma once

#include "Field.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>

// An entry field held in memory, made like the editor's fields: created with the empty
// mark and the window-text colour, and writing a different text runs its change handler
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
    quint32 backColor() const override { return m_back; }
    void setBackColor(quint32 color) override { m_back = color; }
    quint32 foreColor() const override { return m_fore; }
    void setForeColor(quint32 color) override { m_fore = color; }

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
    quint32 m_back = FieldColors::EmptyMarkColor;
    quint32 m_fore = FieldColors::WindowText;
    QStringList m_changes;
    int m_depth = 0;
    int m_deepest = 0;
};
