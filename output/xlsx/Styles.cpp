#include "Styles.h"

#include "Package.h"
#include "TemplateRules.h"
#include "Xml.h"

#include <charconv>

namespace xlsx {

using xml::toInt;

namespace {

// The built-in number formats that show dates or times.
bool isBuiltinDateFormat(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A format code shows a date when, outside quoted texts, escapes and bracketed parts, it
// uses a day, month, year, hour or second.
bool isDateFormatCode(std::string_view code)
{
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos)
                return false;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const std::size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos)
                return false;
            i = end;
        } else if (c == ';') {
            break; // the first section decides
        } else {
            switch (c | 0x20) {
            case 'd':
            case 'm':
            case 'y':
            case 'h':
            case 's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

} // namespace

Styles::Styles(Package& package, std::string path) : m_package(package), m_path(std::move(path)) {}

void Styles::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    if (m_path.empty() || !m_package.contains(m_path))
        broken(QStringLiteral("в книге нет таблицы стилей"));
    xml::parse(m_doc, m_package.read(m_path), m_path);
}

pugi::xml_node Styles::cellXfs()
{
    load();
    return xml::child(m_doc.document_element(), "cellXfs");
}

pugi::xml_node Styles::xf(int style)
{
    const std::vector<pugi::xml_node> xfs = xml::children(cellXfs(), "xf");
    if (style < 0 || style >= static_cast<int>(xfs.size()))
        return {};
    return xfs[static_cast<std::size_t>(style)];
}

bool Styles::isDateStyle(int style)
{
    const pugi::xml_node format = xf(style);
    if (!format)
        return false;
    const int id = toInt(format.attribute("numFmtId").value());
    if (isBuiltinDateFormat(id))
        return true;
    for (pugi::xml_node fmt : xml::children(xml::child(m_doc.document_element(), "numFmts"), "numFmt"))
        if (toInt(fmt.attribute("numFmtId").value(), -1) == id)
            return isDateFormatCode(xml::unescape(fmt.attribute("formatCode").value()));
    return false;
}

// The style to give a date written into a cell of `style`.
int Styles::dateStyle(int style)
{
    if (isDateStyle(style))
        return style;
    if (const auto it = m_dateStyles.find(style); it != m_dateStyles.end())
        return it->second;
    pugi::xml_node xfs = cellXfs();
    std::vector<pugi::xml_node> list = xml::children(xfs, "xf");
    if (list.empty())
        broken(QStringLiteral("в таблице стилей нет стилей ячеек"));
    const pugi::xml_node base =
        style >= 0 && style < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(style)] : list.front();
    pugi::xml_node copy = xfs.insert_copy_after(base, list.back());
    // 14 is the short date of the reader's own locale.
    if (!copy.attribute("numFmtId"))
        copy.append_attribute("numFmtId");
    copy.attribute("numFmtId").set_value("14");
    if (!copy.attribute("applyNumberFormat"))
        copy.append_attribute("applyNumberFormat");
    copy.attribute("applyNumberFormat").set_value("1");
    const int created = static_cast<int>(list.size());
    if (pugi::xml_attribute count = xfs.attribute("count"))
        count.set_value(std::to_string(created + 1).c_str());
    m_changed = true;
    m_dateStyles.emplace(style, created);
    return created;
}

TextLook Styles::textLook(int style)
{
    if (const auto it = m_looks.find(style); it != m_looks.end())
        return it->second;
    TextLook look;
    pugi::xml_node format = xf(style);
    if (!format)
        format = xf(0);
    const std::vector<pugi::xml_node> fonts = xml::children(xml::child(m_doc.document_element(), "fonts"), "font");
    const int fontId = toInt(format.attribute("fontId").value());
    if (fontId >= 0 && fontId < static_cast<int>(fonts.size())) {
        const pugi::xml_node font = fonts[static_cast<std::size_t>(fontId)];
        const std::string_view text(xml::child(font, "sz").attribute("val").value());
        double size = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (error == std::errc() && end == text.data() + text.size() && size >= 1 && size <= 409)
            look.points = size;
        const pugi::xml_node bold = xml::child(font, "b");
        look.bold = bold && (!bold.attribute("val") || xml::isTrue(bold.attribute("val").value()));
    }
    look.wraps = xml::isTrue(xml::child(format, "alignment").attribute("wrapText").value());
    m_looks.emplace(style, look);
    return look;
}

std::string Styles::serialize() const
{
    return xml::serialize(m_doc);
}

} // namespace xlsx
