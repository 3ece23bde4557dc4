#include "PackageParts.h"

#include "Package.h"
#include "Xml.h"

#include <cctype>
#include <charconv>

namespace xlsx {

bool plainPartName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false; // a drive letter
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

std::string percentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int value = 0;
            const auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            if (ec == std::errc() && ptr == text.data() + i + 3) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

std::string directoryOf(const std::string& part)
{
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string relsPathOf(const std::string& part)
{
    const std::size_t slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// A relationship target resolved against the folder of its source part.
std::string resolveTarget(const std::string& sourceDir, std::string_view target)
{
    std::string path = percentDecode(target);
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    else
        path = sourceDir + path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& piece : parts) {
        if (!out.empty())
            out += '/';
        out += piece;
    }
    return out;
}

std::vector<Relationship> readRelationships(Package& package, const std::string& relsPath, const std::string& source)
{
    if (!package.contains(relsPath))
        return {};
    return parseRelationships(package.read(relsPath), relsPath, source);
}

std::vector<Relationship> parseRelationships(const std::string& text, const std::string& relsPath,
                                             const std::string& source)
{
    std::vector<Relationship> result;
    pugi::xml_document doc;
    xml::parse(doc, text, relsPath);
    for (pugi::xml_node rel : xml::children(doc.document_element(), "Relationship")) {
        Relationship r;
        r.id = xml::unescape(rel.attribute("Id").value());
        r.type = xml::unescape(rel.attribute("Type").value());
        r.external = std::string_view(rel.attribute("TargetMode").value()) == "External";
        const std::string target = xml::unescape(rel.attribute("Target").value());
        r.target = r.external ? target : resolveTarget(directoryOf(source), target);
        result.push_back(std::move(r));
    }
    return result;
}

const Relationship* findById(const std::vector<Relationship>& rels, std::string_view id)
{
    for (const Relationship& r : rels)
        if (r.id == id)
            return &r;
    return nullptr;
}

bool typeIs(const Relationship& rel, std::string_view local)
{
    const std::string_view type(rel.type);
    return type.size() > local.size() && type.ends_with(local) && type[type.size() - local.size() - 1] == '/';
}

} // namespace xlsx
