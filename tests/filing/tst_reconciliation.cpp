#include "Iconv.h"
#include "Reconciliation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Reconciliation::Finding;
using Reconciliation::PlotFigures;

namespace {

// The register's figures of one plot: 1 000 000 roubles, the whole right, 1,5 %, the
// whole year, no benefit: 15 000 roubles.
Exact exact(const char* text)
{
    return *Exact::fromFraction(QString::fromUtf8(text));
}

PlotFigures registerPlot(const char* cadastral)
{
    return {QString::fromUtf8(cadastral), exact("1000000"), exact("1"), exact("1,5"), 12, 0, 15000};
}

const QByteArray Header = "Кадастровый номер;Налоговая база;Доля;Ставка;Кв;Льгота;Сумма налога\n";

QByteArray toWindows1251(const QByteArray& utf8)
{
    return Iconv::convert(utf8, QStringLiteral("UTF-8"), QStringLiteral("WINDOWS-1251"));
}

} // namespace

// The reconciliation with the tax service's message (КНД 1153007): its rows read from the
// file the operator has, compared per plot with the register's, each difference named.
class TestReconciliation : public QObject
{
    Q_OBJECT

private slots:
    void readsRows_data();
    void readsRows();
    void readsWindows1251();
    void refusesFaultyFile_data();
    void refusesFaultyFile();
    void causes_data();
    void causes();
    void plotsOnOneSide();
    void outputs();
    void totalCounted_data();
    void totalCounted();
};

void TestReconciliation::readsRows_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("base"); // as Exact::fromFraction reads the same number; empty when left out
    QTest::addColumn<QString>("share");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("months");
    QTest::addColumn<qint64>("benefit");
    QTest::addColumn<qint64>("sum");

    QTest::newRow("all columns") << Header + "77:01:0001001:1;1 000 000,50;1/2;1,5;7/12;300;4375\n"
                                 << "1000000.50"
                                 << "1/2"
                                 << "1.5" << 7 << qint64(300) << qint64(4375);
    QTest::newRow("columns in another order, BOM, CR LF")
        << QByteArray("\xEF\xBB\xBFсумма налога;кадастровый номер;Ставка;Кв;Доля;Налоговая база;Льгота\r\n"
                      "15000;77:01:0001001:1;1.5 %;12;0,25;1000000;\r\n")
        << "1000000"
        << "1/4"
        << "1.5" << 12 << qint64(0) << qint64(15000);
    QTest::newRow("quoted cells") << QByteArray("\"Кадастровый номер\";\"Сумма налога\";\"Налоговая база\"\n"
                                                "\"77:01:0001001:1\";\"1 500\";\"2 000,00\"\n")
                                  << "2000"
                                  << ""
                                  << "" << -1 << qint64(0) << qint64(1500);
}

void TestReconciliation::readsRows()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, base);
    QFETCH(QString, share);
    QFETCH(QString, rate);
    QFETCH(int, months);
    QFETCH(qint64, benefit);
    QFETCH(qint64, sum);
    QStringList faults;
    const QList<PlotFigures> plots = Reconciliation::readMessage(file, &faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QCOMPARE(plots.size(), 1);
    const PlotFigures& plot = plots.first();
    QCOMPARE(plot.cadastralNumber, QStringLiteral("77:01:0001001:1"));
    const auto same = [](const std::optional<Exact>& read, const QString& expected) {
        return expected.isEmpty() ? !read.has_value() : read && *read == *Exact::fromFraction(expected);
    };
    QVERIFY2(same(plot.base, base), qPrintable(plot.base ? plot.base->toText() : QStringLiteral("none")));
    QVERIFY2(same(plot.share, share), qPrintable(plot.share ? plot.share->toText() : QStringLiteral("none")));
    QVERIFY2(same(plot.rate, rate), qPrintable(plot.rate ? plot.rate->toText() : QStringLiteral("none")));
    QCOMPARE(plot.months.value_or(-1), months);
    QCOMPARE(plot.benefitRoubles, benefit);
    QCOMPARE(plot.sumRoubles, sum);
}

void TestReconciliation::readsWindows1251()
{
    const QByteArray file = toWindows1251(Header + "77:01:0001001:1;1000000;1;1,5;12;;15000\n"
                                                   "77:01:0001001:2;2000000;1;1,5;12;;30000\n");
    QVERIFY(!file.isEmpty());
    QVERIFY(file.contains("\xCA\xE0\xE4")); // «Кад» in windows-1251
    QStringList faults;
    const QList<PlotFigures> plots = Reconciliation::readMessage(file, &faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QCOMPARE(plots.size(), 2);
    QCOMPARE(plots.at(1).sumRoubles, qint64(30000));
}

void TestReconciliation::refusesFaultyFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("empty") << QByteArray() << QStringList{"файл пуст"};
    QTest::newRow("no sum column") << QByteArray("Кадастровый номер;Доля\n1;1\n")
                                   << QStringList{"строка 1: нет столбца «Сумма налога»"};
    QTest::newRow("twice") << Header + "77:01:1:1;;;;;;10\n77:01:1:1;;;;;;10\n"
                           << QStringList{"строка 3, «Кадастровый номер»: 77:01:1:1 уже был в строке 2"};
    QTest::newRow("every bad cell") << Header + "77:01:1:1;-1;3/2;1,2a;13;10,5;\n;1;1;1;1;1;1\n"
                                    << QStringList{"строка 2, «Налоговая база»",
                                                   "строка 2, «Доля»",
                                                   "строка 2, «Ставка»",
                                                   "строка 2, «Кв»",
                                                   "строка 2, «Льгота»",
                                                   "строка 2, «Сумма налога»: не указана",
                                                   "строка 3, «Кадастровый номер»: не указан"};
    QTest::newRow("Кв over another denominator") << Header + "77:01:1:1;;;;6/10;;5\n"
                                                 << QStringList{"строка 2, «Кв»: «6/10»"};
    QTest::newRow("unclosed quote") << Header + "\"77:01:1:1;;;;;;5\n" << QStringList{"строка 2: кавычка не закрыта"};
}

void TestReconciliation::refusesFaultyFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, faults);
    QStringList found;
    QVERIFY(Reconciliation::readMessage(file, &found).isEmpty());
    QCOMPARE(found.size(), faults.size());
    for (qsizetype i = 0; i < faults.size(); ++i)
        QVERIFY2(found.at(i).contains(faults.at(i)), qPrintable(found.join(u'\n')));
}

enum class Change {
    None,
    Rounding,
    Base,
    Months,
    Rate,
    BenefitOurs,
    BenefitTheirs,
    BenefitAmount,
    Share,
    SumOnly,
    ShareSameValue,
    BaseAndMonths,
    LeftOut
};

void TestReconciliation::causes_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("causes");

    const auto row = [](const char* name, Change change, Finding::Kind kind, const QStringList& causes) {
        QTest::newRow(name) << int(change) << int(kind) << causes;
    };
    row("same", Change::None, Finding::Kind::Equal, {});
    row("one rouble apart is equal", Change::Rounding, Finding::Kind::Equal, {});
    row("cadastral value", Change::Base, Finding::Kind::Different,
        {QStringLiteral("другая кадастровая стоимость (налоговая база: в реестре 1\u00A0000\u00A0000,00 руб., в "
                        "сообщении 1\u00A0200\u00A0000,50 руб.) — значение в ЕГРН изменено или исправлено")});
    row("months", Change::Months, Finding::Kind::Different,
        {QStringLiteral("другое число месяцев владения (Кв: в реестре 12/12, в сообщении 7/12)")});
    row("rate", Change::Rate, Finding::Kind::Different,
        {QStringLiteral("другая ставка (в реестре 1,5 %, в сообщении 0,3 %)")});
    row("benefit only in the register", Change::BenefitOurs, Finding::Kind::Different,
        {QStringLiteral("льгота (15\u00A0000 руб.) есть в реестре, но не в сообщении — льгота предоставляется по "
                        "заявлению")});
    row("benefit only in the message", Change::BenefitTheirs, Finding::Kind::Different,
        {QStringLiteral("льгота (15\u00A0000 руб.) есть в сообщении, но не в реестре")});
    row("other benefit", Change::BenefitAmount, Finding::Kind::Different,
        {QStringLiteral("другая сумма льготы (в реестре 5\u00A0000 руб., в сообщении 7\u00A0500 руб.)")});
    row("share", Change::Share, Finding::Kind::Different,
        {QStringLiteral("другая доля в праве (в реестре 1, в сообщении 0,5)")});
    row("sum alone", Change::SumOnly, Finding::Kind::Different,
        {QStringLiteral("суммы различаются при одинаковых данных — проверьте расчёт")});
    row("share written otherwise", Change::ShareSameValue, Finding::Kind::Equal, {});
    row("figures the message leaves out are not compared", Change::LeftOut, Finding::Kind::Equal, {});
    row("two causes", Change::BaseAndMonths, Finding::Kind::Different,
        {QStringLiteral("другая кадастровая стоимость"), QStringLiteral("другое число месяцев владения")});
}

void TestReconciliation::causes()
{
    QFETCH(int, change);
    QFETCH(int, kind);
    QFETCH(QStringList, causes);
    PlotFigures ours = registerPlot("77:01:0001001:1");
    PlotFigures theirs = ours;
    switch (Change(change)) {
    case Change::None:
        break;
    case Change::Rounding:
        theirs.sumRoubles = 15001;
        break;
    case Change::Base:
        theirs.base = exact("1200000,50");
        theirs.sumRoubles = 18000;
        break;
    case Change::Months:
        theirs.months = 7;
        theirs.sumRoubles = 8750;
        break;
    case Change::Rate:
        theirs.rate = exact("0,3");
        theirs.sumRoubles = 3000;
        break;
    case Change::BenefitOurs:
        ours.benefitRoubles = 15000;
        ours.sumRoubles = 0;
        break;
    case Change::BenefitTheirs:
        theirs.benefitRoubles = 15000;
        theirs.sumRoubles = 0;
        break;
    case Change::BenefitAmount:
        ours.benefitRoubles = 5000;
        theirs.benefitRoubles = 7500;
        ours.sumRoubles = 10000;
        theirs.sumRoubles = 7500;
        break;
    case Change::Share:
        theirs.share = exact("1/2");
        theirs.sumRoubles = 7500;
        break;
    case Change::SumOnly:
        theirs.sumRoubles = 15002;
        break;
    case Change::ShareSameValue:
        ours.share = exact("1/2");
        theirs.share = exact("0,5");
        ours.sumRoubles = theirs.sumRoubles = 7500;
        break;
    case Change::LeftOut:
        ours.base = exact("0,01"); // would differ if compared
        ours.months = 3;
        theirs.base.reset();
        theirs.share.reset();
        theirs.rate.reset();
        theirs.months.reset();
        break;
    case Change::BaseAndMonths:
        theirs.base = exact("500000");
        theirs.months = 6;
        theirs.sumRoubles = 3750;
        break;
    }
    const QList<Finding> findings = Reconciliation::compare({ours}, {theirs});
    QCOMPARE(findings.size(), 1);
    QCOMPARE(int(findings.first().kind), kind);
    QCOMPARE(findings.first().causes.size(), causes.size());
    for (qsizetype i = 0; i < causes.size(); ++i)
        QVERIFY2(findings.first().causes.at(i).startsWith(causes.at(i)), qPrintable(findings.first().causes.at(i)));
    QCOMPARE(findings.first().registerSum.value_or(-1), ours.sumRoubles);
    QCOMPARE(findings.first().messageSum.value_or(-1), theirs.sumRoubles);
}

void TestReconciliation::plotsOnOneSide()
{
    PlotFigures message = registerPlot("77:01:0001001:9");
    message.sumRoubles = 900;
    const QList<Finding> findings = Reconciliation::compare(
        {registerPlot("77:01:0001001:1"), registerPlot("77:01:0001001:2")}, {registerPlot("77:01:0001001:2"), message});
    QCOMPARE(findings.size(), 3);
    QCOMPARE(findings.at(0).cadastralNumber, QStringLiteral("77:01:0001001:1"));
    QCOMPARE(findings.at(0).kind, Finding::Kind::NotInMessage);
    QVERIFY(!findings.at(0).messageSum);
    QCOMPARE(findings.at(1).kind, Finding::Kind::Equal);
    QCOMPARE(findings.at(2).cadastralNumber, QStringLiteral("77:01:0001001:9"));
    QCOMPARE(findings.at(2).kind, Finding::Kind::NotInRegister);
    QCOMPARE(findings.at(2).messageSum.value_or(-1), qint64(900));
    QVERIFY(!findings.at(2).registerSum);
}

void TestReconciliation::outputs()
{
    // A message file with a deliberate difference of each kind, through the whole path.
    const QByteArray message = Header + "77:01:0001001:1;1000000;1;1,5;12;;15000\n"
                                        "77:01:0001001:2;1200000;1;1,5;12;;18000\n"
                                        "77:01:0001001:3;1000000;1;1,5;7/12;;8750\n"
                                        "77:01:0001001:4;1000000;1;0,3;12;;3000\n"
                                        "77:01:0001001:5;1000000;1;1,5;12;;15000\n"
                                        "77:01:0001001:6;1000000;1/2;1,5;12;;7500\n"
                                        "77:01:0001001:9;500000;1;1,5;12;;7500\n";
    QStringList faults;
    const QList<PlotFigures> theirs = Reconciliation::readMessage(message, &faults);
    QVERIFY(faults.isEmpty());
    QList<PlotFigures> ours;
    for (const char* plot : {"77:01:0001001:1", "77:01:0001001:2", "77:01:0001001:3", "77:01:0001001:4",
                             "77:01:0001001:5", "77:01:0001001:6", "77:01:0001001:7"})
        ours.append(registerPlot(plot));
    ours[4].benefitRoubles = 15000; // a benefit the tax office does not know of
    ours[4].sumRoubles = 0;
    const QList<Finding> findings = Reconciliation::compare(ours, theirs);

    const QByteArray bytes = Reconciliation::toCsv(findings, 2027);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList rows = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2 + 8);
    QCOMPARE(rows.at(2), QStringLiteral("77:01:0001001:1;совпадает;15000;15000;0;"));
    QVERIFY(rows.at(3).startsWith(QStringLiteral("77:01:0001001:2;расхождение;15000;18000;-3000;другая кадастровая")));
    QVERIFY(rows.at(4).contains(QStringLiteral(";другое число месяцев владения")));
    QVERIFY(rows.at(5).contains(QStringLiteral(";другая ставка")));
    QVERIFY(rows.at(6).contains(QStringLiteral(";льгота (15\u00A0000 руб.) есть в реестре")));
    QVERIFY(rows.at(7).contains(QStringLiteral(";другая доля в праве")));
    QVERIFY(rows.at(8).startsWith(QStringLiteral("77:01:0001001:7;нет в сообщении;15000;;;")));
    QVERIFY(rows.at(9).startsWith(QStringLiteral("77:01:0001001:9;нет в реестре;;7500;;")));

    const QString page = Reconciliation::toText(findings, 2027);
    QVERIFY(page.startsWith(QStringLiteral("Сверка с сообщением об исчисленной сумме земельного налога за 2027 год")));
    QVERIFY(!page.contains(QStringLiteral("77:01:0001001:1 —"))); // agreeing plots only counted
    QVERIFY(page.contains(QStringLiteral("77:01:0001001:2 — расхождение (реестр: 15\u00A0000 руб., сообщение: "
                                         "18\u00A0000 руб.)\n  • другая кадастровая стоимость")));
    QVERIFY(page.contains(QStringLiteral("77:01:0001001:9 — нет в реестре (реестр: —, сообщение: 7\u00A0500 руб.)")));
    QVERIFY(page.contains(QStringLiteral("Совпадают: 1 из 8 участков. Итого по реестру 90\u00A0000 руб., по "
                                         "сообщению 74\u00A0750 руб.")));
}

void TestReconciliation::totalCounted_data()
{
    QTest::addColumn<int>("plots");
    QTest::addColumn<QString>("line");
    // After "из" the noun is genitive: singular after 1, 21, 101, plural otherwise.
    const struct
    {
        int plots;
        const char* line;
    } cases[] = {
        {1, "Совпадают: 1 из 1 участка."},     {2, "Совпадают: 2 из 2 участков."},
        {5, "Совпадают: 5 из 5 участков."},    {11, "Совпадают: 11 из 11 участков."},
        {21, "Совпадают: 21 из 21 участка."},  {22, "Совпадают: 22 из 22 участков."},
        {25, "Совпадают: 25 из 25 участков."}, {111, "Совпадают: 111 из 111 участков."},
    };
    for (const auto& c : cases)
        QTest::addRow("%d", c.plots) << c.plots << QString::fromUtf8(c.line);
}

void TestReconciliation::totalCounted()
{
    QFETCH(int, plots);
    QFETCH(QString, line);
    QList<PlotFigures> ours;
    for (int i = 1; i <= plots; ++i) {
        PlotFigures p;
        p.cadastralNumber = QStringLiteral("77:01:0001001:%1").arg(i);
        p.sumRoubles = 1000;
        ours.append(p);
    }
    const QString page = Reconciliation::toText(Reconciliation::compare(ours, ours), 2027);
    QVERIFY2(page.contains(line), qPrintable(page));
}

QTEST_GUILESS_MAIN(TestReconciliation)
#include "tst_reconciliation.moc"
