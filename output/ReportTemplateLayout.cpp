#include "ReportTemplateLayout.h"

#include "OutputError.h"
#include "xlsx/Reference.h"
#include "xlsx/Workbook.h"

#include <QRegularExpression>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

// The captions of the budget classification, in the order of the names, and of their codes.
const char* const NameCaptions[ReportTemplateLayout::ClassificationCount] = {
    "Главный распорядитель", "Раздел", "Подраздел", "Целевая статья", "Вид расходов",
};
const char* const NameMeanings[ReportTemplateLayout::ClassificationCount] = {
    "наименование главного распорядителя", "наименование раздела",       "наименование подраздела",
    "наименование целевой статьи",         "наименование вида расходов",
};
const char* const CodeCaptions[ReportTemplateLayout::ClassificationCount] = {
    "Код главы", "Код раздела", "Код подраздела", "Код целевой статьи", "Код вида расходов",
};
const char* const DateCaption = "Дата";
const char* const AsOfCaption = "по состоянию на";
const char* const TotalsCaption = "Итого";

[[noreturn]] void refuse(const QString& what)
{
    throw OutputError(QStringLiteral("Шаблон отчёта не принят: %1.").arg(what));
}

QString cellName(int row, int column)
{
    return QString::fromStdString(xlsx::cellName(row, column));
}

// A caption as it is compared: blanks run together, no colon at the end, any letter case.
QString normalized(const QString& text)
{
    QString simple = text.simplified();
    while (simple.endsWith(u':'))
        simple.chop(1);
    return simple.trimmed().toCaseFolded();
}

struct Found
{
    int row;
    int column;
    QString text;
};

// A workbook's sheet as the layout reads it.
class SheetTexts : public ReportTemplateLayout::Texts
{
public:
    explicit SheetTexts(const xlsx::Worksheet& sheet) : m_sheet(sheet) {}
    void forEachText(const std::function<void(int row, int column, const QString& text)>& visit) const override
    {
        m_sheet.forEachText(visit);
    }
    int mergeEnd(int row, int column) const override { return m_sheet.mergeEnd(row, column); }

private:
    const xlsx::Worksheet& m_sheet;
};

// Every cell in rows [first, last] whose text `matches`.
std::vector<Found> cellsWhere(const ReportTemplateLayout::Texts& sheet, int first, int last,
                              const std::function<bool(const QString&)>& matches)
{
    std::vector<Found> found;
    sheet.forEachText([&](int row, int column, const QString& text) {
        if (row >= first && row <= last && matches(text))
            found.push_back({row, column, text});
    });
    return found;
}

// The one cell captioned `caption` above the table, or none when `optional`.
std::optional<Found> caption(const ReportTemplateLayout::Texts& sheet, int numbersRow, const QString& caption,
                             const QString& meaning, bool optional)
{
    const QString wanted = normalized(caption);
    const std::vector<Found> found =
        cellsWhere(sheet, 1, numbersRow - 1, [&](const QString& text) { return normalized(text) == wanted; });
    if (found.size() > 1)
        refuse(QStringLiteral("подпись «%1» стоит в нём дважды, в %2 и в %3, и неясно, рядом с которой писать %4")
                   .arg(caption, cellName(found[0].row, found[0].column), cellName(found[1].row, found[1].column),
                        meaning));
    if (found.empty()) {
        if (optional)
            return std::nullopt;
        refuse(QStringLiteral("в нём нет подписи «%1» над таблицей (в строках 1–%2), справа от которой пишется %3")
                   .arg(caption)
                   .arg(numbersRow - 1)
                   .arg(meaning));
    }
    return found.front();
}

ReportTemplateLayout::Cell besideOf(const ReportTemplateLayout::Texts& sheet, const Found& label)
{
    return {label.row, sheet.mergeEnd(label.row, label.column) + 1};
}

// The row of column numbers, every number 1…27 in one row, and so the data row under it
// and the sheet's column of each report column.
void findColumns(const ReportTemplateLayout::Texts& sheet, ReportTemplateLayout& layout)
{
    std::map<int, std::map<int, std::vector<int>>> numbers; // row → number → columns
    sheet.forEachText([&](int row, int column, const QString& text) {
        if (const int n = ReportTemplateLayout::columnNumber(text))
            numbers[row][n].push_back(column);
    });
    std::vector<int> complete;
    int best = 0;
    for (const auto& [row, found] : numbers) {
        if (found.size() == ReportTemplateLayout::ColumnCount)
            complete.push_back(row);
        if (best == 0 || found.size() > numbers[best].size())
            best = row;
    }
    if (complete.size() > 1)
        refuse(QStringLiteral("номера столбцов 1–27 стоят в нём и в строке %1, и в строке %2, и неясно, под которой "
                              "из них писать участки")
                   .arg(complete[0])
                   .arg(complete[1]));
    if (complete.empty()) {
        // A row that has most of the numbers is the numbering row with some lost.
        if (best != 0 && numbers[best].size() >= ReportTemplateLayout::ColumnCount / 2) {
            const std::map<int, std::vector<int>>& found = numbers[best];
            int missing = 1;
            while (found.count(missing))
                ++missing;
            const QString after = missing > 1
                                      ? QStringLiteral(", правее %1").arg(cellName(best, found.at(missing - 1).front()))
                                      : QString();
            refuse(QStringLiteral("в строке номеров столбцов (строка %1) нет номера %2 (ожидался в этой строке%3); "
                                  "под каждым номером 1–27 в отчёт пишется свой столбец")
                       .arg(best)
                       .arg(missing)
                       .arg(after));
        }
        refuse(QStringLiteral("в нём нет строки номеров столбцов таблицы: под шапкой таблицы должна быть строка, в "
                              "ячейках которой стоят номера от 1 до 27, и участки пишутся в строку под ней"));
    }
    layout.numbersRow = complete.front();
    layout.dataRow = layout.numbersRow + 1;
    for (const auto& [n, columns] : numbers[layout.numbersRow]) {
        if (columns.size() > 1)
            refuse(QStringLiteral("номер столбца %1 стоит в строке %2 дважды, в %3 и в %4")
                       .arg(n)
                       .arg(layout.numbersRow)
                       .arg(cellName(layout.numbersRow, columns[0]), cellName(layout.numbersRow, columns[1])));
        layout.columns[static_cast<std::size_t>(n - 1)] = columns.front();
    }
    if (layout.dataRow > xlsx::MaxRows)
        refuse(QStringLiteral("строка номеров столбцов — последняя строка листа, и участкам нет места под ней"));
}

// The totals: the first row «Итого» below the data row.
void findTotals(const xlsx::Worksheet& sheet, ReportTemplateLayout& layout)
{
    const std::vector<Found> totalRows =
        cellsWhere(SheetTexts(sheet), layout.dataRow + 1, xlsx::MaxRows, ReportTemplateLayout::isTotals);
    if (totalRows.empty())
        refuse(QStringLiteral("в нём нет строки «Итого» ниже строки данных %1 (первой строки под номерами столбцов): "
                              "в неё пишутся суммы налога")
                   .arg(layout.dataRow));
    layout.totalsRow = totalRows.front().row;

    // Titles printed on every page that reach the data row would be stretched over every plot.
    const auto [firstTitle, lastTitle] = sheet.printTitleRows();
    if (firstTitle > 0 && firstTitle <= layout.dataRow && lastTitle >= layout.dataRow)
        refuse(QStringLiteral("строки %1–%2, повторяемые на каждой странице, захватывают строку данных %3, и с ней "
                              "повторялись бы все участки; оставьте в них только шапку таблицы (до строки %4)")
                   .arg(firstTitle)
                   .arg(lastTitle)
                   .arg(layout.dataRow)
                   .arg(layout.numbersRow));
}

// The header block above the table: the names and codes of the classification, and the
// place of the report's date.
void findHeader(const ReportTemplateLayout::Texts& sheet, ReportTemplateLayout& layout)
{
    for (int i = 0; i < ReportTemplateLayout::ClassificationCount; ++i) {
        const QString name = QString::fromUtf8(NameCaptions[i]);
        const QString meaning = QString::fromUtf8(NameMeanings[i]);
        layout.names[static_cast<std::size_t>(i)] =
            besideOf(sheet, *caption(sheet, layout.numbersRow, name, meaning, false));
        const QString code = QString::fromUtf8(CodeCaptions[i]);
        layout.codes[static_cast<std::size_t>(i)] =
            besideOf(sheet, *caption(sheet, layout.numbersRow, code, QStringLiteral("код: %1").arg(meaning), false));
    }
    if (const std::optional<Found> date =
            caption(sheet, layout.numbersRow, QString::fromUtf8(DateCaption), QStringLiteral("дата отчёта"), true))
        layout.date = besideOf(sheet, *date);
    const QString asOf = normalized(QString::fromUtf8(AsOfCaption));
    const std::vector<Found> asOfLines = cellsWhere(
        sheet, 1, layout.numbersRow - 1, [&](const QString& text) { return normalized(text).startsWith(asOf); });
    if (asOfLines.size() > 1)
        refuse(QStringLiteral("строка «%1 …» стоит в нём дважды, в %2 и в %3")
                   .arg(QString::fromUtf8(AsOfCaption), cellName(asOfLines[0].row, asOfLines[0].column),
                        cellName(asOfLines[1].row, asOfLines[1].column)));
    if (!asOfLines.empty()) {
        const Found& line = asOfLines.front();
        layout.asOf = {line.row, line.column};
        // The caption as the accountant spelled it, without a date left in the template.
        const QString simple = line.text.simplified();
        layout.asOfCaption = simple.left(QString::fromUtf8(AsOfCaption).size());
    }
    if (!layout.date.found() && !layout.asOf.found())
        refuse(QStringLiteral("в нём нет ни подписи «Дата», ни строки «по состоянию на …» над таблицей (в строках "
                              "1–%1), и дате отчёта нет места")
                   .arg(layout.numbersRow - 1));
}

} // namespace

ReportTemplateLayout ReportTemplateLayout::find(const xlsx::Worksheet& sheet)
{
    const SheetTexts texts(sheet);
    ReportTemplateLayout layout;
    findColumns(texts, layout);
    findTotals(sheet, layout);
    findHeader(texts, layout);
    return layout;
}

ReportTemplateLayout ReportTemplateLayout::findAbove(const Texts& rows)
{
    ReportTemplateLayout layout;
    findColumns(rows, layout);
    findHeader(rows, layout);
    return layout;
}

// A column number of the table's numbering row: the whole text a number from 1 to 27.
int ReportTemplateLayout::columnNumber(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 1 && n <= ColumnCount ? n : 0;
}

bool ReportTemplateLayout::isTotals(const QString& text)
{
    // Asked of every cell of an imported sheet.
    static const QString totals = normalized(QString::fromUtf8(TotalsCaption));
    return text.size() >= totals.size() && normalized(text) == totals;
}
