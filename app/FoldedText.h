#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

class TextPool;

// The searchable texts of the register list, letter case ignored and Ё taken as Е: the
// folded form of each text of the list's pool that folding changes; the others (codes,
// numbers, texts already in small letters) are searched where the pool holds them. Each
// text is followed by a line break that no search text holds, so that no match runs from
// one text into the next.
//
// Kept in UTF-8, as the engine gives the texts: folding is a pass over the bytes and a
// search is a byte search, which finds exactly what a search of the same texts in UTF-16
// finds, since a valid UTF-8 sequence begins and ends on a character's boundary.
class FoldedText
{
public:
    // Folds every text of `pool`, which must not change while this is used with it.
    void build(const TextPool& pool);
    void clear();
    // Bytes held for the texts that folding changes.
    qsizetype size() const { return m_text.size(); }
    // The most bytes a folded text takes for each byte of the original: three, a
    // replacement character for a byte that is not UTF-8.
    static constexpr qsizetype MostGrowth = 3;

    bool contains(const TextPool& pool, quint32 id, QByteArrayView needle) const;
    // For each text of the pool, whether it contains `needle`: one search through all the
    // texts, which goes on at the next text after a match.
    std::vector<char> textsContaining(const TextPool& pool, QByteArrayView needle) const;

    // Letter case ignored and Ё taken as Е, character by character, as QChar::toLower
    // gives it; characters outside the basic plane stay as they are.
    static QString fold(const QString& text);
    static void appendFolded(QByteArray& out, QByteArrayView utf8);

private:
    // Writes the folded `utf8` at `out`, which has room for MostGrowth bytes a byte, and
    // returns the end of what it wrote.
    static char* foldInto(char* out, QByteArrayView utf8);

    QByteArray m_text;                // the folded texts that differ, each with its line break
    std::vector<quint32> m_starts{0}; // where each begins in m_text; the last entry, the end
    std::vector<quint32> m_ids;       // the pool's number of each
    std::vector<quint32> m_foldedOf;  // for each text of the pool: its index in m_ids + 1, or 0
};
