#include "CliProcess.h"

#include <QTemporaryDir>
#include <QTest>

// vordane-cli calendar as the accountant runs it: no register needed, the moved dates
// named with the day they were moved from.
class TestCalendarCli : public QObject
{
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
};

void TestCalendarCli::runs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("2027")
        << QStringList{"calendar", "--year", "2027"} << 0
        << QStringList{"26.04.2027 — уведомление об авансе за I квартал (перенесено с 25.04.2027: воскресенье)",
                       "28.04.2027 — уплата аванса за I квартал",
                       "26.07.2027 — уведомление об авансе за II квартал (перенесено с 25.07.2027: воскресенье)",
                       "28.07.2027 — уплата аванса за II квартал",
                       "25.10.2027 — уведомление об авансе за III квартал",
                       "28.10.2027 — уплата аванса за III квартал",
                       "25.02.2028 — уведомление о налоге за 2027 год",
                       "28.02.2028 — уплата налога за 2027 год"}
        << "";
    QTest::newRow("year without a list") << QStringList{"calendar", "--year", "2028"} << 1 << QStringList{}
                                         << "Нет списка праздников и переносов выходных на 2029 год";
    QTest::newRow("no year") << QStringList{"calendar"} << 2 << QStringList{} << "Использование: vordane-cli calendar";
    QTest::newRow("not a year") << QStringList{"calendar", "--year", "двадцать"} << 2 << QStringList{}
                                << "Использование: vordane-cli calendar";
}

void TestCalendarCli::runs()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    // An empty folder: the command needs no register and makes none.
    QTemporaryDir folder;
    const CliResult result = runCli(folder.path(), args, {}, {}, 30000);
    QCOMPARE(result.status, status);
    QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        lines.removeFirst(); // the heading
    QCOMPARE(lines, out);
    QVERIFY2(result.err.contains(err), qPrintable(result.err));
    QVERIFY(QDir(folder.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestCalendarCli)
#include "tst_calendar_cli.moc"
