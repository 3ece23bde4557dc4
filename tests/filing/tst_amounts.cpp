#include "Amounts.h"
#include "Reconciliation.h"

#include <QTest>

// The figures of the tax service's message as the filings read them, through the tax
// year's exact numbers: a figure read through a double, or a share rounded to a decimal,
// would hide or invent a difference with the register's figures.
class TestAmounts : public QObject
{
    Q_OBJECT

private slots:
    void messageFigures_data();
    void messageFigures();
    void formatting_data();
    void formatting();
};

namespace {

// One plot's row of a message with the figure under test in `column`.
QByteArray messageRow(const char* column, const QString& text)
{
    return QByteArray("Кадастровый номер;") + column + ";Сумма налога\n77:01:0001001:1;" + text.toUtf8() + ";100\n";
}

} // namespace

void TestAmounts::messageFigures_data()
{
    QTest::addColumn<QByteArray>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("exact"); // the value as Exact::fromFraction reads the same number

    QTest::newRow("base whole") << QByteArray("Налоговая база") << "12345" << true << "12345";
    QTest::newRow("base kopecks with a comma") << QByteArray("Налоговая база") << "1234,56" << true << "1234.56";
    QTest::newRow("base with a full stop") << QByteArray("Налоговая база") << "1234.5" << true << "1234.5";
    QTest::newRow("base grouped by blanks") << QByteArray("Налоговая база") << "12 345 678,90" << true << "12345678.9";
    QTest::newRow("base grouped by no-break blanks")
        << QByteArray("Налоговая база") << QStringLiteral("1\u00A0234\u202F567") << true << "1234567";
    QTest::newRow("base 0.1 is exact") << QByteArray("Налоговая база") << "0,1" << true << "1/10";
    QTest::newRow("base of 29 digits") << QByteArray("Налоговая база") << "12345678901234567890123456,78" << true
                                       << "12345678901234567890123456.78";
    QTest::newRow("base negative") << QByteArray("Налоговая база") << "-5" << false << "";
    QTest::newRow("base separator first") << QByteArray("Налоговая база") << ",5" << false << "";
    QTest::newRow("base separator last") << QByteArray("Налоговая база") << "12," << false << "";
    QTest::newRow("base two separators") << QByteArray("Налоговая база") << "1,2,3" << false << "";
    QTest::newRow("base a letter") << QByteArray("Налоговая база") << "12a" << false << "";
    QTest::newRow("base exponent") << QByteArray("Налоговая база") << "1e3" << false << "";
    QTest::newRow("base blank in the fraction") << QByteArray("Налоговая база") << "1,2 3" << false << "";
    QTest::newRow("rate with a per cent sign") << QByteArray("Ставка") << "1,5 %" << true << "3/2";
    QTest::newRow("rate of a tenth") << QByteArray("Ставка") << "0,3" << true << "0.3";
    QTest::newRow("share whole right") << QByteArray("Доля") << "1" << true << "1";
    QTest::newRow("share fraction") << QByteArray("Доля") << "1/2" << true << "0,5";
    QTest::newRow("share reduced") << QByteArray("Доля") << "25/100" << true << "1/4";
    QTest::newRow("share a third stays a third") << QByteArray("Доля") << "1/3" << true << "2/6";
    QTest::newRow("share decimal") << QByteArray("Доля") << "0.125" << true << "1/8";
    QTest::newRow("share nothing") << QByteArray("Доля") << "0" << true << "0";
    QTest::newRow("share above the whole") << QByteArray("Доля") << "3/2" << false << "";
    QTest::newRow("share decimal above one") << QByteArray("Доля") << "1,5" << false << "";
    QTest::newRow("share zero denominator") << QByteArray("Доля") << "1/0" << false << "";
    QTest::newRow("share two slashes") << QByteArray("Доля") << "1/2/3" << false << "";
}

void TestAmounts::messageFigures()
{
    QFETCH(QByteArray, column);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, exact);
    QStringList faults;
    const QList<Reconciliation::PlotFigures> plots =
        Reconciliation::readMessage(messageRow(column.constData(), text), &faults);
    QCOMPARE(plots.size(), valid ? 1 : 0);
    if (!valid) {
        QCOMPARE(faults.size(), 1);
        QVERIFY2(faults.first().contains(QString::fromUtf8(column)), qPrintable(faults.first()));
        return;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    const Reconciliation::PlotFigures& plot = plots.first();
    const std::optional<Exact> read = column == "Доля" ? plot.share : column == "Ставка" ? plot.rate : plot.base;
    QVERIFY(read.has_value());
    const std::optional<Exact> expected = Exact::fromFraction(exact);
    QVERIFY(expected.has_value());
    QVERIFY2(*read == *expected, qPrintable(read->toText()));
}

void TestAmounts::formatting_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("roubles");

    QTest::newRow("zero") << qint64(0) << "0";
    QTest::newRow("three digits") << qint64(999) << "999";
    QTest::newRow("four digits") << qint64(1234) << QStringLiteral("1\u00A0234");
    QTest::newRow("seven digits") << qint64(1234567) << QStringLiteral("1\u00A0234\u00A0567");
    QTest::newRow("negative") << qint64(-1234) << QStringLiteral("-1\u00A0234");
}

void TestAmounts::formatting()
{
    QFETCH(qint64, value);
    QFETCH(QString, roubles);
    QCOMPARE(Amounts::formatRoubles(value), roubles);
}

QTEST_GUILESS_MAIN(TestAmounts)
#include "tst_amounts.moc"
