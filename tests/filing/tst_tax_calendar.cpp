#include "Holidays.h"
#include "TaxCalendar.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The terms of the land tax of organisations (Tax Code art. 58 p. 9, art. 397 p. 1) and
// their move to the next working day (art. 6.1 p. 7) by the lists of days off.
class TestTaxCalendar : public QObject
{
    Q_OBJECT

private slots:
    void shippedLists();
    void deadlines_data();
    void deadlines();
    void movedByListedDays_data();
    void movedByListedDays();
    void missingYear();
    void badList_data();
    void badList();
    void next_data();
    void next();
    void statusLine_data();
    void statusLine();
    void institutions_data();
    void institutions();
};

void TestTaxCalendar::shippedLists()
{
    // Every list in data/reference/holidays is compiled in and reads without a fault.
    const QDir folder(QStringLiteral(VORDANE_SOURCE_DIR "/data/reference/holidays"));
    const QStringList names = folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    QVERIFY(names.size() >= 3);
    QList<int> years;
    for (const QString& name : names)
        years.append(QStringView(name).chopped(4).toInt());
    QCOMPARE(Holidays::builtIn().years(), years);
    QVERIFY(years.contains(2026) && years.contains(2027) && years.contains(2028));
}

void TestTaxCalendar::deadlines_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<QStringList>("expected"); // "due legal" per date, in order

    // 2027: 25 April and 25 July are Sundays, moved to Monday; 28 February 2028 is a Monday.
    QTest::newRow("2027") << 2027
                          << QStringList{"26.04.2027 25.04.2027", "28.04.2027 28.04.2027", "26.07.2027 25.07.2027",
                                         "28.07.2027 28.07.2027", "25.10.2027 25.10.2027", "28.10.2027 28.10.2027",
                                         "25.02.2028 25.02.2028", "28.02.2028 28.02.2028"};
    // 2026: Saturdays 25 April and 25 July to Monday the 27th, Sunday 25 October to the
    // 26th, the year's payment from Sunday 28 February 2027 to Monday 1 March.
    QTest::newRow("2026") << 2026
                          << QStringList{"27.04.2026 25.04.2026", "28.04.2026 28.04.2026", "27.07.2026 25.07.2026",
                                         "28.07.2026 28.07.2026", "26.10.2026 25.10.2026", "28.10.2026 28.10.2026",
                                         "25.02.2027 25.02.2027", "01.03.2027 28.02.2027"};
}

void TestTaxCalendar::deadlines()
{
    QFETCH(int, year);
    QFETCH(QStringList, expected);
    const QList<TaxCalendar::Deadline> dates = TaxCalendar::deadlines(year);
    QStringList got;
    for (const TaxCalendar::Deadline& date : dates) {
        got.append(date.due.toString(QStringLiteral("dd.MM.yyyy")) + u' ' +
                   date.legal.toString(QStringLiteral("dd.MM.yyyy")));
        QCOMPARE(date.year, year);
        QCOMPARE(date.moved.isEmpty(), date.due == date.legal);
    }
    QCOMPARE(got, expected);
    // Notification first, then payment, for quarters 1, 2, 3 and the year.
    const int periods[] = {1, 1, 2, 2, 3, 3, TaxCalendar::YearPeriod, TaxCalendar::YearPeriod};
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(dates.at(i).period, periods[i]);
        QCOMPARE(dates.at(i).kind,
                 i % 2 == 0 ? TaxCalendar::Deadline::Kind::Notice : TaxCalendar::Deadline::Kind::Payment);
    }
}

void TestTaxCalendar::movedByListedDays_data()
{
    QTest::addColumn<QString>("list"); // the list of the year 2030, a made-up year
    QTest::addColumn<QString>("legal");
    QTest::addColumn<QString>("due");
    QTest::addColumn<QString>("reason");

    const QString none;
    // 25 April 2030 is a Thursday, 28 April a Sunday.
    QTest::newRow("working day stays") << none << "2030-04-25"
                                       << "2030-04-25"
                                       << "";
    QTest::newRow("Sunday to Monday") << none << "2030-04-28"
                                      << "2030-04-29"
                                      << "воскресенье";
    QTest::newRow("holiday to the next day") << "2030-04-25\tнерабочий\tпраздник"
                                             << "2030-04-25"
                                             << "2030-04-26"
                                             << "праздник";
    QTest::newRow("holiday before the weekend to Monday") << "2030-04-26\tнерабочий\tперенесённый выходной"
                                                          << "2030-04-26"
                                                          << "2030-04-29"
                                                          << "перенесённый выходной";
    QTest::newRow("a run of days off") << "2030-04-29\tнерабочий\tодин\n2030-04-30\tнерабочий\tдругой"
                                       << "2030-04-28"
                                       << "2030-05-01"
                                       << "воскресенье";
    QTest::newRow("working Sunday stays") << "2030-04-28\tрабочий\tрабочее воскресенье"
                                          << "2030-04-28"
                                          << "2030-04-28"
                                          << "";
    QTest::newRow("Saturday to a working Sunday") << "2030-04-28\tрабочий\tрабочее воскресенье"
                                                  << "2030-04-27"
                                                  << "2030-04-28"
                                                  << "суббота";
    QTest::newRow("into the next year") << "2030-12-31\tнерабочий\tканун"
                                        << "2030-12-31"
                                        << "2031-01-02"
                                        << "канун";
}

void TestTaxCalendar::movedByListedDays()
{
    QFETCH(QString, list);
    QFETCH(QString, legal);
    QFETCH(QString, due);
    QFETCH(QString, reason);
    Holidays holidays;
    holidays.addYear(2030, list.toUtf8(), QStringLiteral("2030.txt"));
    holidays.addYear(2031, "2031-01-01\tнерабочий\tНовый год\n", QStringLiteral("2031.txt"));
    const QDate date = QDate::fromString(legal, Qt::ISODate);
    QCOMPARE(holidays.termEnd(date), QDate::fromString(due, Qt::ISODate));
    QCOMPARE(holidays.reason(date), reason);
}

void TestTaxCalendar::missingYear()
{
    // 2030 has no list: its dates are refused, not guessed from the weekdays.
    try {
        TaxCalendar::deadlines(2030);
        QFAIL("a year without a list gave dates");
    } catch (const Holidays::Error& error) {
        QVERIFY2(error.message().contains(u"2030"), qPrintable(error.message()));
    }
    // The year's own dates of 2028 need the list of 2029, which is not there either.
    QVERIFY_THROWS_EXCEPTION(Holidays::Error, TaxCalendar::deadlines(2028));
}

void TestTaxCalendar::badList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("fault");

    QTest::newRow("two fields") << "2030-01-01\tнерабочий"
                                << "строка 1: нужно три поля";
    QTest::newRow("bad date") << "# note\n2030-02-30\tнерабочий\tx"
                              << "строка 2: неверная дата";
    QTest::newRow("other year") << "2031-01-01\tнерабочий\tx"
                                << "не из 2030 года";
    QTest::newRow("twice") << "2030-01-01\tнерабочий\tx\n2030-01-01\tнерабочий\ty"
                           << "указана дважды";
    QTest::newRow("weekday as working") << "2030-01-02\tрабочий\tx"
                                        << "будний день";
    QTest::newRow("unknown kind") << "2030-01-01\tвыходной\tx"
                                  << "вид дня «выходной»";
}

void TestTaxCalendar::badList()
{
    QFETCH(QString, list);
    QFETCH(QString, fault);
    Holidays holidays;
    try {
        holidays.addYear(2030, list.toUtf8(), QStringLiteral("2030.txt"));
        QFAIL("a faulty list was accepted");
    } catch (const Holidays::Error& error) {
        QVERIFY2(error.message().contains(fault), qPrintable(error.message()));
        QVERIFY(error.message().startsWith(u"2030.txt"));
    }
    QVERIFY(!holidays.hasYear(2030));
}

void TestTaxCalendar::next_data()
{
    QTest::addColumn<QString>("today");
    QTest::addColumn<QString>("due");
    QTest::addColumn<QString>("what");

    QTest::newRow("start of the year") << "2027-01-10"
                                       << "26.04.2027"
                                       << "уведомление об авансе за I квартал";
    QTest::newRow("the legal day, moved") << "2027-04-25"
                                          << "26.04.2027"
                                          << "уведомление об авансе за I квартал";
    QTest::newRow("the due day itself") << "2027-04-26"
                                        << "26.04.2027"
                                        << "уведомление об авансе за I квартал";
    QTest::newRow("after the notification") << "2027-04-27"
                                            << "28.04.2027"
                                            << "уплата аванса за I квартал";
    QTest::newRow("after the payment") << "2027-04-29"
                                       << "26.07.2027"
                                       << "уведомление об авансе за II квартал";
    QTest::newRow("autumn") << "2027-10-26"
                            << "28.10.2027"
                            << "уплата аванса за III квартал";
    QTest::newRow("the year's notification") << "2027-11-01"
                                             << "25.02.2028"
                                             << "уведомление о налоге за 2027 год";
    QTest::newRow("the year's payment") << "2028-02-26"
                                        << "28.02.2028"
                                        << "уплата налога за 2027 год";
    QTest::newRow("all past") << "2028-03-01"
                              << ""
                              << "";
}

void TestTaxCalendar::next()
{
    QFETCH(QString, today);
    QFETCH(QString, due);
    QFETCH(QString, what);
    const std::optional<TaxCalendar::Deadline> found =
        TaxCalendar::next(TaxCalendar::deadlines(2027), QDate::fromString(today, Qt::ISODate));
    QCOMPARE(found.has_value(), !due.isEmpty());
    if (found) {
        QCOMPARE(found->due.toString(QStringLiteral("dd.MM.yyyy")), due);
        QCOMPARE(TaxCalendar::whatIsDue(*found), what);
    }
}

void TestTaxCalendar::statusLine_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("institutions");
    QTest::addColumn<qint64>("sum");
    QTest::addColumn<QString>("line");

    QTest::newRow("first notification")
        << 0 << 3 << qint64(1234567)
        << QStringLiteral(
               "26.04.2027 — уведомление об авансе за I квартал (3 учреждения, сумма 1\u00A0234\u00A0567 руб.)");
    QTest::newRow("payment") << 1 << 1 << qint64(500)
                             << QStringLiteral(
                                    "28.04.2027 — уплата аванса за I квартал (1 учреждение, сумма 500 руб.)");
    QTest::newRow("year") << 6 << 11 << qint64(0)
                          << QStringLiteral(
                                 "25.02.2028 — уведомление о налоге за 2027 год (11 учреждений, сумма 0 руб.)");
}

void TestTaxCalendar::statusLine()
{
    QFETCH(int, index);
    QFETCH(int, institutions);
    QFETCH(qint64, sum);
    QFETCH(QString, line);
    QCOMPARE(TaxCalendar::statusLine(TaxCalendar::deadlines(2027).at(index), institutions, sum), line);
}

void TestTaxCalendar::institutions_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0 учреждений";
    QTest::newRow("1") << 1 << "1 учреждение";
    QTest::newRow("2") << 2 << "2 учреждения";
    QTest::newRow("4") << 4 << "4 учреждения";
    QTest::newRow("5") << 5 << "5 учреждений";
    QTest::newRow("11") << 11 << "11 учреждений";
    QTest::newRow("12") << 12 << "12 учреждений";
    QTest::newRow("21") << 21 << "21 учреждение";
    QTest::newRow("22") << 22 << "22 учреждения";
    QTest::newRow("111") << 111 << "111 учреждений";
    QTest::newRow("101") << 101 << "101 учреждение";
}

void TestTaxCalendar::institutions()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(TaxCalendar::institutionsText(count), text);
}

QTEST_GUILESS_MAIN(TestTaxCalendar)
#include "tst_tax_calendar.moc"
