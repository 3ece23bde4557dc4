#pragma once

#include <QByteArray>
#include <QString>

// The spreadsheet template the report is filled from: report.tpl, a workbook built from
// the readable parts under data/report and compiled into the program, so that a new
// working folder can be given its template.
namespace ReportTemplate {

inline constexpr const char* FileName = "report.tpl";

// The template the report is filled from: report.tpl in the current folder, beside the
// register's database.
QString inCurrentFolder();

// The delivered template's bytes.
QByteArray defaultTemplate();

// Writes the delivered template as `dir`/report.tpl when no such file is there; an
// existing template is the operator's own and is left alone. The file appears whole or
// not at all. Returns whether it was written. Throws OutputError.
bool install(const QString& dir);

} // namespace ReportTemplate
