#pragma once

#include <pugixml.hpp>

#include <QString>

#include <string>
#include <string_view>
#include <vector>

// The XML handling the workbook layer shares. Parts are read without resolving character
// references and written without escaping, so every text the layer does not touch goes
// back byte for byte; the texts it writes are escaped by escapeText beforehand.
namespace xlsx::xml {

// Parses a part; throws OutputError naming the part when it is not well-formed UTF-8 XML.
void parse(pugi::xml_document& doc, const std::string& data, const std::string& partName);
std::string serialize(const pugi::xml_document& doc);

// The name without its namespace prefix.
std::string_view localName(const char* name);
std::string prefixOf(pugi::xml_node node);
pugi::xml_node child(pugi::xml_node node, std::string_view local);
std::vector<pugi::xml_node> children(pugi::xml_node node, std::string_view local);
// Every element below `node` with this local name, in document order.
std::vector<pugi::xml_node> descendants(pugi::xml_node node, std::string_view local);
// An attribute by its local name ("id" finds "r:id"), never a namespace declaration.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local);

// Character references and the five predefined entities resolved.
std::string unescape(std::string_view raw);
// The text of an element, resolved.
std::string text(pugi::xml_node node);
// For an attribute value or element text: & < > " escaped.
std::string escape(std::string_view text);

// A cell text for the sheet: XML-forbidden control characters and unpaired surrogates
// dropped, & < > escaped, a carriage return kept as a character reference, a literal
// "_xHHHH_" protected from being read as the spreadsheet's own escape. `length` receives
// the number of UTF-16 units kept, `preserve` whether blanks lead or trail. Appended to `out`.
void appendCellText(std::string& out, const QString& text, qsizetype& length, bool& preserve);

// The small conversions every part of the layer needs.
QString qs(std::string_view text); // UTF-8 to QString
bool isTrue(const char* value);    // a boolean attribute: "1" or "true"
// The whole text as a decimal integer, else `fallback`.
int toInt(std::string_view text, int fallback = 0);

} // namespace xlsx::xml
