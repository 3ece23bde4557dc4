// Dates and numbers read back as they were written, under the user's locale (the test is
// run under several, see CMake): leaving a date or number field rewrites it into a text
// that the field's own check accepts and that reads back as the same value, and a plot
// loaded and saved with no change keeps every stored date and number.

#include "TestDatabase.h"
#include "TestField.h"

#include "Check.h"
#include "Conversions.h"
#include "PlotItem.h"
#include "Recordset.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>

namespace {

constexpr Validity Valid = Validity::Valid;

// A date as the operator types it: day, month and year joined by full stops, in the
// locale's order of day and month, the year in four digits.
QString typedDate(const QDate& date)
{
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    const bool monthFirst = format.indexOf(u'M') < format.indexOf(u'd') && !format.contains(QLatin1String("MMM"));
    const int first = monthFirst ? date.month() : date.day();
    const int second = monthFirst ? date.day() : date.month();
    return QStringLiteral("%1.%2.%3").arg(first).arg(second).arg(date.year(), 4, 10, QChar(u'0'));
}

QString fourDigitYear(const QDate& date)
{
    return QStringLiteral("%1").arg(date.year(), 4, 10, QChar(u'0'));
}

// The four number fields of the editor: their range, checked by DoubleInInterval, and the
// places that leaving the field rounds to.
struct NumberField
{
    const char* name;
    PlotItem::Property property;
    double min, max;
    int places;
};
const NumberField NumberFields[] = {
    {"share", PlotItem::RightPartP, 0.001, 100, 3},
    {"area", PlotItem::Square, 1, 1e25, 1},
    {"specific value", PlotItem::CostSpecificP, 0, 999999, 2},
    {"rate", PlotItem::TaxRateP, 0, 1.5, 4},
};

QVariant stored(qint64 id, const char* column)
{
    DAL dal;
    Recordset row = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] WHERE item_id = ?"), {id});
    return row.eof() ? QVariant(QStringLiteral("<no row>")) : row.value(QLatin1String(column));
}

// Loads the plot, saves it with no change and gives the text it loaded for `property`.
QString loadAndSaveUnchanged(qint64 id, PlotItem::Property property)
{
    PlotItem plot(RegisterLocation::resolve());
    plot.Load(QString::number(id));
    plot.Status(1);
    plot.Save();
    return plot.property(property);
}

} // namespace

class TestRoundTrip : public QObject
{
    Q_OBJECT

    Check check;

private slots:
    void initTestCase() { qInfo("locale %s", qPrintable(QLocale::system().name())); }

    void dates_data()
    {
        QTest::addColumn<QDate>("date");
        for (const QDate& date :
             {QDate(1, 1, 1), QDate(1925, 3, 5), QDate(1929, 12, 31), QDate(1930, 1, 1), QDate(2029, 12, 31),
              QDate(2030, 1, 1), QDate(2045, 6, 1), QDate(9999, 12, 31), QDate(2024, 2, 29), QDate(1904, 2, 29)})
            QTest::newRow(qPrintable(date.toString(Qt::ISODate))) << date;
    }
    void dates()
    {
        QFETCH(QDate, date);
        // Leaving the field: the rewritten text carries the four-digit year, its check
        // accepts it, it reads back as the date, and leaving again changes nothing.
        TestField field;
        field.onChange = [&] { field.setValidity(check.documentDate(field.text())); };
        field.setText(typedDate(date));
        QCOMPARE(field.validity(), Valid);
        check.FormatDate(field);
        const QString left = field.text();
        QVERIFY2(left.contains(fourDigitYear(date)), qPrintable(left));
        QCOMPARE(field.validity(), Valid);
        QCOMPARE(Conversions::toDate(left).value_or(QDate()), date);
        check.FormatDate(field);
        QCOMPARE(field.text(), left);

        // Load and save with no change, twice: the stored date stays, and the loaded text
        // is the field's own form.
        TestDatabase db;
        const qint64 id = TestDatabase::insertPlot({{QStringLiteral("document_date"), date}});
        QCOMPARE(stored(id, "document_date").toDate(), date);
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(loadAndSaveUnchanged(id, PlotItem::DocumentDateP), left);
            QCOMPARE(stored(id, "document_date").toDate(), date);
        }

        // Typed, left and saved: the date that was typed is stored.
        PlotItem plot(RegisterLocation::resolve());
        plot.Load(QStringLiteral("0"));
        plot.DocumentDate(left);
        plot.Status(1);
        plot.Save();
        DAL dal;
        const qint64 saved =
            Recordset::open(dal.Connect(), QStringLiteral("SELECT max(item_id) FROM [item]")).value(0).toLongLong();
        QCOMPARE(stored(saved, "document_date").toDate(), date);
    }

    // Leaving a number field, over random values of its range: the rounded text has no
    // exponent, the field's check accepts it and it reads back as the rounded value.
    void numberFields_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(NumberFields)); ++i)
            QTest::newRow(NumberFields[i].name) << i;
    }
    void numberFields()
    {
        QFETCH(int, index);
        const NumberField& numberField = NumberFields[index];
        constexpr quint32 Seed = 4051931;
        QRandomGenerator random(Seed + quint32(index));
        TestDatabase db;
        const qint64 id = TestDatabase::insertPlot({});
        for (int i = 0; i < 2000; ++i) {
            // Half spread evenly over the range, half over its orders of magnitude.
            const double low = std::max(numberField.min, 1e-6);
            const double value = i % 2 == 0
                                     ? numberField.min + (numberField.max - numberField.min) * random.generateDouble()
                                     : low * std::pow(numberField.max / low, random.generateDouble());
            const double rounded = Conversions::roundHalfEven(value, numberField.places);
            if (rounded <= 0 || rounded < numberField.min || rounded > numberField.max)
                continue; // a value the field refuses whatever its text
            const QString typed = QString::number(value, 'f', 20).replace(u'.', QLocale::system().decimalPoint());
            TestField field;
            field.onChange = [&] {
                field.setValidity(check.positiveNumberWithin(field.text(), numberField.min, numberField.max));
            };
            field.setText(typed);
            check.FormatDouble(field, qint16(numberField.places));
            const QString left = field.text();
            const QByteArray where = QStringLiteral("seed %1, value %2: typed \"%3\", left \"%4\"")
                                         .arg(Seed + quint32(index))
                                         .arg(i)
                                         .arg(typed, left)
                                         .toUtf8();
            QVERIFY2(!left.contains(u'E') && !left.contains(u'e'), where.constData());
            QVERIFY2(field.validity() == Valid, where.constData());
            const std::optional<double> back = Conversions::toDouble(left);
            QVERIFY2(back && std::abs(*back - rounded) <= 5e-15 * rounded, where.constData());
            // Every hundredth value is also saved, loaded and saved unchanged.
            if (i % 100 == 1) {
                PlotItem plot(RegisterLocation::resolve());
                plot.Load(QString::number(id));
                plot.setProperty(numberField.property, left);
                plot.Status(1);
                plot.Save();
                const double stored1 = stored(id, PlotItem::columns()[numberField.property].name).toDouble();
                QVERIFY2(stored1 == *back, where.constData());
                QVERIFY2(loadAndSaveUnchanged(id, numberField.property) == left, where.constData());
                QVERIFY2(stored(id, PlotItem::columns()[numberField.property].name).toDouble() == *back,
                         where.constData());
            }
        }
    }

    // Stored values at the edges of the number forms load as texts that save unchanged.
    void storedNumbers_data()
    {
        QTest::addColumn<int>("property");
        QTest::addColumn<double>("value");
        QTest::newRow("area 1e15") << int(PlotItem::Square) << 1e15;
        QTest::newRow("area 1e16") << int(PlotItem::Square) << 1e16;
        QTest::newRow("area 1e25") << int(PlotItem::Square) << 1e25;
        QTest::newRow("area 123456789012345e10") << int(PlotItem::Square) << 123456789012345e10;
        QTest::newRow("rate 1e-5") << int(PlotItem::TaxRateP) << 1e-5;
        QTest::newRow("share 1.25e-7") << int(PlotItem::RightPartP) << 1.25e-7;
    }
    void storedNumbers()
    {
        QFETCH(int, property);
        QFETCH(double, value);
        TestDatabase db;
        const char* column = PlotItem::columns()[property].name;
        const qint64 id = TestDatabase::insertPlot({{QLatin1String(column), value}});
        const QString text = loadAndSaveUnchanged(id, PlotItem::Property(property));
        QVERIFY2(!text.contains(u'E'), qPrintable(text));
        QCOMPARE(stored(id, column).toDouble(), value);
        QCOMPARE(Conversions::toDouble(text).value_or(0), value);
    }
};

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
