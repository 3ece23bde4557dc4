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
#include <optional>

namespace xlsx {

using xml::isTrue;
using xml::toInt;

// The sheet's text before the first block's rows as it stood when the first rows were
// packed behind it, the packed part, and the rows finished since, gathered into pieces
// of a useful size.
struct Worksheet::Data::Early
{
    std::string head;
    DeflatedPart part;
    std::string chunk;
};

Worksheet::Data::~Data() = default;

// ---------------------------------------------------------------------------------------
// The workbook.

struct Workbook::Data
{
    detail::Book book;
};

namespace {

// The main part (the workbook) found through the package's relationships and read, with
// its own relationships and styles. A workbook counting dates from 1904 is refused.
void openWorkbookPart(detail::Book& book)
{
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
}

// The template's texts as a spreadsheet application saves them: in the shared table.
void readSharedStrings(detail::Book& book)
{
    Package& package = *book.package;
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
}

// The active sheet's part, name and place; a chart sheet or dialog sheet is refused.
void findActiveSheet(detail::Book& book)
{
    Package& package = *book.package;
    const pugi::xml_node root = book.workbook.document_element();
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
}

} // namespace

Workbook::Workbook(const QByteArray& bytes) : d(std::make_unique<Data>())
{
    detail::Book& book = d->book;
    book.package = std::make_unique<Package>(bytes);
    openWorkbookPart(book);
    readSharedStrings(book);
    findActiveSheet(book);
    auto data = std::make_unique<Worksheet::Data>();
    data->book = &book;
    data->load(book.package->read(book.sheetPath));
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

namespace {

// The cached calculation order no longer matches the cells: it goes, with its
// relationship and its content type.
void dropCalculationChain(detail::Book& book)
{
    Package& package = *book.package;
    std::string calcChain;
    for (const Relationship& rel : book.workbookRels)
        if (typeIs(rel, "calcChain") && !rel.external)
            calcChain = rel.target;
    if (calcChain.empty())
        return;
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

// The reader recalculates everything on opening: calcPr's fullCalcOnLoad, the element
// made in its place in the schema's order where the workbook has none.
void requestFullCalculation(pugi::xml_node root)
{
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
}

} // namespace

// The packed sheet begun from the rows finished early, when the sheet's text before them is
// still what it was; else that text as it is now with the early rows unpacked behind it.
DeflatedPart Worksheet::Data::resumeEarly(std::string_view head, std::string& chunk)
{
    Early& kept = *early;
    chunk = std::move(kept.chunk);
    if (head == kept.head)
        return std::move(kept.part);
    DeflatedPart part;
    part.append(head.data(), head.size());
    kept.part.finish();
    std::size_t skip = kept.head.size();
    kept.part.unpack([&](const char* data, std::size_t size) {
        const std::size_t skipped = std::min(skip, size);
        skip -= skipped;
        part.append(data + skipped, size - skipped);
    });
    return part;
}

// The sheet's text with every block's rows in place of its marker, packed as it is made.
DeflatedPart Worksheet::Data::packAll(const std::function<void(qint64, qint64)>& progress)
{
    const std::string text = packedText();
    qint64 totalRows = 0;
    for (const Block& block : blocks)
        totalRows += block.count;
    qint64 doneRows = blocks.empty() ? 0 : blocks.front().written;
    std::optional<DeflatedPart> part;
    std::string chunk;
    std::size_t from = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string marker = "<?vordane-rows " + std::to_string(i) + "?>";
        const std::size_t at = text.find(marker, from);
        if (at == std::string::npos)
            throw OutputError(QStringLiteral("Не удалось собрать лист отчёта"));
        if (i == 0 && early) {
            part.emplace(resumeEarly(std::string_view(text).substr(0, at), chunk));
        } else {
            if (!part)
                part.emplace();
            part->append(text.data() + from, at - from);
        }
        from = at + marker.size();
        const Block& block = blocks[i];
        for (int row = block.start + block.written; row < block.end(); ++row) {
            emitRow(block, row, block.heldRow(row), chunk);
            if (chunk.size() >= (1u << 16)) {
                part->append(chunk);
                chunk.clear();
            }
            ++doneRows;
            if (progress && doneRows % 1024 == 0)
                progress(doneRows, totalRows);
        }
        part->append(chunk);
        chunk.clear();
    }
    if (!part)
        part.emplace();
    part->append(text.data() + from, text.size() - from);
    part->finish();
    early.reset();
    if (progress)
        progress(totalRows, totalRows);
    return std::move(*part);
}

void Workbook::save(const std::function<void(const char*, qint64)>& sink,
                    const std::function<void(qint64, qint64)>& progress)
{
    detail::Book& book = d->book;
    if (book.saved)
        throw OutputError(QStringLiteral("Книга уже сохранена"));
    book.saved = true;
    Package& package = *book.package;
    dropCalculationChain(book);
    requestFullCalculation(book.workbook.document_element());
    package.write(book.workbookPath, xml::serialize(book.workbook));
    if (book.styles->changed())
        package.write(book.styles->path(), book.styles->serialize());
    package.write(book.sheetPath, m_sheet->d->packAll(progress));
    package.save(sink);
}

// ---------------------------------------------------------------------------------------
// The inserted rows packed before saving.

std::string Worksheet::Data::packedText()
{
    std::vector<pugi::xml_node> marks;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto next = rows.lower_bound(blocks[i].end());
        pugi::xml_node mark = next != rows.end() ? sheetData.insert_child_before(pugi::node_pi, next->second)
                                                 : sheetData.append_child(pugi::node_pi);
        mark.set_name("vordane-rows");
        mark.set_value(std::to_string(i).c_str());
        marks.push_back(mark);
    }
    pugi::xml_document copy;
    copy.reset(doc);
    for (pugi::xml_node mark : marks)
        sheetData.remove_child(mark);

    // A formula's cached value was worked out over the template's cells, not the report's;
    // without it every reader calculates the formula (LibreOffice would show the cached one).
    for (pugi::xml_node f : xml::descendants(xml::child(copy.document_element(), "sheetData"), "f")) {
        pugi::xml_node cell = f.parent();
        if (pugi::xml_node v = xml::child(cell, "v"))
            cell.remove_child(v);
        const std::string_view type(cell.attribute("t").value());
        if (type == "str" || type == "b" || type == "e" || type == "n")
            cell.remove_attribute("t");
    }
    return xml::serialize(copy);
}

void Worksheet::Data::finishRows(int row)
{
    if (book->saved)
        throw OutputError(QStringLiteral("Книга уже сохранена"));
    if (blocks.empty())
        return;
    Block& block = blocks.front();
    const int upTo = std::min(row, block.end());
    if (upTo <= block.start + block.written)
        return;
    if (!early) {
        auto begun = std::make_unique<Early>();
        const std::string text = packedText();
        const std::size_t at = text.find("<?vordane-rows 0?>");
        if (at == std::string::npos)
            throw OutputError(QStringLiteral("Не удалось собрать лист отчёта"));
        begun->head = text.substr(0, at);
        begun->part.append(begun->head);
        early = std::move(begun);
    }
    for (int r = block.start + block.written; r < upTo; ++r) {
        emitRow(block, r, block.heldRow(r), early->chunk);
        if (!block.held.empty())
            block.held.pop_front();
        ++block.written;
        if (early->chunk.size() >= (1u << 16)) {
            early->part.append(early->chunk);
            early->chunk.clear();
        }
    }
}

void Worksheet::finishRows(int row)
{
    d->finishRows(row);
}

} // namespace xlsx
