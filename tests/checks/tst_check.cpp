#include "Check.h"
#include "TestField.h"

#include <QLocale>
#include <QTest>

// The checks, marks and formatters that need no database, under the Russian locale
// (decimal comma, day.month.year), which this test runs in.
class TestCheck : public QObject
{
    Q_OBJECT

private:
    Check check;

    static QString digits(int count)
    {
        QString text;
        for (int i = 0; i < count; ++i)
            text.append(QChar(u'0' + char16_t((i + 1) % 10)));
        return text;
    }
    static QString zeros(int count) { return QString(count, u'0'); }

    // A check's verdict on a text: invalid or valid, never a warning (that is the control
    // digits' business).
    template <typename Run> static void verifyValidity(const QString& text, bool error, Run run)
    {
        QCOMPARE(run(text), error ? Validity::Invalid : Validity::Valid);
    }

    static void addMarkColumns()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
    }

private slots:
    void initTestCase()
    {
        // The test is meant for the Russian locale; without it every separator case would mislead.
        QCOMPARE(QLocale::system().decimalPoint(), QStringLiteral(","));
    }

    void isEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("empty");
        QTest::newRow("empty text") << "" << true;
        QTest::newRow("null text") << QString() << true;
        QTest::newRow("one blank") << " " << false;
        QTest::newRow("a tab") << "\t" << false;
        QTest::newRow("zero") << "0" << false;
    }
    void isEmpty()
    {
        QFETCH(QString, text);
        QFETCH(bool, empty);
        QCOMPARE(check.presence(text), empty ? Presence::Empty : Presence::Filled);
    }

    // Presence by emptiness, for a text field and a list's chosen entry alike.
    void presence_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Presence>("presence");
        QTest::newRow("empty text: empty") << "" << Presence::Empty;
        QTest::newRow("a single blank: filled") << " " << Presence::Filled;
        QTest::newRow("a text: filled") << "ФГБУ Рассвет" << Presence::Filled;
        QTest::newRow("a list entry: filled") << "01 - Республика Адыгея (Адыгея)" << Presence::Filled;
    }
    void presence()
    {
        QFETCH(QString, text);
        QFETCH(Presence, presence);
        QCOMPARE(check.presence(text), presence);
    }

    void fixedNumber_data()
    {
        QTest::addColumn<int>("length");
        addMarkColumns();
        QTest::newRow("10: ten digits") << 10 << "1234567890" << false;
        QTest::newRow("10: nine digits") << 10 << "123456789" << true;
        QTest::newRow("10: eleven digits") << 10 << "12345678901" << true;
        QTest::newRow("10: ten characters with a letter") << 10 << "12345a7890" << true;
        // A code is digits only, whatever a number conversion would make of the text.
        QTest::newRow("10: plus sign and nine digits") << 10 << "+123456789" << true;
        QTest::newRow("10: blank and nine digits") << 10 << " 123456789" << true;
        QTest::newRow("10: nine digits and a blank") << 10 << "123456789 " << true;
        QTest::newRow("10: nine digits and the comma") << 10 << "123456789," << true;
        QTest::newRow("10: nine digits and a full stop") << 10 << "123456789." << true;
        QTest::newRow("10: minus sign and nine digits") << 10 << "-123456789" << true;
        QTest::newRow("10: inner blank") << 10 << "1234 67890" << true;
        QTest::newRow("10: ten blanks") << 10 << "          " << true;
        QTest::newRow("10: empty") << 10 << "" << false;
        QTest::newRow("2: minus zero") << 2 << "-0" << true;
        QTest::newRow("2: plus sign and a digit") << 2 << "+7" << true;
        QTest::newRow("2: minus one") << 2 << "-1" << true;
        QTest::newRow("2: two signs") << 2 << "+-" << true;
        QTest::newRow("3: exponent") << 3 << "1E2" << true;
        QTest::newRow("2: full-width digits") << 2 << "１２" << true;
        QTest::newRow("2: arabic-indic digits") << 2 << "١٢" << true;
        QTest::newRow("3: decimal comma") << 3 << "1,5" << true;
        QTest::newRow("9: a tab inside") << 9 << "1234\t6789" << true;
        QTest::newRow("0: any text is too long") << 0 << "1" << true;
        QTest::newRow("-1: any text is too long") << -1 << "1" << true;
        // Digits are counted, not converted: no range of a number type limits a code.
        QTest::newRow("29: the largest decimal") << 29 << "79228162514264337593543950335" << false;
        QTest::newRow("29: one above it") << 29 << "79228162514264337593543950336" << false;
        QTest::newRow("30: beyond the decimal, within a double") << 30 << digits(30) << false;
        QTest::newRow("301: 1e300") << 301 << "1" + zeros(300) << false;
        QTest::newRow("42: long fraction") << 42 << "0," + digits(40) << true;
        QTest::newRow("36: tiny negative") << 36 << "-0," + zeros(32) + "1" << true;
        QTest::newRow("34: small negative") << 34 << "-0," + zeros(27) + "6" + zeros(3) << true;
        QTest::newRow("40: leading zeros") << 40 << zeros(39) + "1" << false;
    }
    void fixedNumber()
    {
        QFETCH(int, length);
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.digitsOfLength(t, qint16(length)); });
    }

    void variableNumber_data()
    {
        QTest::addColumn<int>("minLength");
        QTest::addColumn<int>("maxLength");
        addMarkColumns();
        QTest::newRow("2-12: one digit") << 2 << 12 << "1" << true;
        QTest::newRow("2-12: two digits") << 2 << 12 << "12" << false;
        QTest::newRow("2-12: seven digits") << 2 << 12 << "1234567" << false;
        QTest::newRow("2-12: twelve digits") << 2 << 12 << "123456789012" << false;
        QTest::newRow("2-12: thirteen digits") << 2 << 12 << "1234567890123" << true;
        QTest::newRow("2-12: empty") << 2 << 12 << "" << false;
        QTest::newRow("2-12: letters") << 2 << 12 << "abcd" << true;
        QTest::newRow("2-12: negative") << 2 << 12 << "-12" << true;
        QTest::newRow("2-12: full stop") << 2 << 12 << "1.2" << true;
        QTest::newRow("5-4: no length fits") << 5 << 4 << "12345" << true;
        QTest::newRow("2-12: minus zero") << 2 << 12 << "-0" << true;
        QTest::newRow("2-12: plus sign") << 2 << 12 << "+45" << true;
        QTest::newRow("2-12: trailing comma") << 2 << 12 << "45," << true;
    }
    void variableNumber()
    {
        QFETCH(int, minLength);
        QFETCH(int, maxLength);
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) {
            return check.digitsOfLengths(t, qint16(minLength), qint16(maxLength));
        });
    }

    // Lengths 1 to 5, values 10 to 100; the text is tested as typed, not normalised.
    void variableNumberInInterval_data()
    {
        addMarkColumns();
        QTest::newRow("lower bound") << "10" << false;
        QTest::newRow("upper bound") << "100" << false;
        QTest::newRow("below") << "9" << true;
        QTest::newRow("above") << "101" << true;
        QTest::newRow("comma fraction inside") << "50,5" << false;
        QTest::newRow("full stop not normalised") << "50.5" << true;
        QTest::newRow("leading zero, four characters") << "0100" << false;
        QTest::newRow("inside the interval, too long") << "050,25" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters") << "ab" << true;
    }
    void variableNumberInInterval()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.numberOfLengthsWithin(t, 1, 5, 10, 100); });
    }

    void doubleInInterval_data()
    {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        addMarkColumns();
        QTest::newRow("0-1.5: zero is not above zero") << 0.0 << 1.5 << "0" << true;
        QTest::newRow("0-1.5: zero with a fraction") << 0.0 << 1.5 << "0,000" << true;
        QTest::newRow("0-1.5: 1,5") << 0.0 << 1.5 << "1,5" << false;
        QTest::newRow("0-1.5: 1.5 with a full stop") << 0.0 << 1.5 << "1.5" << false;
        QTest::newRow("0-1.5: 1,51") << 0.0 << 1.5 << "1,51" << true;
        QTest::newRow("0-1.5: 1.51") << 0.0 << 1.5 << "1.51" << true;
        QTest::newRow("0-1.5: minus one") << 0.0 << 1.5 << "-1" << true;
        QTest::newRow("0-1.5: letters") << 0.0 << 1.5 << "abc" << true;
        QTest::newRow("0-1.5: empty") << 0.0 << 1.5 << "" << false;
        QTest::newRow("0-1.5: just above zero") << 0.0 << 1.5 << "0,0001" << false;
        QTest::newRow("0-1.5: mixed separators") << 0.0 << 1.5 << "1.2,3" << true;
        QTest::newRow("0-1.5: blanks around") << 0.0 << 1.5 << " 1.2 " << false;
        QTest::newRow("0-1.5: inner blank") << 0.0 << 1.5 << "1 2" << true;
        QTest::newRow("0-1.5: a lone separator") << 0.0 << 1.5 << "." << true;
        QTest::newRow("0.001-100: lower bound") << 0.001 << 100.0 << "0,001" << false;
        QTest::newRow("0.001-100: lower bound, full stop") << 0.001 << 100.0 << "0.001" << false;
        QTest::newRow("0.001-100: upper bound") << 0.001 << 100.0 << "100" << false;
        QTest::newRow("0.001-100: 0,0009") << 0.001 << 100.0 << "0,0009" << true;
        QTest::newRow("0.001-100: 100,01") << 0.001 << 100.0 << "100,01" << true;
        QTest::newRow("0.001-100: 100.01") << 0.001 << 100.0 << "100.01" << true;
        QTest::newRow("1-1e25: one") << 1.0 << 1e25 << "1" << false;
        QTest::newRow("1-1e25: 1e25 written out") << 1.0 << 1e25 << "1" + zeros(25) << false;
        QTest::newRow("1-1e25: ten times that") << 1.0 << 1e25 << "1" + zeros(26) << true;
        QTest::newRow("1-1e25: exponent form") << 1.0 << 1e25 << "1E5" << true;
        QTest::newRow("1-1e25: beyond a double") << 1.0 << 1e25 << "1" + zeros(400) << true;
        QTest::newRow("0-999999: zero") << 0.0 << 999999.0 << "0" << true;
        QTest::newRow("0-999999: upper bound") << 0.0 << 999999.0 << "999999" << false;
        QTest::newRow("0-999999: above") << 0.0 << 999999.0 << "999999,01" << true;
    }
    void doubleInInterval()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.positiveNumberWithin(t, min, max); });
    }

    void documentDate_data()
    {
        addMarkColumns();
        QTest::newRow("two-digit day and month") << "05.03.2007" << false;
        QTest::newRow("one-digit day and month") << "5.3.2007" << false;
        QTest::newRow("commas") << "5,3,2007" << false;
        QTest::newRow("comma and full stop") << "05,03.2007" << false;
        QTest::newRow("two-digit year") << "5.3.07" << false;
        QTest::newRow("leap day") << "29.02.2008" << false;
        QTest::newRow("29 February of a common year") << "29.02.2007" << true;
        QTest::newRow("31 February") << "31.02.2007" << true;
        QTest::newRow("day 32") << "32.01.2007" << true;
        QTest::newRow("month 13") << "1.13.2007" << true;
        QTest::newRow("three-digit year") << "5.3.207" << true;
        QTest::newRow("two parts") << "05.03" << true;
        QTest::newRow("four parts") << "05.03.2007.1" << true;
        QTest::newRow("slashes") << "05/03/2007" << true;
        QTest::newRow("letters") << "abc" << true;
        QTest::newRow("empty") << "" << false;
    }
    void documentDate()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.documentDate(t); });
    }

    void formatDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full stops") << "5.3.2007"
                                    << "05.03.2007";
        QTest::newRow("commas") << "5,3,2007"
                                << "05.03.2007";
        QTest::newRow("already canonical") << "05.03.2007"
                                           << "05.03.2007";
        QTest::newRow("two-digit year, this century") << "31,12,29"
                                                      << "31.12.2029";
        QTest::newRow("two-digit year, last century") << "1.1.30"
                                                      << "01.01.1930";
        QTest::newRow("31 February stays") << "31.02.2007"
                                           << "31.02.2007";
        QTest::newRow("31 February with commas stays") << "31,02,2007"
                                                       << "31,02,2007";
        QTest::newRow("letters stay") << "abc"
                                      << "abc";
        QTest::newRow("empty stays") << ""
                                     << "";
    }
    void formatDate()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        TestField field(text);
        field.setValidity(Validity::Invalid);
        check.FormatDate(field);
        QCOMPARE(field.text(), expected);
        // One write, and only when the text changes; no state of its own.
        QCOMPARE(field.changes(), expected == text ? QStringList() : QStringList{expected});
        QCOMPARE(field.validity(), Validity::Invalid);
        QCOMPARE(field.presence(), Presence::Empty);
    }

    void formatDouble_data()
    {
        QTest::addColumn<int>("places");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("changes"); // the texts the change handler ran on
        QTest::newRow("25.46 to 1") << 1 << "25.46"
                                    << "25,5" << QStringList{"25,46", "25,5"};
        QTest::newRow("10,0 to 1") << 1 << "10,0"
                                   << "10" << QStringList{"10"};
        QTest::newRow("letters stay") << 1 << "abc"
                                      << "abc" << QStringList();
        QTest::newRow("empty stays") << 1 << ""
                                     << "" << QStringList();
        QTest::newRow("0.125 to 2: half to even") << 2 << "0.125"
                                                  << "0,12" << QStringList{"0,125", "0,12"};
        QTest::newRow("0,375 to 2") << 2 << "0,375"
                                    << "0,38" << QStringList{"0,38"};
        QTest::newRow("12.50 to 2") << 2 << "12.50"
                                    << "12,5" << QStringList{"12,50", "12,5"};
        QTest::newRow("pi to 3") << 3 << "3.14159"
                                 << "3,142" << QStringList{"3,14159", "3,142"};
        QTest::newRow("2,5 to 0: half to even") << 0 << "2,5"
                                                << "2" << QStringList{"2"};
        QTest::newRow("3,5 to 0: half to even") << 0 << "3,5"
                                                << "4" << QStringList{"4"};
        QTest::newRow("-0,25 to 1: halves are symmetric") << 1 << "-0,25"
                                                          << "-0,2" << QStringList{"-0,2"};
        QTest::newRow("-0,04 to 1: no minus zero") << 1 << "-0,04"
                                                   << "0" << QStringList{"0"};
        QTest::newRow("blanks around") << 1 << " 12,25 "
                                       << "12,2" << QStringList{"12,2"};
        QTest::newRow("canonical stays") << 2 << "12,5"
                                         << "12,5" << QStringList();
        QTest::newRow("two separators: normalised only") << 1 << "1.2.3"
                                                         << "1,2,3" << QStringList{"1,2,3"};
        QTest::newRow("mixed separators: normalised only") << 1 << "1.2,3"
                                                           << "1,2,3" << QStringList{"1,2,3"};
        QTest::newRow("1e15: plain digits") << 1 << "1" + zeros(15) << "1" + zeros(15) << QStringList();
        QTest::newRow("1e16: plain digits") << 1 << "1" + zeros(16) << "1" + zeros(16) << QStringList();
        QTest::newRow("1,5e20 to 1") << 1 << "15" + zeros(19) + ".04"
                                     << "15" + zeros(19) << QStringList{"15" + zeros(19) + ",04", "15" + zeros(19)};
        QTest::newRow("0.00001 to 5: no exponent") << 5 << "0.00001"
                                                   << "0,00001" << QStringList{"0,00001"};
        QTest::newRow("exponent form is no number: normalised only") << 1 << "1E+15"
                                                                     << "1E+15" << QStringList();
        QTest::newRow("beyond a double: normalised only")
            << 1 << "1" + zeros(400) + ".5"
            << "1" + zeros(400) + ",5" << QStringList{"1" + zeros(400) + ",5"};
        QTest::newRow("many places") << 32767 << "0.1"
                                     << "0,1" << QStringList{"0,1"};
        QTest::newRow("negative places: normalised only") << -1 << "25.46"
                                                          << "25,46" << QStringList{"25,46"};
    }
    void formatDouble()
    {
        QFETCH(int, places);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(QStringList, changes);
        TestField field(text);
        field.setValidity(Validity::Invalid);
        check.FormatDouble(field, qint16(places));
        QCOMPARE(field.text(), expected);
        QCOMPARE(field.changes(), changes);
        QCOMPARE(field.validity(), Validity::Invalid);
        QCOMPARE(field.presence(), Presence::Empty);
    }

    void cadastralNumber_data()
    {
        addMarkColumns();
        QTest::newRow("the shape") << "12:34:56 78 90:1234" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("three digits in the last group") << "12:34:56 78 90:123" << true;
        QTest::newRow("five digits in the last group") << "12:34:56 78 90:12345" << true;
        QTest::newRow("letter in group 1") << "1a:34:56 78 90:1234" << true;
        QTest::newRow("letter in group 2") << "12:3a:56 78 90:1234" << true;
        QTest::newRow("letter in group 3") << "12:34:5a 78 90:1234" << true;
        QTest::newRow("letter in group 4") << "12:34:56 7a 90:1234" << true;
        QTest::newRow("letter in group 5") << "12:34:56 78 9a:1234" << true;
        QTest::newRow("letter in group 6") << "12:34:56 78 90:123a" << true;
        QTest::newRow("last group missing") << "12:34:56 78 90" << true;
        QTest::newRow("last group empty") << "12:34:56 78 90:" << true;
        QTest::newRow("two blanks in a row") << "12:34:56  78 90:1234" << true;
        QTest::newRow("two parts") << "12:34:56 78" << true;
        QTest::newRow("one part") << "12:34:56" << true;
        QTest::newRow("two groups before the first blank") << "12:34 78 90:1234" << true;
        QTest::newRow("leading blank") << " 12:34:56 78 90:1234" << true;
        QTest::newRow("colons for blanks") << "12:34:56:78:90:1234" << true;
        QTest::newRow("three-digit first group") << "123:34:56 78 90:1234" << true;
        QTest::newRow("one-digit middle group") << "12:34:56 7 90:1234" << true;
        QTest::newRow("negative group") << "-1:34:56 78 90:1234" << true;
        // Every group is digits, and nothing follows the last one.
        QTest::newRow("minus zero") << "-0:34:56 78 90:1234" << true;
        QTest::newRow("plus and digit") << "+1:34:56 78 90:+123" << true;
        QTest::newRow("digit and the comma") << "1,:34:56 78 90:1234" << true;
        QTest::newRow("digit and a full stop") << "1.:34:56 78 90:1234" << true;
        QTest::newRow("trailing blank") << "12:34:56 78 90:1234 " << true;
        QTest::newRow("a word after it") << "77:01:00 01 01:1234 мусор" << true;
        QTest::newRow("a fourth group before the blank") << "12:34:56:zz 78 90:1234" << true;
        QTest::newRow("a group after the last") << "12:34:56 78 90:1234:zz" << true;
        QTest::newRow("digits after the last") << "77:01:00 01 01:1234:99" << true;
        QTest::newRow("a fraction for the last group") << "77:01:00 01 01:12.5" << true;
        QTest::newRow("a fraction with a comma for the last group") << "77:01:00 01 01:12,5" << true;
        // Today's form: two, two, a quarter of six or seven, a plot number of one or more digits.
        QTest::newRow("today: the usual example") << "16:50:011105:1234" << false;
        QTest::newRow("today: seven-digit quarter") << "16:50:0111050:1234" << false;
        QTest::newRow("today: one-digit plot") << "16:50:011105:1" << false;
        QTest::newRow("today: long plot number") << "77:01:0001001:12345678" << false;
        QTest::newRow("today: five-digit quarter") << "16:50:01110:1234" << true;
        QTest::newRow("today: eight-digit quarter") << "16:50:01110500:1234" << true;
        QTest::newRow("today: plot number missing") << "16:50:011105:" << true;
        QTest::newRow("today: no plot number") << "16:50:011105" << true;
        QTest::newRow("today: one-digit region") << "6:50:011105:1234" << true;
        QTest::newRow("today: three-digit district") << "16:500:011105:1234" << true;
        QTest::newRow("today: fifth group") << "16:50:011105:1234:1" << true;
        QTest::newRow("today: letter in the plot") << "16:50:011105:12a4" << true;
        QTest::newRow("today: sign in the plot") << "16:50:011105:+123" << true;
        QTest::newRow("today: blank in the plot") << "16:50:011105:12 4" << true;
        QTest::newRow("today: trailing blank") << "16:50:011105:1234 " << true;
        QTest::newRow("today: full-width digits") << "16:50:011105:１２" << true;
    }
    void cadastralNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.cadastralNumber(t); });
    }

    void kpp_data()
    {
        addMarkColumns();
        QTest::newRow("empty") << "" << false;
        QTest::newRow("nine digits") << "165501001" << false;
        QTest::newRow("letters fifth and sixth") << "7750AB001" << false;
        QTest::newRow("letter fifth only") << "77500Z001" << false;
        QTest::newRow("letter sixth only") << "7750A0001" << false;
        QTest::newRow("plus and eight digits") << "+16550100" << true;
        QTest::newRow("plus and eight digits of the issue") << "+77070100" << true;
        QTest::newRow("blank and eight digits") << " 16550100" << true;
        QTest::newRow("eight digits and a comma") << "16550100," << true;
        QTest::newRow("eight digits") << "16550100" << true;
        QTest::newRow("ten digits") << "1655010011" << true;
        QTest::newRow("small letters") << "7750ab001" << true;
        QTest::newRow("letter fourth") << "775A01001" << true;
        QTest::newRow("letter seventh") << "775001A01" << true;
        QTest::newRow("Cyrillic capital") << "7750АБ001" << true;
        QTest::newRow("letter beyond Z") << "7750[0001" << true;
        QTest::newRow("letters and a sign") << "+750AB001" << true;
        QTest::newRow("eight characters with letters") << "750AB001" << true;
    }
    void kpp()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.reasonCode(t); });
    }

    void okved_data()
    {
        addMarkColumns();
        QTest::newRow("two digits") << "01" << false;
        QTest::newRow("two groups") << "01.11" << false;
        QTest::newRow("three groups") << "01.11.12" << false;
        QTest::newRow("four groups: count not limited") << "01.11.12.13" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("one digit") << "1" << true;
        QTest::newRow("three-digit group") << "011" << true;
        QTest::newRow("three-digit second group") << "01.111" << true;
        QTest::newRow("trailing full stop") << "01." << true;
        QTest::newRow("leading full stop") << ".01" << true;
        QTest::newRow("two full stops") << "01..11" << true;
        QTest::newRow("letter") << "0a" << true;
        QTest::newRow("blank between groups") << "01 11" << true;
        QTest::newRow("negative group") << "-1" << true;
        QTest::newRow("plus and digit") << "+1" << true;
        QTest::newRow("blank and digit") << " 1" << true;
        QTest::newRow("digit and the comma") << "1," << true;
    }
    void okved()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.activityCode(t); });
    }

    // Two digits of the old classifier or five of OKOPF 2012.
    void legalFormCode_data()
    {
        addMarkColumns();
        QTest::newRow("empty") << "" << false;
        QTest::newRow("two digits") << "72" << false;
        QTest::newRow("five digits: budget institution of a region") << "75203" << false;
        QTest::newRow("one digit") << "7" << true;
        QTest::newRow("three digits") << "752" << true;
        QTest::newRow("four digits") << "7520" << true;
        QTest::newRow("six digits") << "752030" << true;
        QTest::newRow("plus and a digit") << "+7" << true;
        QTest::newRow("plus and four digits") << "+7520" << true;
        QTest::newRow("a blank") << "7 " << true;
        QTest::newRow("a letter") << "7A203" << true;
    }
    void legalFormCode()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        verifyValidity(text, error, [&](const QString& t) { return check.legalFormCode(t); });
    }

    // A number field wired as the editor wires it: a change decides presence and
    // positiveNumberWithin, leaving runs FormatDouble, whose writes run the change handler
    // again, so the marks end up judging the rewritten text.
    void formatterRerunsTheChecks_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<Validity>("afterTyping");
        QTest::addColumn<Validity>("afterLeaving");
        QTest::newRow("full stop accepted, then rewritten")
            << "25.466" << QStringList{"25.466", "25,466", "25,47"} << Validity::Valid << Validity::Valid;
        QTest::newRow("rounded down to zero becomes an error")
            << "0.004" << QStringList{"0.004", "0,004", "0"} << Validity::Valid << Validity::Invalid;
        QTest::newRow("an error stays an error")
            << "1.2.3" << QStringList{"1.2.3", "1,2,3"} << Validity::Invalid << Validity::Invalid;
        QTest::newRow("canonical text is not written again")
            << "7,5" << QStringList{"7,5"} << Validity::Valid << Validity::Valid;
    }
    void formatterRerunsTheChecks()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, changes);
        QFETCH(Validity, afterTyping);
        QFETCH(Validity, afterLeaving);
        TestField field;
        QStringList judged; // the text each run of the checks saw
        field.onChange = [&] {
            judged << field.text();
            field.setPresence(check.presence(field.text()));
            field.setValidity(check.positiveNumberWithin(field.text(), 0, 999999));
        };
        field.setText(typed);
        QCOMPARE(field.presence(), Presence::Filled);
        QCOMPARE(field.validity(), afterTyping);
        check.FormatDouble(field, 2);
        QCOMPARE(field.changes(), changes);
        QCOMPARE(judged, changes);
        QCOMPARE(field.text(), changes.last());
        QCOMPARE(field.validity(), afterLeaving);
        QCOMPARE(field.deepestNesting(), 1);
    }

    // A date field wired as the editor wires it.
    void dateFormatterRerunsTheChecks()
    {
        TestField field;
        field.onChange = [&] {
            field.setPresence(check.presence(field.text()));
            field.setValidity(check.documentDate(field.text()));
        };
        field.setText(QStringLiteral("5,3,2007"));
        QCOMPARE(field.validity(), Validity::Valid);
        check.FormatDate(field);
        QCOMPARE(field.changes(), (QStringList{"5,3,2007", "05.03.2007"}));
        QCOMPARE(field.validity(), Validity::Valid);

        field.setText(QStringLiteral("31.02.2007"));
        QCOMPARE(field.validity(), Validity::Invalid);
        field.clearChanges();
        check.FormatDate(field);
        QVERIFY(field.changes().isEmpty());
        QCOMPARE(field.validity(), Validity::Invalid);

        // Emptying the field ends the error at its next check and makes it empty.
        field.setText(QString());
        QCOMPARE(field.validity(), Validity::Valid);
        QCOMPARE(field.presence(), Presence::Empty);
    }

    // A handler that formats inside itself: the formatter's writes nest, each run sees the
    // text as it then stands, and the nesting ends once the text is canonical.
    void formatterInsideTheHandler()
    {
        TestField field;
        field.onChange = [&] {
            check.FormatDouble(field, 1);
            field.setPresence(check.presence(field.text()));
            field.setValidity(check.positiveNumberWithin(field.text(), 1, 1e25));
        };
        field.setText(QStringLiteral("25.46"));
        QCOMPARE(field.text(), QStringLiteral("25,5"));
        QCOMPARE(field.changes(), (QStringList{"25.46", "25,46", "25,5"}));
        QCOMPARE(field.deepestNesting(), 3);
        QCOMPARE(field.validity(), Validity::Valid);
        QCOMPARE(field.presence(), Presence::Filled);
    }
};

QTEST_GUILESS_MAIN(TestCheck)
#include "tst_check.moc"
