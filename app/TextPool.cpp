#include "TextPool.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

size_t hashOf(QByteArrayView utf8)
{
    return std::hash<std::string_view>{}(std::string_view(utf8.data(), size_t(utf8.size())));
}

} // namespace

void TextPool::clear()
{
    m_text.clear();
    m_starts.assign(1, 0);
    m_slots.clear();
    m_slots.shrink_to_fit();
}

void TextPool::beginFilling()
{
    m_slots.assign(1 << 12, 0);
    for (quint32 id = 0; id < count(); ++id)
        m_slots[slotOf(text(id), hashOf(text(id)))] = id + 1;
}

void TextPool::endFilling()
{
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_text.squeeze();
    m_starts.shrink_to_fit();
}

quint32 TextPool::slotOf(QByteArrayView utf8, size_t hash) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const quint32 held = m_slots[slot];
        if (held == 0 || text(held - 1) == utf8)
            return quint32(slot);
    }
}

void TextPool::grow()
{
    std::vector<quint32> old = std::move(m_slots);
    m_slots.assign(old.size() * 2, 0);
    for (const quint32 held : old)
        if (held != 0)
            m_slots[slotOf(text(held - 1), hashOf(text(held - 1)))] = held;
}

quint32 TextPool::add(QByteArrayView utf8)
{
    quint32 slot = 0;
    if (!m_slots.empty()) {
        const size_t hash = hashOf(utf8);
        slot = slotOf(utf8, hash);
        if (m_slots[slot] != 0)
            return m_slots[slot] - 1;
        // Kept at most half full.
        if (2 * (size_t(count()) + 1) > m_slots.size()) {
            grow();
            slot = slotOf(utf8, hash);
        }
    }
    const quint32 id = count();
    m_text.append(utf8.data(), utf8.size());
    m_text.append('\n');
    m_starts.push_back(quint32(m_text.size()));
    if (!m_slots.empty())
        m_slots[slot] = id + 1;
    return id;
}

quint32 TextPool::textAt(qsizetype offset) const
{
    return quint32(std::upper_bound(m_starts.begin(), m_starts.end(), quint32(offset)) - m_starts.begin()) - 1;
}
