#include "Check.h"
#include "TestField.h"

#include <QLocale>
#include <QTest>

// The checks whose verdict depends on the user's locale, under US English (decimal full
// stop, month first): the separator the checks normalise to and the date order follow
// the locale, not a fixed Russian form.
class TestCheckEnglish : public QObject
{
    Q_OBJECT

private:
    Check check;

    template <typename Run> static void verifyValidity(const QString& text, bool error, Run run)
    {
        QCOMPARE(run(text), error ? Validity::Invalid : Validity::Valid);
    }

private slots:
    void initTestCase() { QCOMPARE(QLocale::system().decimalPoint(), QStringLiteral(".")); }

    void doubleInInterval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::newRow("1.5") << "1.5" << false;
        QTest::newRow("1,5 normalised to a full stop") << "1,5" << false;
        QTest::newRow("1,51") << "1,51" << true;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("two separators") << "1,2.3" << true;
    }
    void doubleInInterval()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.positiveNumberWithin(t, 0, 1.5); });
    }

    // A code is digits in every locale: neither separator makes a digit and a separator a
    // code of two characters, as neither does under the Russian locale.
    void numericSeparator_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::newRow("digit and a full stop") << "1." << true;
        QTest::newRow("digit and a comma") << "1," << true;
        QTest::newRow("plus and a digit") << "+1" << true;
        QTest::newRow("two digits") << "12" << false;
    }
    void numericSeparator()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.digitsOfLength(t, 2); });
        verifyValidity(text + QStringLiteral(":34:56 78 90:1234"), error,
                       [&](const QString& t) { return check.cadastralNumber(t); });
    }

    void formatDouble_data()
    {
        QTest::addColumn<int>("places");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("25,46 to 1") << 1 << "25,46" << QStringList{"25.46", "25.5"};
        QTest::newRow("10.0 to 1") << 1 << "10.0" << QStringList{"10"};
        QTest::newRow("0,125 to 2: half to even") << 2 << "0,125" << QStringList{"0.125", "0.12"};
        QTest::newRow("12.5 stays") << 2 << "12.5" << QStringList();
    }
    void formatDouble()
    {
        QFETCH(int, places);
        QFETCH(QString, text);
        QFETCH(QStringList, changes);
        TestField field(text);
        check.FormatDouble(field, qint16(places));
        QCOMPARE(field.changes(), changes);
        QCOMPARE(field.text(), changes.isEmpty() ? text : changes.last());
    }

    // Month first; commas still stand for full stops; the short date is the locale's, with
    // the year in four digits.
    void formatDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("month first") << "3.5.2007"
                                     << "3/5/2007";
        QTest::newRow("commas") << "3,5,2007"
                                << "3/5/2007";
        QTest::newRow("31 May") << "5.31.2007"
                                << "5/31/2007";
        QTest::newRow("day first is no date") << "31.5.2007"
                                              << "31.5.2007";
    }
    void formatDate()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        TestField field;
        field.onChange = [&] { field.setValidity(check.documentDate(field.text())); };
        field.load(text);
        field.setValidity(Validity::Invalid);
        check.FormatDate(field);
        QCOMPARE(field.text(), expected);
        // The rewritten text is a date to the check that its change handler runs.
        QCOMPARE(field.validity(), expected != text ? Validity::Valid : Validity::Invalid);
    }
};

QTEST_GUILESS_MAIN(TestCheckEnglish)
#include "tst_check_en.moc"
