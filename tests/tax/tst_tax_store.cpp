// The tax year's data through the store, on a real encrypted file and (the _server twin)
// on the tests' PostgreSQL server as an operator: what the editor's page and the register
// window will read and write.

#include "TaxStore.h"
#include "TestDatabase.h"

#include <QTest>

class TestTaxStore : public QObject
{
    Q_OBJECT

    static qint64 plot(const QString& number, double rate = 1.5)
    {
        QVariantHash values = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        values.insert(QStringLiteral("cadastral_number"), number);
        values.insert(QStringLiteral("right_part"), 50.0);
        values.insert(QStringLiteral("tax_rate"), rate);
        return TestDatabase::insertPlot(values);
    }

private slots:
    void plotFieldsRoundTrip()
    {
        TestDatabase db;
        const qint64 first = plot(QStringLiteral("16:50:010101:1"));
        const qint64 second = plot(QStringLiteral("16:50:010101:2"));
        DAL dal;
        Connection& c = dal.Connect();
        TaxStore::PlotFields f;
        f.oktmo = QStringLiteral("92701000001");
        f.kppDecl = QStringLiteral("165545001");
        f.shareFraction = QStringLiteral("1/3");
        f.rightFrom = QDate(2027, 3, 10);
        f.rightTo = QDate(2029, 8, 16);
        f.benefit = {Tax::BenefitKind::BasePart, QStringLiteral("25%"),
                     QStringLiteral("решение Казанской городской Думы от 01.11.2026 № 5-12"), QDate(2027, 4, 1),
                     QDate(2027, 12, 31)};
        TaxStore::savePlotFields(c, first, f);
        const auto same = [](const TaxStore::PlotFields& a, const TaxStore::PlotFields& b) {
            return a.oktmo == b.oktmo && a.kppDecl == b.kppDecl && a.shareFraction == b.shareFraction &&
                   a.rightFrom == b.rightFrom && a.rightTo == b.rightTo && a.benefit.kind == b.benefit.kind &&
                   a.benefit.value == b.benefit.value && a.benefit.ground == b.benefit.ground &&
                   a.benefit.from == b.benefit.from && a.benefit.to == b.benefit.to;
        };
        QVERIFY(same(TaxStore::plotFields(c, first), f));
        // A second save changes the row; emptied fields come back empty.
        f.benefit = Tax::Benefit();
        f.rightTo = QDate();
        f.kppDecl.clear();
        TaxStore::savePlotFields(c, first, f);
        QVERIFY(same(TaxStore::plotFields(c, first), f));
        QCOMPARE(Recordset::open(c, QStringLiteral("SELECT count(*) FROM [item_tax]")).value(0).toLongLong(),
                 qint64(1));
        QVERIFY(same(TaxStore::plotFields(c, second), TaxStore::PlotFields()));
    }

    void valuesList()
    {
        TestDatabase db;
        const qint64 id = plot(QStringLiteral("16:50:010101:1"));
        DAL dal;
        Connection& c = dal.Connect();
        QVERIFY(TaxStore::addValue(
            c, id,
            {0, *Exact::fromDecimal(QStringLiteral("1333333,33")), QDate(2027, 1, 1), Tax::ValueGround::Valuation}));
        QVERIFY(
            TaxStore::addValue(c, id, {0, Exact::integer(1000000), QDate(2022, 1, 1), Tax::ValueGround::Valuation}));
        QVERIFY(TaxStore::addValue(c, id, {0, Exact::integer(900000), QDate(2022, 1, 1), Tax::ValueGround::Market}));
        // The same value, date and ground again is not a second entry.
        QVERIFY(
            !TaxStore::addValue(c, id, {0, Exact::integer(1000000), QDate(2022, 1, 1), Tax::ValueGround::Valuation}));
        QList<Tax::CadastralValue> list = TaxStore::values(c, id);
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).appliesFrom, QDate(2022, 1, 1));
        QCOMPARE(list.at(1).ground, Tax::ValueGround::Market);
        QCOMPARE(list.at(2).value.toFixed(2), QStringLiteral("1333333.33"));
        // 2026: the market value set later for the same date wins over the valuation.
        QCOMPARE(TaxStore::figuresFor(c, id, 2026).base.toFixed(2), QStringLiteral("900000.00"));
        TaxStore::removeValue(c, list.at(1).id);
        list = TaxStore::values(c, id);
        QCOMPARE(list.size(), 2);
        QCOMPARE(TaxStore::figuresFor(c, id, 2026).base.toFixed(2), QStringLiteral("1000000.00"));
    }

    void municipalities()
    {
        TestDatabase db;
        DAL dal;
        Connection& c = dal.Connect();
        TaxStore::saveMunicipality(
            c, {QStringLiteral("92701000"), QStringLiteral("г. Казань"), QStringLiteral("18210606032041000110"), true});
        TaxStore::saveMunicipality(c, {QStringLiteral("92610000"), QStringLiteral("Высокогорское"),
                                       QStringLiteral("18210606033101000110"), true});
        TaxStore::saveMunicipality(c, {QStringLiteral("92610000"), QStringLiteral("Высокогорское с. п."),
                                       QStringLiteral("18210606033101000110"), false});
        const QList<Tax::Municipality> list = TaxStore::municipalities(c);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).oktmo, QStringLiteral("92610000"));
        QCOMPARE(list.at(0).name, QStringLiteral("Высокогорское с. п."));
        QVERIFY(!list.at(0).advances);
        QVERIFY(TaxStore::municipality(c, QStringLiteral("92701000"))->advances);
        QVERIFY(!TaxStore::municipality(c, QStringLiteral("45000000")));
    }

    // One plot's figures are the same as the register's for that plot.
    void figuresOfOnePlotAndOfTheRegister()
    {
        TestDatabase db;
        const qint64 half = plot(QStringLiteral("16:50:010101:1"));
        const qint64 noRate = plot(QStringLiteral("16:50:010101:2"));
        TestDatabase::exec(QStringLiteral("UPDATE [item] SET tax_rate = NULL WHERE item_id = ?"), {noRate});
        DAL dal;
        Connection& c = dal.Connect();
        TaxStore::saveMunicipality(c, {QStringLiteral("92701000"), QStringLiteral("г. Казань"),
                                       QStringLiteral("18210606032041000110"), false});
        TaxStore::PlotFields f;
        f.oktmo = QStringLiteral("92701000");
        TaxStore::savePlotFields(c, half, f);
        TaxStore::addValue(c, half, {0, Exact::integer(2400000), QDate(2027, 1, 1), Tax::ValueGround::Valuation});
        const QList<Tax::PlotFigures> all = TaxStore::figuresForYear(c, 2027);
        QCOMPARE(all.size(), 2);
        const Tax::PlotFigures one = TaxStore::figuresFor(c, half, 2027);
        QVERIFY2(one.ok(), qPrintable(one.reason));
        // Today's 50 % is a share of 1/2: 2 400 000 × 1/2 × 1,5 % = 18 000, no advances here.
        QCOMPARE(one.share.toText(), QStringLiteral("0.5"));
        QCOMPARE(one.year, qint64(18000));
        QCOMPARE(one.toPay, qint64(18000));
        QCOMPARE(one.kbk, QStringLiteral("18210606032041000110"));
        QCOMPARE(all.at(0).year, one.year);
        QCOMPARE(all.at(0).advances, one.advances);
        QVERIFY(!all.at(1).ok());
        QCOMPARE(TaxStore::figuresFor(c, noRate, 2027).reason, all.at(1).reason);
        QCOMPARE(TaxStore::figuresFor(c, 999, 2027).reason, QStringLiteral("участка нет в реестре"));
    }
};

QTEST_GUILESS_MAIN(TestTaxStore)
#include "tst_tax_store.moc"
