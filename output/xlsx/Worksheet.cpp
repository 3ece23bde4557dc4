#include "Workbook.h"

#include "CellLimits.h"

#include "OutputError.h"
#include "Reference.h"
#include "SheetData.h"
#include "TemplateRules.h"
#include "TextHeight.h"
#include "Xml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace xlsx {

using xml::isTrue;
using xml::qs;
using xml::toInt;

void Worksheet::Data::load(const std::string& data)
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
        columnStyles.push_back({{toInt(col.attribute("min").value()), toInt(col.attribute("max").value())},
                                toInt(col.attribute("style").value())});
    }
    auto number = [](const char* text, double fallback) {
        const std::string_view view(text);
        double value = fallback;
        const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
        return error == std::errc() && end == view.data() + view.size() && value >= 0 && value <= 255 ? value
                                                                                                      : fallback;
    };
    const pugi::xml_node format = xml::child(root, "sheetFormatPr");
    // Without a default width a column is eight digits and their padding wide.
    defaultColumnWidth = columnWidthPoints(number(format.attribute("defaultColWidth").value(),
                                                  number(format.attribute("baseColWidth").value(), 8) + 0.43));
    for (pugi::xml_node col : xml::children(xml::child(root, "cols"), "col")) {
        if (!col.attribute("width"))
            continue;
        const double width = isTrue(col.attribute("hidden").value()) ? 0 : number(col.attribute("width").value(), 0);
        columnWidths.push_back(
            {{toInt(col.attribute("min").value()), toInt(col.attribute("max").value())}, columnWidthPoints(width)});
    }
    indexRows();
}

void Worksheet::Data::indexRows()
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

int Worksheet::Data::columnStyle(int column) const
{
    for (const auto& [span, style] : columnStyles)
        if (column >= span.first && column <= span.second)
            return style;
    return 0;
}

std::string Worksheet::Data::rowStyleOf(pugi::xml_node row)
{
    if (row && isTrue(row.attribute("customFormat").value()))
        return row.attribute("s").value();
    return {};
}

const Block* Worksheet::Data::blockAt(int row) const
{
    for (const Block& block : blocks)
        if (row >= block.start && row < block.end())
            return &block;
    return nullptr;
}

Block* Worksheet::Data::blockAt(int row)
{
    return const_cast<Block*>(std::as_const(*this).blockAt(row));
}

pugi::xml_node Worksheet::Data::rowNode(int number)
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

pugi::xml_node Worksheet::Data::cellIn(pugi::xml_node row, int column)
{
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && xml::localName(c.name()) == "c" &&
            parseCell(c.attribute("r").value())->column == column)
            return c;
    return {};
}

pugi::xml_node Worksheet::Data::cellNode(int rowNumber, int column)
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

int Worksheet::Data::blockStyle(const Block& block, int column) const
{
    for (const TemplateCell& cell : block.tmpl->cells)
        if (cell.column == column)
            return toInt(cell.style);
    if (!block.tmpl->rowStyle.empty())
        return toInt(block.tmpl->rowStyle);
    return columnStyle(column);
}

void Worksheet::Data::refuseWritten(int row) const
{
    if (!blocks.empty() && row >= blocks.front().start && row < blocks.front().start + blocks.front().written)
        throw OutputError(QStringLiteral("Строка %1 листа уже записана в отчёт и не может измениться").arg(row));
}

HeldRow& Worksheet::Data::heldRow(Block& block, int row)
{
    refuseWritten(row);
    const std::size_t index = static_cast<std::size_t>(row - block.start - block.written);
    if (index >= block.held.size())
        block.held.resize(index + 1);
    return block.held[index];
}

BlockCell& Worksheet::Data::blockCell(Block& block, int row, int column)
{
    std::vector<BlockCell>& cells = heldRow(block, row).cells;
    auto at = cells.end();
    if (!cells.empty() && cells.back().column >= static_cast<std::uint32_t>(column))
        at = std::lower_bound(cells.begin(), cells.end(), column,
                              [](const BlockCell& c, int col) { return c.column < static_cast<std::uint32_t>(col); });
    if (at != cells.end() && at->column == static_cast<std::uint32_t>(column))
        return *at;
    BlockCell cell{};
    cell.column = static_cast<std::uint32_t>(column);
    cell.style = -1;
    cell.kind = Kind::Empty;
    return *cells.insert(at, cell);
}

void Worksheet::Data::check(int row, int column)
{
    if (row < 1 || row > MaxRows || column < 1 || column > MaxColumns)
        throw OutputError(QStringLiteral("Ячейка за пределами листа: строка %1, столбец %2").arg(row).arg(column));
}

void Worksheet::Data::clearCell(pugi::xml_node cell)
{
    while (pugi::xml_node c = cell.first_child())
        cell.remove_child(c);
    cell.remove_attribute("t");
    cell.remove_attribute("cm");
    cell.remove_attribute("vm");
}

void Worksheet::Data::writeText(int row, int column, const QString& text)
{
    check(row, column);
    qsizetype length = 0;
    bool preserve = false;
    Block* block = blockAt(row);
    // An inserted row's text goes straight after the row's other texts; a tree cell's through a copy.
    std::string scratch;
    std::string& out = block ? heldRow(*block, row).texts : scratch;
    const std::size_t start = out.size();
    xml::appendCellText(out, text, length, preserve);
    const std::size_t size = out.size() - start;
    if (length > CellLimits::MaxTextLength || length == 0) {
        out.resize(start);
        if (length > CellLimits::MaxTextLength)
            throw OutputError(QStringLiteral("Текст для ячейки %1 длиннее %2 знаков, больше, чем вмещает ячейка")
                                  .arg(qs(cellName(row, column)))
                                  .arg(CellLimits::MaxTextLength));
        writeEmpty(row, column);
        return;
    }
    if (block) {
        // Every cell of a row rewritten many times over still has to stay addressable.
        if (out.size() > (std::uint64_t{1} << 31)) {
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

void Worksheet::Data::writeNumber(int row, int column, double value, bool date)
{
    check(row, column);
    if (!std::isfinite(value))
        throw OutputError(
            QStringLiteral("Значение для ячейки %1 не является конечным числом").arg(qs(cellName(row, column))));
    if (Block* block = blockAt(row)) {
        const int style = date ? book->styles->dateStyle(blockStyle(*block, column)) : -1;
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
        const int style = book->styles->dateStyle(current);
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

void Worksheet::Data::writeEmpty(int row, int column)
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
    if (const pugi::xml_node cell = cellIn(it->second, column))
        clearCell(cell);
}

double Worksheet::Data::columnWidth(int column) const
{
    for (const auto& [span, width] : columnWidths)
        if (column >= span.first && column <= span.second)
            return width;
    return defaultColumnWidth;
}

int Worksheet::Data::styleAt(int row, int column) const
{
    if (const Block* block = blockAt(row)) {
        if (const HeldRow* held = block->heldRow(row))
            for (const BlockCell& cell : held->cells)
                if (cell.column == static_cast<std::uint32_t>(column) && cell.style >= 0)
                    return cell.style;
        return blockStyle(*block, column);
    }
    const auto it = rows.find(row);
    if (it == rows.end())
        return columnStyle(column);
    if (const pugi::xml_node cell = cellIn(it->second, column))
        return toInt(cell.attribute("s").value());
    const std::string style = rowStyleOf(it->second);
    return style.empty() ? columnStyle(column) : toInt(style);
}

double Worksheet::Data::cellWidth(int row, int column) const
{
    // The inserted rows hold no merges: a merge across the insertion is refused.
    if (blockAt(row))
        return columnWidth(column);
    int last = column;
    for (pugi::xml_node merge : xml::children(xml::child(root, "mergeCells"), "mergeCell")) {
        const std::optional<CellRange> cells = parseCellRange(xml::unescape(merge.attribute("ref").value()));
        if (cells && cells->first.row == row && cells->first.column == column)
            last = cells->last.column;
    }
    double width = 0;
    for (int c = column; c <= last; ++c)
        width += columnWidth(c);
    return width;
}

void Worksheet::Data::setHeight(int row, double points)
{
    check(row, 1);
    if (!(points >= 0 && points <= MaxRowHeight))
        throw OutputError(QStringLiteral("Высота строки %1 вне пределов листа: %2").arg(row).arg(points));
    if (Block* block = blockAt(row)) {
        heldRow(*block, row).height = static_cast<float>(points);
        return;
    }
    pugi::xml_node node = rowNode(row);
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, points);
    *result.ptr = '\0';
    if (!node.attribute("ht"))
        node.append_attribute("ht");
    node.attribute("ht").set_value(buffer);
    if (!node.attribute("customHeight"))
        node.append_attribute("customHeight");
    node.attribute("customHeight").set_value("1");
}

Worksheet::Worksheet(std::unique_ptr<Data> data) : d(std::move(data)) {}
Worksheet::~Worksheet() = default;

QString Worksheet::name() const
{
    return qs(d->book->sheetName);
}

int Worksheet::lastRow() const
{
    const int held = d->rows.empty() ? 0 : d->rows.rbegin()->first;
    const int inserted = d->blocks.empty() ? 0 : d->blocks.back().end() - 1;
    return std::max(held, inserted);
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

double Worksheet::heightFor(int row, int column, const QString& text) const
{
    Data::check(row, column);
    const TextLook look = d->book->styles->textLook(d->styleAt(row, column));
    return rowHeightFor(wrappedLines(text, d->cellWidth(row, column), look), look);
}

void Worksheet::setRowHeight(int row, double points)
{
    d->setHeight(row, points);
}

void Worksheet::insertRows(int row, int count)
{
    d->insert(row, count);
}

} // namespace xlsx
