#include "FoldedText.h"

#include "TextPool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string.h> // memmem

namespace {

char16_t foldChar(char16_t c)
{
    if (QChar::isSurrogate(c))
        return c;
    const char16_t lower = QChar::toLower(c);
    return lower == u'\u0451' ? u'\u0435' : lower; // ё as е
}

char* writeUtf8(char* out, char16_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// The folded form of every character written in two bytes (Cyrillic among them), worked
// out once from QChar.
const std::array<char16_t, 0x800>& twoByteFolds()
{
    static const std::array<char16_t, 0x800> table = [] {
        std::array<char16_t, 0x800> t{};
        for (char16_t c = 0x80; c < 0x800; ++c)
            t[c] = foldChar(c);
        return t;
    }();
    return table;
}

bool continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

} // namespace

QString FoldedText::fold(const QString& text)
{
    QString folded = text;
    for (QChar& c : folded)
        c = QChar(foldChar(c.unicode()));
    return folded;
}

char* FoldedText::foldInto(char* o, QByteArrayView utf8)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    char* const begin = o;
    const std::array<char16_t, 0x800>& folds = twoByteFolds();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            *o++ = char(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            ++p;
        } else if (b >= 0xC2 && b < 0xE0 && end - p >= 2 && continuation(p[1])) {
            o = writeUtf8(o, folds[size_t(((b & 0x1F) << 6) | (p[1] & 0x3F))]);
            p += 2;
        } else if (b >= 0xE0 && b < 0xF0 && end - p >= 3 && continuation(p[1]) && continuation(p[2]) &&
                   (b != 0xE0 || p[1] >= 0xA0) && (b != 0xED || p[1] < 0xA0)) {
            o = writeUtf8(o, foldChar(char16_t(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F))));
            p += 3;
        } else if (b >= 0xF0 && b < 0xF5 && end - p >= 4 && continuation(p[1]) && continuation(p[2]) &&
                   continuation(p[3]) && (b != 0xF0 || p[1] >= 0x90) && (b != 0xF4 || p[1] < 0x90)) {
            // Outside the basic plane: as it is.
            std::memcpy(o, p, 4);
            o += 4;
            p += 4;
        } else {
            // Not UTF-8: the text as the decoder reads it, a replacement character (three
            // bytes) for each byte that is not.
            const QByteArray decoded = fold(QString::fromUtf8(utf8)).toUtf8();
            std::memcpy(begin, decoded.constData(), size_t(decoded.size()));
            return begin + decoded.size();
        }
    }
    return o;
}

void FoldedText::appendFolded(QByteArray& out, QByteArrayView utf8)
{
    const qsizetype start = out.size();
    out.resize(start + MostGrowth * utf8.size());
    out.truncate(foldInto(out.data() + start, utf8) - out.constData());
}

void FoldedText::clear()
{
    m_text.clear();
    m_starts.assign(1, 0);
    m_ids.clear();
    m_foldedOf.clear();
}

void FoldedText::build(const TextPool& pool)
{
    clear();
    m_foldedOf.assign(pool.count(), 0);
    QByteArray folded;
    for (quint32 id = 0; id < pool.count(); ++id) {
        const QByteArrayView text = pool.text(id);
        folded.resize(MostGrowth * text.size());
        const qsizetype length = foldInto(folded.data(), text) - folded.constData();
        if (QByteArrayView(folded.constData(), length) == text)
            continue;
        m_text.append(folded.constData(), length);
        m_text.append('\n');
        m_starts.push_back(quint32(m_text.size()));
        m_ids.push_back(id);
        m_foldedOf[id] = quint32(m_ids.size());
    }
    m_text.squeeze();
    m_starts.shrink_to_fit();
    m_ids.shrink_to_fit();
}

bool FoldedText::contains(const TextPool& pool, quint32 id, QByteArrayView needle) const
{
    QByteArrayView text;
    if (const quint32 folded = id < m_foldedOf.size() ? m_foldedOf[id] : 0)
        text = QByteArrayView(m_text.constData() + m_starts[folded - 1],
                              qsizetype(m_starts[folded] - m_starts[folded - 1] - 1));
    else
        text = pool.text(id);
    return memmem(text.data(), size_t(text.size()), needle.data(), size_t(needle.size())) != nullptr;
}

namespace {

// Calls `found` with the offset of each match of `needle` in `text`, and goes on from the
// offset it returns.
template <typename Found> void eachMatch(const QByteArray& text, QByteArrayView needle, Found found)
{
    const char* const start = text.constData();
    const char* const end = start + text.size();
    const char* at = start;
    while (at < end) {
        const void* hit = memmem(at, size_t(end - at), needle.data(), size_t(needle.size()));
        if (!hit)
            return;
        at = start + found(qsizetype(static_cast<const char*>(hit) - start));
    }
}

} // namespace

std::vector<char> FoldedText::textsContaining(const TextPool& pool, QByteArrayView needle) const
{
    std::vector<char> flags(pool.count(), 0);
    if (needle.isEmpty())
        return flags;
    // The texts that fold to themselves, where the pool holds them; a text that folding
    // changes is judged by its folded form alone.
    eachMatch(pool.bytes(), needle, [&](qsizetype offset) {
        const quint32 id = pool.textAt(offset);
        if (id >= m_foldedOf.size() || m_foldedOf[id] == 0)
            flags[id] = 1;
        return qsizetype(pool.startOf(id + 1));
    });
    eachMatch(m_text, needle, [&](qsizetype offset) {
        const auto next = std::upper_bound(m_starts.begin(), m_starts.end(), quint32(offset));
        flags[m_ids[size_t(next - m_starts.begin()) - 1]] = 1;
        return qsizetype(*next);
    });
    return flags;
}
