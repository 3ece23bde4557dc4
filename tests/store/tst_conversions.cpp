#include "Conversions.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Conversions;

// The conversions under an explicit Russian and US English locale, and through the
// system locale, which this test runs under (Russian or US English, see CMake).
class TestConversions : public QObject
{
    Q_OBJECT

private:
    const QLocale ru{QLocale::Russian, QLocale::Russia};
    const QLocale en{QLocale::English, QLocale::UnitedStates};

private slots:
    void toDouble_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("ru comma") << "ru"
                                  << "12,5" << true << 12.5;
        QTest::newRow("ru full stop refused") << "ru"
                                              << "12.5" << false << 0.0;
        QTest::newRow("ru blanks around") << "ru"
                                          << "  1234,5 " << true << 1234.5;
        QTest::newRow("ru plus sign") << "ru"
                                      << "+7" << true << 7.0;
        QTest::newRow("ru minus") << "ru"
                                  << "-0,25" << true << -0.25;
        QTest::newRow("ru trailing separator") << "ru"
                                               << "5," << true << 5.0;
        QTest::newRow("ru leading separator") << "ru"
                                              << ",5" << true << 0.5;
        QTest::newRow("empty") << "ru"
                               << "" << false << 0.0;
        QTest::newRow("blanks only") << "ru"
                                     << "   " << false << 0.0;
        QTest::newRow("sign only") << "ru"
                                   << "-" << false << 0.0;
        QTest::newRow("separator only") << "ru"
                                        << "," << false << 0.0;
        QTest::newRow("two separators") << "ru"
                                        << "1,2,3" << false << 0.0;
        QTest::newRow("two signs") << "ru"
                                   << "+-1" << false << 0.0;
        QTest::newRow("inner blank") << "ru"
                                     << "1 000" << false << 0.0;
        QTest::newRow("letters") << "ru"
                                 << "12a" << false << 0.0;
        QTest::newRow("exponent") << "ru"
                                  << "1E5" << false << 0.0;
        QTest::newRow("arabic-indic digits") << "ru" << QString::fromUtf8("\u0661\u0662") << false << 0.0;
        QTest::newRow("beyond double") << "ru" << QString(QLatin1String("1") + QString(400, u'0')) << false << 0.0;
        QTest::newRow("en full stop") << "en"
                                      << "12.5" << true << 12.5;
        QTest::newRow("en comma refused") << "en"
                                          << "12,5" << false << 0.0;
    }
    void toDouble()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const std::optional<double> result = Conversions::toDouble(text, locale == u"ru" ? ru : en);
        QCOMPARE(result.has_value(), ok);
        if (ok)
            QCOMPARE(*result, value);
    }

    void roundHalfEven_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("places");
        QTest::addColumn<double>("expected");
        QTest::newRow("0.125 to 2") << 0.125 << 2 << 0.12;
        QTest::newRow("2.5 to 0") << 2.5 << 0 << 2.0;
        QTest::newRow("3.5 to 0") << 3.5 << 0 << 4.0;
        QTest::newRow("0.375 to 2") << 0.375 << 2 << 0.38;
        QTest::newRow("5.25 to 1") << 5.25 << 1 << 5.2;
        QTest::newRow("5.75 to 1") << 5.75 << 1 << 5.8;
        QTest::newRow("56.25 to 1") << 56.25 << 1 << 56.2;
        QTest::newRow("-2.5 to 0") << -2.5 << 0 << -2.0;
        QTest::newRow("-0.125 to 2") << -0.125 << 2 << -0.12;
        QTest::newRow("-0.04 to 1 is zero") << -0.04 << 1 << 0.0;
        QTest::newRow("2.8186875 to 1") << 2.8186875 << 1 << 2.8;
    }
    void roundHalfEven()
    {
        QFETCH(double, value);
        QFETCH(int, places);
        QFETCH(double, expected);
        const double r = Conversions::roundHalfEven(value, places);
        QCOMPARE(r, expected);
        QVERIFY(!std::signbit(r) || r != 0.0);
    }

    void formatNumber_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("russian");
        QTest::addColumn<QString>("english");
        QTest::newRow("twelve and a half") << 12.5 << "12,5"
                                           << "12.5";
        QTest::newRow("twelve") << 12.0 << "12"
                                << "12";
        QTest::newRow("zero") << 0.0 << "0"
                              << "0";
        QTest::newRow("minus zero") << -0.0 << "0"
                                    << "0";
        QTest::newRow("negative") << -3.25 << "-3,25"
                                  << "-3.25";
        QTest::newRow("15 significant digits") << 0.1 + 0.2 << "0,3"
                                               << "0.3";
        QTest::newRow("no grouping") << 1234567.0 << "1234567"
                                     << "1234567";
        QTest::newRow("just below 1e15") << 999999999999999.0 << "999999999999999"
                                         << "999999999999999";
        QTest::newRow("1e15") << 1e15 << "1E+15"
                              << "1E+15";
        QTest::newRow("1.5e20") << 1.5e20 << "1,5E+20"
                                << "1.5E+20";
        QTest::newRow("1e25") << 1e25 << "1E+25"
                              << "1E+25";
        QTest::newRow("187.91") << 187.91 << "187,91"
                                << "187.91";
        QTest::newRow("33.333") << 33.333 << "33,333"
                                << "33.333";
    }
    void formatNumber()
    {
        QFETCH(double, value);
        QFETCH(QString, russian);
        QFETCH(QString, english);
        QCOMPARE(Conversions::formatNumber(value, ru), russian);
        QCOMPARE(Conversions::formatNumber(value, en), english);
    }

    // The canonical form reads back as the same number under the same locale.
    void formatNumberRoundTrip_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("area") << 1234.5;
        QTest::newRow("share") << 33.333;
        QTest::newRow("rate") << 1.5;
        QTest::newRow("small") << 0.001;
        QTest::newRow("large") << 123456789012.25;
    }
    void formatNumberRoundTrip()
    {
        QFETCH(double, value);
        for (const QLocale& locale : {ru, en}) {
            const std::optional<double> back = Conversions::toDouble(Conversions::formatNumber(value, locale), locale);
            QVERIFY(back);
            QCOMPARE(*back, value);
        }
    }

    void toDate_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("expected"); // invalid: refused
        QTest::newRow("ru full") << "ru"
                                 << "05.03.2007" << QDate(2007, 3, 5);
        QTest::newRow("ru one digit day and month") << "ru"
                                                    << "5.3.2007" << QDate(2007, 3, 5);
        QTest::newRow("ru two-digit year 29") << "ru"
                                              << "01.01.29" << QDate(2029, 1, 1);
        QTest::newRow("ru two-digit year 30") << "ru"
                                              << "01.01.30" << QDate(1930, 1, 1);
        QTest::newRow("ru two-digit year 07") << "ru"
                                              << "05.03.07" << QDate(2007, 3, 5);
        QTest::newRow("ru leap day") << "ru"
                                     << "29.02.2008" << QDate(2008, 2, 29);
        QTest::newRow("ru no leap day") << "ru"
                                        << "29.02.2007" << QDate();
        QTest::newRow("ru 31 February") << "ru"
                                        << "31.02.2007" << QDate();
        QTest::newRow("ru month 13") << "ru"
                                     << "01.13.2007" << QDate();
        QTest::newRow("ru day 0") << "ru"
                                  << "00.01.2007" << QDate();
        QTest::newRow("ru three-digit year") << "ru"
                                             << "01.01.207" << QDate();
        QTest::newRow("ru three-digit day") << "ru"
                                            << "001.01.2007" << QDate();
        QTest::newRow("ru commas") << "ru"
                                   << "05,03,2007" << QDate();
        QTest::newRow("ru two parts") << "ru"
                                      << "05.03" << QDate();
        QTest::newRow("ru four parts") << "ru"
                                       << "05.03.2007.1" << QDate();
        QTest::newRow("ru letters") << "ru"
                                    << "пятое марта" << QDate();
        QTest::newRow("ru blank inside") << "ru"
                                         << "05. 03.2007" << QDate();
        QTest::newRow("ru empty") << "ru"
                                  << "" << QDate();
        QTest::newRow("ru year zero") << "ru"
                                      << "01.01.0000" << QDate();
        QTest::newRow("en month first") << "en"
                                        << "3/5/2007" << QDate(2007, 3, 5);
        QTest::newRow("en month first with full stops") << "en"
                                                        << "3.5.2007" << QDate(2007, 3, 5);
        QTest::newRow("en day 31 in month 2") << "en"
                                              << "2/31/2007" << QDate();
    }
    void toDate()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(QDate, expected);
        const std::optional<QDate> result = Conversions::toDate(text, locale == u"ru" ? ru : en);
        QCOMPARE(result.has_value(), expected.isValid());
        if (result)
            QCOMPARE(*result, expected);
    }

    void formatDate()
    {
        QCOMPARE(Conversions::formatDate(QDate(2007, 3, 5), ru), QStringLiteral("05.03.2007"));
        // The short date reads back under its own locale, also one that names its months.
        for (const QLocale& locale : {ru, en, QLocale::c()}) {
            const QDate date(2024, 12, 31);
            const std::optional<QDate> back = Conversions::toDate(Conversions::formatDate(date, locale), locale);
            QVERIFY(back);
            QCOMPARE(*back, date);
        }
    }

    void valueToText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << QVariant() << "";
        QTest::newRow("text") << QVariant(QStringLiteral(" a ")) << " a ";
        QTest::newRow("integer") << QVariant(qint64(42)) << "42";
        QTest::newRow("double") << QVariant(1234.5) << "1234,5";
        QTest::newRow("whole double") << QVariant(100.0) << "100";
        QTest::newRow("date") << QVariant(QDate(2007, 3, 5)) << "05.03.2007";
    }
    void valueToText()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(Conversions::valueToText(value, ru), expected);
    }

    void toInt32_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("expected");
        QTest::newRow("2.5 to even") << 2.5 << true << 2;
        QTest::newRow("3.5 to even") << 3.5 << true << 4;
        QTest::newRow("max") << 2147483647.0 << true << std::numeric_limits<int>::max();
        QTest::newRow("min") << -2147483648.0 << true << std::numeric_limits<int>::min();
        QTest::newRow("above max") << 2147483648.0 << false << 0;
        QTest::newRow("below min") << -2147483649.0 << false << 0;
    }
    void toInt32()
    {
        QFETCH(double, value);
        QFETCH(bool, ok);
        QFETCH(int, expected);
        const std::optional<qint32> result = Conversions::toInt32(value);
        QCOMPARE(result.has_value(), ok);
        if (ok)
            QCOMPARE(*result, expected);
    }

    // The default argument is the user's locale, read at every call.
    void systemLocale()
    {
        const QLocale system = QLocale::system();
        const bool russian = system.language() == QLocale::Russian;
        QCOMPARE(Conversions::formatNumber(12.5), russian ? QStringLiteral("12,5") : QStringLiteral("12.5"));
        QCOMPARE(Conversions::toDouble(russian ? QStringLiteral("12,5") : QStringLiteral("12.5")).value_or(0), 12.5);
        QVERIFY(!Conversions::toDouble(russian ? QStringLiteral("12.5") : QStringLiteral("12,5")));
        const QDate date(2007, 3, 5);
        QCOMPARE(Conversions::toDate(Conversions::formatDate(date)).value_or(QDate()), date);
    }
};

QTEST_GUILESS_MAIN(TestConversions)
#include "tst_conversions.moc"
