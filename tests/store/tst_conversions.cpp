/*
 * Checks number, date and integer conversions by running tables of inputs through the Conversions
 * functions and comparing what comes back. Qt Test calls a slot ending in _data first to build the
 * rows, then runs the slot of the same name once for each row, so column names and types must
 * agree between the two. The parsing functions return a std::optional, and the tests check whether
 * it holds a value before reading it. Parsing and formatting are also chained, so that written
 * text must be readable again under the same locale. Most tests pass a locale explicitly; the last
 * one leaves the argument out and depends on the system locale.
 */
#include "Conversions.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace Conversions;

// The conversions under an explicit Russian and US English locale, and through the
// system locale, which this test runs under (Russian or US English, see CMake).
class TestConversions : public QObject
{
    Q_OBJECT

private:
    // Fixed locales shared by the tests, so that the results do not depend on the machine. Russian
    // writes a decimal comma and day.month.year, US English a full stop and month/day/year.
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
        // The other locale's separator is refused rather than guessed at, and the same holds for
        // the comma under English further down.
        QTest::newRow("ru full stop refused") << "ru"
                                              << "12.5" << false << 0.0;
        QTest::newRow("ru blanks around") << "ru"
                                          << "  1234,5 " << true << 1234.5;
        QTest::newRow("ru plus sign") << "ru"
                                      << "+7" << true << 7.0;
        QTest::newRow("ru minus") << "ru"
                                  << "-0,25" << true << -0.25;
        // Digits may be missing on one side of the separator, so "5," is 5 and ",5" is 0.5. A
        // separator with no digit on either side is refused below.
        QTest::newRow("ru trailing separator") << "ru"
                                               << "5," << true << 5.0;
        QTest::newRow("ru leading separator") << "ru"
                                              << ",5" << true << 0.5;
        // Input without a digit must give an empty optional, not 0, so that a caller can tell a
        // blank field from a typed zero.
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
        // Blanks are dropped at the ends only. One between digits is refused, even where it would
        // read as a thousands separator.
        QTest::newRow("inner blank") << "ru"
                                     << "1 000" << false << 0.0;
        QTest::newRow("letters") << "ru"
                                 << "12a" << false << 0.0;
        // An exponent is refused on input, which is why the formatting tests below insist that
        // none is ever written.
        QTest::newRow("exponent") << "ru"
                                  << "1E5" << false << 0.0;
        // These characters are decimal digits in Unicode, but only the ASCII digits count here.
        QTest::newRow("arabic-indic digits") << "ru" << QString::fromUtf8("\u0661\u0662") << false << 0.0;
        // The text is 1 followed by 400 zeros, far above the largest double (about 1.8e308). The
        // result must be empty, not infinity.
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
        // The Conversions:: prefix is needed in spite of the using directive: inside the class the
        // plain name finds the slot, which takes no arguments. A locale text other than "ru"
        // selects English.
        const std::optional<double> result = Conversions::toDouble(text, locale == u"ru" ? ru : en);
        QCOMPARE(result.has_value(), ok);
        // The optional is empty when ok is false, and dereferencing it would be undefined
        // behaviour.
        if (ok)
            QCOMPARE(*result, value);
    }

    void roundHalfEven_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("places");
        QTest::addColumn<double>("expected");
        // A tie goes to the even neighbour: 0.125 is 12.5 hundredths and becomes 12, while 0.375
        // is 37.5 hundredths and becomes 38. The tie rows use values that binary stores exactly,
        // so they are true ties and not numbers slightly to one side.
        QTest::newRow("0.125 to 2") << 0.125 << 2 << 0.12;
        QTest::newRow("2.5 to 0") << 2.5 << 0 << 2.0;
        QTest::newRow("3.5 to 0") << 3.5 << 0 << 4.0;
        QTest::newRow("0.375 to 2") << 0.375 << 2 << 0.38;
        QTest::newRow("5.25 to 1") << 5.25 << 1 << 5.2;
        QTest::newRow("5.75 to 1") << 5.75 << 1 << 5.8;
        QTest::newRow("56.25 to 1") << 56.25 << 1 << 56.2;
        QTest::newRow("-2.5 to 0") << -2.5 << 0 << -2.0;
        QTest::newRow("-0.125 to 2") << -0.125 << 2 << -0.12;
        // -0.04 is -0.4 tenths and rounds to zero, which must come out without its minus sign.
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
        // QCOMPARE treats -0.0 and 0.0 as equal, so the sign needs its own check. The condition
        // fails only for a negative zero; ordinary negative results such as -2.0 pass because they
        // differ from zero.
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
        // A negative zero is written without a sign, as "0".
        QTest::newRow("minus zero") << -0.0 << "0"
                                    << "0";
        QTest::newRow("negative") << -3.25 << "-3,25"
                                  << "-3.25";
        // In binary the sum is 0.30000000000000004. Cut to 15 significant digits it is 0.3, which
        // hides the noise of the addition.
        QTest::newRow("15 significant digits") << 0.1 + 0.2 << "0,3"
                                               << "0.3";
        QTest::newRow("no grouping") << 1234567.0 << "1234567"
                                     << "1234567";
        QTest::newRow("just below 1e15") << 999999999999999.0 << "999999999999999"
                                         << "999999999999999";
        // A general format with 15 digits changes to an exponent at 1e15, so the rows on both
        // sides of this limit show that plain digits continue.
        QTest::newRow("1e15: no exponent") << 1e15 << "1000000000000000"
                                           << "1000000000000000";
        QTest::newRow("1e16") << 1e16 << "10000000000000000"
                              << "10000000000000000";
        QTest::newRow("1.5e20") << 1.5e20 << "150000000000000000000"
                                << "150000000000000000000";
        QTest::newRow("1e25") << 1e25 << "10000000000000000000000000"
                              << "10000000000000000000000000";
        // Only the first 15 digits, 123456789012346 after rounding, carry information. Six zeros
        // then fill the places up to the units.
        QTest::newRow("15 digits of 1.23456789012345678e20") << 1.23456789012345678e20 << "123456789012346000000"
                                                             << "123456789012346000000";
        // The double does hold the half, but the number has 16 digits before the separator, so the
        // half is beyond the 15 that are kept.
        QTest::newRow("1e15 + 0.5: 15 digits") << 1e15 + 0.5 << "1000000000000000"
                                               << "1000000000000000";
        QTest::newRow("0.0001") << 0.0001 << "0,0001"
                                << "0.0001";
        // A general format also changes to an exponent below 0.0001, so this row and the one above
        // lie on either side of the lower limit.
        QTest::newRow("1e-5: no exponent") << 1e-5 << "0,00001"
                                           << "0.00001";
        QTest::newRow("-1.25e-7") << -1.25e-7 << "-0,000000125"
                                  << "-0.000000125";
        // The 1 stands in the 20th decimal place, hence 19 zeros between the separator and it.
        QTest::newRow("1e-20") << 1e-20 << "0," + QString(19, u'0') + "1"
                               << "0." + QString(19, u'0') + "1";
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
        // The values have at most 15 significant digits, so formatting drops nothing and the
        // number read back must match.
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
            // A failed QVERIFY returns from the slot, so the next line never dereferences an empty
            // optional.
            QVERIFY(back);
            QCOMPARE(*back, value);
        }
    }

    void toDate_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        // QDate() is the invalid date and stands for text that must be refused.
        QTest::addColumn<QDate>("expected"); // invalid: refused
        QTest::newRow("ru full") << "ru"
                                 << "05.03.2007" << QDate(2007, 3, 5);
        QTest::newRow("ru one digit day and month") << "ru"
                                                    << "5.3.2007" << QDate(2007, 3, 5);
        // Two-digit years fall in the hundred years from 1930 to 2029: 29 becomes 2029 and 30
        // becomes 1930. Moving this window changes the meaning of short dates that users type.
        QTest::newRow("ru two-digit year 29") << "ru"
                                              << "01.01.29" << QDate(2029, 1, 1);
        QTest::newRow("ru two-digit year 30") << "ru"
                                              << "01.01.30" << QDate(1930, 1, 1);
        QTest::newRow("ru two-digit year 07") << "ru"
                                              << "05.03.07" << QDate(2007, 3, 5);
        QTest::newRow("ru leap day") << "ru"
                                     << "29.02.2008" << QDate(2008, 2, 29);
        // The shape is right but 2007 is not a leap year. The parts must also form a date in the
        // calendar, and an impossible day is refused, not carried over into March.
        QTest::newRow("ru no leap day") << "ru"
                                        << "29.02.2007" << QDate();
        QTest::newRow("ru 31 February") << "ru"
                                        << "31.02.2007" << QDate();
        QTest::newRow("ru month 13") << "ru"
                                     << "01.13.2007" << QDate();
        QTest::newRow("ru day 0") << "ru"
                                  << "00.01.2007" << QDate();
        // A year has two or four digits. Three are refused rather than read as the year 207, and a
        // day of three digits is refused as well, even if its value would be valid.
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
        // As with numbers, a blank inside the text makes it invalid.
        QTest::newRow("ru blank inside") << "ru"
                                         << "05. 03.2007" << QDate();
        QTest::newRow("ru empty") << "ru"
                                  << "" << QDate();
        QTest::newRow("ru year zero") << "ru"
                                      << "01.01.0000" << QDate();
        QTest::newRow("en month first") << "en"
                                        << "3/5/2007" << QDate(2007, 3, 5);
        // The locale fixes the order of the parts, not the separator typed: with full stops,
        // English still reads 3.5.2007 as 5 March, not 3 May.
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
        // Validity of the expected date doubles as the accepted flag, so this table needs no ok
        // column.
        QCOMPARE(result.has_value(), expected.isValid());
        if (result)
            QCOMPARE(*result, expected);
    }

    // The date text keeps the locale's order and separators and writes the year in four
    // digits, also where the locale's short date has two (every one of these but the
    // Russian) or names the month (the C locale); it reads back as the same date.
    void formatDate_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("expected"); // empty: only the four-digit year and the round trip
        const std::pair<const char*, QLocale> locales[] = {
            {"ru_RU", ru},
            {"en_US", en},
            {"de_DE", QLocale(QLocale::German, QLocale::Germany)},
            {"uk_UA", QLocale(QLocale::Ukrainian, QLocale::Ukraine)},
            {"kk_KZ", QLocale(QLocale::Kazakh, QLocale::Kazakhstan)},
            {"be_BY", QLocale(QLocale::Belarusian, QLocale::Belarus)},
            {"C", QLocale::c()},
        };
        // Several of these dates would come back wrong if the year were written in two digits:
        // 1925 as 2025, 1929 as 2029, 2030 as 1930 and 2045 as 1945. The years 1930 and 2029 are
        // the edges of the window, year 1 needs padding with zeros, and 9999 is the last year of
        // four digits.
        const QDate dates[] = {QDate(1, 1, 1),    QDate(1925, 3, 5),   QDate(1929, 12, 31),
                               QDate(1930, 1, 1), QDate(2029, 12, 31), QDate(2030, 1, 1),
                               QDate(2045, 6, 1), QDate(9999, 12, 31), QDate(2024, 2, 29)};
        // Crosses seven locales with nine dates into 63 rows, named like "ru_RU 1925-03-05" so
        // that a failure shows both.
        for (const auto& [name, locale] : locales) {
            for (const QDate& date : dates)
                QTest::addRow("%s %s", name, qPrintable(date.toString(Qt::ISODate))) << locale << date << QString();
        }
        QTest::newRow("ru_RU text") << ru << QDate(2007, 3, 5) << "05.03.2007";
        QTest::newRow("ru_RU year 1") << ru << QDate(1, 3, 5) << "05.03.0001";
        QTest::newRow("en_US text") << en << QDate(1925, 3, 5) << "3/5/1925";
        QTest::newRow("en_US 2045") << en << QDate(2045, 6, 1) << "6/1/2045";
        QTest::newRow("de_DE text") << QLocale(QLocale::German, QLocale::Germany) << QDate(1925, 3, 5) << "05.03.1925";
        // Zero padding follows the locale for each part separately: here the day has no leading
        // zero but the month does.
        QTest::newRow("be_BY text") << QLocale(QLocale::Belarusian, QLocale::Belarus) << QDate(1925, 3, 5)
                                    << "5.03.1925";
        QTest::newRow("C text") << QLocale::c() << QDate(1925, 3, 5) << "05.03.1925";
    }
    void formatDate()
    {
        QFETCH(QLocale, locale);
        QFETCH(QDate, date);
        QFETCH(QString, expected);
        const QString text = Conversions::formatDate(date, locale);
        if (!expected.isEmpty())
            QCOMPARE(text, expected);
        // The year is padded to four digits before the search, so year 1 must appear as 0001. This
        // check also covers the rows that have no expected text.
        QVERIFY2(text.contains(QStringLiteral("%1").arg(date.year(), 4, 10, QChar(u'0'))), qPrintable(text));
        const std::optional<QDate> back = Conversions::toDate(text, locale);
        QVERIFY2(back, qPrintable(text));
        QCOMPARE(*back, date);
    }

    // Every number text the program writes reads back by its own number rule, under every
    // locale: no exponent, plain digits with the locale's separator, at most 15 significant
    // digits. Random values over each field's range (rounded as leaving the field rounds
    // them) and over the doubles from 1e-30 to 1e30; a value that is a decimal of 15
    // significant digits reads back exactly.
    void formatNumberReadsBack_data()
    {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("places"); // -1: not rounded
        // The columns are the smallest value, the largest value and the decimal places to round
        // to.
        QTest::newRow("share") << 0.001 << 100.0 << 3;
        QTest::newRow("area") << 1.0 << 1e25 << 1;
        QTest::newRow("specific value") << 0.0 << 999999.0 << 2;
        QTest::newRow("rate") << 0.0 << 1.5 << 4;
        QTest::newRow("doubles 1e-30 to 1e30") << 1e-30 << 1e30 << -1;
    }
    void formatNumberReadsBack()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, places);
        // A fixed seed makes the run repeatable: the same values are drawn each time, and each row
        // starts the sequence again.
        constexpr quint32 Seed = 20261222;
        QRandomGenerator random(Seed);
        const QLocale locales[] = {ru, en, QLocale(QLocale::German, QLocale::Germany), QLocale::c()};
        for (int i = 0; i < 5000; ++i) {
            // Half of the values spread evenly over the range, half over its orders of magnitude.
            const double low = std::max(min, 1e-30);
            // Even steps spread evenly, which over a wide range yields almost only large numbers;
            // odd steps spread the exponent. For 1e-30 to 1e30 a draw of 0.5 gives about 5e29 the
            // first way and 1 the second.
            double value = i % 2 == 0 ? min + (max - min) * random.generateDouble()
                                      : low * std::pow(max / low, random.generateDouble());
            // Every third value is negated. As 3 is odd, this reaches both the even and the
            // logarithmic draws.
            if (i % 3 == 0)
                value = -value;
            if (places >= 0)
                value = Conversions::roundHalfEven(value, places);
            for (const QLocale& locale : locales) {
                const QString text = Conversions::formatNumber(value, locale);
                // Built before the checks and kept in a variable, so that the pointers passed to
                // them stay valid. Seventeen significant digits identify the double exactly, so a
                // failing value can be reproduced from the message.
                const QByteArray where = QStringLiteral("seed %1, value %2 (%3), locale %4: \"%5\"")
                                             .arg(Seed)
                                             .arg(i)
                                             .arg(value, 0, 'g', 17)
                                             .arg(locale.name(), text)
                                             .toUtf8();
                QVERIFY2(!text.contains(u'E') && !text.contains(u'e'), where.constData());
                const std::optional<double> back = Conversions::toDouble(text, locale);
                QVERIFY2(back, where.constData());
                // Rounding to 15 significant digits moves a value by at most half a unit of the
                // last digit. That weighs most when the number begins with 1: 5e-15 against 1.0.
                // The comparison must allow equality, because a value rounded to zero leaves a
                // tolerance of zero.
                QVERIFY2(std::abs(*back - value) <= 5e-15 * std::abs(value), where.constData());
                // The value may lose its last bits on the way through text, but the text must not:
                // writing the number read back gives the same characters, so repeated saving
                // cannot make it drift.
                QVERIFY2(Conversions::formatNumber(*back, locale) == text, where.constData());
                // The same value as a decimal of 15 significant digits reads back exactly.
                const double decimal = std::strtod(QByteArray::number(value, 'g', 15).constData(), nullptr);
                const std::optional<double> exact =
                    Conversions::toDouble(Conversions::formatNumber(decimal, locale), locale);
                // Exact equality is right here, unlike the tolerance above: a double keeps a
                // decimal of up to 15 significant digits through conversion and back.
                QVERIFY2(exact && *exact == decimal, where.constData());
            }
        }
    }

    void valueToText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        // A null variant gives empty text, not "0" or an error.
        QTest::newRow("null") << QVariant() << "";
        // Text passes through unchanged, including the blanks at its ends.
        QTest::newRow("text") << QVariant(QStringLiteral(" a ")) << " a ";
        QTest::newRow("integer") << QVariant(qint64(42)) << "42";
        // Doubles follow the number rules tested above: the locale's separator, no grouping, and
        // no trailing ",0" on a whole number such as 100.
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
        // Fractions round half to even, as in roundHalfEven, so 2.5 gives 2 and 3.5 gives 4.
        QTest::newRow("2.5 to even") << 2.5 << true << 2;
        QTest::newRow("3.5 to even") << 3.5 << true << 4;
        QTest::newRow("max") << 2147483647.0 << true << std::numeric_limits<int>::max();
        QTest::newRow("min") << -2147483648.0 << true << std::numeric_limits<int>::min();
        // One step beyond either end of the 32-bit range gives an empty optional, not a wrapped or
        // clamped number. A double holds these limits exactly, so the rows test the very edge.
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
        // Any language other than Russian is taken to write a decimal full stop, so this test
        // fails on a system set to, say, German.
        const bool russian = system.language() == QLocale::Russian;
        QCOMPARE(Conversions::formatNumber(12.5), russian ? QStringLiteral("12,5") : QStringLiteral("12.5"));
        // If the text is refused, value_or supplies 0, which differs from 12.5, so the test fails
        // cleanly without reading an empty optional.
        QCOMPARE(Conversions::toDouble(russian ? QStringLiteral("12,5") : QStringLiteral("12.5")).value_or(0), 12.5);
        // The other separator must be refused, which shows that the default follows the system
        // locale and does not simply accept both forms.
        QVERIFY(!Conversions::toDouble(russian ? QStringLiteral("12.5") : QStringLiteral("12,5")));
        const QDate date(2007, 3, 5);
        // An empty result becomes the invalid date, which cannot equal the date expected.
        QCOMPARE(Conversions::toDate(Conversions::formatDate(date)).value_or(QDate()), date);
    }
};

// Supplies a main() with a QCoreApplication and no GUI, so the test runs without a display. The
// .moc file included after it is needed because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestConversions)
#include "tst_conversions.moc"
