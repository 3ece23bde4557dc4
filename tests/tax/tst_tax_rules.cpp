// The rules of the land tax's year, case by case: exact numbers, the months of a right
// and of a benefit, and the figures of worked plots.

#include "Exact.h"
#include "TaxFields.h"
#include "TaxRules.h"

#include <QTest>

Q_DECLARE_METATYPE(Tax::BenefitKind)

class TestTaxRules : public QObject
{
    Q_OBJECT

    static QDate date(const char* text)
    {
        return text && *text ? QDate::fromString(QLatin1String(text), QStringLiteral("dd.MM.yyyy")) : QDate();
    }

private slots:
    void decimalText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("exact"); // empty: does not read
        QTest::newRow("whole") << "1200000"
                               << "1200000";
        QTest::newRow("comma") << "1234567,89"
                               << "1234567.89";
        QTest::newRow("point") << "0.5"
                               << "0.5";
        QTest::newRow("groups") << QStringLiteral("1 234 567,89") << "1234567.89";
        QTest::newRow("no-break space groups") << QStringLiteral("1\u00a0234,5") << "1234.5";
        QTest::newRow("negative") << "-12,5"
                                  << "-12.5";
        QTest::newRow("trailing separator") << "12,"
                                            << "";
        QTest::newRow("two separators") << "1,2,3"
                                        << "";
        QTest::newRow("letters") << "12a"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank after separator") << "1,2 3"
                                               << "";
        QTest::newRow("beyond 128 bits") << "1" + QString(40, u'0') << "";
    }
    void decimalText()
    {
        QFETCH(QString, text);
        QFETCH(QString, exact);
        const std::optional<Exact> value = Exact::fromDecimal(text);
        QCOMPARE(value.has_value(), !exact.isEmpty());
        if (value)
            QCOMPARE(value->toText(), exact);
    }

    // Art. 52 p. 6: under 50 kopecks dropped, 50 and more rounded up.
    void wholeRoubles_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("roubles");
        QTest::newRow("49 kopecks") << "10,49" << qint64(10);
        QTest::newRow("50 kopecks") << "10,50" << qint64(11);
        QTest::newRow("a third") << "1/3" << qint64(0);
        QTest::newRow("two thirds") << "2/3" << qint64(1);
        QTest::newRow("exact half of a rouble") << "1/2" << qint64(1);
        QTest::newRow("just under a half") << "4999999/10000000" << qint64(0);
        QTest::newRow("negative half") << "-2,5" << qint64(-3);
    }
    void wholeRoubles()
    {
        QFETCH(QString, value);
        QFETCH(qint64, roubles);
        const std::optional<Exact> v = Exact::fromFraction(value);
        QVERIFY(v);
        QCOMPARE(v->roundedWhole(), std::optional<qint64>(roubles));
    }

    void fixedPlaces_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("places");
        QTest::addColumn<QString>("text");
        QTest::newRow("ten twelfths") << "10/12" << 4 << "0.8333";
        QTest::newRow("two thirds") << "2/3" << 4 << "0.6667";
        QTest::newRow("one") << "1" << 4 << "1.0000";
        QTest::newRow("zero") << "0" << 4 << "0.0000";
        QTest::newRow("kopecks") << "1234567,891" << 2 << "1234567.89";
        QTest::newRow("negative half away from zero") << "-0,335" << 2 << "-0.34";
    }
    void fixedPlaces()
    {
        QFETCH(QString, value);
        QFETCH(int, places);
        QFETCH(QString, text);
        const std::optional<Exact> v = Exact::fromFraction(value);
        QVERIFY(v);
        QCOMPARE(v->toFixed(places), text);
    }

    void overflowIsReported()
    {
        const Exact big = *Exact::fromDecimal(QStringLiteral("99999999999999999999999999999"));
        QVERIFY(!(big * big * big).isValid());
        QVERIFY(!(big * big * big + Exact::integer(1)).roundedWhole());
        QVERIFY(!(Exact::integer(1) / Exact()).isValid());
    }

    // Art. 396 p. 7: the month a right arose counts when it arose on or before the 15th;
    // the month it ended counts when it ended after the 15th.
    void monthsHeld_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("q1");
        QTest::addColumn<int>("q2");
        QTest::addColumn<int>("q3");
        QTest::addColumn<int>("months");
        QTest::newRow("all year") << QDate() << QDate() << 2027 << 3 << 3 << 3 << 12;
        QTest::newRow("from before the year") << date("20.06.2019") << QDate() << 2027 << 3 << 3 << 3 << 12;
        QTest::newRow("registered 10.03") << date("10.03.2027") << QDate() << 2027 << 1 << 3 << 3 << 10;
        QTest::newRow("registered 15.03") << date("15.03.2027") << QDate() << 2027 << 1 << 3 << 3 << 10;
        QTest::newRow("registered 16.03") << date("16.03.2027") << QDate() << 2027 << 0 << 3 << 3 << 9;
        QTest::newRow("ended 15.08") << QDate() << date("15.08.2027") << 2027 << 3 << 3 << 1 << 7;
        QTest::newRow("ended 16.08") << QDate() << date("16.08.2027") << 2027 << 3 << 3 << 2 << 8;
        QTest::newRow("within one month, counted")
            << date("02.05.2027") << date("20.05.2027") << 2027 << 0 << 1 << 0 << 1;
        QTest::newRow("within one month, not counted")
            << date("16.05.2027") << date("20.05.2027") << 2027 << 0 << 0 << 0 << 0;
        QTest::newRow("registered next year") << date("01.01.2028") << QDate() << 2027 << 0 << 0 << 0 << 0;
        QTest::newRow("ended last year") << QDate() << date("31.12.2026") << 2027 << 0 << 0 << 0 << 0;
        QTest::newRow("ended 31.12") << QDate() << date("31.12.2027") << 2027 << 3 << 3 << 3 << 12;
        QTest::newRow("registered 31.12") << date("31.12.2027") << QDate() << 2027 << 0 << 0 << 0 << 0;
    }
    void monthsHeld()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(int, year);
        QCOMPARE(Tax::monthsHeld(from, to, year, 1, 3), *static_cast<int*>(QTest::qData("q1", QMetaType::Int)));
        QCOMPARE(Tax::monthsHeld(from, to, year, 4, 6), *static_cast<int*>(QTest::qData("q2", QMetaType::Int)));
        QCOMPARE(Tax::monthsHeld(from, to, year, 7, 9), *static_cast<int*>(QTest::qData("q3", QMetaType::Int)));
        QCOMPARE(Tax::monthsHeld(from, to, year, 1, 12), *static_cast<int*>(QTest::qData("months", QMetaType::Int)));
    }

    // Art. 396 p. 10: the months in which a benefit arises and ends count in full.
    void benefitMonths_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<int>("months");
        QTest::newRow("open") << QDate() << QDate() << 12;
        QTest::newRow("from 28.03") << date("28.03.2027") << QDate() << 10;
        QTest::newRow("to 02.05") << QDate() << date("02.05.2027") << 5;
        QTest::newRow("one day") << date("20.07.2027") << date("20.07.2027") << 1;
        QTest::newRow("last year") << date("01.01.2025") << date("31.12.2026") << 0;
    }
    void benefitMonths()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(int, months);
        QCOMPARE(Tax::benefitMonths(from, to, 2027, 1, 12), months);
    }

    // The worked plots. Unless a row says otherwise: a value of 1 200 000 roubles from
    // 01.01.2020, the whole right, 1,5 %, held all year 2027, no benefit, advances due;
    // the full year's tax is 18 000 roubles and each advance 4 500.
    void figures_data()
    {
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("values"); // "value@dd.mm.yyyy@ground" separated by "|"
        QTest::addColumn<QDate>("rightFrom");
        QTest::addColumn<QDate>("rightTo");
        QTest::addColumn<Tax::BenefitKind>("benefit");
        QTest::addColumn<QString>("benefitValue");
        QTest::addColumn<QDate>("benefitFrom");
        QTest::addColumn<bool>("advances");
        QTest::addColumn<int>("year");
        QTest::addColumn<QString>("expected"); // base;kv_q1;kv_q2;kv_q3;kv_year;kl_year;q1;q2;q3;year;to_pay

        const QString v = QStringLiteral("1200000@01.01.2020@valuation");
        const auto none = Tax::BenefitKind::None;
        QTest::newRow("held all year") << "1/1" << v << QDate() << QDate() << none << "" << QDate() << true << 2027
                                       << "1200000.00;1.0000;1.0000;1.0000;1.0000;1.0000;4500;4500;4500;18000;4500";
        QTest::newRow("registered 10.03")
            << "1/1" << v << date("10.03.2027") << QDate() << none << "" << QDate() << true << 2027
            << "1200000.00;0.3333;1.0000;1.0000;0.8333;1.0000;1500;4500;4500;15000;4500";
        QTest::newRow("registered 16.03: no first advance")
            << "1/1" << v << date("16.03.2027") << QDate() << none << "" << QDate() << true << 2027
            << "1200000.00;0.0000;1.0000;1.0000;0.7500;1.0000;0;4500;4500;13500;4500";
        QTest::newRow("ended 15.08") << "1/1" << v << QDate() << date("15.08.2027") << none << "" << QDate() << true
                                     << 2027 << "1200000.00;1.0000;1.0000;0.3333;0.5833;1.0000;4500;4500;1500;10500;0";
        QTest::newRow("ended 16.08") << "1/1" << v << QDate() << date("16.08.2027") << none << "" << QDate() << true
                                     << 2027 << "1200000.00;1.0000;1.0000;0.6667;0.6667;1.0000;4500;4500;3000;12000;0";
        QTest::newRow("a share of 1/3 with kopecks")
            << "1/3"
            << "1234567,89@01.01.2020@valuation" << QDate() << QDate() << none << "" << QDate() << true << 2027
            << "1234567.89;1.0000;1.0000;1.0000;1.0000;1.0000;1543;1543;1543;6173;1544";
        QTest::newRow("exemption all year")
            << "1/1" << v << QDate() << QDate() << Tax::BenefitKind::Exemption << "" << QDate() << true << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;0.0000;0;0;0;0;0";
        QTest::newRow("exemption from 10.07")
            << "1/1" << v << QDate() << QDate() << Tax::BenefitKind::Exemption << "" << date("10.07.2027") << true
            << 2027 << "1200000.00;1.0000;1.0000;1.0000;1.0000;0.5000;4500;4500;0;9000;0";
        QTest::newRow("reduced rate all year")
            << "1/1" << v << QDate() << QDate() << Tax::BenefitKind::Rate << "0,3" << QDate() << true << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;0.0000;900;900;900;3600;900";
        QTest::newRow("reduced rate from 01.04")
            << "1/1" << v << QDate() << QDate() << Tax::BenefitKind::Rate << "0.3" << date("01.04.2027") << true << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;0.2500;4500;900;900;7200;900";
        QTest::newRow("non-taxed part in roubles")
            << "1/1" << v << QDate() << QDate() << Tax::BenefitKind::BasePart << "200000" << QDate() << true << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;0.0000;3750;3750;3750;15000;3750";
        QTest::newRow("non-taxed part above the base")
            << "1/1" << v << QDate() << QDate() << Tax::BenefitKind::BasePart << "2000000" << QDate() << true << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;0.0000;0;0;0;0;0";
        QTest::newRow("non-taxed part in per cent")
            << "1/1" << v << QDate() << QDate() << Tax::BenefitKind::BasePart << "25%" << QDate() << true << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;0.0000;3375;3375;3375;13500;3375";
        QTest::newRow("sum reduced by half")
            << "1/1" << v << QDate() << QDate() << Tax::BenefitKind::SumPercent << "50" << QDate() << true << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;0.0000;2250;2250;2250;9000;2250";
        QTest::newRow("no reporting periods")
            << "1/1" << v << QDate() << QDate() << none << "" << QDate() << false << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;1.0000;0;0;0;18000;18000";
        const QString two = QStringLiteral("1000000@01.01.2022@valuation|1200000@01.01.2027@valuation");
        QTest::newRow("two values: this year's")
            << "1/1" << two << QDate() << QDate() << none << "" << QDate() << true << 2027
            << "1200000.00;1.0000;1.0000;1.0000;1.0000;1.0000;4500;4500;4500;"
               "18000;4500";
        QTest::newRow("two values: last year's")
            << "1/1" << two << QDate() << QDate() << none << "" << QDate() << true << 2026
            << "1000000.00;1.0000;1.0000;1.0000;1.0000;1.0000;3750;3750;3750;"
               "15000;3750";
        // A new valuation or a correction dated within the year waits for the next (art. 391 p. 1).
        QTest::newRow("a value from within the year waits")
            << "1/1"
            << "1000000@01.01.2022@valuation|1200000@05.03.2027@correction" << QDate() << QDate() << none << ""
            << QDate() << true << 2027 << "1000000.00;1.0000;1.0000;1.0000;1.0000;1.0000;3750;3750;3750;15000;3750";
        // Art. 396 p. 7.1: a change of the plot's characteristics counts from its month
        // (on or before the 15th) or the next (after the 15th).
        QTest::newRow("characteristics changed 05.03")
            << "1/1"
            << "1000000@01.01.2022@valuation|1200000@05.03.2027@characteristics" << QDate() << QDate() << none << ""
            << QDate() << true << 2027 << "1000000.00;1.0000;1.0000;1.0000;1.0000;1.0000;4000;4500;4500;17500;4500";
        QTest::newRow("characteristics changed 10.06")
            << "1/1" << v + "|1500000@10.06.2027@characteristics" << QDate() << QDate() << none << "" << QDate() << true
            << 2027 << "1200000.00;1.0000;1.0000;1.0000;1.0000;1.0000;4500;4875;5625;20625;5625";
        QTest::newRow("characteristics changed 16.06")
            << "1/1" << v + "|1500000@16.06.2027@characteristics" << QDate() << QDate() << none << "" << QDate() << true
            << 2027 << "1200000.00;1.0000;1.0000;1.0000;1.0000;1.0000;4500;4500;5625;20250;5625";
        QTest::newRow("characteristics changed, the right ended 15.08")
            << "1/1" << v + "|1500000@10.06.2027@characteristics" << QDate() << date("15.08.2027") << none << ""
            << QDate() << true << 2027 << "1200000.00;1.0000;1.0000;0.3333;0.5833;1.0000;4500;4875;1875;11250;0";
        // Art. 391 p. 1: a plot formed within the year is taxed at the value it was entered with.
        QTest::newRow("formed within the year")
            << "1/1"
            << "1200000@05.03.2027@characteristics" << date("05.03.2027") << QDate() << none << "" << QDate() << true
            << 2027 << "1200000.00;0.3333;1.0000;1.0000;0.8333;1.0000;1500;4500;4500;15000;4500";
        QTest::newRow("a correction of the same date entered later wins")
            << "1/1"
            << "1200000@01.01.2027@valuation|1100000@01.01.2027@correction" << QDate() << QDate() << none << ""
            << QDate() << true << 2027 << "1100000.00;1.0000;1.0000;1.0000;1.0000;1.0000;4125;4125;4125;16500;4125";
        QTest::newRow("half a rouble up") << "1/1"
                                          << "100@01.01.2020@valuation" << QDate() << QDate() << none << "" << QDate()
                                          << true << 2027 << "100.00;1.0000;1.0000;1.0000;1.0000;1.0000;0;0;0;2;2";
    }
    void figures()
    {
        QFETCH(QString, share);
        QFETCH(QString, values);
        QFETCH(QDate, rightFrom);
        QFETCH(QDate, rightTo);
        QFETCH(Tax::BenefitKind, benefit);
        QFETCH(QString, benefitValue);
        QFETCH(QDate, benefitFrom);
        QFETCH(bool, advances);
        QFETCH(int, year);
        QFETCH(QString, expected);

        Tax::PlotInput plot;
        plot.id = 1;
        plot.kpp = QStringLiteral("165501001");
        plot.oktmo = QStringLiteral("92701000");
        plot.share = Exact::fromFraction(share);
        plot.rate = Exact::fromDecimal(QStringLiteral("1,5"));
        plot.rightFrom = rightFrom;
        plot.rightTo = rightTo;
        plot.benefit = {benefit, benefitValue, QStringLiteral("ст. 395 НК РФ"), benefitFrom, QDate()};
        plot.municipality = Tax::Municipality{plot.oktmo, QStringLiteral("г. Казань"),
                                              QStringLiteral("18210606032041000110"), advances};
        qint64 id = 0;
        for (const QString& entry : values.split(u'|')) {
            const QStringList parts = entry.split(u'@');
            plot.values.append({++id, *Exact::fromDecimal(parts.at(0)), date(qPrintable(parts.at(1))),
                                *Tax::groundFromName(parts.at(2))});
        }
        // "half a rouble up": 100 roubles at 1,5 % make 1,50 a year, 0,375 a quarter.
        const Tax::PlotFigures f = Tax::compute(plot, year);
        QVERIFY2(f.ok(), qPrintable(f.reason));
        const QString got = QStringList{f.base.toFixed(2),
                                        f.kv[0].toFixed(4),
                                        f.kv[1].toFixed(4),
                                        f.kv[2].toFixed(4),
                                        f.kv[3].toFixed(4),
                                        f.kl[3].toFixed(4),
                                        QString::number(f.advances[0]),
                                        QString::number(f.advances[1]),
                                        QString::number(f.advances[2]),
                                        QString::number(f.year),
                                        QString::number(f.toPay)}
                                .join(u';');
        QCOMPARE(got, expected);
        QCOMPARE(f.kppDecl, plot.kpp); // the declaration's КПП defaults to the plot's
        QCOMPARE(f.kbk, QStringLiteral("18210606032041000110"));
        QVERIFY(f.baseFromValues);
        QCOMPARE(f.notes.isEmpty(), !values.contains(QLatin1String("characteristics")));
    }

    void fallbackAndReasons_data()
    {
        QTest::addColumn<bool>("withValue");
        QTest::addColumn<bool>("withFallback");
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("reason"); // a part of it; empty: computed from the specific value × area
        QTest::newRow("specific value × area") << false << true << "1/1"
                                               << "1,5"
                                               << "";
        QTest::newRow("no base at all") << false << false << "1/1"
                                        << "1,5"
                                        << "нет кадастровой стоимости";
        QTest::newRow("no rate") << true << true << "1/1"
                                 << ""
                                 << "ставка";
        QTest::newRow("share above one") << true << true << "4/3"
                                         << "1,5"
                                         << "доля";
        QTest::newRow("share does not read") << true << true << "1:3"
                                             << "1,5"
                                             << "доля";
    }
    void fallbackAndReasons()
    {
        QFETCH(bool, withValue);
        QFETCH(bool, withFallback);
        QFETCH(QString, share);
        QFETCH(QString, rate);
        QFETCH(QString, reason);
        Tax::PlotInput plot;
        plot.share = Exact::fromFraction(share);
        plot.rate = Exact::fromDecimal(rate);
        if (withValue)
            plot.values.append({1, Exact::integer(1000000), date("01.01.2027"), Tax::ValueGround::Valuation});
        if (withFallback)
            plot.fallbackBase = Exact::integer(800000);
        if (reason.startsWith(QStringLiteral("право"))) {
            plot.rightFrom = QDate(2027, 5, 1);
            plot.rightTo = QDate(2027, 4, 30);
        }
        if (reason.startsWith(QStringLiteral("льгота")))
            plot.benefit = {Tax::BenefitKind::Exemption, QString(), QString(), QDate(2027, 5, 1), QDate(2027, 4, 1)};
        const Tax::PlotFigures f = Tax::compute(plot, 2027);
        if (reason.isEmpty()) {
            QVERIFY2(f.ok(), qPrintable(f.reason));
            QVERIFY(!f.baseFromValues);
            QCOMPARE(f.year, qint64(12000));
            QVERIFY(f.notes.join(u' ').contains(QStringLiteral("УПКСЗ")));
        } else {
            QVERIFY(!f.ok());
            QVERIFY2(f.reason.contains(reason), qPrintable(f.reason));
        }
    }

    void totalsGroupByKppOktmoKbk()
    {
        QList<Tax::PlotFigures> list(4);
        const char* keys[][3] = {{"165501001", "92701000", "18210606032041000110"},
                                 {"165501001", "92701000", "18210606032041000110"},
                                 {"165501001", "92610000", "18210606033101000110"},
                                 {"165502001", "92701000", "18210606032041000110"}};
        for (int i = 0; i < 4; ++i) {
            list[i].kppDecl = QLatin1String(keys[i][0]);
            list[i].oktmo = QLatin1String(keys[i][1]);
            list[i].kbk = QLatin1String(keys[i][2]);
            list[i].advances = {100, 200, 300};
            list[i].year = qint64(1000) * (i + 1);
            list[i].toPay = list[i].year - 600;
        }
        Tax::PlotFigures failed = list[0];
        failed.reason = QStringLiteral("не указана налоговая ставка");
        list.append(failed);
        const QList<Tax::Total> totals = Tax::totals(list);
        QCOMPARE(totals.size(), 3);
        QCOMPARE(totals[0].oktmo, QStringLiteral("92610000"));
        QCOMPARE(totals[0].year, qint64(3000));
        QCOMPARE(totals[1].plots, 2);
        QCOMPARE(totals[1].year, qint64(3000));
        QCOMPARE(totals[1].advances[2], qint64(600));
        QCOMPARE(totals[1].toPay, qint64(1800));
        QCOMPARE(totals[2].kppDecl, QStringLiteral("165502001"));
    }

    void fieldChecks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state"); // TaxFields::State
        const int empty = int(TaxFields::State::Empty), valid = int(TaxFields::State::Valid),
                  invalid = int(TaxFields::State::Invalid);
        QTest::newRow("oktmo empty") << "oktmo"
                                     << "" << empty;
        QTest::newRow("oktmo 8") << "oktmo"
                                 << "92701000" << valid;
        QTest::newRow("oktmo 11") << "oktmo"
                                  << "92701000001" << valid;
        QTest::newRow("oktmo 9") << "oktmo"
                                 << "927010001" << invalid;
        QTest::newRow("oktmo letters") << "oktmo"
                                       << "9270100O" << invalid;
        QTest::newRow("kpp") << "kpp"
                             << "165501001" << valid;
        QTest::newRow("kpp letters in 5-6") << "kpp"
                                            << "7707AB001" << valid;
        QTest::newRow("kpp short") << "kpp"
                                   << "16550100" << invalid;
        QTest::newRow("share 1/3") << "share"
                                   << "1/3" << valid;
        QTest::newRow("share 3/3") << "share"
                                   << "3/3" << valid;
        QTest::newRow("share 4/3") << "share"
                                   << "4/3" << invalid;
        QTest::newRow("share 0/3") << "share"
                                   << "0/3" << invalid;
        QTest::newRow("share percent") << "share"
                                       << "33,3" << invalid;
        QTest::newRow("kbk of urban okrugs") << "kbk"
                                             << "18210606032041000110" << valid;
        QTest::newRow("kbk of a physical person's tax") << "kbk"
                                                        << "18210606042041000110" << invalid;
        QTest::newRow("value") << "value"
                               << "1 234 567,89" << valid;
        QTest::newRow("value negative") << "value"
                                        << "-1" << invalid;
        QTest::newRow("rate benefit 0,3") << "rate"
                                          << "0,3" << valid;
        QTest::newRow("rate benefit 120") << "rate"
                                          << "120" << invalid;
        QTest::newRow("base part roubles") << "base_part"
                                           << "200000" << valid;
        QTest::newRow("base part %") << "base_part"
                                     << "25%" << valid;
        QTest::newRow("base part 125%") << "base_part"
                                        << "125%" << invalid;
        QTest::newRow("exemption with a value") << "exemption"
                                                << "5" << invalid;
    }
    void fieldChecks()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, state);
        TaxFields::Finding f;
        if (field == u"oktmo")
            f = TaxFields::checkOktmo(text);
        else if (field == u"kpp")
            f = TaxFields::checkKpp(text);
        else if (field == u"share")
            f = TaxFields::checkShareFraction(text);
        else if (field == u"kbk")
            f = TaxFields::checkKbk(text);
        else if (field == u"value")
            f = TaxFields::checkValue(text);
        else
            f = TaxFields::checkBenefitValue(*Tax::benefitKindFromName(field), text);
        QCOMPARE(int(f.state), state);
        QCOMPARE(f.message.isEmpty(), f.state != TaxFields::State::Invalid);
    }

    // The reference table of КБК: every code is 20 digits of the land tax of organisations
    // (182 1 06 0603x xx 1000 110), each once.
    void kbkTable()
    {
        const QList<TaxFields::KbkEntry>& table = TaxFields::kbkTable();
        QCOMPARE(table.size(), 8);
        QSet<QString> codes;
        for (const TaxFields::KbkEntry& e : table) {
            QCOMPARE(e.code.size(), 20);
            QVERIFY(e.code.startsWith(QLatin1String("182106060")));
            QVERIFY(e.code.endsWith(QLatin1String("1000110")));
            QVERIFY(!e.name.isEmpty());
            codes.insert(e.code);
        }
        QCOMPARE(codes.size(), table.size());
    }
};

QTEST_GUILESS_MAIN(TestTaxRules)
#include "tst_tax_rules.moc"
