#include "XlsxRegisterReader.h"

#include "ImportError.h"

#include "OutputError.h"
#include "ReportColumns.h"
#include "ReportTemplateLayout.h"
#include "xlsx/Workbook.h"

#include <QRegularExpression>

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

bool isTotals(const QString& text)
{
    QString simple = text.simplified().toCaseFolded();
    while (simple.endsWith(u':'))
        simple.chop(1);
    return simple == QStringLiteral("итого");
}

} // namespace

void read(const QString& path, const std::function<void(ImportClassification&&)>& classification,
          const std::function<void(ImportRow&&)>& row)
{
    std::unique_ptr<xlsx::Workbook> book;
    ReportTemplateLayout layout;
    try {
        book = xlsx::Workbook::fromFile(path);
        layout = ReportTemplateLayout::find(book->activeSheet());
    } catch (const OutputError& error) {
        throw ImportError(QStringLiteral("Файл %1 не читается как отчёт программы: %2").arg(path, error.message()));
    }
    const xlsx::Worksheet& sheet = book->activeSheet();
    ImportClassification c;
    QString* const names[] = {&c.manager, &c.section, &c.subsection, &c.target, &c.type};
    for (int i = 0; i < ReportTemplateLayout::ClassificationCount; ++i) {
        const ReportTemplateLayout::Cell& cell = layout.names[std::size_t(i)];
        *names[i] = sheet.textAt(cell.row, cell.column).trimmed();
    }
    classification(std::move(c));

    const int innColumn = layout.columns[5], cadastralColumn = layout.columns[12];
    std::optional<ImportRow> pending;
    const auto flush = [&] {
        if (pending)
            row(std::move(*pending));
        pending.reset();
    };
    const int last = sheet.lastRow();
    for (int r = layout.dataRow; r <= last; ++r) {
        bool totals = false, any = false;
        for (int column : layout.columns) {
            const QString text = sheet.textAt(r, column);
            totals = totals || isTotals(text);
            any = any || !text.trimmed().isEmpty();
        }
        if (totals)
            break;
        if (!any)
            continue;
        const bool continuation = pending && sheet.textAt(r, innColumn).isEmpty()
                                  && sheet.textAt(r, cadastralColumn).isEmpty();
        if (!continuation) {
            flush();
            pending.emplace();
            pending->line = r;
        }
        for (std::size_t i = 0; i < ReportColumns.size(); ++i) {
            const ReportColumn& column = ReportColumns[i];
            const QString text = sheet.textAt(r, layout.columns[i]);
            if (continuation) {
                // Only the texts the report continues have anything in such a row.
                if (column.fill == Fill::Stored || column.fill == Fill::RealtyLines)
                    pending->plot[column.property] += text;
                continue;
            }
            switch (column.fill) {
            case Fill::Stored:
            case Fill::RealtyLines:
                pending->plot[column.property] = text;
                break;
            case Fill::CadastralNumbers:
                splitCadastral(text, *pending);
                break;
            case Fill::Document:
                splitDocument(text, *pending);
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
    flush();
}

} // namespace XlsxRegisterReader
