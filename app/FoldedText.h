#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

// The searchable texts of the register list, letter case ignored and Ё taken as Е, one row
// after another in one UTF-8 buffer, each cell followed by a line break that no search
// text holds, so that no match runs from one cell into the next.
//
// Kept in UTF-8, as the engine gives the texts: folding is a pass over the bytes and a
// search is a byte search, which finds exactly what a search of the same texts in UTF-16
// finds, since a valid UTF-8 sequence begins and ends on a character's boundary.
class FoldedText
{
public:
    void clear();
    // Room for the folded text of `bytes` bytes of cells.
    void reserve(qsizetype bytes, qsizetype rows);
    // Cells are appended to the row begun last; finish ends the last row.
    void beginRow();
    void appendCell(QByteArrayView utf8);
    void finish();
    qsizetype rowCount() const { return qsizetype(m_bounds.size()); }
    qsizetype size() const { return m_used; }
    // The most bytes a folded text takes for each byte of the original: three, a
    // replacement character for a byte that is not UTF-8.
    static constexpr qsizetype MostGrowth = 3;

    bool rowContains(int row, QByteArrayView needle) const;
    // The rows whose cells contain `needle`, in their order: of every row, or of `among`.
    std::vector<int> rowsContaining(QByteArrayView needle) const;
    std::vector<int> rowsContaining(QByteArrayView needle, const std::vector<int>& among) const;

    // Letter case ignored and Ё taken as Е, character by character, as QChar::toLower
    // gives it; characters outside the basic plane stay as they are.
    static QString fold(const QString& text);
    static void appendFolded(QByteArray& out, QByteArrayView utf8);

private:
    // Writes the folded `utf8` at `out`, which has room for MostGrowth bytes a byte, and
    // returns the end of what it wrote.
    static char* foldInto(char* out, QByteArrayView utf8);

    QByteArray m_text; // only the first m_used bytes are the text
    qsizetype m_used = 0;
    std::vector<quint32> m_bounds; // where each row begins; the last row ends at m_text's end
};
