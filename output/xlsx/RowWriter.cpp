#include "Reference.h"
#include "SheetData.h"

#include <charconv>

namespace xlsx {

namespace {

// The pieces of one row's XML, each in the sheet's namespace `prefix`.
class RowXml
{
public:
    RowXml(std::string& out, const std::string& prefix, std::string_view row) : m_out(out), m_prefix(prefix), m_row(row)
    {
    }

    // "<row r=…" with the template's attributes, or a height of its own in their place.
    void open(const RowTemplate& tmpl, float height)
    {
        m_out += '<';
        m_out += m_prefix;
        m_out += "row r=\"";
        m_out += m_row;
        m_out += '"';
        if (height > 0) {
            m_out += tmpl.heightFree;
            char buffer[32];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, height);
            m_out += " ht=\"";
            m_out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
            m_out += "\" customHeight=\"1\"";
        } else {
            m_out += tmpl.attributes;
        }
    }

    // "<c r=… s=…" of a cell, left open for its value.
    void openCell(int column, std::string_view style)
    {
        m_out += '<';
        m_out += m_prefix;
        m_out += "c r=\"";
        appendColumnName(m_out, column);
        m_out += m_row;
        m_out += '"';
        if (!style.empty() && style != "0") {
            m_out += " s=\"";
            m_out += style;
            m_out += '"';
        }
    }

    // A written cell's value and its end.
    void value(const BlockCell& cell, const std::string& texts)
    {
        switch (cell.kind) {
        case Kind::Empty:
            m_out += "/>";
            return;
        case Kind::Number: {
            char buffer[32];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, cell.number);
            m_out += "><";
            m_out += m_prefix;
            m_out += "v>";
            m_out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
            close("v>");
            close("c>");
            return;
        }
        case Kind::Text:
            m_out += " t=\"inlineStr\"><";
            m_out += m_prefix;
            m_out += "is><";
            m_out += m_prefix;
            m_out += cell.preserve ? "t xml:space=\"preserve\">" : "t>";
            m_out.append(texts, cell.offset, cell.length);
            close("t>");
            close("is>");
            close("c>");
            return;
        }
    }

    // "</" and `element`, in the namespace.
    void close(std::string_view element)
    {
        m_out += "</";
        m_out += m_prefix;
        m_out += element;
    }

private:
    std::string& m_out;
    const std::string& m_prefix;
    const std::string_view m_row;
};

} // namespace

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
    RowXml row(out, prefix, std::string_view(digits, static_cast<std::size_t>(end - digits)));
    row.open(tmpl, height);
    if (tmpl.cells.empty() && cells.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // The template's cells and the written ones, merged by column.
    std::size_t t = 0, w = 0;
    while (t < tmpl.cells.size() || w < cells.size()) {
        const int tc = t < tmpl.cells.size() ? tmpl.cells[t].column : MaxColumns + 1;
        const int wc = w < cells.size() ? static_cast<int>(cells[w].column) : MaxColumns + 1;
        if (tc < wc) {
            row.openCell(tc, tmpl.cells[t].style);
            out += "/>";
            ++t;
            continue;
        }
        const BlockCell& cell = cells[w];
        // The cell's own style, else the one of the template's cell it replaces, of the
        // template's row, or of its column.
        std::string number;
        std::string_view style;
        if (tc == wc)
            style = tmpl.cells[t++].style;
        else if (!tmpl.rowStyle.empty())
            style = tmpl.rowStyle;
        else if (const int column = columnStyle(wc))
            style = number = std::to_string(column);
        if (cell.style >= 0)
            style = number = std::to_string(cell.style);
        row.openCell(wc, style);
        row.value(cell, held->texts);
        ++w;
    }
    row.close("row>");
}

} // namespace xlsx
