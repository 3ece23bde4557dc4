// The filings made from the register through the store, on a real encrypted file and (the
// _server twin) on the tests' PostgreSQL server as an operator: the institutions'
// requisites, the notification's lines from the tax figures, the status line's date and
// sum, and the reconciliation with the register's own figures.

#include "Institutions.h"
#include "TaxFiling.h"
#include "TaxStore.h"
#include "TestDatabase.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString UrbanOkrug = QStringLiteral("18210606032041000110");
const QString RuralSettlement = QStringLiteral("18210606033101000110");
const QString FederalCity = QStringLiteral("18210606031031000110");

struct Plot
{
    const char* inn;
    const char* kpp;
    const char* cadastral;
    const char* oktmo;
    const char* value; // the cadastral value from 2020, roubles
    double rate;
    const char* share;
};

// Two institutions. The first has two plots in a town with advances and one in a rural
// settlement whose municipality set no reporting periods; the second a half share in
// Moscow. Worked by hand (art. 396 p. 2, 6): 1 000 000 × 1,5 % = 15 000 for the year,
// 3 750 a quarter; 2 000 000 × 1,5 % = 30 000, 7 500; 400 000 × 0,3 % = 1 200, no
// advance; 2 000 000 × 1/2 × 1,5 % = 15 000, 3 750.
const Plot Plots[] = {
    {"1655000010", "165501001", "16:50:010101:1", "92701000", "1000000", 1.5, "1/1"},
    {"1655000010", "165501001", "16:50:010101:2", "92701000", "2000000", 1.5, "1/1"},
    {"1655000010", "165501001", "16:43:020202:3", "92610000", "400000", 0.3, "1/1"},
    {"7707083893", "770701001", "77:01:0001001:4", "45382000", "2000000", 1.5, "1/2"},
};

void fillRegister()
{
    DAL dal;
    Connection& c = dal.Connect();
    TaxStore::saveMunicipality(c, {QStringLiteral("92701000"), QStringLiteral("г. Казань"), UrbanOkrug, true});
    TaxStore::saveMunicipality(c, {QStringLiteral("92610000"), QStringLiteral("с. п."), RuralSettlement, false});
    TaxStore::saveMunicipality(c, {QStringLiteral("45382000"), QStringLiteral("Москва"), FederalCity, true});
    for (const Plot& p : Plots) {
        QVariantHash values = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        values.insert(QStringLiteral("inn"), QString::fromLatin1(p.inn));
        values.insert(QStringLiteral("kpp"), QString::fromLatin1(p.kpp));
        values.insert(QStringLiteral("cadastral_number"), QString::fromLatin1(p.cadastral));
        values.insert(QStringLiteral("tax_rate"), p.rate);
        const qint64 id = TestDatabase::insertPlot(values);
        TaxStore::PlotFields fields;
        fields.oktmo = QString::fromLatin1(p.oktmo);
        fields.shareFraction = QString::fromLatin1(p.share);
        TaxStore::savePlotFields(c, id, fields);
        TaxStore::addValue(
            c, id,
            {0, *Exact::fromDecimal(QString::fromLatin1(p.value)), QDate(2020, 1, 1), Tax::ValueGround::Valuation});
    }
}

NoticeInstitution requisites(const char* inn, const char* kpp, const char* office)
{
    NoticeInstitution i;
    i.inn = QString::fromLatin1(inn);
    i.kpp = QString::fromLatin1(kpp);
    i.taxOffice = QString::fromLatin1(office);
    i.signer = {NoticeSigner::Role::Head, QStringLiteral("Иванова"), QStringLiteral("Мария"), QString(), {}};
    return i;
}

// The lines as "ИНН/КПП КППДекл ОКТМО КБК сумма", one a line, in the notification's order.
QStringList lineTexts(const QList<NoticeInput>& inputs)
{
    QStringList texts;
    for (const NoticeInput& input : inputs)
        for (const NoticeLine& line : NoticeFiling::lines(input))
            texts << QStringLiteral("%1/%2 %3 %4 %5 %6")
                         .arg(input.institution.inn, input.institution.kpp, line.kpp, line.oktmo, line.kbk)
                         .arg(line.sumRoubles);
    return texts;
}

} // namespace

class TestFilingStore : public QObject
{
    Q_OBJECT

private slots:
    void institutionsRoundTrip();
    void noticeLines_data();
    void noticeLines();
    void missingRequisitesListed();
    void statusLine_data();
    void statusLine();
    void reconciliation();
};

void TestFilingStore::institutionsRoundTrip()
{
    TestDatabase db;
    DAL dal;
    Connection& c = dal.Connect();
    QVERIFY(!Institutions::find(c, QStringLiteral("7707083893"), QStringLiteral("770701001")));
    NoticeInstitution second = requisites("7707083893", "770701001", "7707");
    second.signer.patronymic = QStringLiteral("Петровна");
    Institutions::save(c, second);
    Institutions::save(c, requisites("1655000010", "165501001", "1655"));
    // The same ИНН with another КПП is another institution.
    Institutions::save(c, requisites("7707083893", "770801001", "7708"));
    QList<NoticeInstitution> all = Institutions::list(c);
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.at(0).inn, QStringLiteral("1655000010"));
    QCOMPARE(all.at(1).kpp, QStringLiteral("770701001"));
    QCOMPARE(all.at(1).signer.patronymic, QStringLiteral("Петровна"));
    QCOMPARE(all.at(2).taxOffice, QStringLiteral("7708"));

    // A second save replaces the row: now a representative with his document.
    second.taxOffice = QStringLiteral("7746");
    second.signer = {NoticeSigner::Role::Representative, QStringLiteral("Петров"), QStringLiteral("Пётр"), QString(),
                     QStringLiteral("доверенность от 10.01.2027 № 5")};
    Institutions::save(c, second);
    const std::optional<NoticeInstitution> read =
        Institutions::find(c, QStringLiteral("7707083893"), QStringLiteral("770701001"));
    QVERIFY(read);
    QCOMPARE(read->taxOffice, QStringLiteral("7746"));
    QCOMPARE(read->signer.role, NoticeSigner::Role::Representative);
    QCOMPARE(read->signer.surname, QStringLiteral("Петров"));
    QCOMPARE(read->signer.patronymic, QString());
    QCOMPARE(read->signer.representativeDocument, QStringLiteral("доверенность от 10.01.2027 № 5"));
    QCOMPARE(Institutions::list(c).size(), 3);
}

void TestFilingStore::noticeLines_data()
{
    QTest::addColumn<int>("quarter");
    QTest::addColumn<QStringList>("lines");
    const QString a = QStringLiteral("1655000010/165501001 165501001 ");
    const QString b = QStringLiteral("7707083893/770701001 770701001 ");
    // The rural settlement has no advances, so its line appears only for the year.
    for (int quarter = 1; quarter <= 3; ++quarter)
        QTest::addRow("quarter %d", quarter)
            << quarter
            << QStringList{a + QStringLiteral("92701000 ") + UrbanOkrug + QStringLiteral(" 11250"),
                           b + QStringLiteral("45382000 ") + FederalCity + QStringLiteral(" 3750")};
    QTest::newRow("year") << 4
                          << QStringList{a + QStringLiteral("92610000 ") + RuralSettlement + QStringLiteral(" 1200"),
                                         a + QStringLiteral("92701000 ") + UrbanOkrug + QStringLiteral(" 11250"),
                                         b + QStringLiteral("45382000 ") + FederalCity + QStringLiteral(" 3750")};
}

void TestFilingStore::noticeLines()
{
    QFETCH(int, quarter);
    QFETCH(QStringList, lines);
    TestDatabase db;
    fillRegister();
    DAL dal;
    Connection& c = dal.Connect();
    Institutions::save(c, requisites("1655000010", "165501001", "1655"));
    Institutions::save(c, requisites("7707083893", "770701001", "7707"));
    const TaxFiling::Prepared prepared = TaxFiling::prepare(c, {2027, quarter});
    QVERIFY2(prepared.faults.isEmpty(), qPrintable(prepared.faults.join(u'\n')));
    QCOMPARE(lineTexts(prepared.inputs), lines);
    QCOMPARE(prepared.inputs.at(0).institution.taxOffice, QStringLiteral("1655"));
}

void TestFilingStore::missingRequisitesListed()
{
    TestDatabase db;
    fillRegister();
    {
        // A plot without ОКТМО: its line cannot be filed.
        QVariantHash values = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        values.insert(QStringLiteral("inn"), QStringLiteral("1655000010"));
        values.insert(QStringLiteral("kpp"), QStringLiteral("165501001"));
        values.insert(QStringLiteral("cadastral_number"), QStringLiteral("16:50:010101:9"));
        values.insert(QStringLiteral("tax_rate"), 1.5);
        TestDatabase::insertPlot(values);
    }
    DAL dal;
    Connection& c = dal.Connect();
    {
        // A plot of the second institution with its ОКТМО but no value and no specific
        // value: it has no base for the year.
        QVariantHash values = TestDatabase::completePlot(QStringLiteral("Москва"));
        values.insert(QStringLiteral("inn"), QStringLiteral("7707083893"));
        values.insert(QStringLiteral("kpp"), QStringLiteral("770701001"));
        values.insert(QStringLiteral("cadastral_number"), QStringLiteral("77:01:0001001:10"));
        values.insert(QStringLiteral("tax_rate"), 1.5);
        TaxStore::PlotFields fields;
        fields.oktmo = QStringLiteral("45382000");
        fields.shareFraction = QStringLiteral("1/1");
        TaxStore::savePlotFields(c, TestDatabase::insertPlot(values), fields);
    }
    Institutions::save(c, requisites("7707083893", "770701001", "7707"));
    const TaxFiling::Prepared prepared = TaxFiling::prepare(c, {2027, 1});
    const QString joined = prepared.faults.join(u'\n');
    QVERIFY2(joined.contains(QStringLiteral("(ИНН 1655000010, КПП 165501001): не указан код налогового органа")),
             qPrintable(joined));
    QVERIFY2(joined.contains(QStringLiteral("(ИНН 1655000010, КПП 165501001): не указаны фамилия и имя подписанта")),
             qPrintable(joined));
    QVERIFY2(joined.contains(QStringLiteral("16:50:010101:9: не указан ОКТМО")), qPrintable(joined));
    QVERIFY2(joined.contains(QStringLiteral("77:01:0001001:10: нет налоговой базы за 2027 год")), qPrintable(joined));
    QVERIFY2(joined.contains(QStringLiteral("Участок 6 (77:01:0001001:10): налог за 2027 год не рассчитан: нет "
                                            "кадастровой стоимости на 1 января 2027 года")),
             qPrintable(joined));
    // The second institution's requisites are complete: only its plot is named.
    QVERIFY2(!joined.contains(QStringLiteral("КПП 770701001): не указан")), qPrintable(joined));
    QTemporaryDir folder;
    const NoticeFiling::Result result =
        TaxFiling::writeNotices(c, RegisterLocation::resolve(), {2027, 1}, folder.path(), QDate(2027, 4, 20));
    QCOMPARE(result.faults, prepared.faults);
    QVERIFY(result.files.isEmpty());
    QVERIFY(QDir(folder.path()).isEmpty());
}

void TestFilingStore::statusLine_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("line"); // empty: none after the year's last date
    const QChar nbsp(0x00A0);
    // 25.04.2027 is a Sunday (art. 6.1 p. 7 moves it to Monday).
    QTest::newRow("before the first notification")
        << QDate(2027, 4, 1)
        << QStringLiteral("26.04.2027 — уведомление об авансе за I квартал (2 учреждения, сумма 15") + nbsp +
               QStringLiteral("000 руб.)");
    QTest::newRow("the year's notification")
        << QDate(2028, 1, 10)
        << QStringLiteral("25.02.2028 — уведомление о налоге за 2027 год (2 учреждения, сумма 16") + nbsp +
               QStringLiteral("200 руб.)");
    QTest::newRow("after the last date") << QDate(2028, 3, 1) << QString();
}

void TestFilingStore::statusLine()
{
    QFETCH(QDate, today);
    QFETCH(QString, line);
    TestDatabase db;
    fillRegister();
    DAL dal;
    const std::optional<QString> found = TaxFiling::nextDateLine(dal.Connect(), 2027, today);
    QVERIFY2(found.value_or(QString()) == line, qPrintable(found.value_or(QStringLiteral("none"))));
}

void TestFilingStore::reconciliation()
{
    TestDatabase db;
    fillRegister();
    DAL dal;
    Connection& c = dal.Connect();
    {
        QVariantHash values = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        values.insert(QStringLiteral("cadastral_number"), QStringLiteral("16:50:010101:5"));
        values.insert(QStringLiteral("tax_rate"), 1.5);
        TaxStore::PlotFields fields;
        fields.oktmo = QStringLiteral("92701000");
        fields.shareFraction = QStringLiteral("1/1");
        TaxStore::savePlotFields(c, TestDatabase::insertPlot(values), fields); // no value: no base
    }
    // The message: plot 1 as the register has it, plot 2 at another rate, plot 4 not
    // named, and a plot the register does not have.
    const QByteArray message = "Кадастровый номер;Налоговая база;Доля;Ставка;Кв;Льгота;Сумма налога\n"
                               "16:50:010101:1;1000000;1;1,5;12;;15000\n"
                               "16:50:010101:2;2000000;1;0,3;12;;6000\n"
                               "16:43:020202:3;400000;1;0,3;12/12;;1200\n"
                               "16:50:010101:5;700000;1;1,5;12;;10500\n"
                               "16:50:010101:77;500000;1;1,5;12;;7500\n";
    QStringList faults;
    const QList<Reconciliation::PlotFigures> rows = Reconciliation::readMessage(message, &faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    const QList<Reconciliation::Finding> findings = TaxFiling::reconcile(c, 2027, rows);
    QCOMPARE(findings.size(), 6);
    using Kind = Reconciliation::Finding::Kind;
    QCOMPARE(findings.at(0).kind, Kind::Equal);
    QCOMPARE(findings.at(1).kind, Kind::Different);
    QCOMPARE(findings.at(1).causes, QStringList{QStringLiteral("другая ставка (в реестре 1,5 %, в сообщении 0,3 %)")});
    QCOMPARE(findings.at(2).kind, Kind::Equal);
    QCOMPARE(findings.at(3).kind, Kind::NotInMessage);
    QCOMPARE(findings.at(3).cadastralNumber, QStringLiteral("77:01:0001001:4"));
    QCOMPARE(findings.at(4).kind, Kind::Different);
    QCOMPARE(findings.at(4).registerSum, std::nullopt);
    QCOMPARE(findings.at(4).causes, QStringList{QStringLiteral("налог за 2027 год по реестру не рассчитан: нет "
                                                               "кадастровой стоимости на 1 января 2027 года, и не "
                                                               "указаны УПКСЗ и площадь")});
    QCOMPARE(findings.at(5).kind, Kind::NotInRegister);
    QCOMPARE(findings.at(5).messageSum, std::optional<qint64>(7500));
}

QTEST_GUILESS_MAIN(TestFilingStore)
#include "tst_filing_store.moc"
