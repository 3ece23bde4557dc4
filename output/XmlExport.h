#pragma once

#include "OutputTarget.h"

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

// Reads the register through `dal`'s connection and the templates and names through a
// new Settings, and writes the document to `file_name`. Throws DbError or OutputError; on
// failure an existing file at `file_name` is left as it was.
//
// The document is never held as one text: it is written to the file as it is filled, and
// the item list is kept only when "$items$" stands in the document more than once.
void write(DAL& dal, const QString& file_name);
// The same into a target already checked.
void write(DAL& dal, const OutputTarget::Target& target);

} // namespace XmlExport
