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
    void reserve(qsizetype bytes, qsizetype rows);
    // Cells are appended to the row begun last.
    void beginRow();
    void appendCell(QByteArrayView utf8);
    qsizetype rowCount() const { return qsizetype(m_bounds.size()); }
    qsizetype size() const { return m_text.size(); }

    bool rowContains(int row, QByteArrayView needle) const;
    // The rows whose cells contain `needle`, in their order: of every row, or of `among`.
    std::vector<int> rowsContaining(QByteArrayView needle) const;
    std::vector<int> rowsContaining(QByteArrayView needle, const std::vector<int>& among) const;

    // Letter case ignored and Ё taken as Е, character by character, as QChar::toLower
    // gives it; characters outside the basic plane stay as they are.
    static QString fold(const QString& text);
    static void appendFolded(QByteArray& out, QByteArrayView utf8);

private:
    QByteArray m_text;
    std::vector<quint32> m_bounds; // where each row begins; the last row ends at m_text's end
};
