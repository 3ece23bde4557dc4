#include "Workbook.h"

#include "OutputError.h"
#include "Package.h"
#include "PackageParts.h"
#include "Reference.h"
#include "SheetData.h"
#include "TemplateFile.h"
#include "TemplateRules.h"
#include "Xml.h"

#include <algorithm>

namespace xlsx {

using xml::isTrue;
using xml::toInt;

// ---------------------------------------------------------------------------------------
// The workbook.

struct Workbook::Data
{
    detail::Book book;
};

Workbook::Workbook(const QByteArray& bytes) : d(std::make_unique<Data>())
{
    detail::Book& book = d->book;
    book.package = std::make_unique<Package>(bytes);
    Package& package = *book.package;
    if (!package.contains("[Content_Types].xml"))
        broken(QStringLiteral("в книге нет описания частей ([Content_Types].xml)"));
    for (const Relationship& rel : readRelationships(package, "_rels/.rels", {}))
        if (typeIs(rel, "officeDocument") && !rel.external)
            book.workbookPath = rel.target;
    if (book.workbookPath.empty() || !package.contains(book.workbookPath))
        broken(QStringLiteral("в книге нет основной части (workbook)"));
    book.workbookPath = package.entryName(book.workbookPath);
    xml::parse(book.workbook, package.read(book.workbookPath), book.workbookPath);
    const pugi::xml_node root = book.workbook.document_element();
    if (xml::localName(root.name()) != "workbook")
        broken(QStringLiteral("основная часть не является книгой"));
    if (isTrue(xml::child(root, "workbookPr").attribute("date1904").value()))
        refuse(QStringLiteral("система дат 1904 года (даты отсчитываются от 1 января 1904 года)"));
    book.workbookRels = readRelationships(package, relsPathOf(book.workbookPath), book.workbookPath);
    book.styles = std::make_unique<Styles>(package, std::string());
    for (const Relationship& rel : book.workbookRels)
        if (typeIs(rel, "styles") && !rel.external)
            book.styles = std::make_unique<Styles>(package, package.entryName(rel.target));

    // The template's texts as a spreadsheet application saves them: in the shared table.
    for (const Relationship& rel : book.workbookRels) {
        if (!typeIs(rel, "sharedStrings") || rel.external || !package.contains(rel.target))
            continue;
        pugi::xml_document strings;
        xml::parse(strings, package.read(rel.target), rel.target);
        for (pugi::xml_node si : xml::children(strings.document_element(), "si")) {
            // The text and its runs; a phonetic reading (rPh) is not shown.
            std::string text;
            for (pugi::xml_node part = si.first_child(); part; part = part.next_sibling()) {
                const std::string_view local = xml::localName(part.name());
                if (local == "t")
                    text += xml::text(part);
                else if (local == "r")
                    text += xml::text(xml::child(part, "t"));
            }
            book.sharedStrings.push_back(std::move(text));
        }
    }

    const pugi::xml_node view = xml::child(xml::child(root, "bookViews"), "workbookView");
    const int active = toInt(view.attribute("activeTab").value(), 0);
    const std::vector<pugi::xml_node> sheets = xml::children(xml::child(root, "sheets"), "sheet");
    if (active < 0 || active >= static_cast<int>(sheets.size()))
        broken(QStringLiteral("в книге нет активного листа"));
    const pugi::xml_node sheet = sheets[static_cast<std::size_t>(active)];
    const Relationship* rel = findById(book.workbookRels, xml::unescape(xml::attribute(sheet, "id").value()));
    if (!rel || rel->external || !package.contains(rel->target))
        broken(QStringLiteral("нет части активного листа"));
    if (!typeIs(*rel, "worksheet"))
        refuse(QStringLiteral("активный лист, который не является листом с ячейками"));
    book.sheetPath = package.entryName(rel->target);
    book.sheetName = xml::unescape(sheet.attribute("name").value());
    book.sheetIndex = active;

    auto data = std::make_unique<Worksheet::Data>();
    data->book = &book;
    data->load(package.read(book.sheetPath));
    m_sheet.reset(new Worksheet(std::move(data)));
}

std::unique_ptr<Workbook> Workbook::fromFile(const QString& path)
{
    const QByteArray bytes = TemplateFile::read(path, MaxFileSize);
    try {
        return std::make_unique<Workbook>(bytes);
    } catch (const OutputError& error) {
        throw error.naming(path);
    }
}

Workbook::~Workbook() = default;

Worksheet& Workbook::activeSheet()
{
    return *m_sheet;
}

QByteArray Workbook::save(const std::function<void(qint64, qint64)>& progress)
{
    QByteArray result;
    save([&](const char* data, qint64 size) { result.append(data, size); }, progress);
    return result;
}

void Workbook::save(const std::function<void(const char*, qint64)>& sink,
                    const std::function<void(qint64, qint64)>& progress)
{
    detail::Book& book = d->book;
    if (book.saved)
        throw OutputError(QStringLiteral("Книга уже сохранена"));
    book.saved = true;
    Package& package = *book.package;
    Worksheet::Data& sheet = *m_sheet->d;

    // The cached calculation order no longer matches the cells: it goes, and the reader
    // recalculates everything on opening.
    pugi::xml_node root = book.workbook.document_element();
    std::string calcChain;
    for (const Relationship& rel : book.workbookRels)
        if (typeIs(rel, "calcChain") && !rel.external)
            calcChain = rel.target;
    if (!calcChain.empty()) {
        const std::string relsPath = relsPathOf(book.workbookPath);
        pugi::xml_document rels;
        xml::parse(rels, package.read(relsPath), relsPath);
        for (pugi::xml_node r : xml::children(rels.document_element(), "Relationship"))
            if (xml::unescape(r.attribute("Type").value()).ends_with("/calcChain"))
                rels.document_element().remove_child(r);
        package.write(package.entryName(relsPath), xml::serialize(rels));
        pugi::xml_document types;
        xml::parse(types, package.read("[Content_Types].xml"), "[Content_Types].xml");
        for (pugi::xml_node o : xml::children(types.document_element(), "Override"))
            if (resolveTarget({}, xml::unescape(o.attribute("PartName").value())) == calcChain)
                types.document_element().remove_child(o);
        package.write(package.entryName("[Content_Types].xml"), xml::serialize(types));
        package.remove(calcChain);
    }
    pugi::xml_node calcPr = xml::child(root, "calcPr");
    if (!calcPr) {
        static const char* const before[] = {"fileVersion",        "fileSharing",        "workbookPr",
                                             "workbookProtection", "bookViews",          "sheets",
                                             "functionGroups",     "externalReferences", "definedNames"};
        pugi::xml_node after;
        for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            const std::string_view local = xml::localName(c.name());
            if (std::any_of(std::begin(before), std::end(before), [&](const char* b) { return local == b; }))
                after = c;
        }
        const std::string name = xml::prefixOf(root) + "calcPr";
        calcPr = after ? root.insert_child_after(name.c_str(), after) : root.prepend_child(name.c_str());
    }
    if (!calcPr.attribute("fullCalcOnLoad"))
        calcPr.append_attribute("fullCalcOnLoad");
    calcPr.attribute("fullCalcOnLoad").set_value("1");
    package.write(book.workbookPath, xml::serialize(book.workbook));
    if (book.styles->changed())
        package.write(book.styles->path(), book.styles->serialize());

    // A formula's cached value was worked out over the template's cells, not the report's;
    // without it every reader calculates the formula (LibreOffice would show the cached one).
    for (pugi::xml_node f : xml::descendants(sheet.sheetData, "f")) {
        pugi::xml_node cell = f.parent();
        if (pugi::xml_node v = xml::child(cell, "v"))
            cell.remove_child(v);
        const std::string_view type(cell.attribute("t").value());
        if (type == "str" || type == "b" || type == "e" || type == "n")
            cell.remove_attribute("t");
    }

    // Each block of inserted rows is marked in the tree, which is then written around the marks.
    std::vector<pugi::xml_node> marks;
    for (std::size_t i = 0; i < sheet.blocks.size(); ++i) {
        const Block& block = sheet.blocks[i];
        const auto next = sheet.rows.lower_bound(block.end());
        pugi::xml_node mark = next != sheet.rows.end()
                                  ? sheet.sheetData.insert_child_before(pugi::node_pi, next->second)
                                  : sheet.sheetData.append_child(pugi::node_pi);
        mark.set_name("vordane-rows");
        mark.set_value(std::to_string(i).c_str());
        marks.push_back(mark);
    }
    const std::string text = xml::serialize(sheet.doc);
    qint64 totalRows = 0;
    for (const Block& block : sheet.blocks)
        totalRows += static_cast<qint64>(block.rows.size());
    qint64 doneRows = 0;
    DeflatedPart part;
    std::string chunk;
    std::size_t from = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const std::string marker = "<?vordane-rows " + std::to_string(i) + "?>";
        const std::size_t at = text.find(marker, from);
        if (at == std::string::npos)
            throw OutputError(QStringLiteral("Не удалось собрать лист отчёта"));
        part.append(text.data() + from, at - from);
        from = at + marker.size();
        const Block& block = sheet.blocks[i];
        for (std::size_t row = 0; row < block.rows.size(); ++row) {
            sheet.emitRow(block, row, chunk);
            if (chunk.size() >= (1u << 16)) {
                part.append(chunk);
                chunk.clear();
            }
            ++doneRows;
            if (progress && doneRows % 1024 == 0)
                progress(doneRows, totalRows);
        }
        part.append(chunk);
        chunk.clear();
    }
    part.append(text.data() + from, text.size() - from);
    part.finish();
    if (progress)
        progress(totalRows, totalRows);
    package.write(book.sheetPath, std::move(part));
    package.save(sink);
}

} // namespace xlsx
