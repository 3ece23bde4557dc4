#pragma once

#include <string>
#include <string_view>
#include <vector>

// Where the parts of a workbook's package are and how they refer to each other: part
// names, the relationship parts beside them, and relationship targets resolved against
// their source part.
namespace xlsx {

class Package;

struct Relationship
{
    std::string id;
    std::string type;
    std::string target; // the resolved part name; the raw target for an external one
    bool external = false;
};

// Whether an archive entry's name can only be a part's: relative and staying inside the
// archive, with either separator (some archivers write the backslash).
bool plainPartName(const std::string& name);
// "xl/worksheets/sheet1.xml" → "xl/worksheets/"
std::string directoryOf(const std::string& part);
// "xl/workbook.xml" → "xl/_rels/workbook.xml.rels"
std::string relsPathOf(const std::string& part);
// A relationship target resolved against the folder of its source part.
std::string resolveTarget(const std::string& sourceDir, std::string_view target);

// The relationships of the part `source`, read from `relsPath`; none when it is absent.
std::vector<Relationship> readRelationships(Package& package, const std::string& relsPath, const std::string& source);
// The same, from the text of the relationship part `relsPath` read by the caller.
std::vector<Relationship> parseRelationships(const std::string& text, const std::string& relsPath,
                                             const std::string& source);
const Relationship* findById(const std::vector<Relationship>& rels, std::string_view id);
// Whether the relationship's type ends in "/" + `local` ("worksheet", "styles", ...).
bool typeIs(const Relationship& rel, std::string_view local);

} // namespace xlsx
