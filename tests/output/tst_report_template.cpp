#include "TestDatabase.h"
#include "WorkbookFiles.h"

#include "Export.h"
#include "OutputError.h"
#include "ReportTemplate.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace WorkbookFiles;

namespace {

const QString Manager = QStringLiteral("Министерство промышленности и торговли Российской Федерации");
const QString Section = QStringLiteral("Общегосударственные вопросы");
const QString SubSection = QStringLiteral("Судебная система");
const QString Target =
    QStringLiteral("Обеспечение деятельности (оказание услуг) дошкольных образовательных организаций");
const QString Type = QStringLiteral("Расходы на выплаты персоналу казенных учреждений");
const QString YearHeading = QStringLiteral("Сумма налога за год, тыс. руб.");
const QString QuarterHeading = QStringLiteral("Сумма налога за I квартал, тыс. руб.");

constexpr int Plots = 3;
// Plot i (from 1): a share of 50 % of 1000 × i m² at 250.55 roubles the m², taxed at
// 1.5 %: 1.879125 × i thousand roubles a year, to one place, and a quarter of it.
const char* const YearTaxes[Plots] = {"1,9", "3,8", "5,6"};
const char* const QuarterTaxes[Plots] = {"0,5", "0,9", "1,4"};
const char* const YearTotal = "11,3";
const char* const QuarterTotal = "2,8";

QVariantHash plot(int i)
{
    return {
        {QStringLiteral("region"), QStringLiteral("Республика Башкортостан")},
        {QStringLiteral("formation"), QStringLiteral("г. Уфа")},
        {QStringLiteral("reference"), QStringLiteral("участок %1").arg(i)},
        {QStringLiteral("ul_fullname"), QStringLiteral("Учреждение %1").arg(i)},
        {QStringLiteral("inn"), QStringLiteral("0274012345")},
        {QStringLiteral("kpp"), QStringLiteral("027401001")},
        {QStringLiteral("cadastral_number"), QStringLiteral("02:55:010101:%1").arg(i)},
        {QStringLiteral("category"), QStringLiteral("Земли населенных пунктов")},
        {QStringLiteral("right_part"), 50.0},
        {QStringLiteral("square"), 1000.0 * i},
        {QStringLiteral("cost_specific"), 250.55},
        {QStringLiteral("tax_rate"), 1.5},
    };
}

// A CSV file as LibreOffice writes it: fields in double quotes may hold commas, quotes
// (doubled) and line feeds.
QList<QStringList> parseCsv(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else if (c != u'\r') {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// Where a text stands in the sheet as LibreOffice shows it, from 0.
struct Place
{
    int row = -1;
    int column = -1;
};

Place find(const QList<QStringList>& rows, const QString& text, int fromRow = 0)
{
    for (int r = fromRow; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            if (rows[r][c].trimmed() == text)
                return {r, c};
    return {};
}

// The first text right of a place in its row.
QString rightOf(const QList<QStringList>& rows, const Place& at)
{
    if (at.row < 0)
        return QStringLiteral("(no such caption)");
    for (int c = at.column + 1; c < rows[at.row].size(); ++c)
        if (!rows[at.row][c].trimmed().isEmpty())
            return rows[at.row][c];
    return {};
}

QString cell(const QList<QStringList>& rows, int row, int column)
{
    return row >= 0 && row < rows.size() && column >= 0 && column < rows[row].size() ? rows[row][column]
                                                                                     : QStringLiteral("(none)");
}

} // namespace

// The report filled from templates an accountant edited in a real spreadsheet program:
// LibreOffice Calc driven through its UNO interface, and openpyxl (tests/output/
// edit_template.py). The report is then opened by LibreOffice and read back as it shows
// it, so that a value under the wrong heading or a name beside the wrong caption is seen
// as the reader would see it.
class TestReportTemplate : public QObject
{
    Q_OBJECT

    struct Run
    {
        int exitCode = -1;
        QString err;
    };
    static Run run(const QString& program, const QStringList& arguments, int timeout = 180000)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(timeout)) {
            process.kill();
            process.waitForFinished();
            return {-1, QStringLiteral("timed out")};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardError())};
    }

    // The delivered template edited by `editor`, as report.tpl of `folder`.
    void editTemplate(const QString& editor, const QString& operation, const QString& folder)
    {
        const QString source = m_work.filePath(QStringLiteral("delivered.tpl"));
        const QString target = QDir(folder).filePath(QStringLiteral("edited.xlsx"));
        QStringList arguments{QStringLiteral(VORDANE_SOURCE_DIR "/tests/output/edit_template.py"), editor, operation,
                              source, target};
        // LibreOffice's first start in a new profile costs seconds more than any later one:
        // every edit and every reading of this program shares one profile of its own.
        if (editor == u"uno")
            arguments << profile();
        const Run edit = run(m_python, arguments);
        if (edit.exitCode == 77)
            QSKIP(qPrintable(editor + QStringLiteral(" is not installed")));
        QVERIFY2(edit.exitCode == 0, qPrintable(edit.err));
        QFile::remove(QDir(folder).filePath(QStringLiteral("report.tpl")));
        QVERIFY(QFile::rename(target, QDir(folder).filePath(QStringLiteral("report.tpl"))));
    }

    // The report as LibreOffice reads it: its cells' values, numbers with the locale's decimal comma.
    QList<QStringList> shownByLibreOffice(const QString& report)
    {
        const QString out = m_work.filePath(QStringLiteral("csv"));
        QDir(out).removeRecursively();
        const Run convert =
            run(m_soffice, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile()).toString(),
                            QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false"),
                            QStringLiteral("--outdir"), out, report});
        [&] { QCOMPARE(convert.exitCode, 0); }();
        QFile csv(QDir(out).filePath(QFileInfo(report).completeBaseName() + QStringLiteral(".csv")));
        if (!csv.open(QIODevice::ReadOnly))
            return {};
        return parseCsv(QString::fromUtf8(csv.readAll()));
    }

    QString profile() const { return m_work.filePath(QStringLiteral("profile")); }

    QTemporaryDir m_work;
    QString m_python;
    QString m_soffice;

private slots:
    void initTestCase()
    {
        m_python = QStringLiteral(VORDANE_SYSTEM_PYTHON3);
        m_soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (m_python.isEmpty() || m_soffice.isEmpty())
            QSKIP("Debian's python3 or LibreOffice (soffice) is not installed");
        QFile delivered(m_work.filePath(QStringLiteral("delivered.tpl")));
        QVERIFY(delivered.open(QIODevice::WriteOnly));
        delivered.write(ReportTemplate::defaultTemplate());
    }
    void editedTemplate_data();
    void editedTemplate();
    void refusedTemplate_data();
    void refusedTemplate();
};

void TestReportTemplate::editedTemplate_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("yearHeading");
    QTest::addColumn<QString>("firstColumnHeading"); // the accountant's own column, left empty

    for (const char* editor : {"uno", "openpyxl"}) {
        const QString e = QString::fromLatin1(editor);
        if (e == QLatin1String("uno")) {
            QTest::addRow("%s: as delivered, saved", editor) << e << "heading"
                                                             << "Налог за год (тыс. руб.)" << QString();
            QTest::addRow("%s: row inserted at 12", editor) << e << "row12" << YearHeading << QString();
            QTest::addRow("%s: column inserted before A", editor) << e << "colA" << YearHeading << "№ п/п";
        } else {
            QTest::addRow("%s: heading renamed", editor) << e << "heading"
                                                         << "Налог за год (тыс. руб.)" << QString();
        }
        QTest::addRow("%s: signature block", editor) << e << "signature" << YearHeading << QString();
        QTest::addRow("%s: formula totals", editor) << e << "formula" << YearHeading << QString();
        QTest::addRow("%s: comments", editor) << e << "comment" << YearHeading << QString();
    }
}

void TestReportTemplate::editedTemplate()
{
    QFETCH(QString, editor);
    QFETCH(QString, operation);
    QFETCH(QString, yearHeading);
    QFETCH(QString, firstColumnHeading);

    TestDatabase db;
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    for (int i = 1; i <= Plots; ++i)
        TestDatabase::insertPlot(plot(i));
    editTemplate(editor, operation, db.path());
    if (QTest::currentTestFailed())
        return;
    const QString report = QDir(db.path()).filePath(QStringLiteral("report.xlsx"));
    try {
        Export().Save(report);
    } catch (const OutputError& error) {
        QFAIL(qPrintable(error.message()));
    }

    const QList<QStringList> shown = shownByLibreOffice(report);
    QVERIFY2(!shown.isEmpty(), "LibreOffice did not read the report");
    // The table: each plot under the headings of its values.
    const Place numbers = find(shown, QStringLiteral("27"));
    QVERIFY(numbers.row > 0);
    const int heading = numbers.row - 1;
    auto columnOf = [&](const QString& caption) { return find(shown, caption, heading).column; };
    const int name = columnOf(QStringLiteral("Наименование учреждения"));
    const int cadastral = columnOf(QStringLiteral("Кадастровый номер"));
    const int year = columnOf(yearHeading);
    const int quarter = columnOf(QuarterHeading);
    QVERIFY(name >= 0 && cadastral >= 0 && year >= 0 && quarter >= 0);
    for (int i = 0; i < Plots; ++i) {
        const int row = numbers.row + 1 + i;
        QCOMPARE(cell(shown, row, name), QStringLiteral("Учреждение %1").arg(i + 1));
        QCOMPARE(cell(shown, row, cadastral), QStringLiteral("02:55:010101:%1").arg(i + 1));
        QCOMPARE(cell(shown, row, year), QString::fromLatin1(YearTaxes[i]));
        QCOMPARE(cell(shown, row, quarter), QString::fromLatin1(QuarterTaxes[i]));
        if (!firstColumnHeading.isEmpty())
            QCOMPARE(cell(shown, row, columnOf(firstColumnHeading)), QString());
    }
    // The totals, whether the report wrote them or LibreOffice calculated the template's formula.
    const Place totals = find(shown, QStringLiteral("Итого"), numbers.row);
    QCOMPARE(totals.row, numbers.row + 1 + Plots);
    QCOMPARE(cell(shown, totals.row, year), QString::fromLatin1(YearTotal));
    QCOMPARE(cell(shown, totals.row, quarter), QString::fromLatin1(QuarterTotal));

    // The classification beside its captions, the codes beside theirs, the date beside «Дата».
    const QString names[] = {Manager, Section, SubSection, Target, Type};
    const char* const captions[] = {"Главный распорядитель", "Раздел", "Подраздел", "Целевая статья", "Вид расходов"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(rightOf(shown, find(shown, QString::fromUtf8(captions[i]))), names[i]);
    QVERIFY(rightOf(shown, find(shown, QStringLiteral("Код раздела"))).endsWith(QChar(0x00A0)));
    QCOMPARE(rightOf(shown, find(shown, QStringLiteral("Дата"))), QDate::currentDate().toString(u"dd.MM.yyyy"));

    const QMap<QString, QByteArray> parts = readZip([&] {
        QFile f(report);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    const Sheet sheet = readSheet(parts.value(QStringLiteral("xl/worksheets/sheet1.xml")));
    const int totalsRow = totals.row + 1;
    if (operation == QLatin1String("formula")) {
        // The accountant's formula, stretched over the plots, not replaced by a figure.
        QCOMPARE(sheet.cells.value(QStringLiteral("Y%1").arg(totalsRow)).formula,
                 QStringLiteral("SUM(Y%1:Y%2)").arg(numbers.row + 2).arg(totalsRow - 1));
    }
    if (operation == QLatin1String("signature")) {
        // The delivered signatures and the accountant's own lines below them moved down
        // with «Итого», and the print area reaches the last of them.
        QVERIFY(
            find(shown, QStringLiteral("Руководитель ______________________ / ______________________ /"), totals.row)
                .row == totals.row + 2);
        const Place head = find(shown, QStringLiteral("Исполнитель ______________"), totals.row);
        QCOMPARE(head.row, totals.row + 6);
        QCOMPARE(find(shown, QStringLiteral("тел. ______________"), totals.row).row, totals.row + 7);
        const QList<QMap<QString, QString>> definedNames =
            elements(parts.value(QStringLiteral("xl/workbook.xml")), QStringLiteral("definedName"));
        QString area;
        for (const auto& n : definedNames)
            if (n.value(QStringLiteral("name")) == QLatin1String("_xlnm.Print_Area"))
                area = n.value(QStringLiteral("#text"));
        QVERIFY2(area.endsWith(QStringLiteral("$%1").arg(head.row + 2)), qPrintable(area)); // from 1
    }
    if (operation == QLatin1String("comment")) {
        // The note on «Итого» moved down with its cell; the one on the heading stayed.
        QByteArray notes;
        for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
            if (it.key().startsWith(QLatin1String("xl/comments")))
                notes = it.value();
        QStringList refs;
        for (const auto& c : elements(notes, QStringLiteral("comment")))
            refs << c.value(QStringLiteral("ref"));
        refs.sort();
        QCOMPARE(refs, (QStringList{QStringLiteral("A%1").arg(totalsRow), QStringLiteral("M23")}));
    }
}

void TestReportTemplate::refusedTemplate_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("message"); // words the refusal holds

    QTest::newRow("uno: no column numbers") << "uno"
                                            << "nonumbers" << QStringList{"номеров столбцов", "от 1 до 27"};
    QTest::newRow("openpyxl: no column numbers") << "openpyxl"
                                                 << "nonumbers" << QStringList{"номеров столбцов", "от 1 до 27"};
    QTest::newRow("uno: no totals row") << "uno"
                                        << "nototals" << QStringList{"«Итого»", "ниже строки данных 25"};
    QTest::newRow("uno: no caption «Раздел»")
        << "uno"
        << "nosection" << QStringList{"«Раздел»", "в строках 1–23", "наименование раздела"};
    QTest::newRow("uno: print titles over the data row")
        << "uno"
        << "titles" << QStringList{"23–25", "строку данных 25", "до строки 24"};
}

void TestReportTemplate::refusedTemplate()
{
    QFETCH(QString, editor);
    QFETCH(QString, operation);
    QFETCH(QStringList, message);

    TestDatabase db;
    TestDatabase::setClassification(Manager, Section, SubSection, Target, Type);
    TestDatabase::insertPlot(plot(1));
    editTemplate(editor, operation, db.path());
    if (QTest::currentTestFailed())
        return;
    const QString report = QDir(db.path()).filePath(QStringLiteral("report.xlsx"));
    try {
        Export().Save(report);
        QFAIL("the template was taken");
    } catch (const OutputError& error) {
        for (const QString& words : message)
            QVERIFY2(error.message().contains(words), qPrintable(error.message()));
        QVERIFY2(error.message().contains(report), qPrintable(error.message()));
    }
    QVERIFY(!QFile::exists(report));
}

QTEST_GUILESS_MAIN(TestReportTemplate)
#include "tst_report_template.moc"
