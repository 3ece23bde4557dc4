// The card's page "Налог за год" over a real encrypted register (and the server's, in the
// _server twin), driven by keys: the page reached from the keyboard, the fields' checks
// and marks, the figures of the worked cases as the page shows them while they are
// typed, the value list, the question for an unknown ОКТМО, the save of everything in one
// go, and the first page's completeness left as it was.

#include "Application.h"
#include "CardCase.h"
#include "Command.h"
#include "DAL.h"
#include "FieldAdapters.h"
#include "ItemForm.h"
#include "KeyText.h"
#include "MunicipalityDialog.h"
#include "Prompts.h"
#include "Recordset.h"
#include "TaxStore.h"
#include "TestDatabase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <optional>

using Toolkit::Prompts;

namespace {

// Drives the card by keyboard and checks the tax page on three sides: what the widgets show, where
// the focus lands and what the database holds. A typical case inserts a plot, sometimes a
// municipality first, opens the card with the year fixed at 2027, moves to the tax page and types
// into fields found by object name. Saves are checked through a new DAL, so the stored rows are
// judged apart from the card's own state. The form and the scripted prompts come from the CardCase
// base. Order matters: an ОКТМО has to be in the table before the field is left, or the card asks
// about it.
const QString Oktmo = QStringLiteral("92701000");
// The КБК given to each municipality the helper below adds, and the entry the operator picks in
// the dialog of unknownMunicipality, so one constant serves both as input and as expected text.
const QString CityKbk = QStringLiteral("18210606032041000110");

// A plot every field of the first page has, so that it is complete; rate 1,5 %, the whole
// plot, and a specific value × area (1 000 × 1 000) that a value of the list replaces.
QVariantHash completePlot()
{
    return {
        {QStringLiteral("region"), QStringLiteral("Республика Татарстан (Татарстан)")},
        {QStringLiteral("formation"), QStringLiteral("г. Казань")},
        {QStringLiteral("reference"), QStringLiteral("ул. Ленина, д. 1")},
        {QStringLiteral("ul_fullname"), QStringLiteral("Государственное бюджетное учреждение культуры")},
        {QStringLiteral("inn"), QStringLiteral("1655012345")},
        {QStringLiteral("kpp"), QStringLiteral("165501001")},
        {QStringLiteral("ogrn"), QStringLiteral("1021602830000")},
        {QStringLiteral("okopf"), QStringLiteral("72")},
        {QStringLiteral("okved"), QStringLiteral("91.01")},
        {QStringLiteral("okpo"), QStringLiteral("12345678")},
        {QStringLiteral("okato"), QStringLiteral("92401000000")},
        {QStringLiteral("cadastral_number"), QStringLiteral("16:50:01 01 01:0001")},
        {QStringLiteral("cadastral_number_old_style"), QStringLiteral("")},
        {QStringLiteral("category"), QStringLiteral("Земли населенных пунктов")},
        {QStringLiteral("use"), QStringLiteral("Для размещения музея")},
        {QStringLiteral("right_type"), QStringLiteral("Аренда")},
        {QStringLiteral("right_part"), 100.0},
        {QStringLiteral("document_name"), QStringLiteral("Договор аренды")},
        {QStringLiteral("document_date"), QDate(2007, 3, 5)},
        {QStringLiteral("document_number"), QStringLiteral("16-1/2007")},
        {QStringLiteral("square"), 1000.0},
        {QStringLiteral("cost_specific"), 1000.0},
        {QStringLiteral("realty"), QStringLiteral("Здание музея")},
        {QStringLiteral("tax_rate"), 1.5},
        {QStringLiteral("code_budget_recipient"), QStringLiteral("12345")},
    };
}

void addMunicipality(const QString& oktmo, bool advances)
{
    // The advances flag is bound as the integer 1 or 0. With 0 the page shows no advances and the
    // whole tax falls into the sum to pay.
    TestDatabase::exec(QStringLiteral("INSERT INTO [municipality] (oktmo, name, kbk, advances) VALUES (?, ?, ?, ?)"),
                       {oktmo, QStringLiteral("г. Казань"), CityKbk, qint64(advances ? 1 : 0)});
}

// A sum as the page shows it, in whole roubles with group separators.
qint64 wholeRoubles(QString text)
{
    // Strips the plain, the no-break and the narrow no-break space, so the comparison doesn't
    // depend on which of them separates the groups: "18 000" gives 18000 in each form.
    text.remove(u' ').remove(QChar(0x00a0)).remove(QChar(0x202f));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Text that is not a whole number gives -1, which no expected sum equals. A missing row,
    // returned by figure() as "<no row …>", or a sum with kopecks such as "1200000,00" therefore
    // fails the comparison instead of passing as zero.
    return ok ? value : -1;
}

} // namespace

// QObject has to stay the first base, as moc requires. CardCase is inherited privately because it
// only lends the tests its form, script and lookup helpers.
class TestTaxPage : public QObject, private CardCase
{
    Q_OBJECT

private:
    QTabWidget* pages() const { return control<QTabWidget>("tabPages"); }

    void open(qint64 id)
    {
        // The year is set before the plot is shown, so the figures and the notes speak of 2027
        // whatever the date of the run.
        m_form->setTaxYear(2027);
        m_form->showPlot(id);
        // QApplication::focusWidget() is null while no window of the program is active, and many
        // steps below send their keys to it, so the form has to be active before the first key.
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }
    // The tax page, reached as the operator reaches it: Ctrl+Tab from the field in focus.
    void toTaxPage()
    {
        // The key goes to the field in focus and reaches the tab widget only if that field leaves
        // it alone. The step wraps round: the same key pressed on the tax page leads back to the
        // first page, as faultRefusesSave uses it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(pages()->currentWidget()->objectName(), QStringLiteral("pageTax"));
    }
    void press(const char* button)
    {
        auto* b = control<QPushButton>(button);
        // Taking the focus first makes the field just typed in lose it, as it would for an
        // operator tabbing to the button, so whatever the card does on leaving a field happens
        // before the press.
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key_Space);
    }
    // Alt with a letter, Cyrillic ones too (keyClick takes Latin letters only).
    static void altKey(Qt::Key key)
    {
        // The receiver is remembered before the press, because the mnemonic may move the focus;
        // the release then goes to the same widget as the press. The text is made from the key
        // code itself, so 0x0414 sends "д".
        QWidget* focus = QApplication::focusWidget();
        const QString text = QChar(char16_t(key)).toLower();
        QTest::sendKeyEvent(QTest::Press, focus, key, text, Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Release, focus, key, text, Qt::AltModifier);
    }
    // Chooses an entry of a list by its text, with the arrow keys.
    void chooseByKeys(const char* name, const QString& text)
    {
        auto* l = control<QComboBox>(name);
        l->setFocus(Qt::TabFocusReason);
        // Starting from the first entry lets a list be used twice in one test: going down alone
        // would never reach an entry above the current one.
        QTest::keyClick(l, Qt::Key_Home);
        // The number of steps is bounded by the number of entries, so a caption the list lacks
        // ends the loop and fails in the comparison below rather than hanging the test.
        for (int i = 0; i < l->count() && l->currentText() != text; ++i)
            QTest::keyClick(l, Qt::Key_Down);
        QCOMPARE(l->currentText(), text);
    }
    void addValue(const QString& value, const QString& from)
    {
        // Both fields are typed before the button is pressed, also when a text is empty;
        // valueRefused relies on that to leave out the value or the date.
        type("tValue", value);
        type("tValueFrom", from);
        press("butAddValue");
    }
    // The figure a row of the page names, as shown.
    QString figure(const QString& caption) const
    {
        // Rows are found by caption, not by position, so a row added to or moved within the table
        // doesn't break the tests, while a changed caption does. The text returned for a missing
        // row carries the caption, which makes the failure message tell what was looked for.
        auto* table = control<QTableWidget>("tblFigures");
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text() == caption)
                return table->item(row, 1)->text();
        return QStringLiteral("<no row %1>").arg(caption);
    }
    // Null means there is no dialog under the form. One that is hidden but not yet destroyed is
    // still found, which is why the tests wait for it with QTRY_VERIFY.
    MunicipalityDialog* dialog() const { return m_form->findChild<MunicipalityDialog*>(); }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    // Qt Test calls init and cleanup round each data row, not once for a function, so every row of
    // a data-driven test goes through beginCase and endCase by itself.
    void init() { beginCase(); }
    void cleanup() { endCase(); }

    // The worked cases of the tax's rules, typed into the page: 1 200 000 roubles from
    // 2020, rate 1,5 %, the year 2027, so a full year is 18 000 and an advance 4 500.
    void figures_data()
    {
        // An empty string in a text column means the field is not touched at all, so a row shows
        // the effect of just the inputs it names.
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("rightFrom");
        QTest::addColumn<QString>("rightTo");
        QTest::addColumn<QString>("benefit"); // the list's caption, empty for none
        QTest::addColumn<QString>("benefitValue");
        QTest::addColumn<QString>("benefitFrom");
        QTest::addColumn<bool>("advances");
        // In each row the sum to pay is the year's tax less the three advances, for instance 15000
        // − 1500 − 4500 − 4500 = 4500. Keep that balance when adding a row.
        QTest::addColumn<QString>("expected"); // q1;q2;q3;year;to pay

        QTest::newRow("held all year") << ""
                                       << ""
                                       << ""
                                       << ""
                                       << ""
                                       << "" << true << "4500;4500;4500;18000;4500";
        // A right that begins by the 15th counts the whole month. March is the one month of the
        // first quarter, 4500 × 1/3 = 1500, and the year has ten months, 18000 × 10/12 = 15000.
        QTest::newRow("registered 10.03") << ""
                                          << "10.03.2027"
                                          << ""
                                          << ""
                                          << ""
                                          << "" << true << "1500;4500;4500;15000;4500";
        // One day past the middle of the month, March is not counted: the first quarter has no
        // month at all and the year has nine, 18000 × 9/12 = 13500.
        QTest::newRow("registered 16.03: no first advance") << ""
                                                            << "16.03.2027"
                                                            << ""
                                                            << ""
                                                            << ""
                                                            << "" << true << "0;4500;4500;13500;4500";
        // At the end of a right the rule turns round: ending by the 15th drops the month. Only
        // July is left of the third quarter, giving 1500, and seven months give 10500, which the
        // advances cover in full.
        QTest::newRow("ended 15.08") << ""
                                     << ""
                                     << "15.08.2027"
                                     << ""
                                     << ""
                                     << "" << true << "4500;4500;1500;10500;0";
        // Ending after the 15th keeps August, so the third quarter has two months, 3000, and the
        // year eight, 12000.
        QTest::newRow("ended 16.08") << ""
                                     << ""
                                     << "16.08.2027"
                                     << ""
                                     << ""
                                     << "" << true << "4500;4500;3000;12000;0";
        // The share scales every sum alike: 18000 / 3 = 6000 for the year and 4500 / 3 = 1500 for
        // an advance.
        QTest::newRow("a share of 1/3") << "1/3"
                                        << ""
                                        << ""
                                        << ""
                                        << ""
                                        << "" << true << "1500;1500;1500;6000;1500";
        // The middle of the month plays no part for a benefit: July is exempt as a whole although
        // the benefit starts on the 10th. The third advance is 0 and six taxed months give 9000.
        QTest::newRow("exemption from 10.07") << ""
                                              << ""
                                              << "" << Tax::benefitKindCaption(Tax::BenefitKind::Exemption) << ""
                                              << "10.07.2027" << true << "4500;4500;0;9000;0";
        // Three months at 1,5 % give 4500. At 0,3 % a full year would be 3600, so each later
        // quarter is 900 and nine months are 2700; together 7200.
        QTest::newRow("reduced rate from 01.04") << ""
                                                 << ""
                                                 << "" << Tax::benefitKindCaption(Tax::BenefitKind::Rate) << "0,3"
                                                 << "01.04.2027" << true << "4500;900;900;7200;900";
        // The untaxed 200 000 comes off the value before the rate: 1 000 000 × 1,5 % = 15000, a
        // quarter of it 3750.
        QTest::newRow("non-taxed part in roubles")
            << ""
            << ""
            << "" << Tax::benefitKindCaption(Tax::BenefitKind::BasePart) << "200000"
            << "" << true << "3750;3750;3750;15000;3750";
        // Here the percentage is taken from the tax, not from the base: 18000 × 50 % = 9000, and
        // each advance is halved to 2250.
        QTest::newRow("sum reduced by half") << ""
                                             << ""
                                             << "" << Tax::benefitKindCaption(Tax::BenefitKind::SumPercent) << "50"
                                             << "" << true << "2250;2250;2250;9000;2250";
        // The tax itself is the same as in the first row; only its payment differs, with nothing
        // during the year and the full 18000 at its end.
        QTest::newRow("no reporting periods") << ""
                                              << ""
                                              << ""
                                              << ""
                                              << ""
                                              << "" << false << "0;0;0;18000;18000";
    }
    void figures()
    {
        QFETCH(QString, share);
        QFETCH(QString, rightFrom);
        QFETCH(QString, rightTo);
        QFETCH(QString, benefit);
        QFETCH(QString, benefitValue);
        QFETCH(QString, benefitFrom);
        QFETCH(bool, advances);
        QFETCH(QString, expected);

        // The municipality goes in before its code is typed: the КБК and the advances flag are
        // taken from it, and with the code unknown, leaving the field would bring up the question
        // dialog over the page.
        addMunicipality(Oktmo, advances);
        open(TestDatabase::insertPlot(completePlot()));
        toTaxPage();
        type("tOktmo", Oktmo);
        addValue(QStringLiteral("1200000"), QStringLiteral("01.01.2020"));
        if (!share.isEmpty())
            type("tShareFraction", share);
        if (!rightFrom.isEmpty())
            type("tRightFrom", rightFrom);
        if (!rightTo.isEmpty())
            type("tRightTo", rightTo);
        if (!benefit.isEmpty()) {
            // The kind comes first because the value is judged by it; see benefitValueFollowsKind.
            chooseByKeys("ddlBenefitKind", benefit);
            type("tBenefitValue", benefitValue);
            type("tBenefitFrom", benefitFrom);
        }

        // The title is read as a property, so the test needs nothing more specific than a QWidget.
        // It shows that the year given to the form in open() has reached the page.
        QCOMPARE(control<QWidget>("grpFigures")->property("title").toString(), QStringLiteral("Расчёт за 2027 год"));
        QCOMPARE(edit("tKbk")->text(), CityKbk);
        const QStringList sums = expected.split(u';');
        QCOMPARE(wholeRoubles(figure(QStringLiteral("Аванс за I квартал, руб."))), sums.at(0).toLongLong());
        QCOMPARE(wholeRoubles(figure(QStringLiteral("Аванс за II квартал, руб."))), sums.at(1).toLongLong());
        QCOMPARE(wholeRoubles(figure(QStringLiteral("Аванс за III квартал, руб."))), sums.at(2).toLongLong());
        QCOMPARE(wholeRoubles(figure(QStringLiteral("Налог за год, руб."))), sums.at(3).toLongLong());
        QCOMPARE(wholeRoubles(figure(QStringLiteral("К уплате за год, руб."))), sums.at(4).toLongLong());
        // The base shown is the whole cadastral value in every row, also with a share of 1/3 or an
        // untaxed part of 200 000: these enter the tax but don't change this line.
        QCOMPARE(figure(QStringLiteral("Налоговая база, руб.")), QStringLiteral("1200000,00"));
        QCOMPARE(figure(QStringLiteral("База взята")), QStringLiteral("из списка стоимостей, с 01.01.2020"));
    }

    // The value in force on 1 January wins; without any, the specific value × area stands
    // in and the page says so; without even those, the page says why there is no figure.
    void base_data()
    {
        QTest::addColumn<QStringList>("values"); // value@date
        QTest::addColumn<bool>("withFallback");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("note");

        QTest::newRow("two values: this year's")
            << QStringList{QStringLiteral("1000000@01.01.2022"), QStringLiteral("1200000@01.01.2027")} << true
            << "1200000,00"
            << "";
        // The value of 2028 is newer and twice as large, but not yet in force on 1 January 2027,
        // so taking simply the latest one would fail here with 2400000,00.
        QTest::newRow("two values: next year's waits")
            << QStringList{QStringLiteral("1200000@01.01.2022"), QStringLiteral("2400000@01.01.2028")} << true
            << "1200000,00"
            << "";
        QTest::newRow("no value: specific value × area")
            << QStringList{} << true << "1000000,00"
            << "нет кадастровой стоимости на 1 января 2027 года: база — УПКСЗ × площадь";
        QTest::newRow("nothing to compute with")
            << QStringList{} << false << ""
            << "Налог не рассчитан: нет кадастровой стоимости на 1 января 2027 года, и не указаны УПКСЗ и площадь.";
    }
    void base()
    {
        QFETCH(QStringList, values);
        QFETCH(bool, withFallback);
        QFETCH(QString, base);
        QFETCH(QString, note);

        addMunicipality(Oktmo, true);
        QVariantHash plot = completePlot();
        open(TestDatabase::insertPlot(plot));
        // The plot is always stored with its specific value; clearing the field on the first page,
        // without saving, shows that the tax page computes from what the card holds at the moment,
        // not from the stored row.
        if (!withFallback)
            type("tCostSpecific", QString());
        toTaxPage();
        type("tOktmo", Oktmo);
        for (const QString& each : values)
            addValue(each.section(u'@', 0, 0), each.section(u'@', 1, 1));
        QCOMPARE(control<QTableWidget>("tblValues")->rowCount(), values.size());
        // An empty expected base stands for no figures at all: the table then has no rows, and the
        // label below carries the reason.
        if (base.isEmpty()) {
            QCOMPARE(control<QTableWidget>("tblFigures")->rowCount(), 0);
        } else {
            QCOMPARE(figure(QStringLiteral("Налоговая база, руб.")), base);
        }
        // With a value in force the note is expected to be empty, so this line also catches a note
        // left over from before the values were added.
        QCOMPARE(control<QLabel>("lblFiguresReason")->text(), note);
    }

    // Each field judged by its check as it is typed: the empty mark on an empty field, the
    // error mark on an invalid one, neither on a valid one.
    void marks_data()
    {
        // The two marks use different colours of the widget, background for empty and foreground
        // for invalid, and no row expects both: an empty field is not an invalid one.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("invalid");

        QTest::newRow("ОКТМО empty") << "tOktmo"
                                     << "" << true << false;
        QTest::newRow("ОКТМО of 8 digits") << "tOktmo"
                                           << "92701000" << false << false;
        QTest::newRow("ОКТМО of 11 digits") << "tOktmo"
                                            << "92701000001" << false << false;
        // Nine digits lie between the two accepted lengths, so a check for a range from 8 to 11
        // would let this row through and fail it.
        QTest::newRow("ОКТМО of 9 digits") << "tOktmo"
                                           << "927010001" << false << true;
        QTest::newRow("ОКТМО with a letter") << "tOktmo"
                                             << "9270100A" << false << true;
        QTest::newRow("КПП valid") << "tKppDecl"
                                   << "1655AB001" << false << false;
        QTest::newRow("КПП short") << "tKppDecl"
                                   << "16550100" << false << true;
        QTest::newRow("share 1/3") << "tShareFraction"
                                   << "1/3" << false << false;
        QTest::newRow("share above one") << "tShareFraction"
                                         << "4/3" << false << true;
        QTest::newRow("share as a percentage") << "tShareFraction"
                                               << "33,3%" << false << true;
        // 29 February exists in 2028, a leap year, while 30 February in the next row matches the
        // pattern but no calendar. Together they show that the date is checked and not just its
        // shape.
        QTest::newRow("right from a real date") << "tRightFrom"
                                                << "29.02.2028" << false << false;
        QTest::newRow("right from no date") << "tRightFrom"
                                            << "30.02.2027" << false << true;
        QTest::newRow("right to without the year") << "tRightTo"
                                                   << "15.08" << false << true;
        QTest::newRow("benefit months from") << "tBenefitFrom"
                                             << "01.13.2027" << false << true;
        QTest::newRow("value with a comma") << "tValue"
                                            << "1234567,89" << false << false;
        QTest::newRow("value negative") << "tValue"
                                        << "-5" << false << true;
    }
    void marks()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, empty);
        QFETCH(bool, invalid);

        open(TestDatabase::insertPlot(completePlot()));
        toTaxPage();
        // The byte array is kept in a local because constData() points into it and is used for two
        // calls.
        const QByteArray name = field.toLatin1();
        type(name.constData(), text);
        QWidget* w = control<QWidget>(name.constData());
        QCOMPARE(Toolkit::backColor(w), empty ? FieldColors::EmptyMarkColor : FieldColors::WindowBackground);
        QCOMPARE(Toolkit::foreColor(w), invalid ? FieldColors::ErrorMarkColor : FieldColors::WindowText);
    }

    // The value of a benefit is judged by the benefit's kind, again when the kind changes.
    void benefitValueFollowsKind()
    {
        open(TestDatabase::insertPlot(completePlot()));
        toTaxPage();
        chooseByKeys("ddlBenefitKind", Tax::benefitKindCaption(Tax::BenefitKind::Rate));
        // The value is typed once and stays. After each change of kind only its colour may differ:
        // 0,3 is valid as a rate, refused for an exemption and valid again as a percentage of the
        // sum.
        type("tBenefitValue", QStringLiteral("0,3"));
        QCOMPARE(Toolkit::foreColor(edit("tBenefitValue")), FieldColors::WindowText);
        chooseByKeys("ddlBenefitKind", Tax::benefitKindCaption(Tax::BenefitKind::Exemption));
        QCOMPARE(Toolkit::foreColor(edit("tBenefitValue")), FieldColors::ErrorMarkColor);
        chooseByKeys("ddlBenefitKind", Tax::benefitKindCaption(Tax::BenefitKind::SumPercent));
        QCOMPARE(Toolkit::foreColor(edit("tBenefitValue")), FieldColors::WindowText);
    }

    // Everything the page holds is stored with the plot by the card's save, a complete
    // plot stays complete, and the card opened again shows it all back.
    void saveAndReopen()
    {
        addMunicipality(Oktmo, true);
        const qint64 id = TestDatabase::insertPlot(completePlot());
        {
            DAL dal;
            // One value is stored before the card opens, so the test covers a row loaded from the
            // database and deleted on the page, besides rows added there.
            TaxStore::addValue(
                dal.Connect(), id,
                {0, *Exact::fromDecimal(QStringLiteral("900000")), QDate(2019, 1, 1), Tax::ValueGround::Valuation});
        }
        open(id);
        toTaxPage();
        QCOMPARE(control<QTableWidget>("tblValues")->rowCount(), 1);
        type("tOktmo", Oktmo);
        type("tKppDecl", QStringLiteral("165501002"));
        type("tShareFraction", QStringLiteral("1/3"));
        type("tRightFrom", QStringLiteral("10.03.2027"));
        chooseByKeys("ddlBenefitKind", Tax::benefitKindCaption(Tax::BenefitKind::SumPercent));
        type("tBenefitValue", QStringLiteral("50"));
        type("tBenefitGround", QStringLiteral("Решение Казанской гордумы № 12 от 01.11.2026"));
        type("tBenefitFrom", QStringLiteral("01.01.2027"));
        type("tBenefitTo", QStringLiteral("31.12.2027"));
        addValue(QStringLiteral("1200000"), QStringLiteral("01.01.2027"));
        // The ground is chosen after the first value was added, so it belongs to the second only;
        // the check on the stored rows finds Correction there.
        chooseByKeys("ddlValueGround", Tax::groundCaption(Tax::ValueGround::Correction));
        addValue(QStringLiteral("1300000,50"), QStringLiteral("01.01.2028"));
        // The stored value of 2019 taken out of the list with the Delete key.
        auto* values = control<QTableWidget>("tblValues");
        QCOMPARE(values->rowCount(), 3);
        values->setFocus(Qt::TabFocusReason);
        // The loaded value of 2019 is in the first row. Should the order in the table change,
        // another row would be deleted here and the stored values compared below would no longer
        // match.
        values->selectRow(0);
        QTest::keyClick(values, Qt::Key_Delete);
        QCOMPARE(values->rowCount(), 2);

        // Nothing is written before the save.
        {
            DAL dal;
            // The database still has the one old value although the page has already dropped it
            // and added two, and the ОКТМО is still empty: additions and deletions alike wait for
            // the save.
            QCOMPARE(TaxStore::values(dal.Connect(), id).size(), 1);
            QVERIFY(TaxStore::plotFields(dal.Connect(), id).oktmo.isEmpty());
        }
        // The spy is made before the button is pressed, since the signal may come during the key
        // press itself. In these tests one signal means that the save went through, none that it
        // was refused.
        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        press("butSave");
        QCOMPARE(closed.count(), 1);

        DAL dal;
        const TaxStore::PlotFields f = TaxStore::plotFields(dal.Connect(), id);
        QCOMPARE(f.oktmo, Oktmo);
        QCOMPARE(f.kppDecl, QStringLiteral("165501002"));
        QCOMPARE(f.shareFraction, QStringLiteral("1/3"));
        QCOMPARE(f.rightFrom, QDate(2027, 3, 10));
        QVERIFY(!f.rightTo.isValid());
        QCOMPARE(f.benefit.kind, Tax::BenefitKind::SumPercent);
        QCOMPARE(f.benefit.value, QStringLiteral("50"));
        QCOMPARE(f.benefit.ground, QStringLiteral("Решение Казанской гордумы № 12 от 01.11.2026"));
        QCOMPARE(f.benefit.to, QDate(2027, 12, 31));
        const QList<Tax::CadastralValue> stored = TaxStore::values(dal.Connect(), id);
        QCOMPARE(stored.size(), 2);
        // The stored sums are compared as exact decimals with a dot, though typed with a comma;
        // the 50 kopecks of the second would show up any rounding to whole roubles.
        QCOMPARE(stored.at(0).value.toFixed(2), QStringLiteral("1200000.00"));
        QCOMPARE(stored.at(1).value.toFixed(2), QStringLiteral("1300000.50"));
        QCOMPARE(stored.at(1).ground, Tax::ValueGround::Correction);
        QCOMPARE(Recordset::open(dal.Connect(), QStringLiteral("SELECT status_id FROM [item] WHERE item_id = ?"), {id})
                     .value(0)
                     .toLongLong(),
                 1);
        // The card's figures are the stored plot's figures.
        const Tax::PlotFigures figures = TaxStore::figuresFor(dal.Connect(), id, 2027);
        QCOMPARE(figures.year, 2500); // 1 200 000 × 1/3 × 1,5 % × 10/12 × ½

        open(id);
        toTaxPage();
        QCOMPARE(edit("tOktmo")->text(), Oktmo);
        QCOMPARE(edit("tRightFrom")->text(), QStringLiteral("10.03.2027"));
        QCOMPARE(edit("tBenefitTo")->text(), QStringLiteral("31.12.2027"));
        QCOMPARE(control<QComboBox>("ddlBenefitKind")->currentText(),
                 Tax::benefitKindCaption(Tax::BenefitKind::SumPercent));
        // The same form shows the plot again, so the table pointer taken earlier is still the one
        // on the page. Two rows mean that the list was filled afresh and not added to.
        QCOMPARE(values->rowCount(), 2);
        QCOMPARE(wholeRoubles(figure(QStringLiteral("Налог за год, руб."))), figures.year);
        QCOMPARE(wholeRoubles(figure(QStringLiteral("Аванс за I квартал, руб."))), figures.advances[0]);
    }

    // A new plot saved with its tax page: the page's rows go to the row just inserted.
    void newPlotWithTaxFields()
    {
        const qint64 source = TestDatabase::insertPlot(completePlot());
        m_form->setTaxYear(2027);
        // The copy starts as a new card with the first page's data. The empty value list checked
        // below shows that cadastral values are not carried over from the source; it would prove
        // nothing if the source had some, and here it has none.
        m_form->showCopy(source);
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        toTaxPage();
        QCOMPARE(control<QTableWidget>("tblValues")->rowCount(), 0);
        addMunicipality(QStringLiteral("92701000001"), true);
        type("tOktmo", QStringLiteral("92701000001"));
        addValue(QStringLiteral("500000"), QStringLiteral("01.01.2027"));
        press("butSave");
        DAL dal;
        // The new row is taken to be the one with the highest id. If the save had inserted
        // nothing, that would be the source plot, which the QVERIFY below rules out.
        const qint64 id =
            Recordset::open(dal.Connect(), QStringLiteral("SELECT max(item_id) FROM [item]")).value(0).toLongLong();
        QVERIFY(id != source);
        QCOMPARE(TaxStore::plotFields(dal.Connect(), id).oktmo, QStringLiteral("92701000001"));
        QCOMPARE(TaxStore::values(dal.Connect(), id).size(), 1);
        // Guards against the page's rows being written to the plot the copy was made from.
        QCOMPARE(TaxStore::values(dal.Connect(), source).size(), 0);
    }

    // A fault on the tax page refuses the save: the page comes up, the focus goes to the
    // field, the line under the form says why, and nothing is written.
    void faultRefusesSave_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("said");

        QTest::newRow("ОКТМО") << "tOktmo"
                               << "1234"
                               << "Сохранить нельзя — ОКТМО: ОКТМО — 8 или 11 цифр.";
        QTest::newRow("date") << "tRightTo"
                              << "32.01.2027"
                              << "Сохранить нельзя — Право прекращено: Дата — день, месяц и год в виде 15.03.2027.";
        // The text itself is a valid sum. What stops the save is that it was typed but never added
        // to the list, so it would be lost without a word.
        QTest::newRow("value not added") << "tValue"
                                         << "1000"
                                         << "Сохранить нельзя — кадастровая стоимость не добавлена в список: нажмите "
                                            "«Добавить».";
    }
    void faultRefusesSave()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, said);

        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(id);
        toTaxPage();
        const QByteArray name = field.toLatin1();
        type(name.constData(), text);
        // Back to the first page: the save is asked from there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(pages()->currentWidget()->objectName(), QStringLiteral("pagePlot"));
        // A valid change on the first page goes along with the fault on the other one. The last
        // check finds the old formation in the database, so a refused save doesn't write even the
        // part that was in order.
        type("tFormation", QStringLiteral("г. Казань, Вахитовский район"));
        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        press("butSave");
        QCOMPARE(closed.count(), 0);
        QCOMPARE(control<QLabel>("lblWarnings")->text(), said);
        QCOMPARE(pages()->currentWidget()->objectName(), QStringLiteral("pageTax"));
        // The focus was on the save button of the card, so finding it in the faulty field shows
        // that the card moved it there, across the change of page.
        QCOMPARE(QApplication::focusWidget(), control<QWidget>(name.constData()));
        DAL dal;
        QCOMPARE(Recordset::open(dal.Connect(), QStringLiteral("SELECT formation FROM [item] WHERE item_id = ?"), {id})
                     .value(0)
                     .toString(),
                 QStringLiteral("г. Казань"));
    }

    // An ОКТМО the table does not hold is asked for once, when the operator leaves the
    // field: saved, it is in the table and its КБК shows; cancelled, it is not asked again.
    void unknownMunicipality_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("entered") << true;
        QTest::newRow("cancelled") << false;
    }
    void unknownMunicipality()
    {
        QFETCH(bool, answer);

        open(TestDatabase::insertPlot(completePlot()));
        toTaxPage();
        type("tOktmo", Oktmo);
        // The full code is already typed and unknown, yet nothing is asked until the Tab key
        // leaves the field.
        QVERIFY(!dialog());
        QTest::keyClick(edit("tOktmo"), Qt::Key_Tab);
        QTRY_VERIFY(dialog() && dialog()->isVisible());
        MunicipalityDialog* d = dialog();
        QVERIFY(d->findChild<QLabel*>(QStringLiteral("lblMunicipalityNote"))->text().contains(Oktmo));
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("tMunicipalityName"));
        QCOMPARE(QApplication::focusWidget(), name);
        if (answer) {
            // Saving without a КБК is refused, and says why.
            keyText(name, QStringLiteral("Город Казань"));
            // Only the name is filled in, so Enter is refused. The dialog stays open and puts the
            // focus on the list that lacks a choice, where the arrow keys go next.
            QTest::keyClick(name, Qt::Key_Return);
            QVERIFY(d->isVisible());
            QCOMPARE(d->findChild<QLabel*>(QStringLiteral("lblMunicipalityError"))->text(),
                     QStringLiteral("Сохранить нельзя — Выберите КБК типа территории."));
            auto* kbk = d->findChild<QComboBox*>(QStringLiteral("ddlMunicipalityKbk"));
            QCOMPARE(QApplication::focusWidget(), kbk);
            // Entries are compared by their data, the code itself, because the caption is worded
            // for people. The second condition stops at the last entry, so a missing code fails
            // the comparison instead of looping for ever.
            while (kbk->currentData().toString() != CityKbk && kbk->currentIndex() < kbk->count() - 1)
                QTest::keyClick(kbk, Qt::Key_Down);
            QCOMPARE(kbk->currentData().toString(), CityKbk);
            auto* advances = d->findChild<QCheckBox*>(QStringLiteral("chkMunicipalityAdvances"));
            advances->setFocus(Qt::TabFocusReason);
            // Space reverses the box, and the stored flag is expected to be false, so the dialog
            // offers it ticked. Enter on the box then saves, this time with nothing missing.
            QTest::keyClick(advances, Qt::Key_Space);
            QTest::keyClick(advances, Qt::Key_Return);
        } else {
            QTest::keyClick(name, Qt::Key_Escape);
        }
        QTRY_VERIFY(!dialog());

        DAL dal;
        const std::optional<Tax::Municipality> stored = TaxStore::municipality(dal.Connect(), Oktmo);
        QCOMPARE(stored.has_value(), answer);
        if (answer) {
            QCOMPARE(stored->name, QStringLiteral("Город Казань"));
            QCOMPARE(stored->kbk, CityKbk);
            QCOMPARE(stored->advances, false);
            QCOMPARE(edit("tKbk")->text(), CityKbk);
            QVERIFY(edit("tMunicipality")->text().startsWith(QStringLiteral("Город Казань")));
            addValue(QStringLiteral("1200000"), QStringLiteral("01.01.2020"));
            // With the flag off the quarter shows 0 and the year the full 18000: the new
            // municipality is used for the figures at once, without opening the card again.
            QCOMPARE(wholeRoubles(figure(QStringLiteral("Аванс за I квартал, руб."))), 0);
            QCOMPARE(wholeRoubles(figure(QStringLiteral("Налог за год, руб."))), 18000);
        } else {
            QCOMPARE(edit("tKbk")->text(), QString());
            QCOMPARE(edit("tMunicipality")->text(), QStringLiteral("нет в таблице муниципальных образований"));
        }
        // Leaving the field again asks nothing more.
        edit("tOktmo")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(edit("tOktmo"), Qt::Key_Tab);
        // The dialog may come up only once events are processed, so the test gives it a moment;
        // checked straight after the key, its absence would prove little.
        QTest::qWait(20);
        QVERIFY(!dialog());
    }

    // A value that does not read, or has no date, is not added, and the card says why.
    void valueRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("said");

        // Each row has a single fault, so the message and the field that should get the focus are
        // unambiguous.
        QTest::newRow("no value") << ""
                                  << "01.01.2027"
                                  << "tValue"
                                  << "Добавить нельзя — Стоимость, руб.: не указано.";
        QTest::newRow("letters")
            << "12a"
            << "01.01.2027"
            << "tValue"
            << "Добавить нельзя — Стоимость, руб.: Сумма в рублях — число с десятичной запятой или точкой, не меньше "
               "нуля.";
        QTest::newRow("no date") << "1000"
                                 << ""
                                 << "tValueFrom"
                                 << "Добавить нельзя — Действует с: не указано.";
        QTest::newRow("no such day") << "1000"
                                     << "31.04.2027"
                                     << "tValueFrom"
                                     << "Добавить нельзя — Действует с: Дата — день, месяц и год в виде 15.03.2027.";
    }
    void valueRefused()
    {
        QFETCH(QString, value);
        QFETCH(QString, from);
        QFETCH(QString, focus);
        QFETCH(QString, said);

        open(TestDatabase::insertPlot(completePlot()));
        toTaxPage();
        addValue(value, from);
        QCOMPARE(control<QTableWidget>("tblValues")->rowCount(), 0);
        QCOMPARE(control<QLabel>("lblWarnings")->text(), said);
        // addValue leaves the focus on the button, so the named field can have it only if the
        // refusal moved it there.
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    }

    // On each page of the card every Alt letter names one control (the card's own buttons
    // count on both pages); a label's letter takes the focus to its field, and Alt+Д on
    // the tax page presses «Добавить», not the field of a caption sharing its letter.
    void mnemonicsPerPage()
    {
        open(TestDatabase::insertPlot(completePlot()));
        for (int page = 0; page < pages()->count(); ++page) {
            pages()->setCurrentIndex(page);
            const QString pageName = pages()->currentWidget()->objectName();
            QHash<int, QStringList> owners;
            QList<std::pair<QKeySequence, QLabel*>> labels;
            for (QWidget* w : m_form->findChildren<QWidget*>()) {
                // Visibility is asked relative to the form, which leaves out widgets on the page
                // not in front. The same letter may therefore serve on both pages without counting
                // as a clash.
                if (!w->isVisibleTo(m_form.get()))
                    continue;
                QString text;
                // A label's mnemonic works only through its buddy. A label without one falls
                // through both branches, keeps an empty text and is skipped below.
                if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy())
                    text = label->text();
                else if (auto* button = qobject_cast<QAbstractButton*>(w))
                    text = button->text();
                const QKeySequence key = QKeySequence::mnemonic(text);
                if (key.isEmpty())
                    continue;
                // Gathers the owners under the whole key combination, so two controls claiming one
                // letter end up in one list, and the failure message can name them both.
                owners[key[0].toCombined()] << w->objectName();
                if (auto* label = qobject_cast<QLabel*>(w))
                    labels.append({key, label});
            }
            for (auto it = owners.cbegin(); it != owners.cend(); ++it)
                QVERIFY2(it.value().size() == 1,
                         qPrintable(pageName + QStringLiteral(": ") + QKeySequence(it.key()).toString() +
                                    QStringLiteral(" — ") + it.value().join(u',')));
            for (const auto& [key, label] : labels) {
                // The keys are sent only after the letters have proved to be unique, since an
                // ambiguous shortcut would not reliably lead to one field.
                altKey(key[0].key());
                QVERIFY2(QApplication::focusWidget() == label->buddy(),
                         qPrintable(pageName + QStringLiteral(": ") + key.toString() + QStringLiteral(" → ") +
                                    (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                                 : QStringLiteral("nothing"))));
            }
        }
        // The loop ends with the last page in front, and the check on Alt+Д needs that page to be
        // the tax page.
        QCOMPARE(pages()->currentWidget()->objectName(), QStringLiteral("pageTax"));
        QSignalSpy added(control<QPushButton>("butAddValue"), &QPushButton::clicked);
        altKey(Qt::Key(0x0414)); // Д
        // A button pressed by its mnemonic emits clicked only after a short animation, so the
        // count is waited for rather than read at once.
        QTRY_COMPARE(added.count(), 1);
        QCOMPARE(control<QTableWidget>("tblValues")->rowCount(), 0); // nothing typed: refused
        QVERIFY(control<QLabel>("lblWarnings")->text().startsWith(QStringLiteral("Добавить нельзя")));
    }

    // A change on the tax page is typed work: closing asks, and "Нет" drops it.
    void closingAsksAboutTaxPage()
    {
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(id);
        toTaxPage();
        addValue(QStringLiteral("1200000"), QStringLiteral("01.01.2027"));
        // The answer is lined up before Escape, because the question is put while the key is being
        // handled and the test gets no turn in between.
        m_script->choose(1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Exactly one question is expected, and the hidden form after it shows that the answer let
        // the card close.
        QCOMPARE(m_script->messages(), QStringList{ItemForm::SaveChangesQuestion});
        QVERIFY(!m_form->isVisible());
        DAL dal;
        QCOMPARE(TaxStore::values(dal.Connect(), id).size(), 0);
    }
};

// Supplies main() with a QApplication, which widgets need, and runs the private slots; a slot
// whose name ends in _data feeds rows to the test it is named after and is not run as a test.
QTEST_MAIN(TestTaxPage)
#include "tst_taxpage.moc"
