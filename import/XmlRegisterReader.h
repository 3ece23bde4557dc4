#pragma once

#include "ImportRow.h"

#include <functional>

class DecodedFile;

// Reads the program's own XML export: the root <register>, the classification block and
// one <plot> element per plot with an element per field, named as the `item` table's
// columns, in windows-1251 or UTF-8 as its declaration says. The document is cut into its
// elements by a small scanner that keeps only the element being read, each element is
// parsed by pugixml, so a file of any number of plots goes through bounded memory.
// Throws ImportError for a file that is not such an export, is cut short or is in
// another encoding than declared.
namespace XmlRegisterReader {

// Whether the first bytes of a file look like XML (a declaration or an element).
bool looksLikeXml(const QByteArray& head);

void read(DecodedFile& file, const std::function<void(ImportClassification&&)>& classification,
          const std::function<void(ImportRow&&)>& row);

} // namespace XmlRegisterReader
