#include "Reference.h"
#include "SheetData.h"

#include <charconv>

namespace xlsx {

void Worksheet::Data::emitRow(const Block& block, int rowNumber, const HeldRow* held, std::string& out) const
{
    const RowTemplate& tmpl = *block.tmpl;
    static const std::vector<BlockCell> none;
    const std::vector<BlockCell>& cells = held ? held->cells : none;
    const float height = held ? held->height : 0.0F;
    if (tmpl.attributes.empty() && tmpl.cells.empty() && cells.empty() && height <= 0)
        return;
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, rowNumber).ptr;
    const std::string_view row(digits, static_cast<std::size_t>(end - digits));
    out += '<';
    out += prefix;
    out += "row r=\"";
    out += row;
    out += '"';
    if (height > 0) {
        out += tmpl.heightFree;
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, height);
        out += " ht=\"";
        out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
        out += "\" customHeight=\"1\"";
    } else {
        out += tmpl.attributes;
    }
    if (tmpl.cells.empty() && cells.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    auto open = [&](int column, std::string_view style) {
        out += '<';
        out += prefix;
        out += "c r=\"";
        appendColumnName(out, column);
        out += row;
        out += '"';
        if (!style.empty() && style != "0") {
            out += " s=\"";
            out += style;
            out += '"';
        }
    };
    auto styleText = [&](const BlockCell& cell, std::string_view fromTemplate,
                         std::string& scratch) -> std::string_view {
        if (cell.style >= 0) {
            scratch = std::to_string(cell.style);
            return scratch;
        }
        return fromTemplate;
    };
    std::string scratch;
    std::size_t t = 0, w = 0;
    while (t < tmpl.cells.size() || w < cells.size()) {
        const int tc = t < tmpl.cells.size() ? tmpl.cells[t].column : MaxColumns + 1;
        const int wc = w < cells.size() ? static_cast<int>(cells[w].column) : MaxColumns + 1;
        if (tc < wc) {
            open(tc, tmpl.cells[t].style);
            out += "/>";
            ++t;
            continue;
        }
        const BlockCell& cell = cells[w];
        std::string_view base;
        std::string fallback;
        if (tc == wc) {
            base = tmpl.cells[t].style;
            ++t;
        } else if (!tmpl.rowStyle.empty()) {
            base = tmpl.rowStyle;
        } else if (const int style = columnStyle(wc)) {
            fallback = std::to_string(style);
            base = fallback;
        }
        open(wc, styleText(cell, base, scratch));
        switch (cell.kind) {
        case Kind::Empty:
            out += "/>";
            break;
        case Kind::Number: {
            char buffer[32];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, cell.number);
            out += "><";
            out += prefix;
            out += "v>";
            out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
            out += "</";
            out += prefix;
            out += "v></";
            out += prefix;
            out += "c>";
            break;
        }
        case Kind::Text:
            out += " t=\"inlineStr\"><";
            out += prefix;
            out += "is><";
            out += prefix;
            out += cell.preserve ? "t xml:space=\"preserve\">" : "t>";
            out.append(held->texts, cell.offset, cell.length);
            out += "</";
            out += prefix;
            out += "t></";
            out += prefix;
            out += "is></";
            out += prefix;
            out += "c>";
            break;
        }
        ++w;
    }
    out += "</";
    out += prefix;
    out += "row>";
}

} // namespace xlsx
