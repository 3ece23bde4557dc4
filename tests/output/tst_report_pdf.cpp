#include "TestDatabase.h"

#include "Export.h"
#include "ReportTemplate.h"

#include "Recordset.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <zlib.h>

#include <algorithm>

// The report as a reader sees it on paper: a register of awkward plots (the longest names
// of the reference lists, long texts, real estate on many lines, large numbers) written
// into a report, printed to PDF by LibreOffice, and the PDF read back by poppler's
// pdftotext and pdfinfo. LibreOffice keeps the row heights the report writes, as Excel
// does, so a row too low for its text shows here as words missing from the page.
class TestReportPdf : public QObject
{
    Q_OBJECT

    struct Run
    {
        int exitCode = -1;
        QByteArray out;
    };
    static Run run(const QString& program, const QStringList& arguments, int timeout = 60000)
    {
        QProcess process;
        // The report is made for the Russian locale, and read in it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        if (!process.waitForFinished(timeout)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput()};
    }

    // The longest name of a reference table.
    static QString longestName(const QString& table)
    {
        DAL dal;
        QString longest;
        for (Recordset r = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [%1]").arg(table)); !r.eof();
             r.moveNext()) {
            const QString name = r.value(QStringLiteral("name")).toString();
            if (name.size() > longest.size())
                longest = name;
        }
        return longest;
    }

    static QString withoutBlanks(QString text)
    {
        text.remove(QRegularExpression(QStringLiteral("\\s")));
        return text;
    }

    // Every font size the PDF's pages set, from their content streams.
    static QList<double> fontSizes(const QByteArray& pdf)
    {
        QList<double> sizes;
        const QRegularExpression size(QStringLiteral("([0-9]*\\.?[0-9]+) Tf"));
        qsizetype from = 0;
        while ((from = pdf.indexOf("stream", from)) >= 0) {
            qsizetype start = from + 6;
            if (pdf.mid(start, 2) == "\r\n")
                start += 2;
            else if (pdf.mid(start, 1) == "\n")
                start += 1;
            const qsizetype end = pdf.indexOf("endstream", start);
            if (end < 0)
                break;
            from = end + 9;
            z_stream z{};
            if (inflateInit(&z) != Z_OK)
                continue;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.constData() + start));
            z.avail_in = static_cast<uInt>(end - start);
            QByteArray text;
            char buffer[65536];
            int result = Z_OK;
            while (result == Z_OK) {
                z.next_out = reinterpret_cast<Bytef*>(buffer);
                z.avail_out = sizeof buffer;
                result = inflate(&z, Z_NO_FLUSH);
                text.append(buffer, static_cast<qsizetype>(sizeof buffer - z.avail_out));
            }
            inflateEnd(&z);
            for (const QRegularExpressionMatch& m : size.globalMatch(QString::fromLatin1(text)))
                sizes << m.captured(1).toDouble();
        }
        return sizes;
    }

    QTemporaryDir m_work;
    QStringList m_longTexts;
    QStringList m_objects;
    QByteArray m_pdf;
    QString m_raw;    // the words in the order they are drawn
    QString m_layout; // the pages as laid out
    QString m_info;
    int m_pages = 0;

private slots:
    void initTestCase();
    void paper();
    void headingsOnEveryPage();
    void longTextsWhole_data();
    void longTextsWhole();
    void formatsShown_data();
    void formatsShown();
    void textLargeEnough();
    void wordsWhole_data();
    void wordsWhole();
    void tallTextWhole();
    void rateAsEntered();
    void signaturesAndDate();
};

void TestReportPdf::initTestCase()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (soffice.isEmpty() || pdftotext.isEmpty() || pdfinfo.isEmpty())
        QSKIP("LibreOffice (soffice) or poppler-utils (pdftotext, pdfinfo) is not installed");
    // The template's font is Arial; without it or Liberation Sans (its metrics, Debian's
    // fonts-liberation) LibreOffice sets a wider font, and the page is not the one Excel prints.
    const QString fcMatch = QStandardPaths::findExecutable(QStringLiteral("fc-match"));
    const QString arial =
        fcMatch.isEmpty() ? QString() : QString::fromUtf8(run(fcMatch, {QStringLiteral("Arial")}).out);
    if (!arial.contains(QLatin1String("Liberation Sans")) && !arial.contains(QLatin1String("Arial")))
        QSKIP("neither Arial nor Liberation Sans (fonts-liberation) is installed");

    TestDatabase db;
    ReportTemplate::install(db.path());
    // Sections and their subsections share one table: the longest name of it stands for both.
    const QStringList classification = {longestName(QStringLiteral("r$manager")),
                                        longestName(QStringLiteral("r$section")),
                                        longestName(QStringLiteral("r$section")),
                                        longestName(QStringLiteral("r$target")), longestName(QStringLiteral("r$type"))};
    TestDatabase::setClassification(classification[0], classification[1], classification[2], classification[3],
                                    classification[4]);
    const QString category = longestName(QStringLiteral("r$category"));
    const QString region = longestName(QStringLiteral("r$region"));
    const QString rightType = longestName(QStringLiteral("r$right_type"));
    const QString name = QStringLiteral(
        "Федеральное государственное бюджетное образовательное учреждение высшего образования «Национальный "
        "исследовательский университет имени академика Константина Эдуардовича Циолковского»");
    const QString use = QStringLiteral("Для размещения объектов образования, науки, здравоохранения и социального "
                                       "обеспечения, физической культуры и спорта, культуры, искусства, религии");
    const QString realty = QStringLiteral(
        "Учебный корпус № 1\r\nУчебный корпус № 2 с пристроенным спортивным залом\r\nОбщежитие\r\nКотельная\r\n"
        "Гараж на шесть машин\r\nТрансформаторная подстанция");
    const QString formation = QStringLiteral("Муниципальное образование «Городской округ Верхнеднепровский-Заречный»");
    const QString reference = QStringLiteral("ул. Академика Королёва, д. 128, корп. 4, стр. 12");
    const QString document =
        QStringLiteral("Свидетельство о государственной регистрации права постоянного (бессрочного) пользования");
    // Enough plots to fill more than one page.
    const double squares[] = {12345678.9, 987654.3, 4500.0, 12.5, 250000.0, 1.0};
    const double values[] = {1234.56, 98765.43, 98765.43, 98765.43, 98765.43, 98765.43};
    for (int i = 0; i < 6; ++i) {
        TestDatabase::insertPlot({
            {QStringLiteral("region"), region},
            {QStringLiteral("formation"), formation},
            {QStringLiteral("reference"), reference},
            {QStringLiteral("ul_fullname"), name},
            {QStringLiteral("inn"), QStringLiteral("7701234567")},
            {QStringLiteral("kpp"), QStringLiteral("770101001")},
            {QStringLiteral("ogrn"), QStringLiteral("1027700123456")},
            {QStringLiteral("okopf"), QStringLiteral("75103")},
            {QStringLiteral("okved"), QStringLiteral("85.22.1")},
            {QStringLiteral("okpo"), QStringLiteral("0212345678")},
            {QStringLiteral("okato"), QStringLiteral("45286590000")},
            {QStringLiteral("cadastral_number"), QStringLiteral("77:01:0001001:12345")},
            {QStringLiteral("category"), category},
            {QStringLiteral("use"), use},
            {QStringLiteral("right_type"), rightType},
            {QStringLiteral("right_part"), 100.0},
            {QStringLiteral("document_name"), document},
            {QStringLiteral("document_date"), QDate(2003, 11, 27)},
            {QStringLiteral("document_number"), QStringLiteral("77-01/30-123/2003-456")},
            {QStringLiteral("square"), squares[i]},
            {QStringLiteral("cost_specific"), values[i]},
            {QStringLiteral("realty"), realty},
            {QStringLiteral("tax_rate"), 1.5},
            {QStringLiteral("code_budget_recipient"), QStringLiteral("0123456789")},
        });
    }
    // A plot of the longest cadastral number of today's form, a rate entered to three
    // places and real estate of more objects than the tallest row shows.
    // The category list's longest word stands in another of its names.
    const QString farmland = QStringLiteral("Земли сельскохозяйственного назначения");
    const QString school = QStringLiteral("Муниципальное бюджетное общеобразовательное учреждение");
    QStringList objects;
    for (int i = 1; i <= 40; ++i)
        objects << QStringLiteral("Строение %1").arg(i, 2, 10, QLatin1Char('0'));
    m_objects = objects;
    TestDatabase::insertPlot({
        {QStringLiteral("region"), region},
        {QStringLiteral("formation"), formation},
        {QStringLiteral("reference"), reference},
        {QStringLiteral("ul_fullname"), school},
        {QStringLiteral("inn"), QStringLiteral("7701234567")},
        {QStringLiteral("kpp"), QStringLiteral("770101001")},
        {QStringLiteral("cadastral_number"), QStringLiteral("93:45:1105742:99999")},
        {QStringLiteral("category"), farmland},
        {QStringLiteral("use"), use},
        {QStringLiteral("right_type"), rightType},
        {QStringLiteral("right_part"), 100.0},
        {QStringLiteral("square"), 20000.0},
        {QStringLiteral("cost_specific"), 1000.0},
        {QStringLiteral("realty"), objects.join(QStringLiteral("\r\n"))},
        {QStringLiteral("tax_rate"), 0.025},
    });
    m_longTexts = QStringList{region,
                              formation,
                              reference,
                              name,
                              category,
                              use,
                              rightType,
                              document + QStringLiteral(", 27.11.2003, 77-01/30-123/2003-456"),
                              QString(realty).remove(QLatin1Char('\r')),
                              farmland,
                              school} +
                  classification;

    QVERIFY(m_work.isValid());
    const QString report = m_work.filePath(QStringLiteral("report.xlsx"));
    Export().Save(report);

    // A profile of its own, so that no LibreOffice the user runs is disturbed or consulted.
    const Run convert =
        run(soffice,
            {QStringLiteral("-env:UserInstallation=") +
                 QUrl::fromLocalFile(m_work.filePath(QStringLiteral("profile"))).toString(),
             QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
             QStringLiteral("pdf"), QStringLiteral("--outdir"), m_work.path(), report},
            240000);
    QCOMPARE(convert.exitCode, 0);
    const QString pdf = m_work.filePath(QStringLiteral("report.pdf"));
    QFile file(pdf);
    QVERIFY2(file.open(QIODevice::ReadOnly), "LibreOffice wrote no PDF");
    m_pdf = file.readAll();

    const Run raw = run(pdftotext, {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    QCOMPARE(raw.exitCode, 0);
    m_raw = QString::fromUtf8(raw.out);
    const Run layout = run(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QCOMPARE(layout.exitCode, 0);
    m_layout = QString::fromUtf8(layout.out);
    const Run info = run(pdfinfo, {pdf});
    QCOMPARE(info.exitCode, 0);
    m_info = QString::fromUtf8(info.out);
    m_pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(m_info).captured(1).toInt();
    // To look at it: the report and its PDF kept where VORDANE_KEEP_REPORT points.
    if (const QString keep = qEnvironmentVariable("VORDANE_KEEP_REPORT"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        for (const QString& kept : {QStringLiteral("report.xlsx"), QStringLiteral("report.pdf")}) {
            QFile::remove(QDir(keep).filePath(kept));
            QFile::copy(m_work.filePath(kept), QDir(keep).filePath(kept));
        }
    }
    QVERIFY(m_pages >= 1);
}

void TestReportPdf::paper()
{
    // A3 landscape: 420 × 297 mm.
    QVERIFY2(m_info.contains(QRegularExpression(QStringLiteral("Page size:\\s+1190\\.5\\d? x 841\\.8\\d? pts"))),
             qPrintable(m_info));
}

void TestReportPdf::headingsOnEveryPage()
{
    // One page wide: every page shows the first and the last column's heading and number,
    // and the page's number among all.
    const QStringList pages = m_layout.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QVERIFY2(m_pages >= 2, qPrintable(m_info));
    QVERIFY(pages.size() >= m_pages);
    for (int i = 0; i < m_pages; ++i) {
        const QString& page = pages.at(i);
        QVERIFY2(page.contains(QStringLiteral("субъекта")), qPrintable(QString::number(i + 1)));
        QVERIFY2(page.contains(QStringLiteral("получателя")), qPrintable(QString::number(i + 1)));
        QVERIFY2(page.contains(QRegularExpression(QStringLiteral("\\b25\\s+26\\s+27\\b"))),
                 qPrintable(QString::number(i + 1)));
        QVERIFY2(page.contains(QStringLiteral("Страница %1 из %2").arg(i + 1).arg(m_pages)),
                 qPrintable(QString::number(i + 1)));
    }
}

void TestReportPdf::longTextsWhole_data()
{
    QTest::addColumn<QString>("text");
    for (const QString& text : std::as_const(m_longTexts))
        QTest::newRow(qPrintable(text.left(40))) << text;
}

void TestReportPdf::longTextsWhole()
{
    // Each text, as drawn, letter for letter: a line cut off by a row too low is not drawn.
    QFETCH(QString, text);
    QVERIFY2(withoutBlanks(m_raw).contains(withoutBlanks(text)), qPrintable(text));
}

void TestReportPdf::formatsShown_data()
{
    QTest::addColumn<QString>("pattern");
    // As the Russian locale shows the formats: areas with one decimal, money with two,
    // thousands grouped by a (no-break) space; dates as day.month.year.
    QTest::newRow("area") << QStringLiteral("\\b12 345 678,9\\b");
    QTest::newRow("smaller area") << QStringLiteral("\\b987 654,3\\b");
    QTest::newRow("area of thousands") << QStringLiteral("\\b4 500,0\\b");
    QTest::newRow("specific value") << QStringLiteral("\\b98 765,43\\b");
    // 12 345 678,9 m² at 1 234,56 rubles: 15 241 481,34 thousand; 987 654,3 m² at 98 765,43:
    // 97 546 101,63 thousand.
    QTest::newRow("cadastral value") << QStringLiteral("\\b15 241 481,34\\b");
    QTest::newRow("another cadastral value") << QStringLiteral("\\b97 546 101,63\\b");
    QTest::newRow("rate") << QStringLiteral("\\b1,50\\b");
    // The report's date as ДД.ММ.ГГГГ.
    QTest::newRow("date") << QStringLiteral("Дата\\s+\\d\\d\\.\\d\\d\\.\\d{4}\\b");
    // The totals: both taxes grouped, with two decimals.
    QTest::newRow("totals") << QStringLiteral("Итого\\s+\\d{1,3}( \\d{3})+,\\d\\d\\s+\\d{1,3}( \\d{3})+,\\d\\d");
}

void TestReportPdf::formatsShown()
{
    QFETCH(QString, pattern);
    QString page = m_layout;
    page.replace(QRegularExpression(QStringLiteral("[\\x{00A0}\\x{202F}\\x{2009}]")), QStringLiteral(" "));
    QVERIFY2(page.contains(QRegularExpression(pattern)), qPrintable(pattern));
    // A number too wide for its column would show as #.
    QVERIFY2(!page.contains(QLatin1String("###")), qPrintable(page.mid(page.indexOf(QLatin1String("###")) - 200, 300)));
}

void TestReportPdf::textLargeEnough()
{
    // The sheet is scaled to the page's width; no text may come out below 6 pt.
    const QList<double> sizes = fontSizes(m_pdf);
    QVERIFY(!sizes.isEmpty());
    const double smallest = *std::min_element(sizes.begin(), sizes.end());
    QVERIFY2(smallest >= 6.0, qPrintable(QString::number(smallest)));
}

void TestReportPdf::wordsWhole_data()
{
    QTest::addColumn<QString>("word");
    // Every word of the long texts, and the cadastral numbers, which have no blank to break at;
    // a word may end a line after its hyphen.
    QSet<QString> words{QStringLiteral("77:01:0001001:12345"), QStringLiteral("93:45:1105742:99999")};
    for (const QString& text : std::as_const(m_longTexts))
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            for (const QString& piece : word.split(QRegularExpression(QStringLiteral("(?<=-)")), Qt::SkipEmptyParts))
                words.insert(piece);
    QStringList sorted(words.begin(), words.end());
    sorted.sort();
    for (const QString& word : std::as_const(sorted))
        QTest::newRow(qPrintable(word)) << word;
}

void TestReportPdf::wordsWhole()
{
    // A column narrower than a word breaks it without a hyphen («промышленно» / «сти»): as
    // drawn, each word stands whole between blanks or line ends.
    QFETCH(QString, word);
    static const QSet<QString> drawn = [this] {
        QSet<QString> set;
        for (const QString& token : m_raw.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            for (const QString& piece : token.split(QRegularExpression(QStringLiteral("(?<=-)")), Qt::SkipEmptyParts))
                set.insert(piece);
        return set;
    }();
    QVERIFY2(drawn.contains(word), qPrintable(word));
}

void TestReportPdf::tallTextWhole()
{
    // 40 objects need more than the tallest row: every one of them is printed.
    for (const QString& object : std::as_const(m_objects))
        QVERIFY2(m_raw.contains(object), qPrintable(object));
}

void TestReportPdf::rateAsEntered()
{
    // 0,025 % printed as entered, not rounded to 0,03 beside a tax worked out from 0,025:
    // 20 000 m² at 1 000 roubles, 20 000 thousand, taxed 5,00 thousand a year and 1,25 a
    // quarter, to one place with halves to even 1,2.
    QString page = m_layout;
    page.replace(QRegularExpression(QStringLiteral("[\\x{00A0}\\x{202F}\\x{2009}]")), QStringLiteral(" "));
    QVERIFY2(page.contains(QRegularExpression(QStringLiteral("\\b0,025\\s+5,00\\s+1,20\\b"))), "0,025 5,00 1,20");
}

void TestReportPdf::signaturesAndDate()
{
    // The date line under the title on the first page, the signatures after the totals.
    const QStringList pages = m_layout.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QVERIFY(!pages.isEmpty());
    QVERIFY2(pages.first().contains(QStringLiteral("по состоянию на ") + QDate::currentDate().toString(u"dd.MM.yyyy")),
             qPrintable(pages.first().left(2000)));
    const QString& last = pages.last();
    const qsizetype totals = last.indexOf(QStringLiteral("Итого"));
    QVERIFY(totals >= 0);
    QVERIFY(last.indexOf(QStringLiteral("Руководитель"), totals) > totals);
    QVERIFY(last.indexOf(QStringLiteral("Главный бухгалтер"), totals) > totals);
}

QTEST_GUILESS_MAIN(TestReportPdf)
#include "tst_report_pdf.moc"
