#include "TaxReport.h"

#include "AtomicFile.h"
#include "xlsx/Package.h"
#include "xlsx/Xml.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <cstring>
#include <functional>

#include <algorithm>
#include <tuple>

namespace TaxReport {

namespace {

// The styles of the sheet, by index in cellXfs below.
enum Style {
    Plain = 0,
    Title = 1,
    Heading = 2,
    Text = 3,
    Roubles = 4,
    Coefficient = 5,
    TotalText = 6,
    TotalRoubles = 7,
    Money = 8,
};

const char* const StylesXml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="3"><numFmt numFmtId="164" formatCode="#,##0"/><numFmt numFmtId="165" formatCode="0.0000"/><numFmt numFmtId="166" formatCode="#,##0.00"/></numFmts>
<fonts count="3"><font><sz val="10"/><name val="Arial"/></font><font><b/><sz val="14"/><name val="Arial"/></font><font><b/><sz val="10"/><name val="Arial"/></font></fonts>
<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FFE8E8E8"/><bgColor indexed="64"/></patternFill></fill></fills>
<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border><border><left style="thin"/><right style="thin"/><top style="thin"/><bottom style="thin"/><diagonal/></border></borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="9">
<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>
<xf numFmtId="0" fontId="2" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1" applyAlignment="1"><alignment horizontal="center" vertical="center" wrapText="1"/></xf>
<xf numFmtId="49" fontId="0" fillId="0" borderId="1" xfId="0" applyNumberFormat="1" applyBorder="1" applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>
<xf numFmtId="164" fontId="0" fillId="0" borderId="1" xfId="0" applyNumberFormat="1" applyBorder="1" applyAlignment="1"><alignment vertical="top"/></xf>
<xf numFmtId="165" fontId="0" fillId="0" borderId="1" xfId="0" applyNumberFormat="1" applyBorder="1" applyAlignment="1"><alignment vertical="top"/></xf>
<xf numFmtId="49" fontId="2" fillId="2" borderId="1" xfId="0" applyNumberFormat="1" applyFont="1" applyFill="1" applyBorder="1" applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>
<xf numFmtId="164" fontId="2" fillId="2" borderId="1" xfId="0" applyNumberFormat="1" applyFont="1" applyFill="1" applyBorder="1"/>
<xf numFmtId="166" fontId="0" fillId="0" borderId="1" xfId="0" applyNumberFormat="1" applyBorder="1" applyAlignment="1"><alignment vertical="top"/></xf>
</cellXfs>
<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>
</styleSheet>
)";

struct Column
{
    const char* heading;
    double width;
};

constexpr Column Columns[] = {
    {"№", 6},
    {"Кадастровый номер", 22},
    {"ИНН", 12},
    {"КПП", 11},
    {"КПП декларации", 11},
    {"ОКТМО", 12},
    {"КБК", 22},
    {"База, руб.", 16},
    {"Доля", 8},
    {"Ставка, %", 8},
    {"Кв I кв.", 8},
    {"Кв II кв.", 8},
    {"Кв III кв.", 8},
    {"Кв год", 8},
    {"Кл год", 8},
    {"Льгота, руб.", 12},
    {"Аванс I кв., руб.", 12},
    {"Аванс II кв., руб.", 12},
    {"Аванс III кв., руб.", 12},
    {"Налог за год, руб.", 14},
    {"К уплате за год, руб.", 14},
    {"Примечание", 40},
};
constexpr int ColumnCount = int(std::size(Columns));

std::string columnName(int index)
{
    std::string name;
    for (++index; index > 0; index = (index - 1) / 26)
        name.insert(name.begin(), char('A' + (index - 1) % 26));
    return name;
}

// One row of the sheet, written cell by cell.
class Row
{
public:
    Row(std::string& out, int number) : m_out(out), m_number(number)
    {
        m_out += "<row r=\"" + std::to_string(number) + "\">";
    }
    ~Row() { m_out += "</row>"; }
    Q_DISABLE_COPY_MOVE(Row)

    void text(const QString& value, Style style)
    {
        start(style);
        if (value.isEmpty()) {
            m_out += "/>";
            return;
        }
        m_out += " t=\"inlineStr\"><is><t";
        std::string cell;
        qsizetype length = 0;
        bool preserve = false;
        xlsx::xml::appendCellText(cell, value, length, preserve);
        m_out += preserve ? " xml:space=\"preserve\">" : ">";
        m_out += cell + "</t></is></c>";
    }
    void number(const QString& value, Style style)
    {
        start(style);
        m_out += "><v>" + value.toStdString() + "</v></c>";
    }
    void skip() { ++m_column; }

private:
    void start(Style style)
    {
        m_out +=
            "<c r=\"" + columnName(m_column++) + std::to_string(m_number) + "\" s=\"" + std::to_string(style) + "\"";
    }
    std::string& m_out;
    int m_number;
    int m_column = 0;
};

void totalRow(std::string& out, int number, const QString& caption, const Tax::Total& t)
{
    Row row(out, number);
    row.text(QString(), TotalText);
    row.text(caption, TotalText);
    for (int i = 2; i < 16; ++i)
        row.text(QString(), TotalText);
    for (int i = 0; i < 3; ++i)
        row.number(QString::number(t.advances[i]), TotalRoubles);
    row.number(QString::number(t.year), TotalRoubles);
    row.number(QString::number(t.toPay), TotalRoubles);
    row.text(QStringLiteral("участков: %1").arg(t.plots), TotalText);
}

} // namespace

namespace {

// How the plots are grouped: the key of a plot's group and the group's captions.
struct Grouping
{
    std::function<QString(const Tax::PlotFigures&)> key;
    std::function<QStringList(const Tax::PlotFigures&)> opening; // rows before the group
    std::function<QString(const Tax::PlotFigures&)> total;       // the group's total's caption
    QString title;
    QStringList underTitle;
    std::string sheetName = "Налог за год";
};

QByteArray build(int year, const QList<Tax::PlotFigures>& figures, const Grouping& grouping);

} // namespace

QByteArray workbook(int year, const QList<Tax::PlotFigures>& figures)
{
    Grouping g;
    g.key = [](const Tax::PlotFigures& f) { return f.oktmo + QChar(0x1F) + f.kbk; };
    g.opening = [](const Tax::PlotFigures&) { return QStringList(); };
    g.total = [](const Tax::PlotFigures& f) { return QStringLiteral("Итого по ОКТМО %1, КБК %2").arg(f.oktmo, f.kbk); };
    g.title = QStringLiteral("Земельный налог за %1 год").arg(year);
    return build(year, figures, g);
}

QByteArray consolidatedWorkbook(int year, const QList<Tax::PlotFigures>& figures,
                                const QList<RegisterInstitutions::Institution>& institutions)
{
    QHash<QString, RegisterInstitutions::Institution> byKey;
    QSet<QString> classifications;
    for (const RegisterInstitutions::Institution& i : institutions) {
        byKey.insert(i.key(), i);
        if (i.plots > 0)
            classifications.insert(RegisterInstitutions::classificationText(i.classification));
    }
    const bool differ = classifications.size() > 1;
    Grouping g;
    g.key = [](const Tax::PlotFigures& f) { return f.inn + u'/' + f.kpp; };
    g.opening = [byKey, differ](const Tax::PlotFigures& f) {
        const RegisterInstitutions::Institution i = byKey.value(f.inn + u'/' + f.kpp);
        QStringList rows = {QStringLiteral("Учреждение: %1, ИНН %2, КПП %3").arg(i.name, f.inn, f.kpp)};
        if (differ) {
            const QString text = RegisterInstitutions::classificationText(i.classification);
            rows << QStringLiteral("Бюджетная классификация: %1")
                        .arg(text.isEmpty() ? QStringLiteral("не указана") : text);
        }
        return rows;
    };
    g.total = [](const Tax::PlotFigures& f) {
        return QStringLiteral("Итого по учреждению ИНН %1, КПП %2").arg(f.inn, f.kpp);
    };
    g.sheetName = "Сводный реестр";
    g.title = QStringLiteral("Сводный реестр: земельный налог за %1 год по учреждениям").arg(year);
    if (classifications.size() == 1 && !classifications.begin()->isEmpty())
        g.underTitle << QStringLiteral("Бюджетная классификация: %1").arg(*classifications.begin());
    return build(year, figures, g);
}

void writeConsolidated(const OutputTarget::Target& target, int year, const QList<Tax::PlotFigures>& figures,
                       const QList<RegisterInstitutions::Institution>& institutions)
{
    AtomicFile::writeFile(target, consolidatedWorkbook(year, figures, institutions));
}

namespace {

// The sheet's XML up to the row of column headings, written into `sheet` from row 1 on:
// the title, the notes under it and the headings. `number` is the next row's after;
// returns the headings' row.
int writeSheetHead(std::string& sheet, int& number, const Grouping& grouping)
{
    sheet = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr>
<sheetViews><sheetView workbookViewId="0"><pane ySplit="3" topLeftCell="A4" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>
<sheetFormatPr defaultRowHeight="12.75"/><cols>)";
    for (int i = 0; i < ColumnCount; ++i)
        sheet += "<col min=\"" + std::to_string(i + 1) + "\" max=\"" + std::to_string(i + 1) + "\" width=\"" +
                 std::to_string(int(Columns[i].width)) + "\" customWidth=\"1\"/>";
    sheet += "</cols><sheetData>";
    {
        Row title(sheet, number++);
        title.text(grouping.title, Title);
    }
    {
        Row note(sheet, number++);
        note.text(QStringLiteral("Суммы в полных рублях (ст. 52 п. 6 НК РФ); база — кадастровая стоимость на 1 января "
                                 "(ст. 391), Кв — ст. 396 п. 7, Кл — ст. 396 п. 10"),
                  Plain);
    }
    for (const QString& line : grouping.underTitle) {
        Row note(sheet, number++);
        note.text(line, Plain);
    }
    const int headingRow = number;
    {
        Row heading(sheet, number++);
        for (const Column& c : Columns)
            heading.text(QString::fromUtf8(c.heading), Heading);
    }
    if (headingRow != 3) {
        const std::string pane =
            "ySplit=\"" + std::to_string(headingRow) + "\" topLeftCell=\"A" + std::to_string(headingRow + 1) + "\"";
        const std::size_t at = sheet.find("ySplit=\"3\" topLeftCell=\"A4\"");
        if (at != std::string::npos)
            sheet.replace(at, std::strlen("ySplit=\"3\" topLeftCell=\"A4\""), pane);
    }
    return headingRow;
}

// One plot's row, numbered `number`; its sums go to the group's and the whole register's
// totals.
void writePlotRow(std::string& sheet, int number, const Tax::PlotFigures* f, Tax::Total& group, Tax::Total& all)
{
    Row row(sheet, number);
    row.number(QString::number(f->id), Roubles);
    row.text(f->cadastralNumber, Text);
    row.text(f->inn, Text);
    row.text(f->kpp, Text);
    row.text(f->kppDecl, Text);
    row.text(f->oktmo, Text);
    row.text(f->kbk, Text);
    if (!f->ok()) {
        for (int i = 7; i < ColumnCount - 1; ++i)
            row.text(QString(), Text);
        row.text(QStringLiteral("не рассчитан: ") + f->reason, Text);
        return;
    }
    row.number(f->base.toFixed(2), Money);
    row.text(f->share.toText(), Text);
    row.number(f->rate.toText(), Coefficient);
    for (int i = 0; i < 4; ++i)
        row.number(f->kv[i].toFixed(4), Coefficient);
    row.number(f->kl[3].toFixed(4), Coefficient);
    row.number(QString::number(f->benefitEffect), Roubles);
    for (int i = 0; i < 3; ++i)
        row.number(QString::number(f->advances[i]), Roubles);
    row.number(QString::number(f->year), Roubles);
    row.number(QString::number(f->toPay), Roubles);
    row.text(f->notes.join(QStringLiteral("; ")), Text);
    for (Tax::Total* t : {&group, &all}) {
        for (int i = 0; i < 3; ++i)
            t->advances[i] += f->advances[i];
        t->year += f->year;
        t->toPay += f->toPay;
        ++t->plots;
    }
}

// The workbook around the sheet: its parts, with the heading row printed on every page.
QByteArray workbookPackage(const Grouping& grouping, int headingRow, xlsx::DeflatedPart packed,
                           const std::string& sheet)
{
    const std::string& sheetName = grouping.sheetName;
    const std::string titles = "'" + sheetName + "'!$" + std::to_string(headingRow) + ":$" + std::to_string(headingRow);
    // An empty archive to begin with: the end-of-central-directory record alone.
    xlsx::Package package(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    package.write("[Content_Types].xml",
                  R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)");
    package.write("_rels/.rels", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    package.write(
        "xl/workbook.xml",
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name=")" +
            sheetName +
            R"(" sheetId="1" r:id="rId1"/></sheets><definedNames><definedName name="_xlnm.Print_Titles" localSheetId="0">)" +
            titles + R"(</definedName></definedNames></workbook>)");
    package.write("xl/_rels/workbook.xml.rels", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
    package.write("xl/styles.xml", StylesXml);
    packed.append(sheet);
    packed.finish();
    package.write("xl/worksheets/sheet1.xml", std::move(packed));
    return package.save();
}

QByteArray build(int year, const QList<Tax::PlotFigures>& figures, const Grouping& grouping)
{
    Q_UNUSED(year)
    // The plots in groups of ОКТМО and КБК, in the register's order within a group.
    QList<const Tax::PlotFigures*> order;
    for (const Tax::PlotFigures& f : figures)
        order.append(&f);
    std::stable_sort(order.begin(), order.end(), [&](const Tax::PlotFigures* a, const Tax::PlotFigures* b) {
        return grouping.key(*a) < grouping.key(*b);
    });

    // The sheet is deflated as it is written: a row written is a row packed.
    xlsx::DeflatedPart packed;
    std::string sheet;
    int number = 1;
    const int headingRow = writeSheetHead(sheet, number, grouping);
    Tax::Total group, all;
    const Tax::PlotFigures* first = nullptr; // of the open group
    const auto closeGroup = [&] {
        if (first)
            totalRow(sheet, number++, grouping.total(*first), group);
        first = nullptr;
    };
    for (const Tax::PlotFigures* f : std::as_const(order)) {
        if (!first || grouping.key(*f) != grouping.key(*first)) {
            closeGroup();
            group = Tax::Total();
            first = f;
            for (const QString& line : grouping.opening(*f)) {
                Row opening(sheet, number++);
                opening.skip();
                opening.text(line, TotalText);
            }
        }
        packed.append(sheet);
        sheet.clear();
        writePlotRow(sheet, number++, f, group, all);
    }
    closeGroup();
    totalRow(sheet, number++, QStringLiteral("Всего"), all);
    sheet += "</sheetData>"
             "<pageMargins left=\"0.4\" right=\"0.4\" top=\"0.5\" bottom=\"0.6\" header=\"0.3\" footer=\"0.3\"/>"
             "<pageSetup paperSize=\"8\" orientation=\"landscape\" fitToWidth=\"1\" fitToHeight=\"0\"/>"
             "<headerFooter><oddFooter>&amp;CСтраница &amp;P из &amp;N</oddFooter></headerFooter>"
             "</worksheet>";

    return workbookPackage(grouping, headingRow, std::move(packed), sheet);
}

} // namespace

void write(const OutputTarget::Target& target, int year, const QList<Tax::PlotFigures>& figures)
{
    AtomicFile::writeFile(target, workbook(year, figures));
}

} // namespace TaxReport
