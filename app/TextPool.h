#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// The distinct texts of the register list, each kept once as the engine's UTF-8 and named
// by its number: the plots of one institution repeat its name and codes, those of one
// place its formation, and a million plots' texts kept per plot would not fit a small PC.
// Each text is followed by a line break that no search text holds, so that a search
// through the whole pool never runs from one text into the next.
class TextPool
{
public:
    void clear();
    // While a pool is being filled, a text already in it is given the number it has; the
    // table that finds it is dropped by endFilling, after which texts are only appended.
    void beginFilling();
    void endFilling();
    quint32 add(QByteArrayView utf8);

    QByteArrayView text(quint32 id) const
    {
        return QByteArrayView(m_text.constData() + m_starts[id], qsizetype(m_starts[id + 1] - m_starts[id] - 1));
    }
    quint32 count() const { return quint32(m_starts.size() - 1); }
    // Bytes held, the line breaks included.
    qsizetype size() const { return m_text.size(); }
    const QByteArray& bytes() const { return m_text; }
    // The text in which byte `offset` of bytes() lies.
    quint32 textAt(qsizetype offset) const;
    quint32 startOf(quint32 id) const { return m_starts[id]; }

private:
    void grow();
    quint32 slotOf(QByteArrayView utf8, size_t hash) const;

    QByteArray m_text;
    std::vector<quint32> m_starts{0}; // where each text begins; the last entry, the end
    std::vector<quint32> m_slots;     // open addressing: a text's number + 1, 0 for none
};
