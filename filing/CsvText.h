#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The ";"-separated text files the accountant exchanges with spreadsheets: read in UTF-8
// (with or without its mark) or, failing that, in windows-1251, the two encodings such a
// file comes in; written in UTF-8 with the mark, so that a spreadsheet shows the Cyrillic.
namespace CsvText {

// The text of a file: UTF-8 when the bytes are valid UTF-8, windows-1251 otherwise.
QString decode(const QByteArray& bytes);

// The records of the text, fields split at ";" outside double quotes, "" inside quotes
// standing for one quote; a quoted field may hold line breaks. Blank lines are dropped.
// `lines` receives each record's first line number. Empty, with `error` set, for an
// unclosed quote.
QList<QStringList> parse(const QString& text, QList<int>* lines, QString* error);

// One field as written: a text that a spreadsheet would run as a formula (beginning with
// "=", "+", "-" or "@", and not a plain number such as -12.5) gets an apostrophe in front,
// the common guard that spreadsheets show as text; the import takes such an apostrophe
// away again (CsvRegisterReader); a text that itself begins with such an apostrophe gets
// a second one, so that it too comes back as it was. Quoted when it holds ";", a quote or
// a line break.
QString field(const QString& text);

// One record of such fields, ending in CR LF.
QString row(const QStringList& fields);

// The byte-order mark and the text in UTF-8.
QByteArray encode(const QString& text);

} // namespace CsvText
