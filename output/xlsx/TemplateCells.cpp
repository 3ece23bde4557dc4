#include "OutputError.h"
#include "Reference.h"
#include "SheetData.h"
#include "TextHeight.h"
#include "Xml.h"

namespace xlsx {

using xml::qs;
using xml::toInt;

namespace {

constexpr std::string_view PrintTitles = "_xlnm.Print_Titles";
constexpr std::string_view PrintArea = "_xlnm.Print_Area";

} // namespace

std::string Worksheet::Data::cellText(pugi::xml_node cell) const
{
    const std::string_view type(cell.attribute("t").value());
    if (type == "inlineStr") {
        std::string text;
        const pugi::xml_node is = xml::child(cell, "is");
        for (pugi::xml_node part = is.first_child(); part; part = part.next_sibling()) {
            const std::string_view local = xml::localName(part.name());
            if (local == "t")
                text += xml::text(part);
            else if (local == "r")
                text += xml::text(xml::child(part, "t"));
        }
        return text;
    }
    std::string value = xml::text(xml::child(cell, "v"));
    if (type == "s") {
        const int index = toInt(value, -1);
        return index >= 0 && index < static_cast<int>(book->sharedStrings.size())
                   ? book->sharedStrings[static_cast<std::size_t>(index)]
                   : std::string();
    }
    // A number, a boolean, an error, or a formula's text: as it is stored.
    return value;
}

QString Worksheet::textAt(int row, int column) const
{
    Data::check(row, column);
    const auto it = d->rows.find(row);
    if (it == d->rows.end() || d->blockAt(row))
        return {};
    const pugi::xml_node cell = Data::cellIn(it->second, column);
    return cell ? qs(d->cellText(cell)) : QString();
}

bool Worksheet::hasFormula(int row, int column) const
{
    Data::check(row, column);
    const auto it = d->rows.find(row);
    if (it == d->rows.end())
        return false;
    const pugi::xml_node cell = Data::cellIn(it->second, column);
    return cell && xml::child(cell, "f");
}

void Worksheet::forEachText(const std::function<void(int row, int column, const QString& text)>& visit) const
{
    for (const auto& [number, row] : d->rows) {
        for (pugi::xml_node c : xml::children(row, "c")) {
            const std::string text = d->cellText(c);
            if (!text.empty())
                visit(number, parseCell(c.attribute("r").value())->column, qs(text));
        }
    }
}

int Worksheet::mergeEnd(int row, int column) const
{
    for (pugi::xml_node merge : xml::children(xml::child(d->root, "mergeCells"), "mergeCell")) {
        const std::optional<CellRange> cells = parseCellRange(xml::unescape(merge.attribute("ref").value()));
        if (cells && cells->first.row <= row && cells->last.row >= row && cells->first.column <= column &&
            cells->last.column >= column)
            return cells->last.column;
    }
    return column;
}

namespace {

// The sheet's own definition of a built-in name (the print titles, the print area).
pugi::xml_node sheetName(const detail::Book& book, std::string_view name)
{
    const pugi::xml_node names = xml::child(book.workbook.document_element(), "definedNames");
    for (pugi::xml_node defined : xml::children(names, "definedName")) {
        const pugi::xml_attribute local = defined.attribute("localSheetId");
        if (local && toInt(local.value(), -1) == book.sheetIndex &&
            xml::unescape(defined.attribute("name").value()) == name)
            return defined;
    }
    return {};
}

bool onSheet(const FormulaReference& ref, const detail::Book& book)
{
    return !ref.external && !ref.threeD && (!ref.qualified || sameSheetName(ref.sheet, book.sheetName));
}

} // namespace

std::pair<int, int> Worksheet::printTitleRows() const
{
    std::pair<int, int> rows{0, 0};
    const pugi::xml_node titles = sheetName(*d->book, PrintTitles);
    if (!titles)
        return rows;
    rewriteReferences(xml::text(titles), [&](FormulaReference& ref) {
        if (ref.kind == FormulaReference::Kind::Rows && onSheet(ref, *d->book))
            rows = {ref.first.row, ref.last.row};
        return false;
    });
    return rows;
}

void Worksheet::extendPrintArea(int row)
{
    pugi::xml_node area = sheetName(*d->book, PrintArea);
    if (!area)
        return;
    const std::string formula = xml::text(area);
    const std::string extended = rewriteReferences(formula, [&](FormulaReference& ref) {
        if (!onSheet(ref, *d->book) || ref.last.row >= row ||
            (ref.kind != FormulaReference::Kind::Range && ref.kind != FormulaReference::Kind::Rows))
            return false;
        ref.last.row = row;
        return true;
    });
    if (extended == formula)
        return;
    while (pugi::xml_node c = area.first_child())
        area.remove_child(c);
    area.append_child(pugi::node_pcdata).set_value(xml::escape(extended).c_str());
}

double Worksheet::neededHeight(int row, int column, const QString& text) const
{
    Data::check(row, column);
    const TextLook look = d->book->styles->textLook(d->styleAt(row, column));
    return neededRowHeight(wrappedLines(text, d->cellWidth(row, column), look), look);
}

} // namespace xlsx
