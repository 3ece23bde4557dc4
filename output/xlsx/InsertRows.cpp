#include "OutputError.h"
#include "Plural.h"
#include "Reference.h"
#include "SheetData.h"
#include "TemplateRules.h"
#include "Xml.h"

#include <algorithm>
#include <functional>

namespace xlsx {

using xml::qs;
using xml::toInt;

void Worksheet::Data::unshareFormulas()
{
    struct Master
    {
        int row = 0, column = 0;
        std::string formula;
    };
    std::map<std::string, Master> masters;
    std::vector<pugi::xml_node> shared;
    for (pugi::xml_node f : xml::descendants(sheetData, "f")) {
        if (std::string_view(f.attribute("t").value()) != "shared")
            continue;
        shared.push_back(f);
        if (f.attribute("ref")) {
            const CellPosition at = *parseCell(f.parent().attribute("r").value());
            masters[f.attribute("si").value()] = {at.row, at.column, xml::text(f)};
        }
    }
    // Every cell gets its own formula; the first pass has changed nothing yet.
    std::vector<std::string> spelled;
    spelled.reserve(shared.size());
    for (pugi::xml_node f : shared) {
        const auto it = masters.find(f.attribute("si").value());
        if (it == masters.end())
            broken(QStringLiteral("общая формула без исходной ячейки (%1)").arg(qs(f.parent().attribute("r").value())));
        const CellPosition at = *parseCell(f.parent().attribute("r").value());
        spelled.push_back(translateFormula(it->second.formula, at.row - it->second.row, at.column - it->second.column));
    }
    for (std::size_t i = 0; i < shared.size(); ++i) {
        pugi::xml_node f = shared[i];
        f.remove_attribute("t");
        f.remove_attribute("ref");
        f.remove_attribute("si");
        while (pugi::xml_node c = f.first_child())
            f.remove_child(c);
        f.append_child(pugi::node_pcdata).set_value(xml::escape(spelled[i]).c_str());
    }
}

// The changes an insertion makes to the sheet's tree. Every new value is worked out
// before anything changes, so that a failure (rows pushed past the sheet's end) leaves
// the sheet as it was; apply() then makes them all.
class RowChanges
{
public:
    explicit RowChanges(const RowInsertion& insertion) : m_insertion(insertion) {}

    const RowInsertion& insertion() const { return m_insertion; }

    void attribute(pugi::xml_node node, const char* name, std::string value)
    {
        if (value == node.attribute(name).value())
            return;
        m_changes.push_back([node, name, value = std::move(value)]() mutable {
            pugi::xml_attribute a = node.attribute(name);
            if (!a)
                a = node.append_attribute(name);
            a.set_value(value.c_str());
        });
    }

    void text(pugi::xml_node node, const std::string& before, const std::string& after)
    {
        if (after == before)
            return;
        m_changes.push_back([node, after = xml::escape(after)]() mutable {
            while (pugi::xml_node c = node.first_child())
                node.remove_child(c);
            node.append_child(pugi::node_pcdata).set_value(after.c_str());
        });
    }

    // An attribute holding ranges, moved by the range rule.
    void range(pugi::xml_node node, const char* name)
    {
        if (pugi::xml_attribute a = node.attribute(name))
            attribute(node, name, xml::escape(shiftSqref(xml::unescape(a.value()), m_insertion)));
    }

    void apply()
    {
        for (const std::function<void()>& change : m_changes)
            change();
    }

private:
    const RowInsertion& m_insertion;
    std::vector<std::function<void()>> m_changes;
};

void Worksheet::Data::insert(int row, int count)
{
    if (row < 1 || row > MaxRows || count < 0)
        throw OutputError(
            QStringLiteral("Нельзя вставить %1 над строкой %2")
                .arg(Plural::count(count, QStringLiteral("строку"), QStringLiteral("строки"), QStringLiteral("строк")))
                .arg(row));
    // Rows already packed can no longer move.
    if (count > 0 && !blocks.empty() && blocks.front().written > 0 &&
        row < blocks.front().start + blocks.front().written)
        refuseWritten(std::max(row, blocks.front().start));
    checkMovable(row);
    unshareFormulas();
    const RowInsertion insertion{row, count};
    const FormulaScope own{book->sheetName, true};

    // The sheet's view (panes, selection) is where the reader left it and stays so.
    RowChanges changes(insertion);
    planMovedRows(changes);
    planFormulas(changes, own);
    planRanges(changes);
    planAnchoredRules(changes, own);
    planHyperlinks(changes, own);
    planRowBreaks(changes);
    planDefinedNames(changes);
    const std::vector<std::pair<std::string, std::string>> comments = planComments(insertion);
    if (count == 0)
        return;
    changes.apply();
    for (const auto& [part, text] : comments)
        book->package->write(book->package->entryName(part), text);
    addRows(insertion);
}

void Worksheet::Data::planMovedRows(RowChanges& changes) const
{
    // The tree's rows and cells below the insertion, and the blocks of inserted rows.
    const RowInsertion& ins = changes.insertion();
    for (auto it = rows.lower_bound(ins.row); it != rows.end(); ++it) {
        const int moved = ins.point(it->first);
        pugi::xml_node node = it->second;
        changes.attribute(node, "r", std::to_string(moved));
        for (pugi::xml_node c : xml::children(node, "c"))
            changes.attribute(c, "r", cellName(moved, parseCell(c.attribute("r").value())->column));
    }
    for (const Block& block : blocks)
        if (block.end() - 1 >= ins.row)
            ins.point(block.end() - 1);
}

void Worksheet::Data::planFormulas(RowChanges& changes, const FormulaScope& own) const
{
    for (pugi::xml_node f : xml::descendants(sheetData, "f")) {
        const std::string formula = xml::text(f);
        changes.text(f, formula, shiftFormula(formula, changes.insertion(), own));
    }
}

void Worksheet::Data::planRanges(RowChanges& changes) const
{
    changes.range(xml::child(root, "dimension"), "ref");
    for (pugi::xml_node merge : xml::children(xml::child(root, "mergeCells"), "mergeCell"))
        changes.range(merge, "ref");
    changes.range(xml::child(root, "autoFilter"), "ref");
    if (const pugi::xml_node sort = xml::child(root, "sortState")) {
        changes.range(sort, "ref");
        for (pugi::xml_node condition : xml::children(sort, "sortCondition"))
            changes.range(condition, "ref");
    }
    for (pugi::xml_node protectedRange : xml::children(xml::child(root, "protectedRanges"), "protectedRange"))
        changes.range(protectedRange, "sqref");
    for (pugi::xml_node ignored : xml::children(xml::child(root, "ignoredErrors"), "ignoredError"))
        changes.range(ignored, "sqref");
}

void Worksheet::Data::planAnchoredRules(RowChanges& changes, const FormulaScope& own) const
{
    // Rules stored for the top-left cell of their ranges move with that cell.
    const RowInsertion& ins = changes.insertion();
    auto anchored = [&](pugi::xml_node node, const std::vector<pugi::xml_node>& formulas) {
        const pugi::xml_attribute sqref = node.attribute("sqref");
        if (!sqref)
            return;
        const std::string before = xml::unescape(sqref.value());
        const std::string after = shiftSqref(before, ins);
        auto topOf = [](const std::string& list) {
            const std::string first = list.substr(0, list.find(' '));
            const std::optional<CellPosition> p = parseCell(first.substr(0, first.find(':')));
            return p ? p->row : 0;
        };
        const int move = topOf(after) - topOf(before);
        changes.attribute(node, "sqref", xml::escape(after));
        for (pugi::xml_node f : formulas) {
            const std::string formula = xml::text(f);
            changes.text(f, formula, shiftAnchoredFormula(formula, ins, own, move));
        }
    };
    for (pugi::xml_node cf : xml::children(root, "conditionalFormatting")) {
        std::vector<pugi::xml_node> formulas;
        for (pugi::xml_node rule : xml::children(cf, "cfRule"))
            for (pugi::xml_node f : xml::children(rule, "formula"))
                formulas.push_back(f);
        anchored(cf, formulas);
    }
    for (pugi::xml_node dv : xml::children(xml::child(root, "dataValidations"), "dataValidation")) {
        std::vector<pugi::xml_node> formulas = xml::children(dv, "formula1");
        for (pugi::xml_node f : xml::children(dv, "formula2"))
            formulas.push_back(f);
        anchored(dv, formulas);
    }
}

void Worksheet::Data::planHyperlinks(RowChanges& changes, const FormulaScope& own) const
{
    const RowInsertion& ins = changes.insertion();
    for (pugi::xml_node link : xml::children(xml::child(root, "hyperlinks"), "hyperlink")) {
        if (pugi::xml_attribute ref = link.attribute("ref")) {
            const std::string text = xml::unescape(ref.value());
            if (const std::optional<CellPosition> single = parseCell(text))
                changes.attribute(link, "ref", cellName(ins.point(single->row), single->column));
            else
                changes.range(link, "ref");
        }
        if (pugi::xml_attribute location = link.attribute("location")) {
            const std::string text = xml::unescape(location.value());
            changes.attribute(link, "location", xml::escape(shiftFormula(text, ins, own)));
        }
    }
}

void Worksheet::Data::planRowBreaks(RowChanges& changes) const
{
    // A break after row k lies between k and k + 1 and moves with row k.
    const RowInsertion& ins = changes.insertion();
    for (pugi::xml_node brk : xml::children(xml::child(root, "rowBreaks"), "brk")) {
        const int id = toInt(brk.attribute("id").value());
        if (id >= ins.row)
            changes.attribute(brk, "id", std::to_string(ins.point(id)));
    }
}

void Worksheet::Data::planDefinedNames(RowChanges& changes) const
{
    // Defined names: the print area grows with the rows, titles above stay.
    const pugi::xml_node workbookRoot = book->workbook.document_element();
    for (pugi::xml_node name : xml::children(xml::child(workbookRoot, "definedNames"), "definedName")) {
        const pugi::xml_attribute local = name.attribute("localSheetId");
        const FormulaScope scope{book->sheetName, local && toInt(local.value(), -1) == book->sheetIndex};
        const std::string formula = xml::text(name);
        changes.text(name, formula, shiftFormula(formula, changes.insertion(), scope));
    }
}

namespace {

// A note belongs to the cell its ref names: the refs at or below the insertion move.
// Whether any moved.
bool moveNotes(pugi::xml_node root, const RowInsertion& insertion)
{
    bool moved = false;
    for (const char* local : {"comment", "threadedComment"}) {
        for (pugi::xml_node note : xml::descendants(root, local)) {
            const std::optional<CellPosition> at = parseCell(note.attribute("ref").value());
            if (!at || at->row < insertion.row)
                continue;
            note.attribute("ref").set_value(cellName(insertion.point(at->row), at->column).c_str());
            moved = true;
        }
    }
    return moved;
}

// A box's anchor, "left col, dx, top row, dy, right col, dx, bottom row, dy", with the rows
// (from 0) moved by `shift`. Whether any moved; an anchor of another form is left as it is.
bool moveAnchor(pugi::xml_node anchor, const std::function<int(int)>& shift)
{
    std::vector<std::string> values;
    const std::string text = xml::text(anchor);
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        values.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    if (values.size() != 8)
        return false;
    bool moved = false;
    std::string written;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string value = values[i];
        if (i == 2 || i == 6) {
            const std::size_t digits = value.find_first_not_of(' ');
            const int before = toInt(digits == std::string::npos ? value : value.substr(digits));
            const int after = shift(before);
            if (after != before) {
                value = ' ' + std::to_string(after);
                moved = true;
            }
        }
        written += (i ? "," : "") + value;
    }
    anchor.first_child().set_value(written.c_str());
    return moved;
}

// The notes' boxes of the old format: each its cell's row (from 0) and the rows of its two
// anchoring corners. Whether any moved.
bool moveNoteBoxes(pugi::xml_node root, const RowInsertion& insertion)
{
    const auto shift = [&](int fromZero) {
        return fromZero + 1 >= insertion.row ? insertion.point(fromZero + 1) - 1 : fromZero;
    };
    bool moved = false;
    for (pugi::xml_node data : xml::descendants(root, "ClientData")) {
        if (pugi::xml_node row = xml::child(data, "Row"); row.first_child()) {
            const int before = toInt(xml::text(row));
            const int after = shift(before);
            if (after != before) {
                row.first_child().set_value(std::to_string(after).c_str());
                moved = true;
            }
        }
        if (pugi::xml_node anchor = xml::child(data, "Anchor"))
            moved = moveAnchor(anchor, shift) || moved;
    }
    return moved;
}

} // namespace

std::vector<std::pair<std::string, std::string>> Worksheet::Data::planComments(const RowInsertion& insertion) const
{
    std::vector<std::pair<std::string, std::string>> parts;
    for (const Relationship& rel : rels) {
        if (rel.external || !book->package->contains(rel.target))
            continue;
        const bool notes = typeIs(rel, "comments") || typeIs(rel, "threadedComment");
        if (!notes && !typeIs(rel, "vmlDrawing"))
            continue;
        pugi::xml_document part;
        xml::parse(part, book->package->read(rel.target), rel.target);
        const bool moved =
            notes ? moveNotes(part.document_element(), insertion) : moveNoteBoxes(part.document_element(), insertion);
        if (moved)
            parts.emplace_back(rel.target, xml::serialize(part));
    }
    return parts;
}

void Worksheet::Data::addRows(const RowInsertion& insertion)
{
    const int row = insertion.row;
    const int count = insertion.count;
    if (Block* inside = blockAt(row)) {
        // Rows inserted among inserted rows join their block.
        const auto index = static_cast<std::size_t>(row - inside->start - inside->written);
        if (index < inside->held.size())
            inside->held.insert(inside->held.begin() + static_cast<std::ptrdiff_t>(index),
                                static_cast<std::size_t>(count), HeldRow{});
        inside->count += count;
        for (Block& block : blocks)
            if (block.start > row)
                block.start += count;
    } else {
        for (Block& block : blocks)
            if (block.start > row)
                block.start += count;
        Block block;
        block.start = row;
        block.tmpl = rowTemplate(row);
        block.count = count;
        const auto at = std::find_if(blocks.begin(), blocks.end(), [row](const Block& b) { return b.start > row; });
        blocks.insert(at, std::move(block));
    }
    std::map<int, pugi::xml_node> renumbered;
    for (const auto& [number, node] : rows)
        renumbered.emplace(insertion.point(number), node);
    rows = std::move(renumbered);
}

std::shared_ptr<const RowTemplate> Worksheet::Data::rowTemplate(int row) const
{
    // The repeated row has been renumbered already; its other attributes are copied as
    // written, and its cells' styles.
    auto tmpl = std::make_shared<RowTemplate>();
    const auto it = rows.find(row);
    if (it == rows.end())
        return tmpl;
    const pugi::xml_node source = it->second;
    for (pugi::xml_attribute a = source.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name(a.name());
        // The span of columns is only a hint, and a wrong one once cells are added.
        if (name == "r" || name == "spans")
            continue;
        std::string attribute = ' ' + std::string(name) + "=\"" + a.value() + '"';
        tmpl->attributes += attribute;
        if (name != "ht" && name != "customHeight")
            tmpl->heightFree += attribute;
    }
    tmpl->rowStyle = rowStyleOf(source);
    for (pugi::xml_node c : xml::children(source, "c"))
        tmpl->cells.push_back({parseCell(c.attribute("r").value())->column, c.attribute("s").value()});
    return tmpl;
}

} // namespace xlsx
