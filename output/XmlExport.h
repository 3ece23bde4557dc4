#pragma once

#include <QString>

class DAL;

// The XML export: the document template `xml` filled with the five classification
// names and, in place of "$items$", one filled `xml_item` per stored plot in ascending
// item_id; written in windows-1251, atomically, to `file_name`.
namespace XmlExport {

// The item placeholders, in the order of the columns they stand for.
const QStringList& itemPlaceholders();
// The document placeholders: the five names, then "$items$".
const QStringList& documentPlaceholders();

// The whole document as text, read through `dal`'s connection and a new Settings.
QString build(DAL& dal);
// build(), encoded and written to `file_name`. Throws DbError or OutputError; on failure
// an existing file at `file_name` is left as it was.
void write(DAL& dal, const QString& file_name);

} // namespace XmlExport
