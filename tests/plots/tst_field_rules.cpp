// The table of the plot's field rules and the judgement of a stored plot by it, with
// plain fields and the Check object's own connection to a new encrypted database.

#include "Check.h"
#include "DAL.h"
#include "FieldRules.h"
#include "Recordset.h"
#include "SampleRegister.h"
#include "TestDatabase.h"

#include <QTest>

// Registers the kind with Qt's metatype system, through which addColumn and QFETCH pass the QList
// of kinds in the table of oneField.
Q_DECLARE_METATYPE(FieldFinding::Kind)

namespace {

using Texts = std::array<QString, PlotColumnCount>;

// A complete plot as its fields show it, with valid control digits.
Texts cleanPlot()
{
    // Fields not set here, such as the old-style cadastral number, stay empty, and the clean plot
    // must still give no finding. The oneField rows each change one text of this plot, so an edit
    // here shifts what they all test.
    Texts t;
    t[PlotItem::Region] = QStringLiteral("Республика Татарстан (Татарстан)");
    t[PlotItem::Formation] = QStringLiteral("г. Казань");
    t[PlotItem::Reference] = QStringLiteral("ул. Ленина, д. 1");
    t[PlotItem::ULFullNameP] = QStringLiteral("Государственное бюджетное учреждение культуры");
    // The last digit is the control digit. With the weights 2, 4, 10, 3, 5, 9, 4, 6, 8 the first
    // nine digits sum to 2+24+50+15+40 = 131; 131 mod 11 is 10, and 10 mod 10 is 0.
    t[PlotItem::Inn] = QStringLiteral("1655000050");
    // Starts with 16, the code of the region set above; the KPP is judged against the region, so
    // the two must change together.
    t[PlotItem::Kpp] = QStringLiteral("165501001");
    // Control digit: 102160000007 mod 11 is 10, of which the last digit, 0, is kept.
    t[PlotItem::Ogrn] = QStringLiteral("1021600000070");
    t[PlotItem::Okopf] = QStringLiteral("72");
    t[PlotItem::OkvedP] = QStringLiteral("91.01");
    // Control digit: the weights 1 to 7 give 3*4 + 2*5 + 5*6 + 3*7 = 73, and 73 mod 11 is 7.
    t[PlotItem::Okpo] = QStringLiteral("00032537");
    t[PlotItem::Okato] = QStringLiteral("92401000000");
    // The older form, with blanks inside the quarter; today's form has its own row in
    // oneField_data.
    t[PlotItem::CadastralNumberP] = QStringLiteral("16:50:01 01 01:0001");
    t[PlotItem::Category] = QStringLiteral("Земли населенных пунктов");
    t[PlotItem::Use] = QStringLiteral("Для размещения музея");
    t[PlotItem::RightTypeP] = QStringLiteral("Аренда");
    t[PlotItem::RightPartP] = QStringLiteral("50");
    t[PlotItem::DocumentNameP] = QStringLiteral("Договор аренды");
    t[PlotItem::DocumentDateP] = QStringLiteral("05.03.2007");
    t[PlotItem::DocumentNumberP] = QStringLiteral("16-1/2007");
    t[PlotItem::Square] = QStringLiteral("2000");
    t[PlotItem::CostSpecificP] = QStringLiteral("100");
    t[PlotItem::Realty] = QStringLiteral("Здание музея\nСклад");
    t[PlotItem::TaxRateP] = QStringLiteral("1,5");
    t[PlotItem::CodeBudgetRecipientP] = QStringLiteral("12345");
    return t;
}

} // namespace

class TestFieldRules : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestDatabase> m_db;

private slots:
    // Qt Test runs init and cleanup around each test function and each data row, so every row of
    // oneField is judged against a database of its own.
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }

    void tableInPropertyOrder()
    {
        // Texts and the rules are both indexed by the property's number. A rule put in out of
        // order would make rules()[p] describe another field than texts[p].
        for (int p = 0; p < PlotColumnCount; ++p)
            QCOMPARE(int(FieldRules::rules()[p].property), p);
    }

    void cleanPlotHasNoFindings()
    {
        Check check(RegisterLocation::resolve());
        const QList<FieldFinding> findings = FieldRules::judgePlot(check, cleanPlot());
        // value(0) gives a default finding when the list is empty, where at(0) would be out of
        // range, so the message can be built in either case.
        QVERIFY2(findings.isEmpty(), qPrintable(FieldRules::caption(findings.value(0).property)));
    }

    // One field changed from the clean plot: what is found, in that field only.
    void oneField_data()
    {
        // The column types must be the very ones that QFETCH names in oneField; the property goes
        // as an int, hence the casts in the rows.
        QTest::addColumn<int>("property");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<FieldFinding::Kind>>("kinds");
        // Only the beginning of the expected reason; an empty text matches any reason.
        QTest::addColumn<QString>("reason");
        using K = FieldFinding::Kind;
        const QList<K> none;
        QTest::newRow("KPP of eight digits")
            << int(PlotItem::Kpp) << "16550100" << QList{K::Error} << "неверный формат";
        QTest::newRow("KPP with letters") << int(PlotItem::Kpp) << "1655AB001" << none << "";
        // The format is right, but 77 is not the 16 of the clean plot's region.
        QTest::newRow("KPP of another region") << int(PlotItem::Kpp) << "775001001" << QList{K::Error}
                                               << "первые две цифры КПП не совпадают с кодом региона 16";
        // Two faults in one field give two findings. One reason column can't describe both, so it
        // is left empty and only the number and the kinds are compared.
        QTest::newRow("KPP of eight digits, another region")
            << int(PlotItem::Kpp) << "77500100" << QList{K::Error, K::Error} << "";
        QTest::newRow("KPP with Cyrillic letters")
            << int(PlotItem::Kpp) << "1655АВ001" << QList{K::Error} << "неверный формат: в КПП кириллические буквы";
        // Nine characters, so a check of the length alone would pass it. The first two are "+1"
        // and not "16", which adds the region finding to the format one.
        QTest::newRow("KPP with a plus") << int(PlotItem::Kpp) << "+16550100" << QList{K::Error, K::Error} << "";
        // This row and the next three have the ten characters of an INN but only nine digits: each
        // character must be a digit, and being readable as a number is not enough.
        QTest::newRow("INN with a plus") << int(PlotItem::Inn) << "+165500005" << QList{K::Error} << "неверный формат";
        QTest::newRow("INN with a blank") << int(PlotItem::Inn) << " 165500005" << QList{K::Error} << "неверный формат";
        QTest::newRow("INN with a full stop")
            << int(PlotItem::Inn) << "165500005." << QList{K::Error} << "неверный формат";
        QTest::newRow("INN with a comma") << int(PlotItem::Inn) << "165500005," << QList{K::Error} << "неверный формат";
        QTest::newRow("OGRN with a plus")
            << int(PlotItem::Ogrn) << "+102160000007" << QList{K::Error} << "неверный формат";
        QTest::newRow("OKPO with a plus") << int(PlotItem::Okpo) << "+0032537" << QList{K::Error} << "неверный формат";
        QTest::newRow("OKOPF of five digits") << int(PlotItem::Okopf) << "75203" << none << "";
        // Two characters, the length of a valid code, yet only one digit.
        QTest::newRow("OKOPF with a plus")
            << int(PlotItem::Okopf) << "+7" << QList{K::Error} << "неверный формат: нужно 2 или 5 цифр";
        QTest::newRow("OKOPF of three digits") << int(PlotItem::Okopf) << "752" << QList{K::Error} << "неверный формат";
        // Reads as the number zero and has two characters, but the minus is no digit.
        QTest::newRow("OKATO minus zero") << int(PlotItem::Okato) << "-0" << QList{K::Error} << "неверный формат";
        QTest::newRow("budget recipient with a plus")
            << int(PlotItem::CodeBudgetRecipientP) << "+1234" << QList{K::Error} << "неверный формат";
        // A valid number followed by more text: the form must fit the whole text, not its
        // beginning.
        QTest::newRow("old cadastral number with a tail")
            << int(PlotItem::CadastralNumberP) << "16:50:01 01 01:0001 мусор" << QList{K::Error} << "неверный формат";
        // Capitals alone don't make a word a forbidden abbreviation, unlike the row with "ФГБУ"
        // below.
        QTest::newRow("name in capitals")
            << int(PlotItem::ULFullNameP) << "ГОСУДАРСТВЕННОЕ БЮДЖЕТНОЕ УЧРЕЖДЕНИЕ КУЛЬТУРЫ" << none << "";
        // An empty KPP is reported once, as incomplete, with no format or region finding besides.
        QTest::newRow("KPP empty") << int(PlotItem::Kpp) << "" << QList{K::Incomplete} << "не заполнено";
        // The first nine digits call for 0, as worked out in cleanPlot, and the text ends in 1. A
        // wrong control digit is a warning, while a wrong format is an error.
        QTest::newRow("INN mistyped") << int(PlotItem::Inn) << "1655000051" << QList{K::Warning} << "контрольная цифра";
        // The control digit is judged only once the format is right, so nine digits give one
        // finding and not two.
        QTest::newRow("INN short: error, no warning")
            << int(PlotItem::Inn) << "165500005" << QList{K::Error} << "неверный формат: нужно цифр: 10";
        QTest::newRow("OGRN mistyped") << int(PlotItem::Ogrn) << "1021600000071" << QList{K::Warning}
                                       << "контрольная цифра";
        // 3*4 + 2*5 + 5*6 + 8*7 = 108, and 108 mod 11 is 9, not the final 7.
        QTest::newRow("OKPO mistyped") << int(PlotItem::Okpo) << "00032587" << QList{K::Warning} << "контрольная цифра";
        QTest::newRow("formation empty") << int(PlotItem::Formation) << "" << QList{K::Incomplete} << "не заполнено";
        QTest::newRow("realty empty") << int(PlotItem::Realty) << "" << QList{K::Incomplete} << "не заполнено";
        // The KPP stays filled, but with no region to compare it with it gets no finding of its
        // own.
        QTest::newRow("region not chosen") << int(PlotItem::Region) << "" << QList{K::Incomplete} << "не выбрано";
        QTest::newRow("name with an abbreviation")
            << int(PlotItem::ULFullNameP) << "ФГБУ Музей" << QList{K::Error} << "содержит запрещённое сокращение";
        QTest::newRow("cadastral number of today's form")
            << int(PlotItem::CadastralNumberP) << "16:50:011105:1234" << none << "";
        QTest::newRow("cadastral number, five-digit quarter")
            << int(PlotItem::CadastralNumberP) << "16:50:01110:1234" << QList{K::Error} << "неверный формат";
        QTest::newRow("OKVED one digit") << int(PlotItem::OkvedP) << "9" << QList{K::Error} << "неверный формат";
        QTest::newRow("OKATO one digit") << int(PlotItem::Okato) << "9" << QList{K::Error} << "неверный формат";
        // Right in form, but February 2007 has 28 days: the date must exist in the calendar.
        QTest::newRow("31 February") << int(PlotItem::DocumentDateP) << "31.02.2007" << QList{K::Error}
                                     << "неверный формат: нужна дата";
        QTest::newRow("rate 0") << int(PlotItem::TaxRateP) << "0" << QList{K::Error} << "неверный формат";
        QTest::newRow("area with a full stop") << int(PlotItem::Square) << "12.5" << none << "";
        QTest::newRow("budget recipient of four")
            << int(PlotItem::CodeBudgetRecipientP) << "1234" << QList{K::Error} << "неверный формат";
    }
    void oneField()
    {
        QFETCH(int, property);
        QFETCH(QString, text);
        QFETCH(QList<FieldFinding::Kind>, kinds);
        QFETCH(QString, reason);
        Texts texts = cleanPlot();
        texts[property] = text;
        Check check(RegisterLocation::resolve());
        const QList<FieldFinding> findings = FieldRules::judgePlot(check, texts);
        // Compared first, since a failed QCOMPARE leaves the function: the loop below can then
        // index both lists with the same i.
        QCOMPARE(findings.size(), kinds.size());
        for (qsizetype i = 0; i < findings.size(); ++i) {
            QCOMPARE(int(findings.at(i).property), property);
            QCOMPARE(findings.at(i).kind, kinds.at(i));
            QVERIFY2(findings.at(i).reason.startsWith(reason), qPrintable(findings.at(i).reason));
        }
    }

    // The two cadastral numbers are alternatives: either fills both, neither leaves both empty.
    void cadastralPair()
    {
        Check check(RegisterLocation::resolve());
        Texts texts = cleanPlot();
        // With only the older number filled, neither field may be reported as empty.
        texts[PlotItem::CadastralNumberP].clear();
        texts[PlotItem::CadastralNumberOldStyleP] = QStringLiteral("16-50/1");
        QVERIFY(FieldRules::judgePlot(check, texts).isEmpty());
        texts[PlotItem::CadastralNumberOldStyleP].clear();
        const QList<FieldFinding> findings = FieldRules::judgePlot(check, texts);
        QCOMPARE(findings.size(), 2);
        // The findings come in the order of the properties, today's number before the old-style
        // one.
        QCOMPARE(findings.at(0).property, PlotItem::CadastralNumberP);
        QCOMPARE(findings.at(1).property, PlotItem::CadastralNumberOldStyleP);
        for (const FieldFinding& finding : findings)
            QCOMPARE(finding.kind, FieldFinding::Kind::Incomplete);
    }

    // The example register of the demonstration and the benchmarks: every plot judged
    // clean, control digits included, with cadastral numbers of both forms.
    void sampleRegisterIsClean()
    {
        DAL dal;
        SampleRegister::addPlots(dal.Connect(), 300);
        Check check(RegisterLocation::resolve());
        PlotItem item(RegisterLocation::resolve());
        int todays = 0, older = 0;
        for (Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item]")); !rows.eof();
             rows.moveNext()) {
            item.Load(rows.value(QStringLiteral("item_id")));
            Texts texts;
            // Judges the texts that the record gives after loading, so the conversions from the
            // stored values are tested along with the rules.
            for (int p = 0; p < PlotColumnCount; ++p)
                texts[p] = item.property(PlotItem::Property(p));
            const QList<FieldFinding> findings = FieldRules::judgePlot(check, texts);
            QVERIFY2(findings.isEmpty(),
                     qPrintable(item.Identifier() + u' ' + FieldRules::caption(findings.value(0).property) + u' ' +
                                texts[findings.value(0).property]));
            (item.CadastralNumber().contains(u' ') ? older : todays) += 1;
        }
        // Each plot adds one to either counter, so the sum shows that the loop ran over all 300
        // and did not pass on an empty register.
        QCOMPARE(todays + older, 300);
        QVERIFY(todays > 0 && older > 0);
    }
};

QTEST_GUILESS_MAIN(TestFieldRules)
#include "tst_field_rules.moc"
