#include "WorkbookFiles.h"

#include "OutputError.h"
#include "xlsx/TextHeight.h"
#include "xlsx/Workbook.h"

#include <QDate>
#include <QTest>

#include <functional>

using namespace WorkbookFiles;

namespace {

// A small workbook to fill: the sheet "Данные" (active unless told otherwise) and a second
// sheet "Прочее". Styles: 0 general, 1 text with a border, 2 the number 0.00, 3 a date,
// 4 bold.
struct Book
{
    QString sheet = QStringLiteral("<sheetData/>");
    QString workbookPr = QStringLiteral("<workbookPr/>");
    QString activeTab = QStringLiteral("0");
    QString definedNames;
    QString sheetRels; // <Relationship> elements of the sheet "Данные"
    QString other = QStringLiteral("<sheetData/>");
    QString overrides;     // further <Override> elements
    QString workbookRels;  // further workbook relationships
    QString workbookExtra; // further workbook elements after definedNames
    Parts extraParts;
    bool calcChain = true;

    QByteArray bytes() const
    {
        const QString ns =
            QStringLiteral("xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"");
        const QString rel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");
        Parts parts;
        parts << qMakePair(
            QStringLiteral("[Content_Types].xml"),
            QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                "<Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "<Override PartName=\"/xl/styles.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                "<Override PartName=\"/xl/calcChain.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>"
                "<Override PartName=\"/docProps/core.xml\" "
                "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                "%1</Types>")
                .arg(overrides)
                .toUtf8());
        parts << qMakePair(
            QStringLiteral("_rels/.rels"),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"%1officeDocument\" Target=\"xl/workbook.xml\"/>"
                           "<Relationship Id=\"rId2\" "
                           "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                           "core-properties\" Target=\"docProps/core.xml\"/>"
                           "</Relationships>")
                .arg(rel)
                .toUtf8());
        parts << qMakePair(
            QStringLiteral("docProps/core.xml"),
            QByteArray("<?xml version=\"1.0\"?><cp:coreProperties "
                       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\"/>\n"));
        parts << qMakePair(QStringLiteral("xl/workbook.xml"),
                           QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
                                          "%1>%2<bookViews><workbookView activeTab=\"%3\"/></bookViews>"
                                          "<sheets><sheet name=\"Данные\" sheetId=\"1\" r:id=\"rId1\"/><sheet "
                                          "name=\"Прочее\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"
                                          "%4%5</workbook>")
                               .arg(ns, workbookPr, activeTab,
                                    definedNames.isEmpty()
                                        ? QString()
                                        : QStringLiteral("<definedNames>%1</definedNames>").arg(definedNames),
                                    workbookExtra)
                               .toUtf8());
        parts << qMakePair(
            QStringLiteral("xl/_rels/workbook.xml.rels"),
            QStringLiteral("<?xml version=\"1.0\"?><Relationships "
                           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"%1worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                           "<Relationship Id=\"rId2\" Type=\"%1worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>"
                           "<Relationship Id=\"rId3\" Type=\"%1styles\" Target=\"styles.xml\"/>"
                           "%2%3</Relationships>")
                .arg(rel,
                     calcChain
                         ? QStringLiteral("<Relationship Id=\"rId4\" Type=\"%1calcChain\" Target=\"calcChain.xml\"/>")
                               .arg(rel)
                         : QString(),
                     workbookRels)
                .toUtf8());
        parts << qMakePair(
            QStringLiteral("xl/styles.xml"),
            QByteArray(
                "<?xml version=\"1.0\"?><styleSheet "
                "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd\\.mm\\.yyyy\"/></numFmts>"
                "<fonts count=\"2\"><font><sz val=\"10\"/></font><font><b/><sz val=\"10\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                "patternType=\"gray125\"/></fill></fills>"
                "<borders count=\"2\"><border/><border><left style=\"thin\"/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"5\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
                "<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>"
                "</styleSheet>"));
        parts << qMakePair(
            QStringLiteral("xl/worksheets/sheet1.xml"),
            QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet %1>%2</worksheet>")
                .arg(ns, sheet)
                .toUtf8());
        parts << qMakePair(
            QStringLiteral("xl/worksheets/sheet2.xml"),
            QStringLiteral("<?xml version=\"1.0\"?><worksheet %1>%2</worksheet>").arg(ns, other).toUtf8());
        if (!sheetRels.isEmpty())
            parts << qMakePair(
                QStringLiteral("xl/worksheets/_rels/sheet1.xml.rels"),
                QStringLiteral(
                    "<?xml version=\"1.0\"?><Relationships "
                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">%1</Relationships>")
                    .arg(QString(sheetRels).replace(QStringLiteral("REL:"), rel))
                    .toUtf8());
        if (calcChain)
            parts << qMakePair(QStringLiteral("xl/calcChain.xml"),
                               QByteArray("<?xml version=\"1.0\"?><calcChain "
                                          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><c "
                                          "r=\"B26\" i=\"1\"/></calcChain>"));
        QByteArray image;
        for (int i = 0; i < 4096; ++i)
            image += static_cast<char>((i * 7919) % 251);
        parts << qMakePair(QStringLiteral("xl/media/image1.png"), image);
        parts << extraParts;
        return makeZip(parts);
    }
};

// The sheet most tests fill: a heading, a data row 25 and what depends on it.
const char* const FullSheet = R"(<dimension ref="A1:H30"/>
<sheetViews><sheetView workbookViewId="0"/></sheetViews>
<sheetData>
  <row r="1"><c r="A1" t="inlineStr"><is><t>Заголовок</t></is></c><c r="G1"><f>SUM(A:A)</f></c><c r="H1"><f>"A25"&amp;A25</f></c></row>
  <row r="2"><c r="B2" s="1"/><c r="C2" s="3"/><c r="D2"/></row>
  <row r="24" ht="30" customHeight="1"><c r="A24" s="4" t="inlineStr"><is><t>Шапка</t></is></c></row>
  <row r="25" ht="20" customHeight="1" s="1" customFormat="1"><c r="A25" s="1"/><c r="B25" s="2"/><c r="C25" s="3"/><c r="G25"><f>A25+1</f></c><c r="H25"><f t="shared" ref="H25:H27" si="0">B25*2</f></c></row>
  <row r="26"><c r="B26" s="2"><f>SUM(B25:B25)</f><v>0</v></c><c r="H26"><f t="shared" si="0"/></c></row>
  <row r="27"><c r="B27"><f>B26*2+$B$25</f></c><c r="H27"><f t="shared" si="0"/></c></row>
  <row r="30"><c r="A30" t="inlineStr"><is><t>Подпись</t></is></c></row>
</sheetData>
<autoFilter ref="A24:H25"/>
<mergeCells count="3"><mergeCell ref="A1:C1"/><mergeCell ref="A27:C27"/><mergeCell ref="D24:E24"/></mergeCells>
<conditionalFormatting sqref="A25:H25"><cfRule type="expression" dxfId="0" priority="1"><formula>$B25&gt;100</formula></cfRule></conditionalFormatting>
<conditionalFormatting sqref="B27"><cfRule type="expression" dxfId="0" priority="2"><formula>B27&lt;$B$25</formula></cfRule></conditionalFormatting>
<dataValidations count="1"><dataValidation type="list" allowBlank="1" sqref="C25"><formula1>$H$1:$H$5</formula1></dataValidation></dataValidations>
<hyperlinks><hyperlink ref="A30" location="'Данные'!A26" display="к итогу"/></hyperlinks>
<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>
<rowBreaks count="2" manualBreakCount="2"><brk id="24" max="16383" man="1"/><brk id="26" max="16383" man="1"/></rowBreaks>)";

const char* const FullNames =
    R"(<definedName name="_xlnm.Print_Area" localSheetId="0">'Данные'!$A$1:$H$30</definedName><definedName name="_xlnm.Print_Titles" localSheetId="0">'Данные'!$23:$24</definedName><definedName name="Total">'Данные'!$B$26</definedName><definedName name="Other">Прочее!$A$30</definedName>)";

QByteArray saved(const QByteArray& bytes, const std::function<void(xlsx::Worksheet&)>& fill)
{
    xlsx::Workbook book(bytes);
    fill(book.activeSheet());
    return book.save();
}

QString refusal(const QByteArray& bytes, int row, int count)
{
    try {
        xlsx::Workbook book(bytes);
        book.activeSheet().insertRows(row, count);
        book.save();
    } catch (const OutputError& error) {
        return error.message();
    }
    return {};
}

// Fills the sheet of FullSheet as a report does, row after row; `finish` is told each row
// once it is complete.
using RowFill = std::function<void(xlsx::Worksheet&, const std::function<void(int row)>& finish)>;

} // namespace

Q_DECLARE_METATYPE(RowFill)

// The workbook layer, read back with libzip and QXmlStreamReader.
class TestWorkbook : public QObject
{
    Q_OBJECT

private slots:
    void cellKinds_data();
    void cellKinds();
    void textLimit();
    void dateStyles();
    void datesOutsideTheSystem();
    void insertRowsMovesEverything_data();
    void insertRowsMovesEverything();
    void insertedRows();
    void insertTwice();
    void packageAfterInsertion();
    void refusals_data();
    void refusals();
    void checkedWithoutInsertion();
    void notesMove();
    void activeSheet();
    void boundedInput_data();
    void boundedInput();
    void progress();
    void attributesKeptAsWritten();
    void wrappedLines_data();
    void wrappedLines();
    void blanksTakeRoom_data();
    void blanksTakeRoom();
    void heightPerLine_data();
    void heightPerLine();
    void rowHeights();
    void templateCells();
    void refusedCountCounted_data();
    void refusedCountCounted();
    void finishedRowsPackedEarly_data();
    void finishedRowsPackedEarly();
    void finishedRowsStayWritten();
};

void TestWorkbook::cellKinds_data()
{
    QTest::addColumn<bool>("inserted"); // written into an inserted row, not the tree
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("xmlValue");
    QTest::addColumn<QString>("space");

    struct Case
    {
        const char* name;
        QVariant value;
        const char* type;
        QString xmlValue;
        const char* space;
    };
    const Case cases[] = {
        {"text", QStringLiteral("Участок у реки"), "inlineStr", QStringLiteral("Участок у реки"), ""},
        {"markup characters", QStringLiteral("a & <b> \"c\""), "inlineStr", QStringLiteral("a & <b> \"c\""), ""},
        {"leading blank", QStringLiteral(" x"), "inlineStr", QStringLiteral(" x"), "preserve"},
        {"trailing line feed", QStringLiteral("x\n"), "inlineStr", QStringLiteral("x\n"), "preserve"},
        {"control characters dropped",
         QStringLiteral("a\x01"
                        "b\x1F"
                        "c\x0B"),
         "inlineStr", QStringLiteral("abc"), ""},
        {"unpaired surrogates and non-characters dropped",
         QString::fromUtf16(u"a\xD800"
                            u"b\xFFFE"
                            u"c\xDC00"),
         "inlineStr", QStringLiteral("abc"), ""},
        {"character beyond the plane", QString::fromUcs4(U"\U0001F600 ок"), "inlineStr",
         QString::fromUcs4(U"\U0001F600 ок"), ""},
        {"carriage return kept", QStringLiteral("a\r\nb"), "inlineStr", QStringLiteral("a\r\nb"), ""},
        {"escape-like text protected", QStringLiteral("_x0041_"), "inlineStr", QStringLiteral("_x005F_x0041_"), ""},
        {"identifier with a leading zero", QStringLiteral("0123456789"), "inlineStr", QStringLiteral("0123456789"), ""},
        {"number text stays text", QStringLiteral("12,5"), "inlineStr", QStringLiteral("12,5"), ""},
        {"fraction", QVariant(0.1), "", QStringLiteral("0.1"), ""},
        {"negative", QVariant(-2.5), "", QStringLiteral("-2.5"), ""},
        {"large", QVariant(1e20), "", QStringLiteral("1e+20"), ""},
        {"whole double", QVariant(12.0), "", QStringLiteral("12"), ""},
        {"integer", QVariant(qint64(42)), "", QStringLiteral("42"), ""},
        {"shortest round trip", QVariant(187.91), "", QStringLiteral("187.91"), ""},
        {"date", QVariant(QDate(2024, 5, 1)), "", QStringLiteral("45413"), ""},
        {"first of March 1900", QVariant(QDate(1900, 3, 1)), "", QStringLiteral("61"), ""},
        {"28 February 1900", QVariant(QDate(1900, 2, 28)), "", QStringLiteral("59"), ""},
        {"1 January 1900", QVariant(QDate(1900, 1, 1)), "", QStringLiteral("1"), ""},
        {"empty text", QVariant(QString()), "", QString(), ""},
        {"null", QVariant(), "", QString(), ""},
    };
    for (const bool inserted : {false, true})
        for (const Case& c : cases)
            QTest::addRow("%s %s", inserted ? "inserted" : "tree", c.name)
                << inserted << c.value << QString::fromLatin1(c.type) << c.xmlValue << QString::fromLatin1(c.space);
}

void TestWorkbook::cellKinds()
{
    QFETCH(bool, inserted);
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(QString, xmlValue);
    QFETCH(QString, space);

    Book book;
    book.sheet = QString::fromUtf8(FullSheet);
    // A date goes to a date-styled cell, anything else to a text-styled one.
    const bool date = value.typeId() == QMetaType::QDate;
    const int column = date ? 3 : (inserted ? 1 : 2);
    const QString ref = inserted ? QStringLiteral("%1%2").arg(QChar(u'A' + column - 1)).arg(26)
                                 : QStringLiteral("%1%2").arg(QChar(u'A' + column - 1)).arg(2);
    const QByteArray out = saved(book.bytes(), [&](xlsx::Worksheet& sheet) {
        sheet.insertRows(25, 3);
        sheet.setValue(inserted ? 26 : 2, column, value);
    });
    const Sheet read = readSheet(readZip(out).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    QVERIFY2(read.cells.contains(ref), qPrintable(ref));
    const Cell cell = read.cells.value(ref);
    QCOMPARE(cell.type, type);
    QCOMPARE(cell.value, xmlValue);
    QCOMPARE(cell.space, space);
    QCOMPARE(cell.style, QString::number(column == 3 ? 3 : 1));
}

void TestWorkbook::textLimit()
{
    Book book;
    book.sheet = QString::fromUtf8(FullSheet);
    const QString full(32767, QChar(u'я'));
    // Dropped characters do not count; a character beyond the plane counts as two units.
    QVERIFY(!saved(book.bytes(), [&](xlsx::Worksheet& s) { s.setText(2, 2, full + QChar(u'\x01')); }).isEmpty());
    QVERIFY_THROWS_EXCEPTION(OutputError,
                             saved(book.bytes(), [&](xlsx::Worksheet& s) { s.setText(2, 2, full + QChar(u'я')); }));
    QVERIFY_THROWS_EXCEPTION(OutputError, saved(book.bytes(), [&](xlsx::Worksheet& s) {
                                 s.insertRows(25, 2);
                                 s.setText(25, 2, full.left(32766) + QString::fromUcs4(U"\U0001F600"));
                             }));
}

void TestWorkbook::dateStyles()
{
    Book book;
    book.sheet = QString::fromUtf8(FullSheet);
    const QByteArray out = saved(book.bytes(), [](xlsx::Worksheet& s) {
        s.setDate(2, 2, QDate(2024, 1, 2)); // text style 1: gets a date style of its own
        s.setDate(2, 4, QDate(2024, 1, 3)); // no style: a date form of style 0
        s.setDate(2, 3, QDate(2024, 1, 4)); // already a date style
        s.insertRows(25, 2);
        s.setDate(25, 2, QDate(2024, 1, 5)); // number style 2 in an inserted row
        s.setDate(26, 2, QDate(2024, 1, 6)); // the same style again
    });
    const QMap<QString, QByteArray> parts = readZip(out);
    const Sheet read = readSheet(parts.value(QStringLiteral("xl/worksheets/sheet1.xml")));
    const QList<QMap<QString, QString>> xfs =
        elements(parts.value(QStringLiteral("xl/styles.xml")), QStringLiteral("xf"));
    // One cellStyleXfs entry, then the cell styles.
    const QList<QMap<QString, QString>> cellXfs = xfs.mid(1);
    QCOMPARE(elements(parts.value(QStringLiteral("xl/styles.xml")), QStringLiteral("cellXfs")).value(0).value("count"),
             QString::number(cellXfs.size()));
    QCOMPARE(cellXfs.size(), 8);
    auto styleOf = [&](const QString& ref) { return cellXfs.value(read.cells.value(ref).style.toInt()); };
    QCOMPARE(read.cells.value("C2").style, QStringLiteral("3"));
    for (const char* ref : {"B2", "D2", "B25", "B26"}) {
        QCOMPARE(styleOf(QLatin1String(ref)).value("numFmtId"), QStringLiteral("14"));
        QCOMPARE(styleOf(QLatin1String(ref)).value("applyNumberFormat"), QStringLiteral("1"));
    }
    // The new styles keep everything else of the styles they come from.
    QCOMPARE(styleOf("B2").value("borderId"), QStringLiteral("1"));
    QCOMPARE(styleOf("D2").value("borderId"), QStringLiteral("0"));
    QCOMPARE(read.cells.value("B25").style, read.cells.value("B26").style);
    QCOMPARE(read.cells.value("B26").value, QStringLiteral("45297"));
}

void TestWorkbook::datesOutsideTheSystem()
{
    Book book;
    book.sheet = QString::fromUtf8(FullSheet);
    QVERIFY_THROWS_EXCEPTION(OutputError,
                             saved(book.bytes(), [](xlsx::Worksheet& s) { s.setDate(2, 3, QDate(1899, 12, 31)); }));
    QVERIFY_THROWS_EXCEPTION(OutputError, saved(book.bytes(), [](xlsx::Worksheet& s) { s.setDate(2, 3, QDate()); }));
    QVERIFY_THROWS_EXCEPTION(OutputError, saved(book.bytes(), [](xlsx::Worksheet& s) {
                                 s.setNumber(2, 3, std::numeric_limits<double>::infinity());
                             }));
}

void TestWorkbook::insertRowsMovesEverything_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("element");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("attribute"); // "#text" for the element's text
    QTest::addColumn<QString>("expected");

    const QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
    const QString workbook = QStringLiteral("xl/workbook.xml");
    auto add = [](const char* name, const QString& part, const char* element, int index, const char* attribute,
                  const QString& expected) {
        QTest::newRow(name) << part << QString::fromLatin1(element) << index << QString::fromLatin1(attribute)
                            << expected;
    };
    add("dimension grows", sheet, "dimension", 0, "ref", QStringLiteral("A1:H33"));
    add("merge above stays", sheet, "mergeCell", 0, "ref", QStringLiteral("A1:C1"));
    add("merge below moves", sheet, "mergeCell", 1, "ref", QStringLiteral("A30:C30"));
    add("merge on the row above stays", sheet, "mergeCell", 2, "ref", QStringLiteral("D24:E24"));
    add("auto-filter over the data row grows", sheet, "autoFilter", 0, "ref", QStringLiteral("A24:H28"));
    add("format of the data row grows", sheet, "conditionalFormatting", 0, "sqref", QStringLiteral("A25:H28"));
    add("its formula keeps the anchor's row", sheet, "formula", 0, "#text", QStringLiteral("$B25>100"));
    add("format below moves", sheet, "conditionalFormatting", 1, "sqref", QStringLiteral("B30"));
    add("its formula moves with it", sheet, "formula", 1, "#text", QStringLiteral("B30<$B$28"));
    add("validation of the data row grows", sheet, "dataValidation", 0, "sqref", QStringLiteral("C25:C28"));
    add("list above stays", sheet, "formula1", 0, "#text", QStringLiteral("$H$1:$H$5"));
    add("hyperlink below moves", sheet, "hyperlink", 0, "ref", QStringLiteral("A33"));
    add("its target moves", sheet, "hyperlink", 0, "location", QStringLiteral("'Данные'!A29"));
    add("break above stays", sheet, "brk", 0, "id", QStringLiteral("24"));
    add("break below moves", sheet, "brk", 1, "id", QStringLiteral("29"));
    add("print area grows", workbook, "definedName", 0, "#text", QStringLiteral("'Данные'!$A$1:$H$33"));
    add("print titles stay", workbook, "definedName", 1, "#text", QStringLiteral("'Данные'!$23:$24"));
    add("a name of a cell below moves", workbook, "definedName", 2, "#text", QStringLiteral("'Данные'!$B$29"));
    add("a name on another sheet stays", workbook, "definedName", 3, "#text", QStringLiteral("Прочее!$A$30"));
    add("full recalculation on load", workbook, "calcPr", 0, "fullCalcOnLoad", QStringLiteral("1"));
    // Formulas, in document order of their cells.
    add("whole columns stay", sheet, "f", 0, "#text", QStringLiteral("SUM(A:A)"));
    add("a string literal is no reference", sheet, "f", 1, "#text", QStringLiteral("\"A25\"&A28"));
    add("the repeated row's own formula moves with it", sheet, "f", 2, "#text", QStringLiteral("A28+1"));
    add("a shared formula's first cell", sheet, "f", 3, "#text", QStringLiteral("B28*2"));
    add("a total over the data row covers every copy", sheet, "f", 4, "#text", QStringLiteral("SUM(B25:B28)"));
    add("a shared formula spelled out", sheet, "f", 5, "#text", QStringLiteral("B29*2"));
    add("single cells move", sheet, "f", 6, "#text", QStringLiteral("B29*2+$B$28"));
    add("the last shared cell", sheet, "f", 7, "#text", QStringLiteral("B30*2"));
}

void TestWorkbook::insertRowsMovesEverything()
{
    QFETCH(QString, part);
    QFETCH(QString, element);
    QFETCH(int, index);
    QFETCH(QString, attribute);
    QFETCH(QString, expected);

    Book book;
    book.sheet = QString::fromUtf8(FullSheet);
    book.definedNames = QString::fromUtf8(FullNames);
    const QByteArray out = saved(book.bytes(), [](xlsx::Worksheet& s) { s.insertRows(25, 3); });
    const QList<QMap<QString, QString>> found = elements(readZip(out).value(part), element);
    QVERIFY2(index < found.size(), qPrintable(QStringLiteral("%1 × %2").arg(element).arg(found.size())));
    QCOMPARE(found.at(index).value(attribute), expected);
}

void TestWorkbook::insertedRows()
{
    Book book;
    book.sheet = QString::fromUtf8(FullSheet);
    const QByteArray out = saved(book.bytes(), [](xlsx::Worksheet& s) {
        s.insertRows(25, 3);
        s.setText(25, 3, QStringLiteral("в"));
        s.setText(25, 1, QStringLiteral("а")); // before an existing cell of the row
        s.setNumber(26, 2, 1.5);
        s.setNumber(26, 2, 2.5);                      // written twice: the last value stays
        s.setText(27, 10, QStringLiteral("j"));       // beyond the repeated row's cells
        s.setText(28, 1, QStringLiteral("исходная")); // the repeated row itself, moved
        s.setNumber(29, 2, 4);                        // the total's cell below
    });
    const Sheet read = readSheet(readZip(out).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    QCOMPARE(read.rows, (QList<int>{1, 2, 24, 25, 26, 27, 28, 29, 30, 33}));
    QVERIFY(read.cellsInOrder);
    for (int row = 25; row <= 28; ++row) {
        const QMap<QString, QString> attributes = read.rowAttributes.value(row);
        QCOMPARE(attributes.value("ht"), QStringLiteral("20"));
        QCOMPARE(attributes.value("customHeight"), QStringLiteral("1"));
        QCOMPARE(attributes.value("s"), QStringLiteral("1"));
        QCOMPARE(attributes.value("customFormat"), QStringLiteral("1"));
        // Each inserted row has every cell of the repeated row, with its style.
        QCOMPARE(read.cells.value(QStringLiteral("A%1").arg(row)).style, QStringLiteral("1"));
        QCOMPARE(read.cells.value(QStringLiteral("B%1").arg(row)).style, QStringLiteral("2"));
        QCOMPARE(read.cells.value(QStringLiteral("C%1").arg(row)).style, QStringLiteral("3"));
        QVERIFY(read.cells.contains(QStringLiteral("G%1").arg(row)));
    }
    // Values and formulas are not copied.
    QCOMPARE(read.cells.value("G26").formula, QString());
    QCOMPARE(read.cells.value("G28").formula, QStringLiteral("A28+1"));
    QCOMPARE(read.cells.value("A25").value, QStringLiteral("а"));
    QCOMPARE(read.cells.value("C25").value, QStringLiteral("в"));
    QCOMPARE(read.cells.value("B26").value, QStringLiteral("2.5"));
    QCOMPARE(read.cells.value("B26").type, QString());
    // A new cell of a row that applies its style takes the row's style.
    QCOMPARE(read.cells.value("J27").style, QStringLiteral("1"));
    QCOMPARE(read.cells.value("J27").value, QStringLiteral("j"));
    QCOMPARE(read.cells.value("A28").value, QStringLiteral("исходная"));
    // A number written over a formula replaces it.
    QCOMPARE(read.cells.value("B29").formula, QString());
    QCOMPARE(read.cells.value("B29").value, QStringLiteral("4"));
    QCOMPARE(read.cells.value("B29").style, QStringLiteral("2"));
    QCOMPARE(read.cells.value("A33").value, QStringLiteral("Подпись"));
}

void TestWorkbook::insertTwice()
{
    Book book;
    book.sheet = QString::fromUtf8(FullSheet);
    const QByteArray out = saved(book.bytes(), [](xlsx::Worksheet& s) {
        s.insertRows(25, 3);
        s.setText(26, 1, QStringLiteral("вторая"));
        s.insertRows(26, 2); // inside the inserted rows: "вторая" moves to 28
        s.insertRows(2, 1);  // above everything but the title
    });
    const Sheet read = readSheet(readZip(out).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    // Row 2 is the copy of the old row 2, now row 3.
    QCOMPARE(read.rows, (QList<int>{1, 2, 3, 25, 26, 27, 28, 29, 30, 31, 32, 33, 36}));
    QCOMPARE(read.cells.value("C2").style, QStringLiteral("3"));
    QCOMPARE(read.cells.value("A29").value, QStringLiteral("вторая"));
    QCOMPARE(read.cells.value("B32").formula, QStringLiteral("SUM(B26:B31)"));
    QCOMPARE(read.cells.value("A1").value, QStringLiteral("Заголовок"));
    QCOMPARE(read.cells.value("A36").value, QStringLiteral("Подпись"));
}

void TestWorkbook::packageAfterInsertion()
{
    Book book;
    book.sheet = QString::fromUtf8(FullSheet);
    const QByteArray in = book.bytes();
    const QByteArray out = saved(in, [](xlsx::Worksheet& s) { s.insertRows(25, 3); });
    const QMap<QString, QByteArray> before = readZip(in);
    const QMap<QString, QByteArray> after = readZip(out);
    // The calculation chain goes with its relationship and its content type.
    QVERIFY(!after.contains(QStringLiteral("xl/calcChain.xml")));
    QVERIFY(!after.value(QStringLiteral("xl/_rels/workbook.xml.rels")).contains("calcChain"));
    QVERIFY(!after.value(QStringLiteral("[Content_Types].xml")).contains("calcChain"));
    QVERIFY(after.value(QStringLiteral("[Content_Types].xml")).contains("/xl/styles.xml"));
    // Untouched parts are copied as they were.
    for (const char* name :
         {"docProps/core.xml", "xl/media/image1.png", "xl/worksheets/sheet2.xml", "_rels/.rels", "xl/styles.xml"})
        QCOMPARE(after.value(QLatin1String(name)), before.value(QLatin1String(name)));
    for (auto it = after.constBegin(); it != after.constEnd(); ++it)
        if (it.key().endsWith(QLatin1String(".xml")) || it.key().endsWith(QLatin1String(".rels")))
            QVERIFY2(wellFormed(it.value()), qPrintable(it.key()));
    // The calculation element stands where the schema wants it: after sheets, before the end.
    const QByteArray workbook = after.value(QStringLiteral("xl/workbook.xml"));
    QVERIFY(workbook.indexOf("<calcPr") > workbook.indexOf("</sheets>"));
}

void TestWorkbook::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // a part of the refusal; empty when the template is taken

    const QString rel = QStringLiteral("REL:");
    auto withRels = [](const QString& rels, const Parts& parts, const QString& sheetTail = {}) {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet) + sheetTail;
        b.sheetRels = rels;
        b.extraParts = parts;
        return b;
    };
    auto drawing = [](int fromRow, int toRow) {
        return QStringLiteral(
                   "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\">"
                   "<xdr:twoCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>%1</xdr:row>"
                   "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff>"
                   "<xdr:row>%2</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:clientData/></xdr:twoCellAnchor></"
                   "xdr:wsDr>")
            .arg(fromRow)
            .arg(toRow)
            .toUtf8();
    };

    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet);
        QTest::newRow("the full sheet is taken") << b.bytes() << QString();
    }
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet);
        b.workbookPr = QStringLiteral("<workbookPr date1904=\"1\"/>");
        QTest::newRow("1904 date system") << b.bytes() << QStringLiteral("1904");
    }
    QTest::newRow("a table over the data row")
        << withRels(
               QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1table\" Target=\"../tables/table1.xml\"/>").arg(rel),
               {{QStringLiteral("xl/tables/table1.xml"),
                 "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" "
                 "ref=\"A24:C26\"/>"}},
               QStringLiteral("<tableParts count=\"1\"><tablePart r:id=\"rId9\"/></tableParts>"))
               .bytes()
        << QStringLiteral("таблица");
    QTest::newRow("a table above is taken")
        << withRels(
               QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1table\" Target=\"../tables/table1.xml\"/>").arg(rel),
               {{QStringLiteral("xl/tables/table1.xml"),
                 "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" "
                 "ref=\"A3:C5\"/>"}})
               .bytes()
        << QString();
    // A table ending on the row the plots are inserted at would have to grow, and cannot.
    for (const auto& [ref, refused] : {std::pair{"A20:C24", false}, {"A20:C25", true}, {"A25:C25", true}})
        QTest::addRow("a table %s, rows inserted at 25", ref)
            << withRels(
                   QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1table\" Target=\"../tables/table1.xml\"/>")
                       .arg(rel),
                   {{QStringLiteral("xl/tables/table1.xml"),
                     QByteArray("<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" "
                                "ref=\"") +
                         ref + "\"/>"}},
                   QStringLiteral("<tableParts count=\"1\"><tablePart r:id=\"rId9\"/></tableParts>"))
                   .bytes()
            << (refused ? QStringLiteral("таблица (список) %1").arg(QString::fromLatin1(ref)) : QString());
    // Notes move with their cells (notesMove); their old-format drawing may hold nothing else.
    QTest::newRow("notes are taken")
        << withRels(
               QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1comments\" Target=\"../comments1.xml\"/>").arg(rel),
               {{QStringLiteral("xl/comments1.xml"), "<comments/>"}})
               .bytes()
        << QString();
    auto vml = [&](const QByteArray& shapes) {
        return withRels(QStringLiteral("<Relationship Id=\"rId8\" Type=\"%1vmlDrawing\" "
                                       "Target=\"../drawings/vmlDrawing1.vml\"/>")
                            .arg(rel),
                        {{QStringLiteral("xl/drawings/vmlDrawing1.vml"), shapes}},
                        QStringLiteral("<legacyDrawing r:id=\"rId8\"/>"))
            .bytes();
    };
    QTest::newRow("a button of the old format")
        << vml("<xml xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><x:ClientData ObjectType=\"Button\">"
               "<x:Row>2</x:Row><x:Column>1</x:Column></x:ClientData></xml>")
        << QStringLiteral("элементы управления старого формата (VML) в ячейке B3");
    QTest::newRow("an old-format drawing that is no XML")
        << vml("<xml><v:shape><br></v:shape></xml>") << QStringLiteral("не по правилам XML");
    QTest::newRow("a pivot table")
        << withRels(QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1pivotTable\" Target=\"../pivotTables/p.xml\"/>")
                        .arg(rel),
                    {{QStringLiteral("xl/pivotTables/p.xml"), "<pivotTableDefinition/>"}})
               .bytes()
        << QStringLiteral("сводная");
    QTest::newRow("a pivot table, named by its cells")
        << withRels(QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1pivotTable\" Target=\"../pivotTables/p.xml\"/>")
                        .arg(rel),
                    {{QStringLiteral("xl/pivotTables/p.xml"),
                      "<pivotTableDefinition xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                      "<location ref=\"A30:C40\"/></pivotTableDefinition>"}})
               .bytes()
        << QStringLiteral("сводная таблица в ячейках A30:C40");
    QTest::newRow("a drawing below the data row")
        << withRels(
               QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1drawing\" Target=\"../drawings/d.xml\"/>").arg(rel),
               {{QStringLiteral("xl/drawings/d.xml"), drawing(29, 32)}})
               .bytes()
        << QStringLiteral("рисунок");
    QTest::newRow("a drawing reaching the data row")
        << withRels(
               QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1drawing\" Target=\"../drawings/d.xml\"/>").arg(rel),
               {{QStringLiteral("xl/drawings/d.xml"), drawing(2, 24)}})
               .bytes()
        << QStringLiteral("рисунок");
    QTest::newRow("a drawing above is taken")
        << withRels(
               QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1drawing\" Target=\"../drawings/d.xml\"/>").arg(rel),
               {{QStringLiteral("xl/drawings/d.xml"), drawing(1, 5)}})
               .bytes()
        << QString();
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet).replace(
            QStringLiteral("<c r=\"D2\"/>"),
            QStringLiteral("<c r=\"D2\"><f t=\"array\" ref=\"D2\">SUM(A1:A3*B1:B3)</f></c>"));
        QTest::newRow("an array formula") << b.bytes() << QStringLiteral("массива");
    }
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet).replace(
            QStringLiteral("<c r=\"D2\"/>"),
            QStringLiteral("<c r=\"D2\"><f t=\"dataTable\" ref=\"D2\" r1=\"A1\"/></c>"));
        QTest::newRow("a data table") << b.bytes() << QStringLiteral("подстановки");
    }
    for (const char* merge : {"A25:B25", "A24:A26", "C20:C25", "B25:C26"}) {
        Book b;
        b.sheet =
            QString::fromUtf8(FullSheet).replace(QStringLiteral("<mergeCell ref=\"D24:E24\"/>"),
                                                 QStringLiteral("<mergeCell ref=\"%1\"/>").arg(QLatin1String(merge)));
        QTest::addRow("a merge touching the data row %s", merge) << b.bytes() << QStringLiteral("объединённые");
    }
    {
        Book b;
        b.sheet =
            QString::fromUtf8(FullSheet) +
            QStringLiteral(
                "<extLst><ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\" "
                "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
                "<x14:conditionalFormattings><x14:conditionalFormatting/></x14:conditionalFormattings></ext></extLst>");
        QTest::newRow("conditional formats in extLst") << b.bytes() << QStringLiteral("условное форматирование");
    }
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet).replace(
            QStringLiteral("<dataValidations count=\"1\">"),
            QStringLiteral("<dataValidations count=\"1\"><dataValidation sqref=\"Z1\"><extLst/></dataValidation>"));
        QTest::newRow("a validation with extLst") << b.bytes() << QStringLiteral("проверка данных");
    }
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet) + QStringLiteral("<legacyDrawing r:id=\"rId7\"/>");
        QTest::newRow("VML shapes") << b.bytes() << QStringLiteral("VML");
    }
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet);
        b.other = QStringLiteral("<sheetData><row r=\"1\"><c r=\"A1\"><f>Данные!B26*2</f></c></row></sheetData>");
        QTest::newRow("another sheet refers to the data") << b.bytes() << QStringLiteral("«Прочее»");
    }
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet);
        b.other =
            QStringLiteral("<sheetData><row r=\"1\"><c r=\"A1\"><f>'Данные'!A1&amp;A30</f></c></row></sheetData>");
        QTest::newRow("another sheet refers above the data") << b.bytes() << QString();
    }
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet);
        b.definedNames = QStringLiteral("<definedName name=\"Run\">Данные:Прочее!$A$30</definedName>");
        QTest::newRow("a reference across sheets") << b.bytes() << QStringLiteral("несколько листов");
    }
    {
        Book b;
        b.sheet = QString::fromUtf8(FullSheet);
        b.overrides =
            QStringLiteral("<Override PartName=\"/xl/charts/chart1.xml\" "
                           "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>");
        b.extraParts = {{QStringLiteral("xl/charts/chart1.xml"),
                         "<c:chartSpace "
                         "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/"
                         "chart\"><c:f>'Данные'!$B$25:$B$25</c:f></c:chartSpace>"}};
        QTest::newRow("a chart over the data") << b.bytes() << QStringLiteral("диаграмма");
    }
    {
        Book b;
        b.sheet = QStringLiteral(
            "<sheetData><row r=\"25\"><c r=\"A25\"/></row><row r=\"1048575\"><c r=\"A1048575\"/></row></sheetData>");
        QTest::newRow("rows pushed past the sheet's end") << b.bytes() << QStringLiteral("не помещаются");
    }
    {
        Book b;
        b.sheet =
            QStringLiteral("<sheetData/><mergeCells count=\"1\"><mergeCell ref=\"A1048570:B1048576\"/></mergeCells>");
        QTest::newRow("a merge pushed past the sheet's end") << b.bytes() << QStringLiteral("не помещаются");
    }
}

void TestWorkbook::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString got = refusal(bytes, 25, 2);
    if (message.isEmpty())
        QCOMPARE(got, QString());
    else
        QVERIFY2(got.contains(message), qPrintable(got));
}

void TestWorkbook::checkedWithoutInsertion()
{
    // A template is refused whatever the register's size, even when nothing moves.
    Book b;
    b.sheet = QString::fromUtf8(FullSheet).replace(QStringLiteral("<mergeCell ref=\"D24:E24\"/>"),
                                                   QStringLiteral("<mergeCell ref=\"A25:B25\"/>"));
    QVERIFY(refusal(b.bytes(), 25, 0).contains(QStringLiteral("объединённые")));
    b.sheet = QString::fromUtf8(FullSheet);
    const QByteArray in = b.bytes();
    const QByteArray out = saved(in, [](xlsx::Worksheet& s) { s.insertRows(25, 0); });
    QCOMPARE(elements(readZip(out).value(QStringLiteral("xl/worksheets/sheet1.xml")), QStringLiteral("dimension"))
                 .value(0)
                 .value("ref"),
             QStringLiteral("A1:H30"));
}

void TestWorkbook::activeSheet()
{
    Book b;
    b.sheet = QString::fromUtf8(FullSheet);
    b.activeTab = QStringLiteral("1");
    xlsx::Workbook book(b.bytes());
    QCOMPARE(book.activeSheet().name(), QStringLiteral("Прочее"));
    book.activeSheet().setText(3, 1, QStringLiteral("сюда"));
    const QMap<QString, QByteArray> parts = readZip(book.save());
    QCOMPARE(readSheet(parts.value(QStringLiteral("xl/worksheets/sheet2.xml"))).cells.value("A3").value,
             QStringLiteral("сюда"));
    QVERIFY(!readSheet(parts.value(QStringLiteral("xl/worksheets/sheet1.xml"))).cells.contains("A3"));
}

void TestWorkbook::boundedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("not a zip") << QByteArray("PK\x03\x04 surely not an archive") << QStringLiteral("повреждён");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("повреждён");
    {
        Book b;
        b.extraParts = {{QStringLiteral("xl/media/huge.bin"), QByteArray(65 << 20, '\0')}};
        QTest::newRow("a part that unpacks beyond the limit") << b.bytes() << QStringLiteral("64 МБ");
    }
    {
        Book b;
        b.sheet = QStringLiteral("<sheetData><row r=\"1\"><c r=\"A1\"></row></sheetData>");
        QTest::newRow("a sheet that is not XML") << b.bytes() << QStringLiteral("не читается как XML");
    }
    {
        Book b;
        b.activeTab = QStringLiteral("7");
        QTest::newRow("no such active sheet") << b.bytes() << QStringLiteral("активного листа");
    }
    {
        Book b;
        b.sheet = QStringLiteral("<sheetData><row r=\"2000000\"/></sheetData>");
        QTest::newRow("a row beyond the sheet") << b.bytes() << QStringLiteral("по порядку");
    }
    {
        Book b;
        b.sheet = QStringLiteral("<sheetData><row r=\"5\"/><row r=\"3\"/></sheetData>");
        QTest::newRow("rows out of order") << b.bytes() << QStringLiteral("по порядку");
    }
    {
        Book b;
        Parts parts = {
            {QStringLiteral("xl/worksheets/sheet1.xml"),
             "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY x \"A1\">]><worksheet "
             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData/></worksheet>"}};
        QMap<QString, QByteArray> all = readZip(b.bytes());
        all.insert(parts[0].first, parts[0].second);
        Parts list;
        list << qMakePair(QStringLiteral("[Content_Types].xml"), all.take(QStringLiteral("[Content_Types].xml")));
        for (auto it = all.constBegin(); it != all.constEnd(); ++it)
            list << qMakePair(it.key(), it.value());
        QTest::newRow("a document type") << makeZip(list) << QStringLiteral("DOCTYPE");
    }
}

void TestWorkbook::boundedInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    try {
        xlsx::Workbook book(bytes);
        QFAIL("the workbook was opened");
    } catch (const OutputError& error) {
        QVERIFY2(error.message().contains(message), qPrintable(error.message()));
    }
    // A cell beyond the sheet and a row past its end are refused too.
    Book b;
    xlsx::Workbook book(b.bytes());
    QVERIFY_THROWS_EXCEPTION(OutputError, book.activeSheet().setText(1048577, 1, QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(OutputError, book.activeSheet().insertRows(1048577, 1));
}

void TestWorkbook::progress()
{
    Book b;
    b.sheet = QString::fromUtf8(FullSheet);
    xlsx::Workbook book(b.bytes());
    book.activeSheet().insertRows(25, 5000);
    qint64 last = -1, total = -1;
    bool ascending = true;
    book.save([&](qint64 done, qint64 all) {
        ascending = ascending && done >= last && done <= all;
        last = done;
        total = all;
    });
    QVERIFY(ascending);
    QCOMPARE(total, 5000);
    QCOMPARE(last, 5000);
}

void TestWorkbook::attributesKeptAsWritten()
{
    // A quote inside single quotes, references and entities: read back as they were.
    Book b;
    b.sheet = QString::fromUtf8(FullSheet).replace(
        QStringLiteral("display=\"к итогу\""),
        QStringLiteral("display='сказать \"итог\" &amp; &#1071;' tooltip=\"a&lt;b\""));
    const QByteArray out = saved(b.bytes(), [](xlsx::Worksheet& s) { s.insertRows(25, 2); });
    const QByteArray sheet = readZip(out).value(QStringLiteral("xl/worksheets/sheet1.xml"));
    QVERIFY(wellFormed(sheet));
    const QMap<QString, QString> link = elements(sheet, QStringLiteral("hyperlink")).value(0);
    QCOMPARE(link.value("display"), QStringLiteral("сказать \"итог\" & Я"));
    QCOMPARE(link.value("tooltip"), QStringLiteral("a<b"));
    QCOMPARE(link.value("ref"), QStringLiteral("A32"));
}

void TestWorkbook::wrappedLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width"); // in the sheet's unit
    QTest::addColumn<bool>("wraps");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");

    const QString category = QStringLiteral(
        "Земли промышленности, энергетики, транспорта, связи, радиовещания, телевидения, информатики, земли для "
        "обеспечения космической деятельности, земли обороны, безопасности и земли иного специального назначения");
    QTest::newRow("empty") << QString() << 10.0 << true << 1 << 1;
    QTest::newRow("fits") << QStringLiteral("Аренда") << 10.0 << true << 1 << 1;
    QTest::newRow("line feeds") << QStringLiteral("Склад\nГараж\nНавес") << 30.0 << true << 3 << 3;
    QTest::newRow("line feeds, not wrapped") << QStringLiteral("Склад\nГараж\nНавес") << 5.0 << false << 3 << 3;
    QTest::newRow("long, not wrapped") << category << 13.0 << false << 1 << 1;
    // LibreOffice breaks it into 17 lines of Liberation Sans in this width.
    QTest::newRow("long category") << category << 13.0 << true << 17 << 23;
    QTest::newRow("wide column") << category << 250.0 << true << 1 << 1;
    // 40 digits are some 222 pt, a 10-digit column holds 70 pt.
    QTest::newRow("word wider than the line") << QStringLiteral("1234567890").repeated(4) << 10.0 << true << 4 << 5;
    QTest::newRow("broken after the hyphen") << QStringLiteral("Кабардино-Балкарская") << 11.0 << true << 2 << 2;
}

void TestWorkbook::wrappedLines()
{
    QFETCH(QString, text);
    QFETCH(double, width);
    QFETCH(bool, wraps);
    QFETCH(int, fewest);
    QFETCH(int, most);
    const int lines = xlsx::wrappedLines(text, xlsx::columnWidthPoints(width), {10, false, wraps});
    QVERIFY2(lines >= fewest && lines <= most, qPrintable(QString::number(lines)));
    // Bold letters are wider: never fewer lines.
    QVERIFY(xlsx::wrappedLines(text, xlsx::columnWidthPoints(width), {10, true, wraps}) >= lines);
    // A larger font needs more room.
    QVERIFY(xlsx::rowHeightFor(lines, {12, false, wraps}) > xlsx::rowHeightFor(lines, {10, false, wraps}));
}

void TestWorkbook::blanksTakeRoom_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width"); // in points
    QTest::addColumn<int>("lines");

    // «ая» is 1.098 of the font's size, the blank after it 0.28: at 10 pt and the 4 %
    // margin, 11.4 pt a word and 2.9 pt a blank. A line of 100 pt inner width (the cell's
    // margins taken off) holds seven words with their blanks (97.4 pt), eight without them.
    const QString words = QStringLiteral("ая ").repeated(63).trimmed();
    QTest::newRow("63 words, 7 a line") << words << 103.75 << 9;
    QTest::newRow("64 words, 7 a line") << words + QStringLiteral(" ая") << 103.75 << 10;
    // Twelve words a line in a line of 170 pt (169.1 pt with the blanks), fourteen without.
    QTest::newRow("42 words, 12 a line") << QStringLiteral("ая ").repeated(42).trimmed() << 173.75 << 4;
}

void TestWorkbook::blanksTakeRoom()
{
    // A line's blanks take room too: without them the estimate finds fewer lines than the
    // reader draws, and a text is cut on paper.
    QFETCH(QString, text);
    QFETCH(double, width);
    QFETCH(int, lines);
    QCOMPARE(xlsx::wrappedLines(text, width, {10, false, true}), lines);
}

void TestWorkbook::heightPerLine_data()
{
    QTest::addColumn<int>("lines");
    for (const int lines : {1, 2, 5, 10, 20, 31})
        QTest::addRow("%d lines", lines) << lines;
}

void TestWorkbook::heightPerLine()
{
    // Excel gives a line of 10-point Arial 12.75 pt; a row estimated lower shows fewer
    // lines than it holds.
    QFETCH(int, lines);
    const double height = xlsx::rowHeightFor(lines, {10, false, true});
    QVERIFY2(height >= lines * 12.75, qPrintable(QString::number(height)));
    QVERIFY2(height <= lines * 12.75 + 6, qPrintable(QString::number(height)));
}

void TestWorkbook::notesMove()
{
    // Notes on A3 (above the insertion) and A26 (below), drawn as in LibreOffice's files.
    const QString rel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");
    Book b;
    b.sheet = QString::fromUtf8(FullSheet) + QStringLiteral("<legacyDrawing r:id=\"rId8\"/>");
    b.sheetRels =
        QStringLiteral("<Relationship Id=\"rId9\" Type=\"%1comments\" Target=\"../comments1.xml\"/>"
                       "<Relationship Id=\"rId8\" Type=\"%1vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/>")
            .arg(rel);
    b.extraParts = {
        {QStringLiteral("xl/comments1.xml"),
         "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors><author/></authors>"
         "<commentList><comment ref=\"A26\" authorId=\"0\"><text><t>ниже</t></text></comment>"
         "<comment ref=\"A3\" authorId=\"0\"><text><t>выше</t></text></comment></commentList></comments>"},
        {QStringLiteral("xl/drawings/vmlDrawing1.vml"),
         "<xml xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
         "<x:ClientData ObjectType=\"Note\"><x:Anchor>1, 15, 24, 2, 3, 15, 28, 4</x:Anchor>"
         "<x:Row>25</x:Row><x:Column>0</x:Column></x:ClientData>"
         "<x:ClientData ObjectType=\"Note\"><x:Anchor>1, 15, 1, 2, 3, 15, 5, 4</x:Anchor>"
         "<x:Row>2</x:Row><x:Column>0</x:Column></x:ClientData></xml>"},
    };
    xlsx::Workbook book(b.bytes());
    book.activeSheet().insertRows(25, 3);
    const QMap<QString, QByteArray> parts = readZip(book.save());
    QStringList refs;
    for (const auto& c : elements(parts.value(QStringLiteral("xl/comments1.xml")), QStringLiteral("comment")))
        refs << c.value(QStringLiteral("ref"));
    QCOMPARE(refs, (QStringList{QStringLiteral("A29"), QStringLiteral("A3")}));
    QStringList anchors, rows;
    for (const auto& a : elements(parts.value(QStringLiteral("xl/drawings/vmlDrawing1.vml")), QStringLiteral("Anchor")))
        anchors << a.value(QStringLiteral("#text"));
    for (const auto& r : elements(parts.value(QStringLiteral("xl/drawings/vmlDrawing1.vml")), QStringLiteral("Row")))
        rows << r.value(QStringLiteral("#text"));
    // From 0: the box's top corner on row 25 (the insertion, from 1) moves, as its cell does.
    QCOMPARE(anchors,
             (QStringList{QStringLiteral("1, 15, 27, 2, 3, 15, 31, 4"), QStringLiteral("1, 15, 1, 2, 3, 15, 5, 4")}));
    QCOMPARE(rows, (QStringList{QStringLiteral("28"), QStringLiteral("2")}));
}

void TestWorkbook::templateCells()
{
    // The template's texts as the report finds its places by them: inline, shared (as a
    // spreadsheet application saves them, with runs and a phonetic reading left out), numbers.
    const QString rel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");
    Book b;
    b.sheet = QStringLiteral("<sheetData><row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" t=\"s\"><v>0</v></c>"
                             "<c r=\"D2\"><v>27</v></c><c r=\"E2\" t=\"inlineStr\"><is><t>Итого</t></is></c>"
                             "<c r=\"F2\"><f>SUM(D2:D2)</f><v>27</v></c></row></sheetData>"
                             "<mergeCells count=\"1\"><mergeCell ref=\"B2:C3\"/></mergeCells>");
    b.workbookRels =
        QStringLiteral("<Relationship Id=\"rId7\" Type=\"%1sharedStrings\" Target=\"sharedStrings.xml\"/>").arg(rel);
    b.extraParts = {{QStringLiteral("xl/sharedStrings.xml"),
                     "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Дата</t></si>"
                     "<si><r><t>Глав</t></r><r><t>ный</t></r><rPh><t>x</t></rPh></si></sst>"}};
    b.definedNames =
        QStringLiteral("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'Данные'!$1:$2</definedName>"
                       "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">'Данные'!$A$1:$F$2</definedName>");
    xlsx::Workbook book(b.bytes());
    xlsx::Worksheet& s = book.activeSheet();
    QCOMPARE(s.textAt(2, 2), QStringLiteral("Главный"));
    QCOMPARE(s.textAt(2, 3), QStringLiteral("Дата"));
    QCOMPARE(s.textAt(2, 4), QStringLiteral("27"));
    QCOMPARE(s.textAt(2, 5), QStringLiteral("Итого"));
    QCOMPARE(s.textAt(3, 2), QString());
    QVERIFY(s.hasFormula(2, 6));
    QVERIFY(!s.hasFormula(2, 4));
    QCOMPARE(s.mergeEnd(2, 2), 3);
    QCOMPARE(s.mergeEnd(2, 4), 4);
    QCOMPARE(s.printTitleRows(), std::make_pair(1, 2));
    QStringList seen;
    s.forEachText([&](int row, int column, const QString& text) {
        seen << QStringLiteral("%1,%2:%3").arg(row).arg(column).arg(text);
    });
    QCOMPARE(seen, (QStringList{"2,2:Главный", "2,3:Дата", "2,4:27", "2,5:Итого", "2,6:27"}));
    s.extendPrintArea(9);
    s.extendPrintArea(4); // never shrinks it
    const QMap<QString, QByteArray> parts = readZip(book.save());
    const QList<QMap<QString, QString>> names =
        elements(parts.value(QStringLiteral("xl/workbook.xml")), QStringLiteral("definedName"));
    QCOMPARE(names.value(1).value(QStringLiteral("#text")), QStringLiteral("'Данные'!$A$1:$F$9"));
    // The formula's cached value is gone: every reader calculates it over the report.
    const Sheet read = readSheet(parts.value(QStringLiteral("xl/worksheets/sheet1.xml")));
    QCOMPARE(read.cells.value(QStringLiteral("F2")).formula, QStringLiteral("SUM(D2:D2)"));
    QCOMPARE(read.cells.value(QStringLiteral("F2")).value, QString());
}

void TestWorkbook::rowHeights()
{
    // A1 begins the merge A1:C1 and wraps its text in bold (style 4, made to wrap here);
    // A24 wraps in the same style, in one column.
    Book book;
    book.sheet = QString::fromUtf8(FullSheet).replace(QStringLiteral("<c r=\"A1\" t=\"inlineStr\">"),
                                                      QStringLiteral("<c r=\"A1\" s=\"4\" t=\"inlineStr\">"));
    QMap<QString, QByteArray> parts = readZip(book.bytes());
    parts[QStringLiteral("xl/styles.xml")].replace(
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>",
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
        "applyAlignment=\"1\"><alignment wrapText=\"1\"/></xf>");
    Parts list{qMakePair(QStringLiteral("[Content_Types].xml"), parts.take(QStringLiteral("[Content_Types].xml")))};
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        list << qMakePair(it.key(), it.value());
    xlsx::Workbook workbook(makeZip(list));
    xlsx::Worksheet& s = workbook.activeSheet();

    const QString words = QStringLiteral("слово ").repeated(30).trimmed();
    const double oneLine = s.heightFor(24, 1, QStringLiteral("слово"));
    const double narrow = s.heightFor(24, 1, words);
    const double merged = s.heightFor(1, 1, words);
    QVERIFY2(narrow > 8 * oneLine, qPrintable(QString::number(narrow)));
    QVERIFY2(merged < narrow / 2 && merged > oneLine, qPrintable(QString::number(merged)));
    // A cell that does not wrap takes a line for each line feed only.
    QCOMPARE(s.heightFor(25, 2, words), s.heightFor(25, 2, QStringLiteral("x")));
    QVERIFY(s.heightFor(25, 2, QStringLiteral("a\nb")) > s.heightFor(25, 2, QStringLiteral("a")));
    QCOMPARE(s.heightFor(24, 1, QStringLiteral("слово ").repeated(2000)), xlsx::MaxRowHeight);

    // Inserted rows and rows of the tree take a height of their own; further rows inserted
    // above move it with its row.
    s.insertRows(25, 2);
    QCOMPARE(s.heightFor(25, 2, words), s.heightFor(27, 2, words));
    s.setRowHeight(25, 40.5);
    s.setRowHeight(27, 33);
    s.setRowHeight(2, 18.25);
    s.insertRows(25, 1);
    QVERIFY_THROWS_EXCEPTION(OutputError, s.setRowHeight(1, 410));
    QVERIFY_THROWS_EXCEPTION(OutputError, s.setRowHeight(1, -1));
    const Sheet read = readSheet(readZip(workbook.save()).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    auto height = [&](int row) {
        const QMap<QString, QString> a = read.rowAttributes.value(row);
        return qMakePair(a.value(QStringLiteral("ht")), a.value(QStringLiteral("customHeight")));
    };
    QCOMPARE(height(2), qMakePair(QStringLiteral("18.25"), QStringLiteral("1")));
    QCOMPARE(height(25), qMakePair(QStringLiteral("20"), QStringLiteral("1")));
    QCOMPARE(height(26), qMakePair(QStringLiteral("40.5"), QStringLiteral("1")));
    QCOMPARE(height(27), qMakePair(QStringLiteral("20"), QStringLiteral("1")));
    QCOMPARE(height(28), qMakePair(QStringLiteral("33"), QStringLiteral("1")));
    // The rest of a row given its height stays as the template wrote it.
    QCOMPARE(read.rowAttributes.value(26).value(QStringLiteral("s")), QStringLiteral("1"));
    QCOMPARE(read.rowAttributes.value(26).value(QStringLiteral("customFormat")), QStringLiteral("1"));
    QCOMPARE(read.rowAttributes.value(1).value(QStringLiteral("ht")), QString());
}

void TestWorkbook::refusedCountCounted_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("counted");
    const struct
    {
        int count;
        const char* text;
    } cases[] = {{1, "1 строку"},   {2, "2 строки"},   {5, "5 строк"},   {11, "11 строк"},
                 {21, "21 строку"}, {22, "22 строки"}, {25, "25 строк"}, {111, "111 строк"}};
    for (const auto& c : cases)
        QTest::addRow("%d", c.count) << c.count << QString::fromUtf8(c.text);
}

void TestWorkbook::refusedCountCounted()
{
    // Row 0 is outside every sheet: the refusal names the rows asked for in their counted form.
    QFETCH(int, count);
    QFETCH(QString, counted);
    Book b;
    b.sheet = QString::fromUtf8(FullSheet);
    QCOMPARE(refusal(b.bytes(), 0, count), QStringLiteral("Нельзя вставить %1 над строкой 0").arg(counted));
}

void TestWorkbook::finishedRowsPackedEarly_data()
{
    QTest::addColumn<RowFill>("fill");
    // Rows 25–64 inserted above the data row, which moves to 65.
    auto rows = [](xlsx::Worksheet& s, const std::function<void(int)>& finish, int from, int to) {
        for (int row = from; row < to; ++row) {
            s.setNumber(row, 1, row);
            s.setText(row, 2, QStringLiteral("участок <%1> & \"дом\"").arg(row));
            if (row % 3 == 0)
                s.setText(row, 3, QStringLiteral(" с пробелами "));
            if (row % 4 == 0)
                s.setRowHeight(row, 30 + row);
            finish(row + 1);
        }
    };
    QTest::newRow("every row finished as written") << RowFill([=](xlsx::Worksheet& s, const auto& finish) {
        s.insertRows(25, 40);
        rows(s, finish, 25, 65);
        s.setText(65, 2, QStringLiteral("последний"));
    });
    QTest::newRow("rows finished in steps, the last past the block")
        << RowFill([=](xlsx::Worksheet& s, const auto& finish) {
               s.insertRows(25, 40);
               rows(
                   s, [&](int row) { finish(row % 7 == 0 ? row : 0); }, 25, 65);
               finish(1000);
               s.setText(66, 1, QStringLiteral("ниже"));
           });
    QTest::newRow("a row rewritten before it is finished") << RowFill([=](xlsx::Worksheet& s, const auto& finish) {
        s.insertRows(25, 40);
        for (int row = 25; row < 65; ++row) {
            s.setText(row, 2, QStringLiteral("черновик"));
            s.setText(row, 2, QStringLiteral("строка %1").arg(row));
            s.setEmpty(row, 3);
            finish(row + 1);
        }
    });
    QTest::newRow("the rows above changed afterwards") << RowFill([=](xlsx::Worksheet& s, const auto& finish) {
        s.insertRows(25, 40);
        rows(s, finish, 25, 40);
        s.setText(2, 4, QStringLiteral("шапка после строк"));
        s.setRowHeight(24, 50);
        rows(s, finish, 40, 65);
    });
    QTest::newRow("rows inserted below the finished ones") << RowFill([=](xlsx::Worksheet& s, const auto& finish) {
        s.insertRows(25, 40);
        rows(s, finish, 25, 40);
        s.insertRows(40, 3); // the sheet's dimension above changes
        rows(s, finish, 40, 68);
    });
    QTest::newRow("a second block below") << RowFill([=](xlsx::Worksheet& s, const auto& finish) {
        s.insertRows(25, 10);
        rows(s, finish, 25, 35);
        s.insertRows(38, 5);
        rows(s, finish, 38, 43);
    });
    QTest::newRow("nothing inserted") << RowFill([](xlsx::Worksheet& s, const auto& finish) {
        s.setText(25, 2, QStringLiteral("одна строка"));
        finish(26);
    });
}

// Rows packed as soon as they are finished make the very bytes that rows held until the
// book is saved make, whatever is written after them.
void TestWorkbook::finishedRowsPackedEarly()
{
    QFETCH(RowFill, fill);
    Book b;
    b.sheet = QString::fromUtf8(FullSheet);
    b.definedNames = QString::fromUtf8(FullNames);
    const QByteArray held = saved(b.bytes(), [&](xlsx::Worksheet& s) { fill(s, [](int) {}); });
    QList<int> finished;
    const QByteArray early = saved(b.bytes(), [&](xlsx::Worksheet& s) {
        fill(s, [&](int row) {
            s.finishRows(row);
            finished << row;
        });
    });
    QVERIFY(!finished.isEmpty());
    QCOMPARE(early.size(), held.size());
    QVERIFY(early == held);
    QVERIFY(wellFormed(readZip(early).value(QStringLiteral("xl/worksheets/sheet1.xml"))));
}

void TestWorkbook::finishedRowsStayWritten()
{
    Book b;
    b.sheet = QString::fromUtf8(FullSheet);
    xlsx::Workbook book(b.bytes());
    xlsx::Worksheet& s = book.activeSheet();
    s.insertRows(25, 10);
    for (int row = 25; row < 30; ++row)
        s.setText(row, 2, QStringLiteral("строка %1").arg(row));
    s.finishRows(30);
    const QString written = QStringLiteral("Строка %1 листа уже записана в отчёт и не может измениться");
    auto refused = [](const std::function<void()>& change) {
        try {
            change();
        } catch (const OutputError& error) {
            return error.message();
        }
        return QString();
    };
    QCOMPARE(refused([&] { s.setText(29, 2, QStringLiteral("поздно")); }), written.arg(29));
    QCOMPARE(refused([&] { s.setNumber(25, 1, 1); }), written.arg(25));
    QCOMPARE(refused([&] { s.setRowHeight(27, 40); }), written.arg(27));
    QCOMPARE(refused([&] { s.insertRows(28, 1); }), written.arg(28));
    QCOMPARE(refused([&] { s.insertRows(3, 1); }), written.arg(25));
    // Below the finished rows and above the table everything is still free.
    QCOMPARE(refused([&] { s.setText(30, 2, QStringLiteral("ещё можно")); }), QString());
    QCOMPARE(refused([&] { s.insertRows(30, 2); }), QString());
    QCOMPARE(refused([&] { s.setText(2, 4, QStringLiteral("шапка")); }), QString());
    QCOMPARE(refused([&] { s.insertRows(3, 0); }), QString());
    const QString sheet = QString::fromUtf8(readZip(book.save()).value(QStringLiteral("xl/worksheets/sheet1.xml")));
    QVERIFY(sheet.contains(QStringLiteral("строка 29")));
    QVERIFY(sheet.contains(QStringLiteral("ещё можно")));
    QVERIFY(!sheet.contains(QStringLiteral("поздно")));
    QVERIFY(sheet.indexOf(QStringLiteral("шапка")) < sheet.indexOf(QStringLiteral("строка 25")));
}

QTEST_GUILESS_MAIN(TestWorkbook)
#include "tst_workbook.moc"
