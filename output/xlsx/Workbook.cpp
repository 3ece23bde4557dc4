#include "Workbook.h"

#include "OutputError.h"
#include "Package.h"
#include "Reference.h"
#include "Xml.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace xlsx {

namespace {

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool isTrue(const char* value)
{
    const std::string_view v(value);
    return v == "1" || v == "true";
}

int toInt(std::string_view text, int fallback = 0)
{
    int value = fallback;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() ? value : fallback;
}

std::string directoryOf(const std::string& part)
{
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string relsPathOf(const std::string& part)
{
    const std::size_t slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int value = 0;
            const auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            if (ec == std::errc() && ptr == text.data() + i + 3) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A relationship target resolved against the folder of its source part.
std::string resolveTarget(const std::string& sourceDir, std::string_view target)
{
    std::string path = percentDecode(target);
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    else
        path = sourceDir + path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& piece : parts) {
        if (!out.empty())
            out += '/';
        out += piece;
    }
    return out;
}

struct Relationship
{
    std::string id;
    std::string type;
    std::string target; // the resolved part name; the raw target for an external one
    bool external = false;
};

std::vector<Relationship> readRelationships(Package& package, const std::string& relsPath, const std::string& source)
{
    std::vector<Relationship> result;
    if (!package.contains(relsPath))
        return result;
    pugi::xml_document doc;
    xml::parse(doc, package.read(relsPath), relsPath);
    for (pugi::xml_node rel : xml::children(doc.document_element(), "Relationship")) {
        Relationship r;
        r.id = xml::unescape(rel.attribute("Id").value());
        r.type = xml::unescape(rel.attribute("Type").value());
        r.external = std::string_view(rel.attribute("TargetMode").value()) == "External";
        const std::string target = xml::unescape(rel.attribute("Target").value());
        r.target = r.external ? target : resolveTarget(directoryOf(source), target);
        result.push_back(std::move(r));
    }
    return result;
}

const Relationship* findById(const std::vector<Relationship>& rels, std::string_view id)
{
    for (const Relationship& r : rels)
        if (r.id == id)
            return &r;
    return nullptr;
}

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

// The rows of one insertion: the attributes and cell styles of the row they repeat, and
// the values written into them, held compactly rather than as a tree.
struct TemplateCell
{
    int column;
    std::string style; // the raw s value, empty for the default
};

struct RowTemplate
{
    std::string attributes; // ` name="value"` for every attribute but r, as written
    std::vector<TemplateCell> cells;
    std::string rowStyle; // the row's own style when it is applied to new cells
};

enum class Kind : std::uint8_t { Empty, Text, Number };

struct BlockCell
{
    union {
        double number;
        std::uint64_t offset;
    };
    std::uint32_t column;
    std::int32_t style; // -1: the style the row gives the column
    std::uint32_t length;
    Kind kind;
    bool preserve;
};

struct Block
{
    int start = 0;
    std::shared_ptr<const RowTemplate> tmpl;
    std::vector<std::vector<BlockCell>> rows;
    int end() const { return start + static_cast<int>(rows.size()); }
};

} // namespace

namespace detail {

// What the workbook layer holds of the package beside the active sheet.
struct Book
{
    std::unique_ptr<Package> package;
    std::string workbookPath;
    pugi::xml_document workbook;
    std::vector<Relationship> workbookRels;
    std::string sheetPath;
    std::string sheetName;
    int sheetIndex = 0;
    std::string stylesPath;
    pugi::xml_document styles;
    bool stylesLoaded = false;
    bool stylesChanged = false;
    std::map<int, int> dateStyles; // a style → the same style with a date format
    bool saved = false;

    pugi::xml_node cellXfs()
    {
        loadStyles();
        return xml::child(styles.document_element(), "cellXfs");
    }

    void loadStyles()
    {
        if (stylesLoaded)
            return;
        stylesLoaded = true;
        if (stylesPath.empty() || !package->contains(stylesPath))
            broken(QStringLiteral("в книге нет таблицы стилей"));
        xml::parse(styles, package->read(stylesPath), stylesPath);
    }

    bool isDateStyle(int style)
    {
        const std::vector<pugi::xml_node> xfs = xml::children(cellXfs(), "xf");
        if (style < 0 || style >= static_cast<int>(xfs.size()))
            return false;
        const int id = toInt(xfs[static_cast<std::size_t>(style)].attribute("numFmtId").value());
        if (isBuiltinDateFormat(id))
            return true;
        for (pugi::xml_node fmt : xml::children(xml::child(styles.document_element(), "numFmts"), "numFmt"))
            if (toInt(fmt.attribute("numFmtId").value(), -1) == id)
                return isDateFormatCode(xml::unescape(fmt.attribute("formatCode").value()));
        return false;
    }

    // The style to give a date written into a cell of `style`.
    int dateStyle(int style)
    {
        if (isDateStyle(style))
            return style;
        if (const auto it = dateStyles.find(style); it != dateStyles.end())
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
        stylesChanged = true;
        dateStyles.emplace(style, created);
        return created;
    }
};

} // namespace detail

// ---------------------------------------------------------------------------------------
// The active sheet.

struct Worksheet::Data
{
    detail::Book* book = nullptr;
    pugi::xml_document doc;
    pugi::xml_node root;
    pugi::xml_node sheetData;
    std::string prefix; // the namespace prefix of the sheet's elements, "" as a rule
    std::vector<Relationship> rels;
    std::map<int, pugi::xml_node> rows;            // the rows held in the tree, by number
    std::vector<Block> blocks;                     // the inserted rows, ordered, never overlapping the tree's rows
    std::string arena;                             // the escaped texts of the inserted rows' cells
    std::vector<std::pair<int, int>> columnStyles; // [min, max] → style, from <cols>
    std::vector<int> columnStyleValues;

    std::string tag(const char* local) const { return prefix + local; }

    void load(const std::string& data)
    {
        xml::parse(doc, data, book->sheetPath);
        root = doc.document_element();
        if (xml::localName(root.name()) != "worksheet")
            refuse(QStringLiteral("активный лист, который не является листом с ячейками"));
        prefix = xml::prefixOf(root);
        sheetData = xml::child(root, "sheetData");
        if (!sheetData)
            broken(QStringLiteral("на листе нет данных (sheetData)"));
        rels = readRelationships(*book->package, relsPathOf(book->sheetPath), book->sheetPath);
        for (pugi::xml_node col : xml::children(xml::child(root, "cols"), "col")) {
            if (!col.attribute("style"))
                continue;
            columnStyles.emplace_back(toInt(col.attribute("min").value()), toInt(col.attribute("max").value()));
            columnStyleValues.push_back(toInt(col.attribute("style").value()));
        }
        indexRows();
    }

    // Gives every row and cell its explicit number (both may be left out in a file) and
    // checks that they come in order.
    void indexRows()
    {
        rows.clear();
        int lastRow = 0;
        for (pugi::xml_node row = sheetData.first_child(); row; row = row.next_sibling()) {
            if (row.type() != pugi::node_element || xml::localName(row.name()) != "row")
                continue;
            int number = lastRow + 1;
            if (pugi::xml_attribute r = row.attribute("r"))
                number = toInt(r.value(), -1);
            else
                row.prepend_attribute("r").set_value(std::to_string(number).c_str());
            if (number <= lastRow || number > MaxRows)
                broken(QStringLiteral("строки листа идут не по порядку (строка %1)").arg(number));
            lastRow = number;
            rows.emplace(number, row);
            int lastColumn = 0;
            for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element || xml::localName(c.name()) != "c")
                    continue;
                int column = lastColumn + 1;
                if (pugi::xml_attribute r = c.attribute("r")) {
                    const std::optional<CellPosition> p = parseCell(r.value());
                    if (!p || p->row != number)
                        broken(QStringLiteral("неверный адрес ячейки «%1» в строке %2").arg(qs(r.value())).arg(number));
                    column = p->column;
                } else {
                    c.prepend_attribute("r").set_value(cellName(number, column).c_str());
                }
                if (column <= lastColumn)
                    broken(QStringLiteral("ячейки строки %1 идут не по порядку").arg(number));
                lastColumn = column;
            }
        }
    }

    int columnStyle(int column) const
    {
        for (std::size_t i = 0; i < columnStyles.size(); ++i)
            if (column >= columnStyles[i].first && column <= columnStyles[i].second)
                return columnStyleValues[i];
        return 0;
    }

    // The style a new cell of a row takes: the row's when the row applies one, else the column's.
    static std::string rowStyleOf(pugi::xml_node row)
    {
        if (row && isTrue(row.attribute("customFormat").value()))
            return row.attribute("s").value();
        return {};
    }

    Block* blockAt(int row)
    {
        for (Block& block : blocks)
            if (row >= block.start && row < block.end())
                return &block;
        return nullptr;
    }

    pugi::xml_node rowNode(int number)
    {
        if (const auto it = rows.find(number); it != rows.end())
            return it->second;
        pugi::xml_node row;
        const auto next = rows.upper_bound(number);
        if (next != rows.end())
            row = sheetData.insert_child_before(tag("row").c_str(), next->second);
        else
            row = sheetData.append_child(tag("row").c_str());
        row.append_attribute("r").set_value(std::to_string(number).c_str());
        rows.emplace(number, row);
        return row;
    }

    pugi::xml_node cellNode(int rowNumber, int column)
    {
        pugi::xml_node row = rowNode(rowNumber);
        pugi::xml_node before;
        for (pugi::xml_node c = row.last_child(); c; c = c.previous_sibling()) {
            if (c.type() != pugi::node_element || xml::localName(c.name()) != "c")
                continue;
            const int at = parseCell(c.attribute("r").value())->column;
            if (at == column)
                return c;
            if (at < column)
                break;
            before = c;
        }
        pugi::xml_node cell =
            before ? row.insert_child_before(tag("c").c_str(), before) : row.append_child(tag("c").c_str());
        row.remove_attribute("spans"); // the hint may no longer hold
        cell.append_attribute("r").set_value(cellName(rowNumber, column).c_str());
        std::string style = rowStyleOf(row);
        if (style.empty()) {
            const int fromColumn = columnStyle(column);
            if (fromColumn != 0)
                style = std::to_string(fromColumn);
        }
        if (!style.empty() && style != "0")
            cell.append_attribute("s").set_value(style.c_str());
        return cell;
    }

    // The style a cell of an inserted row has before anything is written into it.
    int blockStyle(const Block& block, int column) const
    {
        for (const TemplateCell& cell : block.tmpl->cells)
            if (cell.column == column)
                return toInt(cell.style);
        if (!block.tmpl->rowStyle.empty())
            return toInt(block.tmpl->rowStyle);
        return columnStyle(column);
    }

    BlockCell& blockCell(Block& block, int row, int column)
    {
        std::vector<BlockCell>& cells = block.rows[static_cast<std::size_t>(row - block.start)];
        auto at = cells.end();
        if (!cells.empty() && cells.back().column >= static_cast<std::uint32_t>(column))
            at = std::lower_bound(cells.begin(), cells.end(), column, [](const BlockCell& c, int col) {
                return c.column < static_cast<std::uint32_t>(col);
            });
        if (at != cells.end() && at->column == static_cast<std::uint32_t>(column))
            return *at;
        BlockCell cell{};
        cell.column = static_cast<std::uint32_t>(column);
        cell.style = -1;
        cell.kind = Kind::Empty;
        return *cells.insert(at, cell);
    }

    static void check(int row, int column)
    {
        if (row < 1 || row > MaxRows || column < 1 || column > MaxColumns)
            throw OutputError(QStringLiteral("Ячейка за пределами листа: строка %1, столбец %2").arg(row).arg(column));
    }

    // Clears a tree cell's value, keeping its address, style and other attributes.
    static void clearCell(pugi::xml_node cell)
    {
        while (pugi::xml_node c = cell.first_child())
            cell.remove_child(c);
        cell.remove_attribute("t");
        cell.remove_attribute("cm");
        cell.remove_attribute("vm");
    }

    void writeText(int row, int column, const QString& text)
    {
        check(row, column);
        qsizetype length = 0;
        bool preserve = false;
        Block* block = blockAt(row);
        // An inserted row's text goes straight into the arena; a tree cell's through a copy.
        std::string scratch;
        std::string& out = block ? arena : scratch;
        const std::size_t start = out.size();
        xml::appendCellText(out, text, length, preserve);
        const std::size_t size = out.size() - start;
        if (length > 32767 || length == 0) {
            out.resize(start);
            if (length > 32767)
                throw OutputError(QStringLiteral("Текст для ячейки %1 длиннее 32767 знаков, больше, чем вмещает ячейка")
                                      .arg(qs(cellName(row, column))));
            writeEmpty(row, column);
            return;
        }
        if (block) {
            if (arena.size() > (std::uint64_t{1} << 31)) {
                out.resize(start);
                throw OutputError(QStringLiteral("Отчёт слишком велик"));
            }
            BlockCell& cell = blockCell(*block, row, column);
            cell.kind = Kind::Text;
            cell.offset = start;
            cell.length = static_cast<std::uint32_t>(size);
            cell.preserve = preserve;
            cell.style = -1;
            return;
        }
        pugi::xml_node cell = cellNode(row, column);
        clearCell(cell);
        cell.append_attribute("t").set_value("inlineStr");
        pugi::xml_node t = cell.append_child(tag("is").c_str()).append_child(tag("t").c_str());
        if (preserve)
            t.append_attribute("xml:space").set_value("preserve");
        t.append_child(pugi::node_pcdata).set_value(scratch.c_str());
    }

    void writeNumber(int row, int column, double value, bool date)
    {
        check(row, column);
        if (!std::isfinite(value))
            throw OutputError(
                QStringLiteral("Значение для ячейки %1 не является конечным числом").arg(qs(cellName(row, column))));
        if (Block* block = blockAt(row)) {
            const int style = date ? book->dateStyle(blockStyle(*block, column)) : -1;
            BlockCell& cell = blockCell(*block, row, column);
            cell.kind = Kind::Number;
            cell.number = value;
            cell.style = style;
            return;
        }
        pugi::xml_node cell = cellNode(row, column);
        clearCell(cell);
        if (date) {
            const int current = toInt(cell.attribute("s").value());
            const int style = book->dateStyle(current);
            if (style != current) {
                if (!cell.attribute("s"))
                    cell.append_attribute("s");
                cell.attribute("s").set_value(std::to_string(style).c_str());
            }
        }
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        *result.ptr = '\0';
        cell.append_child(tag("v").c_str()).append_child(pugi::node_pcdata).set_value(buffer);
    }

    void writeEmpty(int row, int column)
    {
        check(row, column);
        if (Block* block = blockAt(row)) {
            BlockCell& cell = blockCell(*block, row, column);
            cell.kind = Kind::Empty;
            cell.style = -1;
            return;
        }
        // A cell that does not exist stays absent; an existing one keeps its style.
        const auto it = rows.find(row);
        if (it == rows.end())
            return;
        for (pugi::xml_node c = it->second.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && xml::localName(c.name()) == "c" &&
                parseCell(c.attribute("r").value())->column == column)
                clearCell(c);
    }

    // ---- Row insertion -------------------------------------------------------------

    void checkMovable(int row);
    void checkOtherParts(int row);
    void unshareFormulas();
    void insert(int row, int count);

    // ---- Writing -------------------------------------------------------------------

    void emitRow(const Block& block, std::size_t index, std::string& out) const;
};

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

// The relationship types of a sheet whose parts the layer cannot move.
bool typeIs(const Relationship& rel, std::string_view local)
{
    const std::string_view type(rel.type);
    return type.size() > local.size() && endsWith(type, local) && type[type.size() - local.size() - 1] == '/';
}

} // namespace

void Worksheet::Data::checkMovable(int row)
{
    const QString where = QStringLiteral("на строке %1 или ниже").arg(row);
    for (const Relationship& rel : rels) {
        if (rel.external)
            continue;
        if (typeIs(rel, "table")) {
            pugi::xml_document table;
            xml::parse(table, book->package->read(rel.target), rel.target);
            const std::string ref = xml::unescape(table.document_element().attribute("ref").value());
            const std::size_t colon = ref.find(':');
            const std::optional<CellPosition> last =
                parseCell(colon == std::string::npos ? ref : ref.substr(colon + 1));
            if (!last || last->row >= row)
                refuse(QStringLiteral("таблица (список) %1 %2").arg(qs(ref), where));
        } else if (typeIs(rel, "pivotTable")) {
            refuse(QStringLiteral("сводная таблица"));
        } else if (typeIs(rel, "drawing")) {
            pugi::xml_document drawing;
            xml::parse(drawing, book->package->read(rel.target), rel.target);
            for (pugi::xml_node anchor = drawing.document_element().first_child(); anchor;
                 anchor = anchor.next_sibling()) {
                if (anchor.type() != pugi::node_element)
                    continue;
                const std::string_view kind = xml::localName(anchor.name());
                if (kind == "absoluteAnchor")
                    refuse(QStringLiteral("рисунок или диаграмма, закреплённые не за ячейками"));
                if (kind != "twoCellAnchor" && kind != "oneCellAnchor")
                    continue;
                for (const char* end : {"from", "to"}) {
                    const pugi::xml_node at = xml::child(anchor, end);
                    if (at && toInt(xml::text(xml::child(at, "row"))) + 1 >= row)
                        refuse(QStringLiteral("рисунок или диаграмма %1").arg(where));
                }
            }
        } else if (typeIs(rel, "comments") || endsWith(rel.type, "/threadedComment")) {
            refuse(QStringLiteral("примечания к ячейкам"));
        } else if (typeIs(rel, "oleObject") || typeIs(rel, "control") || typeIs(rel, "ctrlProp") ||
                   endsWith(rel.type, "/activeXControl") || typeIs(rel, "package")) {
            refuse(QStringLiteral("внедрённые объекты или элементы управления"));
        }
    }
    if (xml::child(root, "legacyDrawing"))
        refuse(QStringLiteral("фигуры или элементы управления старого формата (VML)"));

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
        const std::size_t colon = ref.find(':');
        const std::optional<CellPosition> first = parseCell(ref.substr(0, colon));
        const std::optional<CellPosition> last = parseCell(colon == std::string::npos ? ref : ref.substr(colon + 1));
        if (!first || !last)
            broken(QStringLiteral("неверные объединённые ячейки «%1»").arg(qs(ref)));
        if (first->row <= row && last->row >= row)
            refuse(QStringLiteral("объединённые ячейки %1 на строке %2, над которой вставляются строки")
                       .arg(qs(ref))
                       .arg(row));
    }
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
        const FormulaScope chartScope{book->sheetName, false};
        for (pugi::xml_node f : xml::descendants(chart.document_element(), "f")) {
            const std::string formula = xml::text(f);
            if (shiftFormula(formula, probe, chartScope) != formula)
                refuse(QStringLiteral("диаграмма, построенная по строкам данных (%1)").arg(qs(part)));
        }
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
            if (sheet.empty() || qs(sheet).compare(qs(book->sheetName), Qt::CaseInsensitive) == 0)
                refuse(QStringLiteral("сводная таблица, построенная по этому листу"));
        }
    }
}

void Worksheet::Data::unshareFormulas()
{
    struct Master
    {
        int row, column;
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

void Worksheet::Data::insert(int row, int count)
{
    if (row < 1 || row > MaxRows || count < 0)
        throw OutputError(QStringLiteral("Нельзя вставить %1 строк над строкой %2").arg(count).arg(row));
    checkMovable(row);
    unshareFormulas();
    const RowInsertion ins{row, count};
    const FormulaScope own{book->sheetName, true};

    // Every new value is worked out before anything changes, so that a failure (rows
    // pushed past the sheet's end) leaves the sheet as it was.
    std::vector<std::function<void()>> changes;
    auto setAttribute = [&changes](pugi::xml_node node, const char* name, std::string value) {
        if (value == node.attribute(name).value())
            return;
        changes.push_back([node, name, value = std::move(value)]() mutable {
            pugi::xml_attribute a = node.attribute(name);
            if (!a)
                a = node.append_attribute(name);
            a.set_value(value.c_str());
        });
    };
    auto setText = [&changes](pugi::xml_node node, const std::string& before, std::string after) {
        if (after == before)
            return;
        changes.push_back([node, after = xml::escape(after)]() mutable {
            while (pugi::xml_node c = node.first_child())
                node.remove_child(c);
            node.append_child(pugi::node_pcdata).set_value(after.c_str());
        });
    };
    auto range = [&](pugi::xml_node node, const char* name) {
        if (pugi::xml_attribute a = node.attribute(name))
            setAttribute(node, name, xml::escape(shiftSqref(xml::unescape(a.value()), ins)));
    };

    // The sheet's view (panes, selection) is where the reader left it and stays so.
    // The tree's rows and cells below the insertion, and the blocks of inserted rows.
    for (auto it = rows.lower_bound(row); it != rows.end(); ++it) {
        const int moved = ins.point(it->first);
        pugi::xml_node node = it->second;
        setAttribute(node, "r", std::to_string(moved));
        for (pugi::xml_node c : xml::children(node, "c"))
            setAttribute(c, "r", cellName(moved, parseCell(c.attribute("r").value())->column));
    }
    for (const Block& block : blocks)
        if (block.end() - 1 >= row)
            ins.point(block.end() - 1);
    for (pugi::xml_node f : xml::descendants(sheetData, "f")) {
        const std::string formula = xml::text(f);
        setText(f, formula, shiftFormula(formula, ins, own));
    }
    range(xml::child(root, "dimension"), "ref");
    for (pugi::xml_node merge : xml::children(xml::child(root, "mergeCells"), "mergeCell"))
        range(merge, "ref");
    range(xml::child(root, "autoFilter"), "ref");
    if (const pugi::xml_node sort = xml::child(root, "sortState")) {
        range(sort, "ref");
        for (pugi::xml_node condition : xml::children(sort, "sortCondition"))
            range(condition, "ref");
    }
    for (pugi::xml_node protectedRange : xml::children(xml::child(root, "protectedRanges"), "protectedRange"))
        range(protectedRange, "sqref");
    for (pugi::xml_node ignored : xml::children(xml::child(root, "ignoredErrors"), "ignoredError"))
        range(ignored, "sqref");
    // Rules stored for the top-left cell of their ranges move with that cell.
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
        setAttribute(node, "sqref", xml::escape(after));
        for (pugi::xml_node f : formulas) {
            const std::string formula = xml::text(f);
            setText(f, formula, shiftAnchoredFormula(formula, ins, own, move));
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
    for (pugi::xml_node link : xml::children(xml::child(root, "hyperlinks"), "hyperlink")) {
        if (pugi::xml_attribute ref = link.attribute("ref")) {
            const std::string text = xml::unescape(ref.value());
            if (const std::optional<CellPosition> single = parseCell(text))
                setAttribute(link, "ref", cellName(ins.point(single->row), single->column));
            else
                range(link, "ref");
        }
        if (pugi::xml_attribute location = link.attribute("location")) {
            const std::string text = xml::unescape(location.value());
            setAttribute(link, "location", xml::escape(shiftFormula(text, ins, own)));
        }
    }
    // A break after row k lies between k and k + 1 and moves with row k.
    for (pugi::xml_node brk : xml::children(xml::child(root, "rowBreaks"), "brk")) {
        const int id = toInt(brk.attribute("id").value());
        if (id >= row)
            setAttribute(brk, "id", std::to_string(ins.point(id)));
    }
    // Defined names: the print area grows with the rows, titles above stay.
    pugi::xml_node workbookRoot = book->workbook.document_element();
    for (pugi::xml_node name : xml::children(xml::child(workbookRoot, "definedNames"), "definedName")) {
        const pugi::xml_attribute local = name.attribute("localSheetId");
        const FormulaScope scope{book->sheetName, local && toInt(local.value(), -1) == book->sheetIndex};
        const std::string formula = xml::text(name);
        setText(name, formula, shiftFormula(formula, ins, scope));
    }

    if (count == 0)
        return;
    for (const std::function<void()>& change : changes)
        change();

    // The rows themselves.
    Block* inside = blockAt(row);
    if (inside) {
        inside->rows.insert(inside->rows.begin() + (row - inside->start), static_cast<std::size_t>(count), {});
        for (Block& block : blocks)
            if (block.start > row)
                block.start += count;
    } else {
        auto tmpl = std::make_shared<RowTemplate>();
        if (const auto it = rows.find(row); it != rows.end()) {
            // The repeated row was renumbered above; its other attributes are copied as written.
            const pugi::xml_node source = it->second;
            for (pugi::xml_attribute a = source.first_attribute(); a; a = a.next_attribute()) {
                // The span of columns is only a hint, and a wrong one once cells are added.
                if (std::string_view(a.name()) == "r" || std::string_view(a.name()) == "spans")
                    continue;
                tmpl->attributes += ' ';
                tmpl->attributes += a.name();
                tmpl->attributes += "=\"";
                tmpl->attributes += a.value();
                tmpl->attributes += '"';
            }
            tmpl->rowStyle = rowStyleOf(source);
            for (pugi::xml_node c : xml::children(source, "c"))
                tmpl->cells.push_back({parseCell(c.attribute("r").value())->column, c.attribute("s").value()});
        }
        for (Block& block : blocks)
            if (block.start > row)
                block.start += count;
        Block block;
        block.start = row;
        block.tmpl = std::move(tmpl);
        block.rows.resize(static_cast<std::size_t>(count));
        const auto at = std::find_if(blocks.begin(), blocks.end(), [row](const Block& b) { return b.start > row; });
        blocks.insert(at, std::move(block));
    }
    std::map<int, pugi::xml_node> renumbered;
    for (const auto& [number, node] : rows)
        renumbered.emplace(ins.point(number), node);
    rows = std::move(renumbered);
}

void Worksheet::Data::emitRow(const Block& block, std::size_t index, std::string& out) const
{
    const RowTemplate& tmpl = *block.tmpl;
    const std::vector<BlockCell>& cells = block.rows[index];
    if (tmpl.attributes.empty() && tmpl.cells.empty() && cells.empty())
        return;
    char digits[16];
    const int rowNumber = block.start + static_cast<int>(index);
    const auto end = std::to_chars(digits, digits + sizeof digits, rowNumber).ptr;
    const std::string_view row(digits, static_cast<std::size_t>(end - digits));
    out += '<';
    out += prefix;
    out += "row r=\"";
    out += row;
    out += '"';
    out += tmpl.attributes;
    if (tmpl.cells.empty() && cells.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    auto open = [&](int column, std::string_view style) {
        out += '<';
        out += prefix;
        out += "c r=\"";
        char letters[3];
        int count = 0;
        for (int c = column; c > 0; c = (c - 1) / 26)
            letters[count++] = static_cast<char>('A' + (c - 1) % 26);
        while (count > 0)
            out += letters[--count];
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
            out.append(arena, cell.offset, cell.length);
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

Worksheet::Worksheet(std::unique_ptr<Data> data) : d(std::move(data)) {}
Worksheet::~Worksheet() = default;

QString Worksheet::name() const
{
    return qs(d->book->sheetName);
}

void Worksheet::setText(int row, int column, const QString& text)
{
    d->writeText(row, column, text);
}

void Worksheet::setNumber(int row, int column, double value)
{
    d->writeNumber(row, column, value, false);
}

void Worksheet::setDate(int row, int column, const QDate& date)
{
    // Serial days of the 1900 system: day 1 is 1900-01-01, and the system counts a
    // 29 February 1900 that never was, so from March 1900 on the serial is one higher.
    const qint64 julian = date.isValid() ? date.toJulianDay() : 0;
    const qint64 march1900 = QDate(1900, 3, 1).toJulianDay();
    const qint64 january1900 = QDate(1900, 1, 1).toJulianDay();
    if (!date.isValid() || julian < january1900 || date.year() > 9999)
        throw OutputError(QStringLiteral("Дату %1 нельзя записать в ячейку %2: лист хранит даты с 1900 по 9999 год")
                              .arg(date.toString(QStringLiteral("dd.MM.yyyy")), qs(cellName(row, column))));
    const qint64 serial = julian >= march1900 ? julian - 2415019 : julian - 2415020;
    d->writeNumber(row, column, static_cast<double>(serial), true);
}

void Worksheet::setEmpty(int row, int column)
{
    d->writeEmpty(row, column);
}

void Worksheet::setValue(int row, int column, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        setEmpty(row, column);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        setText(row, column, value.toString());
        return;
    case QMetaType::QDate:
        setDate(row, column, value.toDate());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        setNumber(row, column, value.toDouble());
        return;
    default:
        setText(row, column, value.toString());
    }
}

void Worksheet::insertRows(int row, int count)
{
    d->insert(row, count);
}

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
        if (endsWith(rel.type, "/officeDocument") && !rel.external)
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
    for (const Relationship& rel : book.workbookRels)
        if (typeIs(rel, "styles") && !rel.external)
            book.stylesPath = package.entryName(rel.target);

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OutputError(QStringLiteral("Не удалось открыть шаблон отчёта %1: %2").arg(path, file.errorString()));
    if (file.size() > MaxFileSize)
        throw OutputError(
            QStringLiteral("Шаблон отчёта %1 не принят: файл больше %2 МБ").arg(path).arg(MaxFileSize >> 20));
    // One byte more than the size seen, to notice a file that grows meanwhile.
    const QByteArray bytes = file.read(std::min(file.size(), MaxFileSize) + 1);
    if (bytes.size() > MaxFileSize)
        throw OutputError(
            QStringLiteral("Шаблон отчёта %1 не принят: файл больше %2 МБ").arg(path).arg(MaxFileSize >> 20));
    return std::make_unique<Workbook>(bytes);
}

Workbook::~Workbook() = default;

Worksheet& Workbook::activeSheet()
{
    return *m_sheet;
}

QByteArray Workbook::save(const std::function<void(qint64, qint64)>& progress)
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
            if (endsWith(xml::unescape(r.attribute("Type").value()), "/calcChain"))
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
    if (book.stylesChanged)
        package.write(book.stylesPath, xml::serialize(book.styles));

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
    return package.save();
}

} // namespace xlsx
