#include "Amounts.h"

#include <QTest>

// The exact numbers of the filings: a figure read with a digit too many or through a
// double would hide or invent a difference with the tax service's figures.
class TestAmounts : public QObject
{
    Q_OBJECT

private slots:
    void parseScaled_data();
    void parseScaled();
    void parseShare_data();
    void parseShare();
    void shareEquality();
    void formatting_data();
    void formatting();
};

void TestAmounts::parseScaled_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");

    QTest::newRow("whole roubles") << "12345" << 0 << true << qint64(12345);
    QTest::newRow("kopecks with a comma") << "1234,56" << 2 << true << qint64(123456);
    QTest::newRow("kopecks with a full stop") << "1234.5" << 2 << true << qint64(123450);
    QTest::newRow("grouped by blanks") << "12 345 678,90" << 2 << true << qint64(1234567890);
    QTest::newRow("grouped by no-break blanks")
        << QStringLiteral("1\u00A0234\u202F567") << 0 << true << qint64(1234567);
    QTest::newRow("blanks around") << "  17 " << 0 << true << qint64(17);
    QTest::newRow("rate with four places") << "1,5" << 4 << true << qint64(15000);
    QTest::newRow("0.1 is exact") << "0,1" << 2 << true << qint64(10);
    QTest::newRow("eighteen digits") << "999999999999999999" << 0 << true << qint64(999'999'999'999'999'999);
    QTest::newRow("nineteen digits") << "1000000000000000000" << 0 << false << qint64(0);
    QTest::newRow("scaled past eighteen digits") << "99999999999999999" << 2 << false << qint64(0);
    QTest::newRow("a digit too many") << "10,005" << 2 << false << qint64(0);
    QTest::newRow("fraction on a whole figure") << "10,5" << 0 << false << qint64(0);
    QTest::newRow("negative") << "-5" << 0 << false << qint64(0);
    QTest::newRow("empty") << "" << 0 << false << qint64(0);
    QTest::newRow("separator without digits after") << "12," << 2 << false << qint64(0);
    QTest::newRow("separator first") << ",5" << 2 << false << qint64(0);
    QTest::newRow("two separators") << "1,2,3" << 2 << false << qint64(0);
    QTest::newRow("a letter") << "12a" << 0 << false << qint64(0);
    QTest::newRow("exponent") << "1e3" << 0 << false << qint64(0);
    QTest::newRow("blank in the fraction") << "1,2 3" << 2 << false << qint64(0);
}

void TestAmounts::parseScaled()
{
    QFETCH(QString, text);
    QFETCH(int, scale);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    const std::optional<qint64> parsed = Amounts::parseScaled(text, scale);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, value);
}

void TestAmounts::parseShare_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("numerator");
    QTest::addColumn<qint64>("denominator");

    QTest::newRow("whole right") << "1" << true << qint64(1) << qint64(1);
    QTest::newRow("fraction") << "1/2" << true << qint64(1) << qint64(2);
    QTest::newRow("fraction reduced") << "25/100" << true << qint64(1) << qint64(4);
    QTest::newRow("fraction with blanks") << " 3 / 8 " << true << qint64(3) << qint64(8);
    QTest::newRow("decimal") << "0,5" << true << qint64(1) << qint64(2);
    QTest::newRow("decimal with a full stop") << "0.125" << true << qint64(1) << qint64(8);
    QTest::newRow("nothing") << "0" << true << qint64(0) << qint64(1);
    QTest::newRow("above the whole") << "3/2" << false << qint64(0) << qint64(0);
    QTest::newRow("decimal above one") << "1,5" << false << qint64(0) << qint64(0);
    QTest::newRow("zero denominator") << "1/0" << false << qint64(0) << qint64(0);
    QTest::newRow("seven decimals") << "0,1234567" << false << qint64(0) << qint64(0);
    QTest::newRow("two slashes") << "1/2/3" << false << qint64(0) << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0) << qint64(0);
}

void TestAmounts::parseShare()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, numerator);
    QFETCH(qint64, denominator);
    const std::optional<Amounts::Share> share = Amounts::parseShare(text);
    QCOMPARE(share.has_value(), valid);
    if (valid) {
        QCOMPARE(share->numerator, numerator);
        QCOMPARE(share->denominator, denominator);
    }
}

void TestAmounts::shareEquality()
{
    // A share given by the caller need not be reduced.
    QVERIFY((Amounts::Share{2, 4} == Amounts::Share{1, 2}));
    QVERIFY((Amounts::Share{500000, 1000000} == Amounts::Share{1, 2}));
    QVERIFY(!(Amounts::Share{1, 3} == Amounts::Share{333333, 1000000}));
    QVERIFY((Amounts::Share{0, 5} == Amounts::Share{0, 1}));
}

void TestAmounts::formatting_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("roubles");
    QTest::addColumn<QString>("scaled");

    QTest::newRow("zero") << qint64(0) << 2 << "0"
                          << "0,00";
    QTest::newRow("three digits") << qint64(999) << 0 << "999"
                                  << "999";
    QTest::newRow("four digits") << qint64(1234) << 2 << QStringLiteral("1\u00A0234") << "12,34";
    QTest::newRow("seven digits") << qint64(1234567) << 4 << QStringLiteral("1\u00A0234\u00A0567") << "123,4567";
    QTest::newRow("negative") << qint64(-1234) << 2 << QStringLiteral("-1\u00A0234") << "-12,34";
    QTest::newRow("kopecks only") << qint64(5) << 2 << "5"
                                  << "0,05";
}

void TestAmounts::formatting()
{
    QFETCH(qint64, value);
    QFETCH(int, scale);
    QFETCH(QString, roubles);
    QFETCH(QString, scaled);
    QCOMPARE(Amounts::formatRoubles(value), roubles);
    QCOMPARE(Amounts::formatScaled(value, scale), scaled);
}

QTEST_GUILESS_MAIN(TestAmounts)
#include "tst_amounts.moc"
