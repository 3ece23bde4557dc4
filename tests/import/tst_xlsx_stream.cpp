// The streamed reading of a workbook laid out like the program's report, on workbooks made
// here part by part, so that every way a cell can carry its text (inline, shared, a
// formula's or an external link's saved value, rows and cells without their numbers) and
// every damage (a part above its limit, a cut-short or corrupted stream, an archive cut
// short, no totals row) is at hand. The program's own report and LibreOffice's copy of it
// are read in tst_import.

#include "ImportError.h"
#include "PlotItem.h"
#include "XlsxRegisterReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <sys/stat.h>

#include <map>

namespace {

QString columnName(int column)
{
    QString name;
    for (; column > 0; column = (column - 1) / 26)
        name.prepend(QChar(u'A' + (column - 1) % 26));
    return name;
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// How the cells of the plots carry their texts.
enum class Storage { Inline, Shared, Formula, ExternalLink, NoReferences };

// A workbook laid out like the report: the classification above, the numbering row, the
// plots, the totals row; `parts` may be changed before it is packed.
struct Book
{
    Storage storage = Storage::Inline;
    QStringList shared;
    std::map<std::string, QByteArray> parts;
    QByteArray rows;
    int rowNumber = 0;

    QString cell(int row, int column, const QString& text)
    {
        const QString ref = storage == Storage::NoReferences
                                ? QString()
                                : QStringLiteral(" r=\"%1%2\"").arg(columnName(column)).arg(row);
        switch (storage) {
        case Storage::Shared:
            shared << text;
            return QStringLiteral("<c%1 t=\"s\"><v>%2</v></c>").arg(ref).arg(shared.size() - 1);
        case Storage::Formula:
            return QStringLiteral("<c%1 t=\"str\"><f>CONCATENATE(\"x\",\"y\")</f><v>%2</v></c>")
                .arg(ref, escaped(text));
        case Storage::ExternalLink:
            return QStringLiteral("<c%1 t=\"str\"><f>[1]Лист1!A1</f><v>%2</v></c>").arg(ref, escaped(text));
        case Storage::Inline:
        case Storage::NoReferences:
            break;
        }
        // A run and a phonetic reading, which a reader does not show.
        return QStringLiteral(
                   "<c%1 t=\"inlineStr\"><is><r><t xml:space=\"preserve\">%2</t></r><rPh><t>ふ</t></rPh></is></c>")
            .arg(ref, escaped(text));
    }
    // A row of cells at the given columns; `gap` leaves a row number out before it.
    void row(const std::map<int, QString>& cells, bool gap = false)
    {
        rowNumber += gap ? 2 : 1;
        QString text = storage == Storage::NoReferences && !gap ? QStringLiteral("<row>")
                                                                : QStringLiteral("<row r=\"%1\">").arg(rowNumber);
        int next = 1;
        for (const auto& [column, value] : cells) {
            if (storage == Storage::NoReferences)
                for (; next < column; ++next)
                    text += QStringLiteral("<c/>");
            text += cell(rowNumber, column, value);
            next = column + 1;
        }
        rows += (text + QStringLiteral("</row>")).toUtf8();
    }

    // The heading: captions in A, the chief manager's caption merged over A:B.
    void heading()
    {
        const char* const captions[][3] = {{"Главный распорядитель", "Министерство образования", "Код главы"},
                                           {"Раздел", "Образование", "Код раздела"},
                                           {"Подраздел", "Общее образование", "Код подраздела"},
                                           {"Целевая статья", "Школы", "Код целевой статьи"},
                                           {"Вид расходов", "Субсидии", "Код вида расходов"}};
        for (int i = 0; i < 5; ++i)
            row({{1, QString::fromUtf8(captions[i][0])},
                 {i == 0 ? 3 : 2, QString::fromUtf8(captions[i][1])},
                 {4, QString::fromUtf8(captions[i][2])},
                 {5, QStringLiteral("07%1").arg(i)}});
        row({{1, QStringLiteral("Дата")}, {2, QStringLiteral("01.01.2027")}});
        std::map<int, QString> numbers;
        for (int c = 1; c <= 27; ++c)
            numbers[c] = QString::number(c);
        row(numbers);
    }
    // A plot as the report writes it; the real estate continued in the next row.
    void plot(int n, bool gap = false)
    {
        row({{2, QStringLiteral("Республика Татарстан (Татарстан)")},
             {5, QStringLiteral("Школа № %1 & «Ко»").arg(n)},
             {6, QStringLiteral("1655012345")},
             {7, QStringLiteral("165501001")},
             {13, QStringLiteral("16:50:0101001:%1 16:50:01 01 01:0001").arg(n)},
             {18, QStringLiteral("Свидетельство, 05.03.2007, 16-АА %1").arg(n)},
             {19, QStringLiteral("1000,5")},
             {23, QStringLiteral("Здание школы")}},
            gap);
        row({{23, QStringLiteral(" и мастерские")}});
    }
    void totals() { row({{1, QStringLiteral("Итого:")}, {25, QStringLiteral("1,5")}}); }

    QByteArray sheet() const
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
               "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
               rows +
               "</sheetData><!-- <mergeCell ref=\"A2:C2\"/> --><mergeCells count=\"1\"><mergeCell "
               "ref=\"A1:B1\"/></mergeCells></worksheet>";
    }
    void pack()
    {
        const QByteArray ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
        parts.emplace("[Content_Types].xml",
                      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "content-types\"/>");
        parts.emplace("_rels/.rels", "<?xml version=\"1.0\"?><Relationships "
                                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                     "<Relationship Id=\"rId1\" Type=\"" +
                                         ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
        parts.emplace("xl/workbook.xml", "<?xml version=\"1.0\"?><workbook "
                                         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                         "xmlns:r=\"" +
                                             ns +
                                             "\"><sheets><sheet name=\"Реестр\" sheetId=\"1\" r:id=\"rId1\"/>"
                                             "</sheets></workbook>");
        parts.emplace(
            "xl/_rels/workbook.xml.rels",
            "<?xml version=\"1.0\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
            "Type=\"" +
                ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + ns +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
        QByteArray strings = "<?xml version=\"1.0\"?><sst "
                             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
        for (const QString& s : shared)
            strings += "<si><r><t xml:space=\"preserve\">" + escaped(s).toUtf8() + "</t></r><rPh><t>ふ</t></rPh></si>";
        parts.emplace("xl/sharedStrings.xml", strings + "</sst>");
        parts.emplace("xl/worksheets/sheet1.xml", sheet());
    }
    // The archive at `path`.
    void write(const QString& path) const
    {
        int error = 0;
        zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        QVERIFY(archive);
        for (const auto& [name, data] : parts) {
            zip_source_t* source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
            QVERIFY(source);
            QVERIFY(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0);
        }
        QCOMPARE(zip_close(archive), 0);
    }
};

struct Read
{
    ImportClassification classification;
    std::vector<ImportRow> rows;
    QString refused;
};

Read readBook(const QString& path, const XlsxRegisterReader::Limits& limits = {})
{
    Read r;
    try {
        XlsxRegisterReader::read(
            path, [&](ImportClassification&& c) { r.classification = std::move(c); },
            [&](ImportRow&& row) { r.rows.push_back(std::move(row)); }, limits);
    } catch (const ImportError& error) {
        r.refused = error.message();
    }
    return r;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

Q_DECLARE_METATYPE(Storage)
Q_DECLARE_METATYPE(XlsxRegisterReader::Limits)

class TestXlsxStream : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString made(Book& book, const QString& name)
    {
        book.pack();
        QString path = m_dir.filePath(name);
        book.write(path);
        return path;
    }

private slots:
    void cellsAsEachWriterStoresThem_data()
    {
        QTest::addColumn<Storage>("storage");
        QTest::newRow("inline strings, as the program writes") << Storage::Inline;
        QTest::newRow("shared strings, as LibreOffice writes") << Storage::Shared;
        QTest::newRow("a formula's saved value") << Storage::Formula;
        QTest::newRow("an external link's saved value") << Storage::ExternalLink;
        QTest::newRow("rows and cells without their numbers") << Storage::NoReferences;
    }
    void cellsAsEachWriterStoresThem()
    {
        QFETCH(Storage, storage);
        Book book;
        book.storage = storage;
        book.heading();
        book.plot(1);
        book.plot(2, storage != Storage::NoReferences); // an empty row left out before it
        book.totals();
        book.plot(3); // below the totals: not a plot
        const Read r = readBook(made(book, QStringLiteral("cells.xlsx")));
        QCOMPARE(r.refused, QString());
        QCOMPARE(r.classification.manager, QStringLiteral("Министерство образования")); // beside the merge A1:B1
        QCOMPARE(r.classification.type, QStringLiteral("Субсидии"));
        QCOMPARE(r.rows.size(), std::size_t(2));
        const ImportRow& first = r.rows[0];
        QCOMPARE(first.line, 8);
        QCOMPARE(first.plot[PlotItem::Inn], QStringLiteral("1655012345"));
        QCOMPARE(first.plot[PlotItem::ULFullNameP], QStringLiteral("Школа № 1 & «Ко»"));
        QCOMPARE(first.plot[PlotItem::CadastralNumberP], QStringLiteral("16:50:0101001:1"));
        QCOMPARE(first.plot[PlotItem::CadastralNumberOldStyleP], QStringLiteral("16:50:01 01 01:0001"));
        QCOMPARE(first.plot[PlotItem::DocumentDateP], QStringLiteral("05.03.2007"));
        QCOMPARE(first.plot[PlotItem::DocumentNumberP], QStringLiteral("16-АА 1"));
        QCOMPARE(first.plot[PlotItem::Square], QStringLiteral("1000,5"));
        QCOMPARE(first.plot[PlotItem::Realty], QStringLiteral("Здание школы и мастерские"));
        QCOMPARE(r.rows[1].plot[PlotItem::CadastralNumberP], QStringLiteral("16:50:0101001:2"));
        QCOMPARE(r.rows[1].line, storage == Storage::NoReferences ? 10 : 11);
    }

    // The sheet is unpacked piece by piece: a sheet far above the limit of a part read
    // whole still gives every plot, and only the sheet's own limit stops it.
    void sheetReadAsItIsUnpacked()
    {
        Book book;
        book.heading();
        for (int n = 1; n <= 3000; ++n)
            book.plot(n);
        book.totals();
        const QString path = made(book, QStringLiteral("large.xlsx"));
        const qsizetype sheetSize = book.parts.at("xl/worksheets/sheet1.xml").size();
        QVERIFY(sheetSize > 1 << 20);
        XlsxRegisterReader::Limits limits;
        limits.part = 64 << 10;
        const Read r = readBook(path, limits);
        QCOMPARE(r.refused, QString());
        QCOMPARE(r.rows.size(), std::size_t(3000));
        QCOMPARE(r.rows.back().plot[PlotItem::CadastralNumberP], QStringLiteral("16:50:0101001:3000"));
        limits.sheet = sheetSize - 1;
        const Read over = readBook(path, limits);
        QVERIFY2(over.refused.contains(QStringLiteral("часть xl/worksheets/sheet1.xml больше")),
                 qPrintable(over.refused));
        QVERIFY(over.rows.empty());
        limits.sheet = sheetSize;
        QCOMPARE(readBook(path, limits).rows.size(), std::size_t(3000));
    }

    // A damaged file is refused with the operator's sentence; a damaged or cut-short sheet
    // before any plot is handed on (XML that is not well-formed is found where it is read).
    void damagedFiles_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("said");
        QTest::newRow("sheet cut short inside a row") << QStringLiteral("cut sheet") << QStringLiteral("обрывается");
        QTest::newRow("sheet not well-formed")
            << QStringLiteral("bad xml") << QStringLiteral("не является правильным XML");
        QTest::newRow("sheet's packed bytes damaged")
            << QStringLiteral("bytes") << QStringLiteral("архив zip повреждён");
        QTest::newRow("archive cut short")
            << QStringLiteral("cut file") << QStringLiteral("повреждён или не является книгой Excel");
        QTest::newRow("not a workbook") << QStringLiteral("text") << QStringLiteral("не является архивом zip");
        QTest::newRow("shared strings above their limit")
            << QStringLiteral("strings") << QStringLiteral("часть xl/sharedStrings.xml больше");
        QTest::newRow("workbook above the part limit")
            << QStringLiteral("workbook") << QStringLiteral("часть xl/workbook.xml больше");
        QTest::newRow("dates from 1904") << QStringLiteral("1904") << QStringLiteral("1904 года");
        QTest::newRow("no numbering row")
            << QStringLiteral("no numbers") << QStringLiteral("нет строки номеров столбцов");
        QTest::newRow("no totals row") << QStringLiteral("no totals") << QStringLiteral("нет строки «Итого»");
    }
    void damagedFiles()
    {
        QFETCH(QString, damage);
        QFETCH(QString, said);
        Book book;
        book.storage = damage == u"strings" ? Storage::Shared : Storage::Inline;
        if (damage != u"no numbers")
            book.heading();
        for (int n = 1; n <= 3000; ++n)
            book.plot(n);
        if (damage != u"no totals")
            book.totals();
        book.pack();
        QByteArray& xml = book.parts["xl/worksheets/sheet1.xml"];
        if (damage == u"cut sheet")
            xml.truncate(xml.indexOf("<row r=\"3000\"") + 20);
        if (damage == u"bad xml")
            xml.replace("<row r=\"3000\">", "<row r=\"3000\"><c>");
        if (damage == u"workbook")
            book.parts["xl/workbook.xml"].append("<!--" + QByteArray(8192, 'x') + "-->");
        if (damage == u"1904")
            book.parts["xl/workbook.xml"].replace("<sheets>", "<workbookPr date1904=\"1\"/><sheets>");
        XlsxRegisterReader::Limits limits;
        if (damage == u"strings")
            limits.sharedStrings = book.parts["xl/sharedStrings.xml"].size() - 1;
        if (damage == u"workbook")
            limits.part = book.parts["xl/workbook.xml"].size() - 1;
        const QString path = m_dir.filePath(QStringLiteral("damaged.xlsx"));
        book.write(path);
        QByteArray bytes = fileBytes(path);
        if (damage == u"bytes") {
            // Inside the sheet's packed bytes, which follow its local header and name.
            const qsizetype name = bytes.indexOf("xl/worksheets/sheet1.xml");
            QVERIFY(name > 30);
            // Far enough in that the heading above the plots still unpacks.
            const qsizetype middle = name + (bytes.indexOf("xl/worksheets/sheet1.xml", name + 1) - name) * 3 / 4;
            for (qsizetype i = middle; i < middle + 64; ++i)
                bytes[i] = char(~bytes[i]);
        }
        if (damage == u"cut file")
            bytes.truncate(bytes.size() * 2 / 3);
        if (damage == u"text")
            bytes = "ИНН;КПП\n1655012345;165501001\n";
        writeBytes(path, bytes);
        const Read r = readBook(path, limits);
        QVERIFY2(r.refused.startsWith(QStringLiteral("Файл %1 не читается как отчёт программы: ").arg(path)),
                 qPrintable(r.refused));
        QVERIFY2(r.refused.contains(said), qPrintable(r.refused));
        if (damage != u"no totals" && damage != u"bad xml")
            QCOMPARE(r.rows.size(), std::size_t(0));
    }

    // A named pipe in the file's place is refused at once rather than waited on.
    void notARegularFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("pipe.xlsx"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const Read r = readBook(path);
        QVERIFY2(r.refused.contains(QStringLiteral("канал")), qPrintable(r.refused));
    }
};

QTEST_GUILESS_MAIN(TestXlsxStream)
#include "tst_xlsx_stream.moc"
