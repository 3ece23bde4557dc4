#pragma once

#include "Styles.h"

#include <QString>

// How tall a row must be to show a cell's text whole. Neither Excel nor LibreOffice fits
// a row to its text when it opens a file, so the height is worked out here, from the text,
// the font and the width of the cell, and written into the row. The estimate takes the
// widths of a wide sans-serif font (Arial, and Liberation Sans, which has its metrics) on
// the generous side: a row a little too tall costs some paper, a row too low hides text.
namespace xlsx {

// The tallest row a sheet may have, in points.
inline constexpr double MaxRowHeight = 409;

// A column's width in points, from its width in the sheet's unit (the width of a digit of
// the default 10-point font, as Excel and LibreOffice both count it).
double columnWidthPoints(double characters);

// The number of lines `text` takes in a cell `widthPoints` wide: its line feeds, and, for
// a wrapping cell, each paragraph broken at blanks and after hyphens, a word longer than
// the line broken where it reaches the edge. An empty text takes one line.
int wrappedLines(const QString& text, double widthPoints, const TextLook& look);

// The height of a row whose tallest cell shows `lines` lines in `look`, at most MaxRowHeight.
double rowHeightFor(int lines, const TextLook& look);
// The same without the limit: whether a text fits the tallest row at all.
double neededRowHeight(int lines, const TextLook& look);

} // namespace xlsx
