#include "XlsxRegisterReader.h"

#include "ImportError.h"
#include "XlsxArchive.h"
#include "XlsxSheetStream.h"

#include "OutputError.h"
#include "ReportColumns.h"
#include "ReportTemplateLayout.h"
#include "xlsx/PackageParts.h"
#include "xlsx/Xml.h"

#include <QRegularExpression>

#include <map>
#include <optional>

namespace XlsxRegisterReader {

namespace {

// The report runs the new-style and the old-style number together; the old style is the
// one with blanks inside (16:50:01 01 01:0001), at the end.
void splitCadastral(const QString& text, ImportRow& row)
{
    static const QRegularExpression oldStyle(QStringLiteral("^(.*?)(\\d{2}:\\d{2}:\\d{2} \\d{2} \\d{2}:\\d{4})$"));
    const QRegularExpressionMatch m = oldStyle.match(text.trimmed());
    if (m.hasMatch()) {
        row.plot[PlotItem::CadastralNumberP] = m.captured(1).trimmed();
        row.plot[PlotItem::CadastralNumberOldStyleP] = m.captured(2);
    } else {
        row.plot[PlotItem::CadastralNumberP] = text.trimmed();
    }
}

// "name, date, number" as the report writes the title document; the date marks the split.
void splitDocument(const QString& text, ImportRow& row)
{
    static const QRegularExpression document(QStringLiteral("^(.*?)(?:, (\\d{2}\\.\\d{2}\\.\\d{4}))?(?:, (.*))?$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = document.match(text);
    row.plot[PlotItem::DocumentNameP] = m.captured(1);
    row.plot[PlotItem::DocumentDateP] = m.captured(2);
    row.plot[PlotItem::DocumentNumberP] = m.captured(3);
}

using XlsxSheetStream::Cell;

// The rows above the table, kept as the layout is looked for in them.
class Heading : public ReportTemplateLayout::Texts
{
public:
    // A heading longer than this is no report's: the rows kept so far are enough to say
    // what is missing.
    static constexpr int MaxRows = 2000;

    std::map<int, std::vector<Cell>> rows;
    std::vector<XlsxSheetStream::Merge> merges;

    void forEachText(const std::function<void(int row, int column, const QString& text)>& visit) const override
    {
        for (const auto& [number, cells] : rows)
            for (const Cell& cell : cells)
                visit(number, cell.column, cell.text);
    }
    int mergeEnd(int row, int column) const override
    {
        for (const XlsxSheetStream::Merge& m : merges)
            if (m.firstRow <= row && m.lastRow >= row && m.firstColumn <= column && m.lastColumn >= column)
                return m.lastColumn;
        return column;
    }
    QString textAt(int row, int column) const
    {
        const auto it = rows.find(row);
        if (it != rows.end())
            for (const Cell& cell : it->second)
                if (cell.column == column)
                    return cell.text;
        return {};
    }
};

// Whether a row holds every column number 1…27, as the numbering row does.
bool isNumbering(const std::vector<Cell>& cells)
{
    std::array<bool, ReportTemplateLayout::ColumnCount> seen{};
    int count = 0;
    for (const Cell& cell : cells)
        if (const int n = ReportTemplateLayout::columnNumber(cell.text); n > 0 && !seen[std::size_t(n - 1)]) {
            seen[std::size_t(n - 1)] = true;
            ++count;
        }
    return count == ReportTemplateLayout::ColumnCount;
}

// The workbook's parts the import reads: its active sheet and its shared strings.
struct BookParts
{
    std::string sheet;
    std::string sharedStrings; // empty when the book has none
};

BookParts partsOf(const XlsxArchive& archive, const XlsxRegisterReader::Limits& limits)
{
    using namespace xlsx;
    const auto read = [&](const std::string& name) { return archive.read(archive.entryName(name), limits.part); };
    const auto relationships = [&](const std::string& source) {
        const std::string rels = relsPathOf(source);
        return archive.entryName(rels).empty() ? std::vector<Relationship>()
                                               : parseRelationships(read(rels), rels, source);
    };
    const auto broken = [&](const QString& what) {
        archive.refuse(QStringLiteral("файл повреждён или не является книгой Excel (.xlsx): %1").arg(what));
    };
    if (archive.entryName("[Content_Types].xml").empty())
        broken(QStringLiteral("в книге нет описания частей ([Content_Types].xml)"));
    std::string workbookPath;
    for (const Relationship& rel : relationships({}))
        if (typeIs(rel, "officeDocument") && !rel.external)
            workbookPath = rel.target;
    if (workbookPath.empty() || archive.entryName(workbookPath).empty())
        broken(QStringLiteral("в книге нет основной части (workbook)"));
    workbookPath = archive.entryName(workbookPath);
    pugi::xml_document workbook;
    xml::parse(workbook, read(workbookPath), workbookPath);
    const pugi::xml_node root = workbook.document_element();
    if (xml::localName(root.name()) != "workbook")
        broken(QStringLiteral("основная часть не является книгой"));
    if (xml::isTrue(xml::child(root, "workbookPr").attribute("date1904").value()))
        archive.refuse(
            QStringLiteral("в книге система дат 1904 года (даты отсчитываются от 1 января 1904 года)"));
    const std::vector<Relationship> rels = relationships(workbookPath);

    BookParts parts;
    for (const Relationship& rel : rels)
        if (typeIs(rel, "sharedStrings") && !rel.external && !archive.entryName(rel.target).empty())
            parts.sharedStrings = archive.entryName(rel.target);
    const pugi::xml_node view = xml::child(xml::child(root, "bookViews"), "workbookView");
    const int active = xml::toInt(view.attribute("activeTab").value(), 0);
    const std::vector<pugi::xml_node> sheets = xml::children(xml::child(root, "sheets"), "sheet");
    if (active < 0 || active >= static_cast<int>(sheets.size()))
        broken(QStringLiteral("в книге нет активного листа"));
    const pugi::xml_node sheet = sheets[static_cast<std::size_t>(active)];
    const Relationship* rel = findById(rels, xml::unescape(xml::attribute(sheet, "id").value()));
    if (!rel || rel->external || archive.entryName(rel->target).empty())
        broken(QStringLiteral("нет части активного листа"));
    if (!typeIs(*rel, "worksheet"))
        archive.refuse(QStringLiteral("активный лист книги не является листом с ячейками"));
    parts.sheet = archive.entryName(rel->target);
    return parts;
}

// The heading down to the numbering row, then its merges, which the sheet keeps after its
// rows; this pass unpacks the whole sheet, and so also finds a damaged or cut-short one
// before any plot is handed on.
void readHeading(const XlsxArchive& archive, const std::string& sheet, std::int64_t limit,
                 const XlsxSheetStream::SharedStrings& strings, Heading& heading)
{
    int numbersRow = 0;
    XlsxSheetStream::readRows(archive, sheet, limit, strings, [&](int r, const std::vector<Cell>& cells) {
        heading.rows[r] = cells;
        if (isNumbering(cells))
            numbersRow = r;
        return numbersRow == 0 && int(heading.rows.size()) < Heading::MaxRows;
    });
    const int lastHeadingRow = numbersRow > 0 ? numbersRow : (heading.rows.empty() ? 0 : heading.rows.rbegin()->first);
    heading.merges = XlsxSheetStream::readMerges(archive, sheet, limit, lastHeadingRow);
}

ImportClassification classificationOf(const Heading& heading, const ReportTemplateLayout& layout)
{
    ImportClassification c;
    QString* const names[] = {&c.manager, &c.section, &c.subsection, &c.target, &c.type};
    for (int i = 0; i < ReportTemplateLayout::ClassificationCount; ++i) {
        const ReportTemplateLayout::Cell& cell = layout.names[std::size_t(i)];
        *names[i] = heading.textAt(cell.row, cell.column).trimmed();
    }
    return c;
}

// The rows under the heading made into plots, one sheet row at a time; a plot is handed on
// when the next one begins, as the rows after it may continue its texts.
class PlotRows
{
public:
    PlotRows(const ReportTemplateLayout& layout, const std::function<void(ImportRow&&)>& row)
        : m_dataRow(layout.dataRow), m_row(row)
    {
        for (int column : layout.columns)
            m_widest = std::max(m_widest, column);
        m_reportColumn.assign(std::size_t(m_widest) + 1, -1);
        for (std::size_t i = 0; i < layout.columns.size(); ++i)
            m_reportColumn[std::size_t(layout.columns[i])] = int(i);
    }

    // False at the row «Итого», where the plots end.
    bool take(int r, const std::vector<Cell>& cells)
    {
        if (r < m_dataRow)
            return true;
        const bool any = readTexts(cells);
        if (m_totals)
            return false;
        if (!any)
            return true;
        const bool continuation = m_pending && m_texts[InnAt].isEmpty() && m_texts[CadastralAt].isEmpty();
        if (!continuation) {
            flush();
            m_pending.emplace();
            m_pending->line = r;
        }
        fill(continuation);
        return true;
    }

    void flush()
    {
        if (m_pending)
            m_row(std::move(*m_pending));
        m_pending.reset();
    }

    bool sawTotals() const { return m_totals; }

private:
    // The report columns of a row that is no continuation: ИНН and the cadastral number.
    static constexpr std::size_t InnAt = 5, CadastralAt = 12;

    // The texts of the report's columns in the row; whether any of them shows a text.
    bool readTexts(const std::vector<Cell>& cells)
    {
        for (QString& text : m_texts)
            text.clear();
        bool any = false;
        for (const Cell& cell : cells) {
            m_totals = m_totals || ReportTemplateLayout::isTotals(cell.text);
            if (cell.column <= m_widest && m_reportColumn[std::size_t(cell.column)] >= 0) {
                m_texts[std::size_t(m_reportColumn[std::size_t(cell.column)])] = cell.text;
                any = any || !cell.text.trimmed().isEmpty();
            }
        }
        return any;
    }

    // Each column into the field the report fills it from.
    void fill(bool continuation)
    {
        for (std::size_t i = 0; i < ReportColumns.size(); ++i) {
            const ReportColumn& column = ReportColumns[i];
            const QString& text = m_texts[i];
            if (continuation) {
                // Only the texts the report continues have anything in such a row.
                if (column.fill == Fill::Stored || column.fill == Fill::RealtyLines)
                    m_pending->plot[column.property] += text;
                continue;
            }
            switch (column.fill) {
            case Fill::Stored:
            case Fill::RealtyLines:
                m_pending->plot[column.property] = text;
                break;
            case Fill::CadastralNumbers:
                splitCadastral(text, *m_pending);
                break;
            case Fill::Document:
                splitDocument(text, *m_pending);
                break;
            case Fill::RegionCode:
            case Fill::SquarePart:
            case Fill::CostCadastral:
            case Fill::TaxYear:
            case Fill::TaxQuarter:
                break; // computed by the report from the stored fields
            }
        }
    }

    const int m_dataRow;
    const std::function<void(ImportRow&&)>& m_row;
    int m_widest = 0;
    std::vector<int> m_reportColumn; // of each sheet column, -1 for one the report does not fill
    std::optional<ImportRow> m_pending;
    bool m_totals = false;
    std::array<QString, ReportTemplateLayout::ColumnCount> m_texts;
};

} // namespace

void read(const QString& path, const std::function<void(ImportClassification&&)>& classification,
          const std::function<void(ImportRow&&)>& row, const Limits& limits)
{
    const XlsxArchive archive(path);
    BookParts parts;
    XlsxSheetStream::SharedStrings strings;
    Heading heading;
    ReportTemplateLayout layout;
    try {
        parts = partsOf(archive, limits);
        if (!parts.sharedStrings.empty())
            strings.read(archive, parts.sharedStrings, limits.sharedStrings);
        readHeading(archive, parts.sheet, limits.sheet, strings, heading);
        layout = ReportTemplateLayout::findAbove(heading);
    } catch (const OutputError& error) {
        archive.refuse(error.message());
    }
    ImportClassification c = classificationOf(heading, layout);
    heading.rows.clear();
    classification(std::move(c));

    PlotRows plots(layout, row);
    XlsxSheetStream::readRows(archive, parts.sheet, limits.sheet, strings,
                              [&](int r, const std::vector<Cell>& cells) { return plots.take(r, cells); });
    if (!plots.sawTotals())
        archive.refuse(QStringLiteral("в листе нет строки «Итого» под строками участков (ниже строки %1): лист "
                                      "обрывается раньше конца таблицы")
                           .arg(layout.dataRow));
    plots.flush();
}

} // namespace XlsxRegisterReader
