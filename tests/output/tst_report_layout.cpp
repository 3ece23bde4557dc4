#include "WorkbookFiles.h"

#include "OutputError.h"
#include "ReportTemplate.h"
#include "ReportTemplateLayout.h"
#include "xlsx/Reference.h"
#include "xlsx/Workbook.h"

#include <QTest>

using namespace WorkbookFiles;

namespace {

// The delivered template with its sheet's XML edited by plain replacements, each of which
// must apply.
QByteArray editedTemplate(const QList<QPair<QString, QString>>& replacements)
{
    QMap<QString, QByteArray> parts = readZip(ReportTemplate::defaultTemplate());
    QString sheet = QString::fromUtf8(parts.value(QStringLiteral("xl/worksheets/sheet1.xml")));
    for (const auto& [from, to] : replacements) {
        if (!sheet.contains(from))
            qFatal("no «%s» in the delivered sheet", qPrintable(from));
        sheet.replace(from, to);
    }
    parts.insert(QStringLiteral("xl/worksheets/sheet1.xml"), sheet.toUtf8());
    Parts list{qMakePair(QStringLiteral("[Content_Types].xml"), parts.take(QStringLiteral("[Content_Types].xml")))};
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        list << qMakePair(it.key(), it.value());
    return makeZip(list);
}

QString text(const char* ref, const QString& value)
{
    return QStringLiteral("<c r=\"%1\" s=\"5\" t=\"inlineStr\"><is><t>%2</t></is></c>")
        .arg(QString::fromLatin1(ref), value);
}

} // namespace

using Replacements = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(Replacements)

// Where the report finds its places in a template, cell by cell: the cases a spreadsheet
// program's edits give in tst_report_template, and the ambiguous ones it cannot make.
class TestReportLayout : public QObject
{
    Q_OBJECT

private slots:
    void delivered()
    {
        xlsx::Workbook book(ReportTemplate::defaultTemplate());
        const ReportTemplateLayout layout = ReportTemplateLayout::find(book.activeSheet());
        QCOMPARE(layout.numbersRow, 24);
        QCOMPARE(layout.dataRow, 25);
        QCOMPARE(layout.totalsRow, 26);
        for (int i = 0; i < ReportTemplateLayout::ColumnCount; ++i)
            QCOMPARE(layout.columns[static_cast<std::size_t>(i)], i + 1);
        for (int i = 0; i < ReportTemplateLayout::ClassificationCount; ++i) {
            QCOMPARE(layout.names[static_cast<std::size_t>(i)].row, 14 + i);
            QCOMPARE(layout.names[static_cast<std::size_t>(i)].column, 4); // D, after the merge A:C
            QCOMPARE(layout.codes[static_cast<std::size_t>(i)].row, 14 + i);
            QCOMPARE(layout.codes[static_cast<std::size_t>(i)].column, 27);
        }
        QCOMPARE(layout.date.row, 13);
        QCOMPARE(layout.date.column, 27);
        QCOMPARE(layout.asOf.row, 12);
        QCOMPARE(layout.asOf.column, 1);
        QCOMPARE(layout.asOfCaption, QStringLiteral("по состоянию на"));
    }

    void found_data()
    {
        QTest::addColumn<Replacements>("edits");
        QTest::addColumn<int>("column");   // the report column looked at, from 1
        QTest::addColumn<int>("expected"); // its sheet column
        QTest::addColumn<int>("dateColumn");

        // The columns follow their numbers, wherever they stand.
        QTest::newRow("two columns swapped")
            << Replacements{{text("Y24", "25"), text("Y24", "26")}, {text("Z24", "26"), text("Z24", "25")}} << 25 << 26
            << 27;
        QTest::newRow("numbers as numbers")
            << Replacements{{text("Y24", "25"), "<c r=\"Y24\" s=\"5\"><v>25</v></c>"}} << 25 << 25 << 27;
        // A caption with a colon and blanks of its own is still the caption.
        QTest::newRow("caption «Дата:»") << Replacements{{QStringLiteral("<t>Дата</t>"),
                                                          QStringLiteral("<t> Дата: </t>")}}
                                         << 1 << 1 << 27;
        // Without «Дата» the line «по состоянию на» carries the date alone.
        QTest::newRow("no «Дата»") << Replacements{{QStringLiteral("<t>Дата</t>"), QStringLiteral("<t></t>")}} << 1 << 1
                                   << 0;
    }

    void found()
    {
        QFETCH(Replacements, edits);
        QFETCH(int, column);
        QFETCH(int, expected);
        QFETCH(int, dateColumn);
        xlsx::Workbook book(editedTemplate(edits));
        const ReportTemplateLayout layout = ReportTemplateLayout::find(book.activeSheet());
        QCOMPARE(layout.columns[static_cast<std::size_t>(column - 1)], expected);
        QCOMPARE(layout.date.column, dateColumn);
    }

    void refused_data()
    {
        QTest::addColumn<Replacements>("edits");
        QTest::addColumn<QString>("message");

        QTest::newRow("a number lost") << Replacements{{text("Q24", "17"), text("Q24", "")}}
                                       << QStringLiteral(
                                              "в строке номеров столбцов (строка 24) нет номера 17 (ожидался "
                                              "в этой строке, правее P24)");
        QTest::newRow("a number twice") << Replacements{{text("AA24", "27"), text("AA24", "27") + text("AB24", "17")}}
                                        << QStringLiteral("номер столбца 17 стоит в строке 24 дважды, в Q24 и в AB24");
        QTest::newRow("a second numbering row")
            << Replacements{{QStringLiteral("<row r=\"2\" ht=\"3\" customHeight=\"1\"/>"),
                             [] {
                                 QString row = QStringLiteral("<row r=\"2\">");
                                 for (int c = 1; c <= 27; ++c)
                                     row += QStringLiteral("<c r=\"%1\"><v>%2</v></c>")
                                                .arg(QString::fromStdString(xlsx::cellName(2, c)))
                                                .arg(c);
                                 return row + QStringLiteral("</row>");
                             }()}}
            << QStringLiteral("номера столбцов 1–27 стоят в нём и в строке 2, и в строке 24");
        QTest::newRow("a caption twice") << Replacements{{QStringLiteral("<row r=\"2\" ht=\"3\" customHeight=\"1\"/>"),
                                                          QStringLiteral("<row r=\"2\">") +
                                                              text("B2", QStringLiteral("Подраздел")) +
                                                              QStringLiteral("</row>")}}
                                         << QStringLiteral("подпись «Подраздел» стоит в нём дважды, в B2 и в A16");
        QTest::newRow("no code caption") << Replacements{{QStringLiteral("<t>Код главы</t>"),
                                                          QStringLiteral("<t>Глава</t>")}}
                                         << QStringLiteral("нет подписи «Код главы» над таблицей (в строках 1–23)");
        QTest::newRow("neither «Дата» nor «по состоянию на»")
            << Replacements{{QStringLiteral("<t>Дата</t>"), QStringLiteral("<t></t>")},
                            {QStringLiteral("<t>по состоянию на</t>"), QStringLiteral("<t></t>")}}
            << QStringLiteral("нет ни подписи «Дата», ни строки «по состоянию на …»");
        // «Итого» on the data row itself leaves no row for the plots above the totals.
        QTest::newRow("«Итого» on the data row")
            << Replacements{{QStringLiteral("<t>Итого</t>"), QStringLiteral("<t>Всего</t>")},
                            {QStringLiteral("<c r=\"A25\" s=\"6\"/>"),
                             QStringLiteral("<c r=\"A25\" s=\"6\" t=\"inlineStr\"><is><t>Итого</t></is></c>")}}
            << QStringLiteral("нет строки «Итого» ниже строки данных 25");
    }

    void refused()
    {
        QFETCH(Replacements, edits);
        QFETCH(QString, message);
        try {
            xlsx::Workbook book(editedTemplate(edits));
            ReportTemplateLayout::find(book.activeSheet());
            QFAIL("the template was taken");
        } catch (const OutputError& error) {
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestReportLayout)
#include "tst_report_layout.moc"
