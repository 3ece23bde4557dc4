#pragma once

#include <QByteArray>
#include <QLocale>
#include <QVariant>

#include <vector>

// The texts of stored numbers and dates as Conversions::valueToText writes them under one
// locale, appended as ASCII bytes: for a writer of many cells (the XML export), which then
// asks the locale for its decimal separator and its date format once, not at every value.
// The texts are those of Conversions to the character; what they cannot cover is left to it.
class CellText
{
public:
    explicit CellText(const QLocale& locale);

    // Appends the text of `value` (a null, a whole number, a number or a date) to `out`;
    // false, with nothing appended, for any other value, a date outside the years 1 to
    // 9999, or a locale whose separator or date format is more than plain ASCII digits and
    // punctuation. The texts appended hold no character that XML escapes.
    bool append(QByteArray& out, const QVariant& value) const;

private:
    // A part of the date in digits, at least `width` of them, or a literal character.
    enum class Part : char { Day, Month, Year, Literal };
    struct DatePiece
    {
        Part part;
        int width;
        char literal;
    };

    void appendDate(QByteArray& out, int year, int month, int day) const;

    char m_separator = 0;          // 0 where the locale's is not plain ASCII
    std::vector<DatePiece> m_date; // the date format's pieces
    bool m_datesCovered = false;   // whether m_date covers the locale's date format
};
