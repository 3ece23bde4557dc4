/*
 * Checks the share area, cadastral cost, yearly tax and quarterly tax that Common computes, each
 * returned as a QVariant holding either a rounded double or an empty text. A table of typed texts
 * drives most checks: Qt Test fills the rows first, then runs the matching slot once per row. Two
 * further slots call the same methods with stored numbers and with a case chosen to expose early
 * rounding. All of them funnel results through one helper that checks the variant's type before
 * its value, and each builds its own Common, so no state is shared between them.
 */
#include "Common.h"

#include <QTest>

// The four derived values, from texts as typed (Russian locale) and from stored numbers.
class TestCalculations : public QObject
{
    Q_OBJECT

    // The expected result: a number, or "" for the empty text.
    static void compareResult(const QVariant& actual, const QString& expected)
    {
        if (expected.isEmpty()) {
            QCOMPARE(actual.typeId(), QMetaType::QString);
            QCOMPARE(actual.toString(), QString());
        } else {
            QCOMPARE(actual.typeId(), QMetaType::Double);
            QCOMPARE(actual.toDouble(), expected.toDouble());
        }
    }

private slots:
    void fromTexts_data()
    {
        // Every row must supply its values in the order of these columns, and the names must match
        // the QFETCH calls in fromTexts().
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("rate");
        // expected results, written with a full stop; "" is the empty text
        QTest::addColumn<QString>("squarePart");
        QTest::addColumn<QString>("costCadastral");
        QTest::addColumn<QString>("taxYear");
        QTest::addColumn<QString>("taxQuarter");
        // Share area is 50 % of 1500 = 750. Cost is 750 * 250.55 / 1000 = 187.9125, shown as
        // 187.91. The year is 1.5 % of that, 2.8187, shown as 2.8, and a quarter of it is 0.7047,
        // shown as 0.7. Cost keeps two decimals, the other results one.
        QTest::newRow("worked 1") << "50"
                                  << "1500"
                                  << "250,55"
                                  << "1,5"
                                  << "750"
                                  << "187.91"
                                  << "2.8"
                                  << "0.7";
        // A quarter of 225 is 56.25, an exact tie, which goes to the even digit: 56.2, not 56.3.
        QTest::newRow("worked 2: quarter half to even") << "100"
                                                        << "1000"
                                                        << "15000"
                                                        << "1,5"
                                                        << "1000"
                                                        << "15000"
                                                        << "225"
                                                        << "56.2";
        // The area 5.25 is a tie and shows as 5.2, yet the cost is 5.25 because it is computed
        // from the unrounded area.
        QTest::newRow("worked 3: share area half to even") << "50"
                                                           << "10,5"
                                                           << "1000"
                                                           << "1"
                                                           << "5.2"
                                                           << "5.25"
                                                           << "0.1"
                                                           << "0";
        QTest::newRow("worked 4") << "100"
                                  << "1234,5"
                                  << "100"
                                  << "1,5"
                                  << "1234.5"
                                  << "123.45"
                                  << "1.9"
                                  << "0.5";
        // An empty rate blanks only the two taxes; area and cost don't depend on it.
        QTest::newRow("worked 5: no rate") << "50"
                                           << "1500"
                                           << "250,55"
                                           << ""
                                           << "750"
                                           << "187.91"
                                           << ""
                                           << "";
        // The share enters all four formulas, so without it every result is the empty text.
        QTest::newRow("worked 6: no share") << ""
                                            << "1500"
                                            << "250,55"
                                            << "1,5"
                                            << ""
                                            << ""
                                            << ""
                                            << "";
        // The counterpart of the 5.25 tie: here the even neighbour of 5.75 is the upper one, 5.8.
        // Together the two rows rule out both always rounding ties up and always rounding them
        // down.
        QTest::newRow("5.75 goes up") << "50"
                                      << "11,5"
                                      << "1"
                                      << "1"
                                      << "5.8"
                                      << "0.01"
                                      << "0"
                                      << "0";
        // A rate of 0 must give a tax of 0, unlike the empty rate above, which gives the empty
        // text.
        QTest::newRow("rate zero is a value") << "100"
                                              << "1000"
                                              << "100"
                                              << "0"
                                              << "1000"
                                              << "100"
                                              << "0"
                                              << "0";
        // The decimal separator is a comma here, so "12.5" is not read as a number and counts as a
        // missing area.
        QTest::newRow("full stop under ru") << "100"
                                            << "12.5"
                                            << "100"
                                            << "1"
                                            << ""
                                            << ""
                                            << ""
                                            << "";
        QTest::newRow("blanks only") << "100"
                                     << "   "
                                     << "100"
                                     << "1"
                                     << ""
                                     << ""
                                     << ""
                                     << "";
        // The sign carries through without clamping: the quarter is -0.125, shown as -0.1.
        QTest::newRow("negative share computed") << "-50"
                                                 << "1000"
                                                 << "100"
                                                 << "1"
                                                 << "-500"
                                                 << "-50"
                                                 << "-0.5"
                                                 << "-0.1";
        QTest::newRow("share above 100 computed") << "200"
                                                  << "1000"
                                                  << "100"
                                                  << "1"
                                                  << "2000"
                                                  << "200"
                                                  << "2"
                                                  << "0.5";
        // Area and value are both 1e200. The area alone is finite, but the product is about 1e397
        // even after division by 1000, beyond the largest double (about 1.8e308), so the cost and
        // both taxes become the empty text rather than infinity.
        QTest::newRow("overflow of the product") << "100"
                                                 << "1" + QString(200, u'0') << "1" + QString(200, u'0') << "1"
                                                 << "1e+200"
                                                 << ""
                                                 << ""
                                                 << "";
    }
    void fromTexts()
    {
        QFETCH(QString, share);
        QFETCH(QString, area);
        QFETCH(QString, value);
        QFETCH(QString, rate);
        QFETCH(QString, squarePart);
        QFETCH(QString, costCadastral);
        QFETCH(QString, taxYear);
        QFETCH(QString, taxQuarter);
        // Constructed without arguments and with no locale set in this test; the const object also
        // requires the four methods to be const.
        const Common common;
        compareResult(common.CalcSquarePart(share, area), squarePart);
        compareResult(common.CalcCostCadastral(share, area, value), costCadastral);
        compareResult(common.CalcTaxYear(share, area, value, rate), taxYear);
        compareResult(common.CalcTaxQuarter(share, area, value, rate), taxQuarter);
    }

    // The report passes stored values: numbers, or the empty text for a null column.
    void fromStoredNumbers()
    {
        const Common common;
        // Same inputs as the row "worked 1", so doubles and typed texts must agree.
        compareResult(common.CalcTaxYear(50.0, 1500.0, 250.55, 1.5), QStringLiteral("2.8"));
        // Integer variants must be accepted too; the figures are those of "worked 2", including
        // its tie at 56.25.
        compareResult(common.CalcTaxQuarter(qint64(100), qint64(1000), qint64(15000), 1.5), QStringLiteral("56.2"));
        compareResult(common.CalcSquarePart(50.0, QString()), QString());
        // An invalid QVariant counts as missing just like an empty text, and the result is still a
        // QString variant, not an invalid one.
        compareResult(common.CalcSquarePart(QVariant(), 10.0), QString());
    }

    // The quarter is computed from the unrounded yearly amount.
    void quarterFromTheUnroundedYear()
    {
        // The table can't show this rule: in each of its rows with a tax, a quarter of the rounded
        // year rounds to the same figure. Here the cost is 104 * 1000 / 1000 = 104 and 1 % of it
        // is 1.04.
        const Common common;
        // The yearly 1.04 shows as 1; its quarter 0.26 gives 0.3, where a quarter of the shown 1 would give 0.2.
        compareResult(common.CalcTaxYear(100.0, 104.0, 1000.0, 1.0), QStringLiteral("1"));
        // Starting from the shown 1, the quarter would be 0.25, a tie going to the even 0.2, so
        // 0.3 proves the unrounded amount was used.
        compareResult(common.CalcTaxQuarter(100.0, 104.0, 1000.0, 1.0), QStringLiteral("0.3"));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include must follow
// because the Q_OBJECT class is defined in a .cpp file, and the generated code needs the full
// class definition before it.
QTEST_GUILESS_MAIN(TestCalculations)
#include "tst_calculations.moc"
