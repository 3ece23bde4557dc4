#include "Xml.h"

#include "OutputError.h"

#include <charconv>
#include <cstring>

namespace xlsx::xml {

namespace {

constexpr unsigned ParseFlags = pugi::parse_declaration | pugi::parse_doctype | pugi::parse_pi | pugi::parse_comments |
                                pugi::parse_cdata | pugi::parse_ws_pcdata;
constexpr unsigned FormatFlags = pugi::format_raw | pugi::format_no_escapes | pugi::format_no_declaration;

struct StringWriter : pugi::xml_writer
{
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

} // namespace

void parse(pugi::xml_document& doc, const std::string& data, const std::string& partName)
{
    if (data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF')))
        throw OutputError(QStringLiteral("Шаблон отчёта не принят: часть %1 записана не в UTF-8")
                              .arg(QString::fromStdString(partName)));
    const pugi::xml_parse_result result = doc.load_buffer(data.data(), data.size(), ParseFlags, pugi::encoding_utf8);
    if (!result)
        throw OutputError(QStringLiteral("Шаблон отчёта повреждён: часть %1 не читается как XML (%2, позиция %3)")
                              .arg(QString::fromStdString(partName), OutputError::xmlReason(result.status))
                              .arg(result.offset));
    // Parts of a workbook carry no document type; one could define entities that the
    // layer would not see through.
    struct Walker : pugi::xml_tree_walker
    {
        bool doctype = false;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_doctype) {
                doctype = true;
                return false;
            }
            // Values are kept as written and written back between double quotes: a quote
            // that stood between single ones must become a reference.
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                if (std::strchr(a.value(), '"'))
                    a.set_value(escapeQuotes(a.value()).c_str());
            return true;
        }
        static std::string escapeQuotes(std::string_view value)
        {
            std::string out;
            for (const char c : value)
                out += c == '"' ? std::string_view("&quot;") : std::string_view(&c, 1);
            return out;
        }
    } walker;
    doc.traverse(walker);
    if (walker.doctype)
        throw OutputError(
            QStringLiteral("Шаблон отчёта не принят: часть %1 содержит объявление типа документа (DOCTYPE)")
                .arg(QString::fromStdString(partName)));
}

std::string serialize(const pugi::xml_document& doc)
{
    StringWriter writer;
    doc.save(writer, "", FormatFlags, pugi::encoding_utf8);
    return std::move(writer.out);
}

std::string_view localName(const char* name)
{
    std::string_view view(name);
    const std::size_t colon = view.rfind(':');
    return colon == std::string_view::npos ? view : view.substr(colon + 1);
}

std::string prefixOf(pugi::xml_node node)
{
    std::string_view view(node.name());
    const std::size_t colon = view.rfind(':');
    return colon == std::string_view::npos ? std::string() : std::string(view.substr(0, colon + 1));
}

pugi::xml_node child(pugi::xml_node node, std::string_view local)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c.name()) == local)
            return c;
    return {};
}

std::vector<pugi::xml_node> children(pugi::xml_node node, std::string_view local)
{
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c.name()) == local)
            found.push_back(c);
    return found;
}

std::vector<pugi::xml_node> descendants(pugi::xml_node node, std::string_view local)
{
    std::vector<pugi::xml_node> found;
    struct Walker : pugi::xml_tree_walker
    {
        std::string_view local;
        std::vector<pugi::xml_node>* found = nullptr;
        bool for_each(pugi::xml_node& n) override
        {
            if (n.type() == pugi::node_element && localName(n.name()) == local)
                found->push_back(n);
            return true;
        }
    } walker;
    walker.local = local;
    walker.found = &found;
    node.traverse(walker);
    return found;
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name(a.name());
        if (name.substr(0, 5) == "xmlns")
            continue;
        if (localName(a.name()) == local)
            return a;
    }
    return {};
}

std::string unescape(std::string_view raw)
{
    if (raw.find('&') == std::string_view::npos)
        return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const std::size_t end = raw.find(';', i);
        if (end == std::string_view::npos) {
            out += raw[i];
            continue;
        }
        const std::string_view entity = raw.substr(i + 1, end - i - 1);
        if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            unsigned code = 0;
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const char* first = entity.data() + (hex ? 2 : 1);
            const auto [ptr, ec] = std::from_chars(first, entity.data() + entity.size(), code, hex ? 16 : 10);
            if (ec != std::errc() || ptr != entity.data() + entity.size() || code > 0x10FFFF) {
                out.append(raw.substr(i, end - i + 1));
            } else {
                appendUtf8(out, static_cast<char32_t>(code));
            }
        } else {
            out.append(raw.substr(i, end - i + 1));
        }
        i = end;
    }
    return out;
}

std::string text(pugi::xml_node node)
{
    std::string out;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata)
            out += unescape(c.value());
        else if (c.type() == pugi::node_cdata)
            out += c.value();
    }
    return out;
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

// One kept ASCII unit `s[i]` of a text of `n` units at `p`, escaped as a cell's text needs.
inline char* putAscii(char* p, const char16_t* s, qsizetype i, qsizetype n)
{
    const auto put = [&p](const char* literal, std::size_t size) {
        std::memcpy(p, literal, size);
        return p + size;
    };
    switch (s[i]) {
    case u'&':
        return put("&amp;", 5);
    case u'<':
        return put("&lt;", 4);
    case u'>':
        return put("&gt;", 4);
    case u'\r':
        return put("&#13;", 5);
    case u'_': {
        // "_x0041_" would be read back as "A": its underscore is written escaped.
        const auto hex = [&](qsizetype at) { return isHex(QChar(s[at])); };
        if (i + 6 < n && s[i + 1] == u'x' && hex(i + 2) && hex(i + 3) && hex(i + 4) && hex(i + 5) && s[i + 6] == u'_')
            return put("_x005F_", 7);
        *p = '_';
        return p + 1;
    }
    default:
        *p = static_cast<char>(s[i]);
        return p + 1;
    }
}

// A code point beyond ASCII at `p`, in UTF-8.
inline char* putUtf8(char* p, char32_t code)
{
    if (code < 0x800) {
        *p++ = static_cast<char>(0xC0 | (code >> 6));
        *p++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (code >> 12));
        *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (code >> 18));
        *p++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return p;
}

} // namespace

void appendCellText(std::string& out, const QString& text, qsizetype& length, bool& preserve)
{
    const qsizetype n = text.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
    // Written through a pointer into room made beforehand: at most 7 bytes a unit ("_x005F_").
    const std::size_t start = out.size();
    out.resize(start + 7 * static_cast<std::size_t>(n));
    char* p = out.data() + start;
    length = 0;
    qsizetype firstKept = -1, lastKept = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        char32_t code = c;
        int units = 1;
        if (c < 0x80) {
            if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)
                continue;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                continue; // an unpaired high surrogate
            code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            units = 2;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            continue; // an unpaired low surrogate, or no character
        }
        if (firstKept < 0)
            firstKept = i;
        lastKept = i;
        length += units;
        p = c < 0x80 ? putAscii(p, s, i, n) : putUtf8(p, code);
        i += units - 1;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    preserve = firstKept >= 0 && (isBlank(s[firstKept]) || isBlank(s[lastKept]));
}

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool isTrue(const char* value)
{
    const std::string_view v(value);
    return v == "1" || v == "true";
}

int toInt(std::string_view text, int fallback)
{
    int value = fallback;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() ? value : fallback;
}

} // namespace xlsx::xml
