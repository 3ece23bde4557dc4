#include "TextHeight.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <cmath>

namespace xlsx {

namespace {

// What a text loses of a cell's width: the cell's inner margins on both sides and its
// border, the five pixels a column's width adds to its digits.
constexpr double CellPadding = 3.75;
// Bold letters are some 8 % wider; every estimate is taken 4 % wider still, so that the
// reader's own breaking, which may differ by a letter, never needs a line more.
constexpr double BoldFactor = 1.08;
constexpr double Margin = 1.04;
// A line of text is 1.28 of the font's size high (12.75 pt for 10 pt in Excel, a little
// less in LibreOffice), and the row adds a little above and below.
constexpr double LineFactor = 1.28;
constexpr double RowPadding = 3;

// The advance of a character as a fraction of the font's size, from the metrics of Arial:
// exact enough for the common letters and on the wide side for the rest. A table of
// character classes, which reads best whole.
double advance(char16_t c)
{
    switch (c) {
    case u' ':
    case u'.':
    case u',':
    case u':':
    case u';':
    case u'!':
    case u'/':
    case u'\\':
    case u'|':
    case u'\'':
    case u'i':
    case u'j':
    case u'l':
    case u'I':
        return 0.28;
    case u'-':
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'f':
    case u't':
    case u'r':
        return 0.34;
    case u'"':
        return 0.36;
    case u'%':
        return 0.89;
    case u'm':
    case u'M':
        return 0.84;
    case u'w':
        return 0.73;
    case u'W':
    case u'@':
        return 0.95;
    default:
        break;
    }
    if (c >= u'0' && c <= u'9')
        return 0.56;
    if (c >= u'a' && c <= u'z')
        return 0.56;
    if (c >= u'A' && c <= u'Z')
        return 0.73;
    // Cyrillic, А to я, in thousandths of the size.
    static constexpr short Cyrillic[64] = {
        667, 656, 667, 542, 677, 667, 923, 604, 719, 719, 583, 656, 833, 722, 778,  719, // А..П
        667, 722, 611, 635, 760, 667, 740, 667, 917, 938, 792, 885, 656, 719, 1010, 722, // Р..Я
        556, 573, 531, 365, 583, 556, 669, 458, 559, 559, 438, 583, 688, 552, 556,  542, // а..п
        556, 500, 458, 500, 823, 500, 583, 521, 802, 823, 625, 719, 521, 510, 750,  542, // р..я
    };
    if (c >= u'А' && c <= u'я')
        return Cyrillic[c - u'А'] / 1000.0;
    if (c == u'ё')
        return 0.556;
    if (c == u'Ё')
        return 0.667;
    if (c == u'«' || c == u'»' || c == u'–')
        return 0.56;
    if (c == u'\u00A0')
        return 0.28;
    // Anything else (№, other scripts, symbols) as a wide letter.
    return 1.0;
}

double widthOf(QStringView text, double points)
{
    double width = 0;
    for (const QChar c : text)
        width += advance(c.unicode());
    return width * points;
}

// The lines of one paragraph, broken at blanks and after hyphens.
int paragraphLines(QStringView paragraph, double lineWidth, double points)
{
    int lines = 1;
    double used = 0;
    qsizetype start = 0;
    while (start < paragraph.size()) {
        // The next piece: a word with the blank or hyphen that ends it.
        qsizetype end = start;
        while (end < paragraph.size() && paragraph[end] != u' ' && paragraph[end] != u'-')
            ++end;
        if (end < paragraph.size())
            ++end;
        const QStringView piece = paragraph.mid(start, end - start);
        const QStringView visible = piece.endsWith(u' ') ? piece.chopped(1) : piece;
        const double width = widthOf(visible, points);
        if (used > 0 && used + width > lineWidth) {
            ++lines;
            used = 0;
        }
        if (width <= lineWidth) {
            used += widthOf(piece, points);
        } else {
            // A word wider than the line goes on letter by letter.
            for (const QChar c : visible) {
                const double w = advance(c.unicode()) * points;
                if (used > 0 && used + w > lineWidth) {
                    ++lines;
                    used = 0;
                }
                used += w;
            }
            if (piece.size() > visible.size())
                used += advance(u' ') * points;
        }
        start = end;
    }
    return lines;
}

} // namespace

double columnWidthPoints(double characters)
{
    // A width of n digits is n × 7 pixels and 5 pixels of padding for the 10-point
    // default font; a pixel is 0.75 pt.
    return std::max(0.0, (std::floor(characters * 7 + 0.5) + 5) * 0.75);
}

int wrappedLines(const QString& text, double widthPoints, const TextLook& look)
{
    const double points = look.points * (look.bold ? BoldFactor : 1.0) * Margin;
    const double lineWidth = std::max(widthPoints - CellPadding, points);
    int lines = 0;
    for (const QStringView paragraph : QStringView(text).split(u'\n'))
        lines += look.wraps ? paragraphLines(paragraph, lineWidth, points) : 1;
    return std::max(lines, 1);
}

double neededRowHeight(int lines, const TextLook& look)
{
    const double height = std::max(lines, 1) * look.points * LineFactor + RowPadding;
    // Whole quarter points, as the readers store them.
    return std::ceil(height * 4) / 4;
}

double rowHeightFor(int lines, const TextLook& look)
{
    return std::min(neededRowHeight(lines, look), MaxRowHeight);
}

} // namespace xlsx
