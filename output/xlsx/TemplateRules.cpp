#include "TemplateRules.h"

#include "OutputError.h"
#include "Package.h"
#include "PackageParts.h"
#include "Reference.h"
#include "SheetData.h"
#include "Xml.h"

namespace xlsx {

using xml::qs;
using xml::toInt;

[[noreturn]] void refuse(const QString& what)
{
    throw OutputError(QStringLiteral("Шаблон отчёта не принят: в нём есть %1. Такой шаблон нельзя заполнить, "
                                     "не нарушив его; уберите это из шаблона.")
                          .arg(what));
}

[[noreturn]] void broken(const QString& what)
{
    throw OutputError(QStringLiteral("Шаблон отчёта повреждён: %1").arg(what));
}

// What the layer cannot move when rows are inserted at `row`, each refused by name.
namespace {

const char* const RefusedSheetElements[][2] = {
    {"scenarios", "сценарии"},
    {"dataConsolidate", "консолидация данных"},
    {"customSheetViews", "особые представления листа"},
    {"oleObjects", "внедрённые объекты"},
    {"controls", "элементы управления"},
    {"smartTags", "смарт-теги"},
    {"cellWatches", "контрольные значения ячеек"},
    {"AlternateContent", "части, записанные для разных версий Excel (AlternateContent)"},
};

// A table (list) that reaches the moving rows.
void checkTable(const Package& package, const Relationship& rel, int row, const QString& where)
{
    pugi::xml_document table;
    xml::parse(table, package.read(rel.target), rel.target);
    const std::string ref = xml::unescape(table.document_element().attribute("ref").value());
    const std::size_t colon = ref.find(':');
    const std::optional<CellPosition> last = parseCell(colon == std::string::npos ? ref : ref.substr(colon + 1));
    if (!last || last->row >= row)
        refuse(QStringLiteral("таблица (список) %1 %2").arg(qs(ref), where));
}

// Every pivot table is refused, named by where it stands when the part says it.
[[noreturn]] void refusePivot(const Package& package, const Relationship& rel)
{
    QString at;
    if (package.contains(rel.target)) {
        pugi::xml_document pivot;
        xml::parse(pivot, package.read(rel.target), rel.target);
        const std::string ref =
            xml::unescape(xml::child(pivot.document_element(), "location").attribute("ref").value());
        if (!ref.empty())
            at = QStringLiteral(" в ячейках %1").arg(qs(ref));
    }
    refuse(QStringLiteral("сводная таблица%1").arg(at));
}

// A picture or chart anchored at the moving rows, or not at cells at all.
void checkDrawing(const Package& package, const Relationship& rel, int row, const QString& where)
{
    pugi::xml_document drawing;
    xml::parse(drawing, package.read(rel.target), rel.target);
    for (pugi::xml_node anchor = drawing.document_element().first_child(); anchor; anchor = anchor.next_sibling()) {
        if (anchor.type() != pugi::node_element)
            continue;
        const std::string_view kind = xml::localName(anchor.name());
        if (kind == "absoluteAnchor")
            refuse(QStringLiteral("рисунок или диаграмма, закреплённые не за ячейками"));
        if (kind != "twoCellAnchor" && kind != "oneCellAnchor")
            continue;
        for (const char* end : {"from", "to"}) {
            const pugi::xml_node at = xml::child(anchor, end);
            const int anchorRow = toInt(xml::text(xml::child(at, "row"))) + 1;
            if (at && anchorRow >= row)
                refuse(QStringLiteral("рисунок или диаграмма в ячейке %1, %2")
                           .arg(qs(cellName(anchorRow, toInt(xml::text(xml::child(at, "col"))) + 1)), where));
        }
    }
}

// Notes are drawn as shapes of the old format, which move with their cells; other shapes
// and controls there are not understood.
void checkVml(const Package& package, const Relationship& rel)
{
    pugi::xml_document vml;
    try {
        xml::parse(vml, package.read(rel.target), rel.target);
    } catch (const OutputError&) {
        refuse(QStringLiteral("фигуры старого формата (VML), записанные не по правилам XML (%1)").arg(qs(rel.target)));
    }
    for (pugi::xml_node data : xml::descendants(vml.document_element(), "ClientData"))
        if (std::string_view(data.attribute("ObjectType").value()) != "Note")
            refuse(QStringLiteral("фигуры или элементы управления старого формата (VML) в ячейке %1")
                       .arg(qs(cellName(toInt(xml::text(xml::child(data, "Row"))) + 1,
                                        toInt(xml::text(xml::child(data, "Column"))) + 1))));
}

// The sheet's own elements that cannot be moved, and rules written in extensions.
void checkSheetElements(const pugi::xml_node& root, const std::vector<Relationship>& rels)
{
    if (const pugi::xml_node legacy = xml::child(root, "legacyDrawing")) {
        const Relationship* rel = findById(rels, xml::unescape(xml::attribute(legacy, "id").value()));
        if (!rel || rel->external || !typeIs(*rel, "vmlDrawing"))
            refuse(QStringLiteral("фигуры или элементы управления старого формата (VML)"));
    }
    for (const auto& [local, caption] : RefusedSheetElements)
        if (xml::child(root, local))
            refuse(QString::fromUtf8(caption));
    if (const pugi::xml_node ext = xml::child(root, "extLst")) {
        for (pugi::xml_node e : xml::children(ext, "ext")) {
            if (!xml::descendants(e, "conditionalFormatting").empty())
                refuse(QStringLiteral("условное форматирование в расширениях листа (extLst)"));
            if (!xml::descendants(e, "dataValidation").empty())
                refuse(QStringLiteral("проверка данных в расширениях листа (extLst)"));
            refuse(QStringLiteral("расширения листа (extLst) %1").arg(qs(xml::unescape(e.attribute("uri").value()))));
        }
    }
    for (pugi::xml_node cf : xml::children(root, "conditionalFormatting"))
        if (!xml::descendants(cf, "extLst").empty())
            refuse(QStringLiteral("условное форматирование с расширениями (extLst)"));
    if (!xml::descendants(xml::child(root, "dataValidations"), "extLst").empty())
        refuse(QStringLiteral("проверка данных с расширениями (extLst)"));
}

// Array formulas and data tables anywhere, and merged cells across the row of insertion.
void checkCells(const pugi::xml_node& root, const pugi::xml_node& sheetData, int row)
{
    for (pugi::xml_node f : xml::descendants(sheetData, "f")) {
        const std::string_view type(f.attribute("t").value());
        const QString cell = qs(f.parent().attribute("r").value());
        if (type == "array")
            refuse(QStringLiteral("формула массива в ячейке %1").arg(cell));
        if (type == "dataTable")
            refuse(QStringLiteral("таблица подстановки в ячейке %1").arg(cell));
    }
    for (pugi::xml_node merge : xml::children(xml::child(root, "mergeCells"), "mergeCell")) {
        const std::string ref = xml::unescape(merge.attribute("ref").value());
        const std::optional<CellRange> cells = parseCellRange(ref);
        if (!cells)
            broken(QStringLiteral("неверные объединённые ячейки «%1»").arg(qs(ref)));
        if (cells->first.row <= row && cells->last.row >= row)
            refuse(QStringLiteral("объединённые ячейки %1 на строке %2, над которой вставляются строки")
                       .arg(qs(ref))
                       .arg(row));
    }
}

} // namespace

void Worksheet::Data::checkMovable(int row)
{
    const QString where = QStringLiteral("на строке %1 или ниже").arg(row);
    const Package& package = *book->package;
    for (const Relationship& rel : rels) {
        if (rel.external)
            continue;
        if (typeIs(rel, "table"))
            checkTable(package, rel, row, where);
        else if (typeIs(rel, "pivotTable"))
            refusePivot(package, rel);
        else if (typeIs(rel, "drawing"))
            checkDrawing(package, rel, row, where);
        else if (typeIs(rel, "vmlDrawing"))
            checkVml(package, rel);
        else if (typeIs(rel, "oleObject") || typeIs(rel, "control") || typeIs(rel, "ctrlProp") ||
                 typeIs(rel, "activeXControl") || typeIs(rel, "package"))
            refuse(QStringLiteral("внедрённые объекты или элементы управления"));
    }
    checkSheetElements(root, rels);
    checkCells(root, sheetData, row);
    checkOtherParts(row);
}

void Worksheet::Data::checkOtherParts(int row)
{
    const RowInsertion probe{row, 1};
    const FormulaScope scope{book->sheetName, false};
    auto touches = [&](const std::string& formula) { return shiftFormula(formula, probe, scope) != formula; };
    // Other sheets' formulas, rules and links that reach this sheet's moving rows.
    const pugi::xml_node sheets = xml::child(book->workbook.document_element(), "sheets");
    for (pugi::xml_node sheet : xml::children(sheets, "sheet")) {
        const Relationship* rel = findById(book->workbookRels, xml::unescape(xml::attribute(sheet, "id").value()));
        if (!rel || rel->external || rel->target == book->sheetPath || !typeIs(*rel, "worksheet") ||
            !book->package->contains(rel->target))
            continue;
        pugi::xml_document other;
        xml::parse(other, book->package->read(rel->target), rel->target);
        const QString otherName = qs(xml::unescape(sheet.attribute("name").value()));
        for (const char* local : {"f", "formula", "formula1", "formula2"})
            for (pugi::xml_node f : xml::descendants(other.document_element(), local))
                if (touches(xml::text(f)))
                    refuse(QStringLiteral("ссылки на строки данных этого листа с листа «%1»").arg(otherName));
        for (pugi::xml_node link : xml::descendants(other.document_element(), "hyperlink"))
            if (link.attribute("location") && touches(xml::unescape(link.attribute("location").value())))
                refuse(QStringLiteral("гиперссылки на строки данных этого листа с листа «%1»").arg(otherName));
    }
    // Charts anywhere that draw from the moving rows.
    pugi::xml_document types;
    xml::parse(types, book->package->read("[Content_Types].xml"), "[Content_Types].xml");
    for (pugi::xml_node o : xml::children(types.document_element(), "Override")) {
        const std::string type = xml::unescape(o.attribute("ContentType").value());
        if (type.find("drawingml.chart") == std::string::npos)
            continue;
        const std::string part = resolveTarget({}, xml::unescape(o.attribute("PartName").value()));
        if (!book->package->contains(part))
            continue;
        pugi::xml_document chart;
        xml::parse(chart, book->package->read(part), part);
        for (pugi::xml_node f : xml::descendants(chart.document_element(), "f"))
            if (touches(xml::text(f)))
                refuse(QStringLiteral("диаграмма, построенная по строкам данных (%1)").arg(qs(part)));
    }
    // Pivot tables whose source is this sheet.
    for (pugi::xml_node cache :
         xml::descendants(xml::child(book->workbook.document_element(), "pivotCaches"), "pivotCache")) {
        const Relationship* rel = findById(book->workbookRels, xml::unescape(xml::attribute(cache, "id").value()));
        if (!rel || rel->external || !book->package->contains(rel->target))
            continue;
        pugi::xml_document definition;
        xml::parse(definition, book->package->read(rel->target), rel->target);
        for (pugi::xml_node source : xml::descendants(definition.document_element(), "worksheetSource")) {
            const std::string sheet = xml::unescape(source.attribute("sheet").value());
            if (sheet.empty() || sameSheetName(sheet, book->sheetName))
                refuse(QStringLiteral("сводная таблица, построенная по этому листу"));
        }
    }
}

} // namespace xlsx
