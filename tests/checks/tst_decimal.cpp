#include "Decimal.h"

#include <QTest>

// The conversion behind the numeric test of the checks: a 96-bit mantissa with a scale
// of at most 28, where a double would accept or refuse other texts (29-digit codes,
// magnitudes a double still holds, fractions longer than 28 places).
class TestDecimal : public QObject
{
    Q_OBJECT

private:
    const QLocale ru{QLocale::Russian, QLocale::Russia};
    const QLocale en{QLocale::English, QLocale::UnitedStates};

    static QString zeros(int count) { return QString(count, u'0'); }

private slots:
    void fromText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("value"); // the C form, exact
        QTest::addColumn<bool>("negative");

        QTest::newRow("zero") << "ru"
                              << "0" << true << "0" << false;
        QTest::newRow("minus zero is not negative") << "ru"
                                                    << "-0" << true << "-0" << false;
        QTest::newRow("plus sign") << "ru"
                                   << "+7" << true << "7" << false;
        QTest::newRow("blank before") << "ru"
                                      << " 7" << true << "7" << false;
        QTest::newRow("trailing separator") << "ru"
                                            << "7," << true << "7" << false;
        QTest::newRow("leading separator") << "ru"
                                           << ",5" << true << "0.5" << false;
        QTest::newRow("scale kept") << "ru"
                                    << "12,50" << true << "12.50" << false;
        QTest::newRow("negative") << "ru"
                                  << "-12,5" << true << "-12.5" << true;
        QTest::newRow("full stop under ru") << "ru"
                                            << "12.5" << false << "" << false;
        QTest::newRow("full stop under en") << "en"
                                            << "12.5" << true << "12.5" << false;
        QTest::newRow("comma under en") << "en"
                                        << "12,5" << false << "" << false;
        QTest::newRow("empty") << "ru"
                               << "" << false << "" << false;
        QTest::newRow("blank") << "ru"
                               << " " << false << "" << false;
        QTest::newRow("exponent") << "ru"
                                  << "1E5" << false << "" << false;
        QTest::newRow("exponent beyond double") << "ru"
                                                << "1E400" << false << "" << false;
        QTest::newRow("letters") << "ru"
                                 << "1a" << false << "" << false;

        // The range of the mantissa: 2^96 - 1 = 79228162514264337593543950335, 29 digits.
        QTest::newRow("largest whole") << "ru"
                                       << "79228162514264337593543950335" << true << "79228162514264337593543950335"
                                       << false;
        QTest::newRow("largest negative")
            << "ru"
            << "-79228162514264337593543950335" << true << "-79228162514264337593543950335" << true;
        QTest::newRow("one above the largest") << "ru"
                                               << "79228162514264337593543950336" << false << "" << false;
        QTest::newRow("29 nines") << "ru"
                                  << "99999999999999999999999999999" << false << "" << false;
        QTest::newRow("smallest 29 digits")
            << "ru"
            << "10000000000000000000000000000" << true << "10000000000000000000000000000" << false;
        QTest::newRow("30 digits") << "ru"
                                   << "100000000000000000000000000000" << false << "" << false;
        QTest::newRow("400 digits, a double's infinity") << "ru"
                                                         << "1" + zeros(400) << false << "" << false;
        QTest::newRow("1e300, which a double holds") << "ru"
                                                     << "1" + zeros(300) << false << "" << false;
        QTest::newRow("leading zeros do not count") << "ru" << zeros(40) + "1" << true << "1" << false;
        QTest::newRow("largest with a fraction rounded off")
            << "ru"
            << "79228162514264337593543950335,4" << true << "79228162514264337593543950335" << false;
        QTest::newRow("largest with a half rounds out of range")
            << "ru"
            << "79228162514264337593543950335,5" << false << "" << false;

        // Long fractions are rounded to fit, an exact half to the even neighbour.
        QTest::newRow("28 places kept") << "ru"
                                        << "0,1234567890123456789012345678" << true << "0.1234567890123456789012345678"
                                        << false;
        QTest::newRow("31 places rounded up")
            << "ru"
            << "0,1234567890123456789012345678901" << true << "0.1234567890123456789012345679" << false;
        QTest::newRow("400 places") << "ru"
                                    << "0," + zeros(399) + "1" << true << "0." + zeros(28) << false;
        QTest::newRow("half below the last place goes to even zero")
            << "ru"
            << "0," + zeros(28) + "5" << true << "0." + zeros(28) << false;
        QTest::newRow("half above an odd last digit goes up")
            << "ru"
            << "0," + zeros(27) + "15" << true << "0." + zeros(27) + "2" << false;
        QTest::newRow("more than half goes up")
            << "ru"
            << "0," + zeros(28) + "50001" << true << "0." + zeros(27) + "1" << false;
        QTest::newRow("tiny negative rounds to minus zero")
            << "ru"
            << "-0," + zeros(28) + "1" << true << "-0." + zeros(28) << false;
        QTest::newRow("small negative stays negative")
            << "ru"
            << "-0," + zeros(28) + "6" << true << "-0." + zeros(27) + "1" << true;
        // Where the mantissa, not the scale, limits the places.
        QTest::newRow("29 significant digits fit")
            << "ru"
            << "7,9228162514264337593543950335" << true << "7.9228162514264337593543950335" << false;
        QTest::newRow("30th digit rounds down")
            << "ru"
            << "7,92281625142643375935439503354" << true << "7.9228162514264337593543950335" << false;
        QTest::newRow("30th digit rounds past the largest mantissa")
            << "ru"
            << "7,92281625142643375935439503356" << true << "7.922816251426433759354395034" << false;
        QTest::newRow("nines carry into a new place")
            << "ru"
            << "9,9999999999999999999999999999" << true << "10.000000000000000000000000000" << false;
        QTest::newRow("rounding up to the largest mantissa")
            << "ru"
            << "7922816251426433759354395033,49" << true << "7922816251426433759354395033.5" << false;
        QTest::newRow("rounding past it drops a place")
            << "ru"
            << "7922816251426433759354395033,59" << true << "7922816251426433759354395034" << false;
    }
    void fromText()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, value);
        QFETCH(bool, negative);
        const std::optional<Decimal> result = Decimal::fromText(text, locale == u"ru" ? ru : en);
        QCOMPARE(result.has_value(), ok);
        if (!ok)
            return;
        QCOMPARE(result->toString(), value);
        QCOMPARE(result->isNegative(), negative);
        // The text carries exactly as many fraction digits as the value's scale.
        const qsizetype point = result->toString().indexOf(u'.');
        const qsizetype scale = point < 0 ? 0 : result->toString().size() - point - 1;
        QVERIFY(scale >= 0 && scale <= Decimal::MaxScale);
    }
};

QTEST_GUILESS_MAIN(TestDecimal)
#include "tst_decimal.moc"
