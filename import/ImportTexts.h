#pragma once

#include <QDate>
#include <QString>

#include <optional>

// How the numbers and dates of an imported file are read. The program writes them in the
// Russian forms in every locale (decimal comma, ДД.ММ.ГГГГ); an older export wrote them in
// the locale of the computer it ran on. The forms that cannot be mistaken for another
// value are read as well: a decimal point (the program never writes a grouping
// separator, so "1.5" can only be one and a half), the year-first ISO date, and digits
// grouped by blanks as a spreadsheet's number format shows them. A date with slashes is
// not read: "03/05/2007" is the 3rd of May in one locale and the 5th of March in another.
namespace ImportTexts {

// The number a text holds, by the forms above; nothing for any other text.
std::optional<double> number(const QString& text);
// The date a text holds, by the forms above; nothing for any other text.
std::optional<QDate> date(const QString& text);

// The text as the register holds a number (the user's locale, as the editor and
// PlotItem convert it); a text that is no number stays as it is, for the field rules to
// refuse with their reason.
QString numberInLocale(const QString& text);
// Likewise for a date.
QString dateInLocale(const QString& text);

} // namespace ImportTexts
