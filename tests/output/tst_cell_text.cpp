/*
 * Runs values through CellText::append and compares the bytes it adds with fixed Russian texts,
 * with Conversions::valueToText and, for dates in the locale sweep, with QLocale::toString in the
 * format Conversions::dateFormat gives. Each test goes through written(), which folds append's
 * return value and its buffer into one result to compare. Refusal is a legitimate answer here, so
 * the tests check the covered flag as well as the text.
 */
#include "CellText.h"
#include "Conversions.h"

#include <QDate>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>

// CellText writes the numbers and dates of the XML export without asking the locale at
// every value: its texts must be Conversions' (and, for dates, QLocale's) to the character.
class TestCellText : public QObject
{
    Q_OBJECT

private:
    static QByteArray written(const CellText& text, const QVariant& value, bool* covered = nullptr)
    {
        // The buffer starts non-empty because append must add behind what is already there; a bare
        // "<" afterwards means nothing was added.
        QByteArray out("<");
        const bool done = text.append(out, value);
        if (covered)
            *covered = done;
        // A refusal that still wrote something comes back as a text no test expects, so the
        // caller's comparison fails even where it ignores the flag.
        if (!done && out != "<")
            return QByteArrayLiteral("appended although refused");
        return out.mid(1);
    }

private slots:
    // Worked cases under the Russian locale, the export's own.
    void russianTexts_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("expected");
        // Null is covered and adds nothing; only the flag tells it from a refusal.
        QTest::newRow("null") << QVariant() << QByteArray();
        QTest::newRow("zero") << QVariant(0.0) << QByteArray("0");
        QTest::newRow("negative zero") << QVariant(-0.0) << QByteArray("0");
        QTest::newRow("whole") << QVariant(1500.0) << QByteArray("1500");
        QTest::newRow("half") << QVariant(0.5) << QByteArray("0,5");
        QTest::newRow("negative") << QVariant(-12.75) << QByteArray("-12,75");
        // Small and large numbers are written out in full, without an exponent.
        QTest::newRow("small") << QVariant(0.00001) << QByteArray("0,00001");
        QTest::newRow("negative small") << QVariant(-0.000123) << QByteArray("-0,000123");
        // Fifteen significant digits are kept: 2/3 ends in a rounded 7, and 0.1 + 0.2, which is
        // 0.30000000000000004 as a double, comes out as 0,3.
        QTest::newRow("many decimals") << QVariant(2.0 / 3.0) << QByteArray("0,666666666666667");
        QTest::newRow("binary noise") << QVariant(0.1 + 0.2) << QByteArray("0,3");
        QTest::newRow("fifteen digits") << QVariant(123456789.012345) << QByteArray("123456789,012345");
        QTest::newRow("large") << QVariant(1e16) << QByteArray("10000000000000000");
        QTest::newRow("integer zero") << QVariant(qint64(0)) << QByteArray("0");
        QTest::newRow("integer negative") << QVariant(qint64(-42)) << QByteArray("-42");
        // The least qint64 has no positive counterpart in 64 bits, so negating it before taking
        // its digits would overflow.
        QTest::newRow("integer least") << QVariant(std::numeric_limits<qint64>::min())
                                       << QByteArray("-9223372036854775808");
        QTest::newRow("date") << QVariant(QDate(2007, 3, 5)) << QByteArray("05.03.2007");
        // Years are padded to four digits: year 1 gives 0001.
        QTest::newRow("date year 1") << QVariant(QDate(1, 1, 1)) << QByteArray("01.01.0001");
        QTest::newRow("date year 999") << QVariant(QDate(999, 12, 31)) << QByteArray("31.12.0999");
        QTest::newRow("date year 9999") << QVariant(QDate(9999, 12, 31)) << QByteArray("31.12.9999");
        QTest::newRow("leap day") << QVariant(QDate(2024, 2, 29)) << QByteArray("29.02.2024");
    }
    void russianTexts()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, expected);
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        bool covered = false;
        QCOMPARE(written(CellText(russian), value, &covered), expected);
        QVERIFY(covered);
        // The same literal is held against valueToText, so a change on either side shows up here.
        QCOMPARE(QString::fromLatin1(expected), Conversions::valueToText(value, russian));
    }

    // Under every locale the texts are valueToText's, or refused and left to it.
    void sameAsConversions_data()
    {
        QTest::addColumn<QString>("locale");
        // Numbers and dates are flagged separately, and a flag holds for the whole kind: within
        // one locale either all the finite numbers tried are written or none is.
        QTest::addColumn<bool>("numbersCovered");
        QTest::addColumn<bool>("datesCovered");
        QTest::newRow("ru_RU") << QStringLiteral("ru_RU") << true << true;
        QTest::newRow("en_US") << QStringLiteral("en_US") << true << true;
        QTest::newRow("de_DE") << QStringLiteral("de_DE") << true << true;
        QTest::newRow("en_GB") << QStringLiteral("en_GB") << true << true;
        QTest::newRow("C") << QStringLiteral("C") << true << true;
        QTest::newRow("ko_KR") << QStringLiteral("ko_KR") << true << true;
        // Eastern Arabic digits and separator: the locale writes them itself.
        QTest::newRow("ar_EG") << QStringLiteral("ar_EG") << false << false;
    }
    void sameAsConversions()
    {
        QFETCH(QString, locale);
        QFETCH(bool, numbersCovered);
        QFETCH(bool, datesCovered);
        const QLocale chosen(locale);
        const CellText text(chosen);
        // Chosen edges: both zeros, 5e-324 as the smallest positive double, and 1e15 + 0.5, whose
        // whole part alone has sixteen digits.
        QList<QVariant> numbers = {0.0,    -0.0,   1.0,   -1.0, 0.1,       -0.1,    1e-5,
                                   1e-300, 5e-324, 1e300, 1e16, 2.0 / 3.0, -2.5e-7, 1e15 + 0.5};
        // The fixed seed repeats the same values from run to run, so a failure can be reproduced.
        QRandomGenerator random(20);
        for (int i = 0; i < 2000; ++i) {
            // The upper bound is exclusive: exponents run from -12 to 17, and with a factor below
            // 1 the values stay under 1e17.
            const double magnitude = std::pow(10.0, random.bounded(-12, 18));
            numbers << (random.bounded(2) ? -1 : 1) * random.generateDouble() * magnitude;
        }
        for (const QVariant& value : numbers) {
            bool covered = false;
            const QByteArray out = written(text, value, &covered);
            QCOMPARE(covered, numbersCovered);
            if (covered)
                QCOMPARE(QString::fromLatin1(out), Conversions::valueToText(value, chosen));
        }
        bool covered = false;
        // The expected words are spelled out here instead of being taken from valueToText; a
        // locale that refuses numbers must refuses these too, leaving an empty text.
        QCOMPARE(written(text, QVariant(std::nan("")), &covered), numbersCovered ? QByteArray("NaN") : QByteArray());
        QCOMPARE(written(text, QVariant(-std::numeric_limits<double>::infinity())),
                 numbersCovered ? QByteArray("-Infinity") : QByteArray());

        // Every day of the years around today, and the first and last day of every year.
        QList<QDate> dates;
        for (QDate day(1999, 1, 1); day.year() < 2031; day = day.addDays(1))
            dates << day;
        // 1 and 9999 are the outermost years CellText is expected to write; refused_data holds the
        // years just outside them.
        for (int year = 1; year <= 9999; ++year)
            dates << QDate(year, 1, 1) << QDate(year, 12, 31);
        const QString format = Conversions::dateFormat(chosen);
        for (const QDate& date : dates) {
            const QByteArray out = written(text, QVariant(date), &covered);
            QCOMPARE(covered, datesCovered);
            if (covered)
                QCOMPARE(QString::fromLatin1(out), chosen.toString(date, format));
        }
    }

    // What CellText does not write is refused with nothing appended.
    void refused_data()
    {
        QTest::addColumn<QVariant>("value");
        // Reads like a Russian number but is held as a string, and is refused all the same.
        QTest::newRow("text") << QVariant(QStringLiteral("12,5"));
        QTest::newRow("bytes") << QVariant(QByteArray("\x01\x02"));
        QTest::newRow("year 10000") << QVariant(QDate(10000, 1, 1));
        // QDate has no year 0, so -1 is the year directly before 1.
        QTest::newRow("year before 1") << QVariant(QDate(-1, 6, 1));
    }
    void refused()
    {
        QFETCH(QVariant, value);
        // Starts as true so that the check below passes only if written() really stored a refusal.
        bool covered = true;
        QCOMPARE(written(CellText(QLocale(QLocale::Russian, QLocale::Russia)), value, &covered), QByteArray());
        QVERIFY(!covered);
    }
};

QTEST_GUILESS_MAIN(TestCellText)
#include "tst_cell_text.moc"
