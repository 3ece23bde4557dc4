#include "FoldedText.h"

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
    m_used = 0;
    m_bounds.clear();
}

void FoldedText::reserve(qsizetype bytes, qsizetype rows)
{
    m_text.resize(bytes);
    m_bounds.reserve(size_t(rows));
}

void FoldedText::beginRow()
{
    m_bounds.push_back(quint32(m_used));
}

void FoldedText::appendCell(QByteArrayView utf8)
{
    // Written in place: a call to the array per cell would cost more than the folding.
    // The room reserved is what the texts usually fold to; an eighth more when a text
    // needs more, rather than twice the whole register.
    const qsizetype most = MostGrowth * utf8.size() + 1;
    if (m_used + most > m_text.size())
        m_text.resize(m_used + most + m_text.size() / 8);
    char* const at = m_text.data() + m_used;
    char* const end = foldInto(at, utf8);
    *end = '\n';
    m_used += end + 1 - at;
}

void FoldedText::finish()
{
    m_text.truncate(m_used);
}

bool FoldedText::rowContains(int row, QByteArrayView needle) const
{
    const quint32 from = m_bounds[size_t(row)];
    const quint32 to = size_t(row) + 1 < m_bounds.size() ? m_bounds[size_t(row) + 1] : quint32(m_used);
    return memmem(m_text.constData() + from, to - from, needle.data(), size_t(needle.size())) != nullptr;
}

std::vector<int> FoldedText::rowsContaining(QByteArrayView needle) const
{
    // One search through the whole text; after a match the search goes on at the next row.
    std::vector<int> rows;
    const char* const start = m_text.constData();
    const char* const end = start + m_used;
    const char* at = start;
    auto next = m_bounds.begin();
    while (at < end) {
        const void* hit = memmem(at, size_t(end - at), needle.data(), size_t(needle.size()));
        if (!hit)
            break;
        const auto offset = quint32(static_cast<const char*>(hit) - start);
        next = std::upper_bound(next, m_bounds.end(), offset);
        rows.push_back(int(next - m_bounds.begin()) - 1);
        at = next == m_bounds.end() ? end : start + *next;
    }
    return rows;
}

std::vector<int> FoldedText::rowsContaining(QByteArrayView needle, const std::vector<int>& among) const
{
    std::vector<int> rows;
    for (const int row : among)
        if (rowContains(row, needle))
            rows.push_back(row);
    return rows;
}
