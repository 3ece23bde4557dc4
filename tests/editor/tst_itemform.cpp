// The plot editing window over a real encrypted database: the fill, the live checks and
// the derived values while typing, the rewrites on leaving a field, the two rules of the
// reason code, save, delete and cancel.

#include "Application.h"
#include "CardCase.h"
#include "DAL.h"
#include "FieldAdapters.h"
#include "ItemForm.h"
#include "KeyText.h"
#include "PlotItem.h"
#include "Prompts.h"
#include "Recordset.h"
#include "TestDatabase.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <optional>

using Toolkit::Prompts;

namespace {

// The region as its column stores it: the name alone. The list shows the same region with its code
// in front, "16 - Республика Татарстан (Татарстан)", so a check of the shown text adds that prefix
// and a check of the stored value does not.
const QString Tatarstan = QStringLiteral("Республика Татарстан (Татарстан)");
const QString Moscow = QStringLiteral("г. Москва");
// The spelling has to equal an entry of the category list letter for letter.
// listWithoutMatchingEntry() stores the same words with a small first letter, and the list then
// selects nothing.
const QString Category = QStringLiteral("Земли населенных пунктов");
// Also compared whole with an entry of its list, so a change here must name an entry that the list
// offers.
const QString RightType = QStringLiteral("Аренда");

// Every entry field of the window with the column it is stored in.
const QList<std::pair<const char*, const char*>>& textColumns()
{
    // Built once, on the first call, and handed out by reference. The three lists and the four
    // derived fields are left out, since no text is typed into them. tRealty is the one multi-line
    // control here: a loop that reaches its fields through edit() has to skip it or treat it
    // apart.
    static const QList<std::pair<const char*, const char*>> columns = {
        {"tFormation", "formation"},
        {"tReference", "reference"},
        {"tULFullName", "ul_fullname"},
        {"tINN", "inn"},
        {"tKPP", "kpp"},
        {"tOGRN", "ogrn"},
        {"tOKOPF", "okopf"},
        {"tOKVED", "okved"},
        {"tOKPO", "okpo"},
        {"tOKATO", "okato"},
        {"tCadastralNumber", "cadastral_number"},
        {"tCadastralNumberOldStyle", "cadastral_number_old_style"},
        {"tUse", "use"},
        {"tRightPart", "right_part"},
        {"tDocumentName", "document_name"},
        {"tDocumentDate", "document_date"},
        {"tDocumentNumber", "document_number"},
        {"tSquare", "square"},
        {"tCostSpecific", "cost_specific"},
        {"tRealty", "realty"},
        {"tTaxRate", "tax_rate"},
        {"tCodeBudgetRecipient", "code_budget_recipient"},
    };
    return columns;
}

// A complete plot as stored, and the texts the editor shows for it.
QVariantHash completePlot()
{
    // Saving a plot with these values gives status_id 1, although the old-style cadastral number
    // is empty: the new-style number is enough for the pair. Numbers and the date are held as
    // typed values, not texts, so that the fill has to format them. Cases change single keys of
    // this hash, so a new value here has to suit each of them.
    return {
        {QStringLiteral("region"), Tatarstan},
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
        {QStringLiteral("category"), Category},
        {QStringLiteral("use"), QStringLiteral("Для размещения музея")},
        {QStringLiteral("right_type"), RightType},
        {QStringLiteral("right_part"), 50.0},
        {QStringLiteral("document_name"), QStringLiteral("Договор аренды")},
        {QStringLiteral("document_date"), QDate(2007, 3, 5)},
        {QStringLiteral("document_number"), QStringLiteral("16-1/2007")},
        {QStringLiteral("square"), 2000.0},
        {QStringLiteral("cost_specific"), 100.0},
        {QStringLiteral("realty"), QStringLiteral("Здание музея\nСклад")},
        {QStringLiteral("tax_rate"), 1.0},
        {QStringLiteral("code_budget_recipient"), QStringLiteral("12345")},
    };
}

} // namespace

// Qt Test runs the private slots as cases and takes the rows of a case from the slot of the same
// name ending in _data. The base class supplies the window m_form, the scripted answers m_script
// and the helpers control(), edit() and type(). QObject has to stay the first base, because moc
// demands it.
class TestItemForm : public QObject, private CardCase
{
    Q_OBJECT

private:
    // The drop-down lists go through this helper, the one-line fields through edit(), and the
    // remaining controls through control() with their own type.
    QComboBox* list(const char* name) const { return control<QComboBox>(name); }
    // The two colours are separate signals. The background says whether a field counts as empty,
    // the text colour whether its content is acceptable. A field can be filled and wrong at once,
    // so the cases compare both.
    quint32 back(const char* name) const { return Toolkit::backColor(control<QWidget>(name)); }
    quint32 fore(const char* name) const { return Toolkit::foreColor(control<QWidget>(name)); }

    // Opens the card for a row's tag: a plot's identifier, or "0" (Add) and nullopt (an
    // empty list), both a new plot.
    void open(const std::optional<QString>& tag)
    {
        // The tag "0" and a missing tag both become nullopt. Another tag is read as a number, so
        // "57" opens plot 57. The same window object is shown again on each call, which lets a
        // case check what is left over from the previous showing.
        m_form->showPlot(tag && *tag != u"0" ? std::optional<PlotId>(tag->toLongLong()) : std::nullopt);
        // The window has to be active before a case moves the focus. In an inactive window
        // setFocus() only notes the wish: no focus events reach the fields and
        // QApplication::focusWidget() does not name them.
        QApplication::setActiveWindow(m_form.get());
        // A failed QVERIFY in a helper marks the case as failed but returns from the helper alone.
        // The case itself runs on, so the first message in the output is the one to read.
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }
    // Moves the focus from one control to another, as the Tab key does.
    void leave(const char* from, const char* to)
    {
        // The first call makes sure that the field really holds the focus, and the second takes it
        // away, which sends the FocusOut that the leave handlers wait for. Whatever held the focus
        // before the first call is left as well, so its own rule may run too.
        control<QWidget>(from)->setFocus(Qt::TabFocusReason);
        control<QWidget>(to)->setFocus(Qt::TabFocusReason);
    }
    void chooseEntry(const char* name, const QString& startsWith)
    {
        // The first entry with the given beginning wins. "16 - " with the separator names one
        // region, whereas "1" would stop at whichever entry comes first. Setting the index changes
        // the choice without moving the focus, so no leave rule runs here.
        QComboBox* l = list(name);
        for (int i = 0; i < l->count(); ++i) {
            if (l->itemText(i).startsWith(startsWith)) {
                l->setCurrentIndex(i);
                return;
            }
        }
        // Reached when the loop finds no match. The choice is then unchanged and the case is
        // marked as failed, but it goes on after the call.
        QFAIL(qPrintable(QStringLiteral("no entry %1").arg(startsWith)));
    }
    static qint64 plotCount()
    {
        // The count comes from the register and not from the window, so a refused save shows as an
        // unchanged number. The cases compare it with 0 or 1, which holds because init() gives
        // each case a register of its own.
        DAL dal;
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item]"));
        qint64 n = 0;
        for (; !rows.eof(); rows.moveNext())
            ++n;
        // An empty table never enters the loop and gives 0.
        return n;
    }
    static QVariantHash storedPlot(qint64 id)
    {
        // Reads the row afresh, so the result shows what was written and not what the window still
        // holds.
        DAL dal;
        Recordset rows =
            Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] WHERE [item_id] = ?"), {id});
        QVariantHash values;
        // A plot that does not exist gives an empty hash. Its values then read as an empty text or
        // 0, so a comparison with 0 or "" does not prove that the row is there.
        if (rows.eof())
            return values;
        // A check of another column needs its name added here first. A key that is not in the hash
        // gives an invalid QVariant, and isNull() is true for it just as for a stored NULL.
        for (const char* column : {"region", "formation", "inn", "kpp", "square", "right_part", "document_date",
                                   "tax_rate", "status_id", "category", "right_type", "realty"})
            values.insert(QString::fromLatin1(column), rows.value(QString::fromLatin1(column)));
        return values;
    }
    static qint64 lastPlotId()
    {
        // Rows come in ascending order of the identifier, so the value left after the loop is the
        // largest one, or 0 for an empty register. The callers have stored exactly one plot by
        // then, which makes it the identifier of the plot the window has just saved.
        DAL dal;
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
        qint64 id = 0;
        for (; !rows.eof(); rows.moveNext())
            id = rows.value(QStringLiteral("item_id")).toLongLong();
        return id;
    }

private slots:
    // Qt Test runs this once, before the first init(), so it comes before any window of the cases
    // is made.
    void initTestCase() { Application::useProgramStyle(); }

    // Runs before each data row and not just once for a case, as cleanup() runs after each. Rows
    // therefore share no plots, no window and no scripted answers, and may be run singly or in
    // another order.
    void init() { beginCase(); }
    void cleanup() { endCase(); }

    void newPlotOpensBlank_data()
    {
        // Both rows must end in the same blank card. They differ in what surrounds it: a register
        // without plots, or one that already holds a complete plot.
        QTest::addColumn<bool>("listEmpty");
        QTest::addRow("empty register list") << true;
        QTest::addRow("tag 0 from Add") << false;
    }
    void newPlotOpensBlank()
    {
        QFETCH(bool, listEmpty);
        // With a complete plot in the register, a value of that plot turning up in the new card
        // would fail the checks below.
        if (!listEmpty)
            TestDatabase::insertPlot(completePlot());
        open(listEmpty ? std::nullopt : std::optional<QString>(QStringLiteral("0")));

        // Only the control's name matters here. The column of the pair is bound by the same
        // declaration, hence the Q_UNUSED.
        for (const auto& [name, column] : textColumns()) {
            Q_UNUSED(column);
            QWidget* w = control<QWidget>(name);
            // The cast without a check in the second branch holds because tRealty is the only name
            // in textColumns() that is not a line edit. Another kind of control in that table
            // would need a branch of its own.
            const QString text = qobject_cast<QPlainTextEdit*>(w) ? static_cast<QPlainTextEdit*>(w)->toPlainText()
                                                                  : static_cast<QLineEdit*>(w)->text();
            QVERIFY2(text.isEmpty(), name);
            // Blank is not wrong: the background carries the empty mark while the text colour
            // stays normal. Saving is stopped by the error colour and not by this mark, as
            // saveIncompletePlot() shows.
            QCOMPARE(back(name), FieldColors::EmptyMarkColor);
            QCOMPARE(fore(name), FieldColors::WindowText);
        }
        for (const char* name : {"ddlRegion", "ddlCategory", "ddlRightType"}) {
            // The list has its entries but none is chosen. The count is checked as well, because
            // an index of -1 would also be true of a list that was never filled.
            QCOMPARE(list(name)->currentIndex(), -1);
            QVERIFY(list(name)->count() > 0);
            QCOMPARE(back(name), FieldColors::EmptyMarkColor);
        }
        // The derived fields cannot be typed into and have colours of their own. They are blank
        // here, yet they do not get the empty mark, since there is nothing for the operator to
        // fill in.
        for (const char* name : {"tSquarePart", "tCostCadastral", "tTaxYear", "tTaxQuarter"}) {
            QVERIFY(edit(name)->text().isEmpty());
            QVERIFY(edit(name)->isReadOnly());
            QCOMPARE(back(name), FieldColors::DerivedBackground);
            QCOMPARE(fore(name), FieldColors::GrayText);
        }
        // A new plot has no row in the register to delete. storedPlotFill() checks the opposite
        // for a stored one.
        QVERIFY(!control<QPushButton>("butDelete")->isEnabled());
        // The region list shows the code, " - " and the name.
        QVERIFY(list("ddlRegion")->findText(QStringLiteral("16 - ") + Tatarstan) >= 0);
    }

    void storedPlotFill()
    {
        // The row is written without the window, so the case tests the reading and formatting
        // alone and does not depend on the saving.
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));

        const QVariantHash plot = completePlot();
        QCOMPARE(edit("tFormation")->text(), plot.value(QStringLiteral("formation")).toString());
        QCOMPARE(edit("tINN")->text(), QStringLiteral("1655012345"));
        // Stored as the number 50.0 and shown without a fraction. The date further down is shown
        // as day, month and year, each padded with zeros: 5 March 2007 becomes 05.03.2007.
        QCOMPARE(edit("tRightPart")->text(), QStringLiteral("50"));
        QCOMPARE(edit("tSquare")->text(), QStringLiteral("2000"));
        QCOMPARE(edit("tDocumentDate")->text(), QStringLiteral("05.03.2007"));
        QCOMPARE(control<QPlainTextEdit>("tRealty")->toPlainText(), QStringLiteral("Здание музея\nСклад"));
        QCOMPARE(list("ddlRegion")->currentText(), QStringLiteral("16 - ") + Tatarstan);
        QCOMPARE(list("ddlCategory")->currentText(), Category);
        QCOMPARE(list("ddlRightType")->currentText(), RightType);
        // Filled fields and chosen lists lose the empty mark; the empty old-style number
        // shares the filled look of the new-style one.
        QCOMPARE(back("tINN"), FieldColors::WindowBackground);
        QCOMPARE(back("tCadastralNumberOldStyle"), FieldColors::WindowBackground);
        QCOMPARE(back("ddlRegion"), FieldColors::WindowBackground);
        QCOMPARE(fore("tCadastralNumber"), FieldColors::WindowText);
        // 50 % of 2000 m² at 100 roubles per m² and a rate of 1 %.
        QCOMPARE(edit("tSquarePart")->text(), QStringLiteral("1000"));
        // 1000 m² at 100 roubles make 100 000 roubles, and the field shows 100: the amounts are in
        // thousands. The rate of 1 % gives 1 for the year. A quarter of that is 0.25, which one
        // decimal place and rounding half to even turn into 0,2, where rounding half up would give
        // 0,3.
        QCOMPARE(edit("tCostCadastral")->text(), QStringLiteral("100"));
        QCOMPARE(edit("tTaxYear")->text(), QStringLiteral("1"));
        QCOMPARE(edit("tTaxQuarter")->text(), QStringLiteral("0,2"));
        QVERIFY(control<QPushButton>("butDelete")->isEnabled());
    }

    void listWithoutMatchingEntry()
    {
        // The stored text is compared with the entries exactly. A category that differs in one
        // capital letter is not replaced by the nearest entry; the list stays unchosen and gets
        // the empty mark, so the operator sees that a choice is needed.
        QVariantHash plot = completePlot();
        plot.insert(QStringLiteral("category"), QStringLiteral("земли населенных пунктов")); // other letter case
        const qint64 id = TestDatabase::insertPlot(plot);
        open(QString::number(id));
        QCOMPARE(list("ddlCategory")->currentIndex(), -1);
        QCOMPARE(back("ddlCategory"), FieldColors::EmptyMarkColor);
        // One value without an entry must not stop the fill: the list filled from the next column
        // still finds its entry.
        QCOMPARE(list("ddlRightType")->currentText(), RightType);
    }

    void droppedWidths()
    {
        open(std::nullopt);
        // The opened part takes its width from the minimum width of its view, so the check works
        // without opening a list. The two lists have different minimums, while the closed boxes
        // must stay equally wide.
        QVERIFY(list("ddlCategory")->view()->minimumWidth() >= 350);
        QVERIFY(list("ddlRightType")->view()->minimumWidth() >= 400);
        QCOMPARE(list("ddlCategory")->width(), list("ddlRightType")->width()); // the closed lists keep their size
    }

    void fieldProperties_data()
    {
        // The limit is part of what the operator sees: characters beyond it are dropped while
        // typing. A limit lower than the longest valid text would make that text impossible to
        // enter.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxLength");
        QTest::addRow("INN") << "tINN" << 10;
        QTest::addRow("KPP") << "tKPP" << 9;
        QTest::addRow("OGRN") << "tOGRN" << 13;
        // The five digits of OKOPF 2012; the old two-digit codes still fit.
        QTest::addRow("OKOPF") << "tOKOPF" << 5;
        // Eight characters hold three groups of two digits and two full stops, as in 91.01.02.
        QTest::addRow("OKVED") << "tOKVED" << 8;
        QTest::addRow("OKPO") << "tOKPO" << 8;
        QTest::addRow("OKATO") << "tOKATO" << 12;
        // Twenty-one is the longest number of today's form: 2, 2, 7 and 7 digits with three
        // colons, as in 16:50:0111050:1234567. The older form with blanks, 16:50:01 01 01:0001,
        // needs 19.
        QTest::addRow("cadastral number") << "tCadastralNumber" << 21;
        QTest::addRow("old-style number") << "tCadastralNumberOldStyle" << 255;
        QTest::addRow("share") << "tRightPart" << 6;
        QTest::addRow("document date") << "tDocumentDate" << 10;
        QTest::addRow("document number") << "tDocumentNumber" << 255;
        // The largest area the check accepts, 10^25, written in plain digits.
        QTest::addRow("area") << "tSquare" << 26;
        QTest::addRow("budget recipient") << "tCodeBudgetRecipient" << 5;
    }
    void fieldProperties()
    {
        QFETCH(QString, name);
        QFETCH(int, maxLength);
        // Read before the window is shown for any plot: the limits and tooltips belong to the form
        // as it is built and do not wait for a fill.
        QCOMPARE(edit(qPrintable(name))->maxLength(), maxLength);
        QVERIFY(!edit(qPrintable(name))->toolTip().isEmpty());
    }

    // What a field shows while the operator types into a new plot.
    void liveChecks_data()
    {
        // The column "shown" differs from "typed" where the length limit drops characters. "empty"
        // decides the expected background and "error" the expected text colour.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("error");

        QTest::addRow("INN ten digits") << "tINN"
                                        << "1655012345"
                                        << "1655012345" << false << false;
        QTest::addRow("INN nine digits") << "tINN"
                                         << "165501234"
                                         << "165501234" << false << true;
        QTest::addRow("INN with a letter") << "tINN"
                                           << "16550123a5"
                                           << "16550123a5" << false << true;
        // The limit takes effect before the format check. The eleventh digit never enters the
        // field, so the check sees ten digits and finds nothing wrong.
        QTest::addRow("INN eleven typed, ten kept") << "tINN"
                                                    << "16550123456"
                                                    << "1655012345" << false << false;
        QTest::addRow("KPP nine digits") << "tKPP"
                                         << "165501001"
                                         << "165501001" << false << false;
        QTest::addRow("OGRN short") << "tOGRN"
                                    << "102160283"
                                    << "102160283" << false << true;
        QTest::addRow("OKOPF") << "tOKOPF"
                               << "72"
                               << "72" << false << false;
        QTest::addRow("OKVED three groups") << "tOKVED"
                                            << "91.01.02"
                                            << "91.01.02" << false << false;
        // A code needs at least its first group of two digits, and the next row shows that a full
        // stop must be followed by another group.
        QTest::addRow("OKVED one digit") << "tOKVED"
                                         << "9"
                                         << "9" << false << true;
        QTest::addRow("OKVED trailing stop") << "tOKVED"
                                             << "91."
                                             << "91." << false << true;
        QTest::addRow("OKPO") << "tOKPO"
                              << "1234567"
                              << "1234567" << false << true;
        QTest::addRow("OKATO two digits") << "tOKATO"
                                          << "92"
                                          << "92" << false << false;
        QTest::addRow("OKATO one digit") << "tOKATO"
                                         << "9"
                                         << "9" << false << true;
        QTest::addRow("cadastral number") << "tCadastralNumber"
                                          << "16:50:01 01 01:0001"
                                          << "16:50:01 01 01:0001" << false << false;
        // In the form with blanks the last group has four digits. Three are refused, although the
        // length limit would leave room for more.
        QTest::addRow("cadastral number, last group short") << "tCadastralNumber"
                                                            << "16:50:01 01 01:001"
                                                            << "16:50:01 01 01:001" << false << true;
        QTest::addRow("cadastral number, two blanks") << "tCadastralNumber"
                                                      << "16:50:01  01 01:00"
                                                      << "16:50:01  01 01:00" << false << true;
        // Today's form has no blanks. The rows that follow fix its limits: a quarter of six or
        // seven digits passes and one of five is refused, and the plot number may not be missing
        // after the last colon.
        QTest::addRow("cadastral number of today's form") << "tCadastralNumber"
                                                          << "16:50:011105:1234"
                                                          << "16:50:011105:1234" << false << false;
        QTest::addRow("today's form at its longest") << "tCadastralNumber"
                                                     << "16:50:0111050:1234567"
                                                     << "16:50:0111050:1234567" << false << false;
        // The limit of 21 characters drops the eighth digit of the plot number, and what is left
        // is a valid number of the longest form.
        QTest::addRow("today's form, one more digit typed") << "tCadastralNumber"
                                                            << "16:50:0111050:12345678"
                                                            << "16:50:0111050:1234567" << false << false;
        QTest::addRow("today's form, five-digit quarter") << "tCadastralNumber"
                                                          << "16:50:01110:1234"
                                                          << "16:50:01110:1234" << false << true;
        QTest::addRow("today's form, no plot number") << "tCadastralNumber"
                                                      << "16:50:011105:"
                                                      << "16:50:011105:" << false << true;
        // Letters are allowed in the fifth and sixth places, and there only as Latin capitals. The
        // two rows after this one try small letters and a letter in the third place, and both are
        // refused.
        QTest::addRow("KPP with capital letters") << "tKPP"
                                                  << "7750AB001"
                                                  << "7750AB001" << false << false;
        QTest::addRow("KPP with small letters") << "tKPP"
                                                << "7750ab001"
                                                << "7750ab001" << false << true;
        QTest::addRow("KPP with a letter third") << "tKPP"
                                                 << "77A001001"
                                                 << "77A001001" << false << true;
        QTest::addRow("share 100") << "tRightPart"
                                   << "100"
                                   << "100" << false << false;
        // The share is a percentage. 0,0009 is too small and 100,01 too large, while 100 itself is
        // accepted.
        QTest::addRow("share 0,0009") << "tRightPart"
                                      << "0,0009"
                                      << "0,0009" << false << true;
        QTest::addRow("share 100,01") << "tRightPart"
                                      << "100,01"
                                      << "100,01" << false << true;
        QTest::addRow("document date") << "tDocumentDate"
                                       << "05.03.2007"
                                       << "05.03.2007" << false << false;
        // Commas between the parts are accepted while typing. The text is left as typed until the
        // operator leaves the field; leaveRewrites() covers what becomes of it then.
        QTest::addRow("document date with commas") << "tDocumentDate"
                                                   << "5,3,2007"
                                                   << "5,3,2007" << false << false;
        QTest::addRow("31 February") << "tDocumentDate"
                                     << "31.02.2007"
                                     << "31.02.2007" << false << true;
        // The format check takes a full stop for the decimal sign, but the derived values do not:
        // with the same text derivedWhileTyping() expects them empty until the field has been
        // left.
        QTest::addRow("area with a full stop") << "tSquare"
                                               << "12.5"
                                               << "12.5" << false << false;
        QTest::addRow("area with letters") << "tSquare"
                                           << "abc"
                                           << "abc" << false << true;
        QTest::addRow("specific value 0") << "tCostSpecific"
                                          << "0"
                                          << "0" << false << true;
        // A rate of 0 is marked as wrong, although the derived taxes are still computed from it,
        // as derivedWhileTyping() shows. The mark and the calculation do not depend on each other.
        QTest::addRow("rate 0") << "tTaxRate"
                                << "0"
                                << "0" << false << true;
        QTest::addRow("rate 1.5 with a full stop") << "tTaxRate"
                                                   << "1.5"
                                                   << "1.5" << false << false;
        // The highest rate accepted lies between the last two rows: 1.5 passes and 1,51 does not.
        QTest::addRow("rate 1,51") << "tTaxRate"
                                   << "1,51"
                                   << "1,51" << false << true;
        QTest::addRow("budget recipient five digits") << "tCodeBudgetRecipient"
                                                      << "12345"
                                                      << "12345" << false << false;
        QTest::addRow("budget recipient six typed, five kept") << "tCodeBudgetRecipient"
                                                               << "123456"
                                                               << "12345" << false << false;
        QTest::addRow("budget recipient four digits") << "tCodeBudgetRecipient"
                                                      << "1234"
                                                      << "1234" << false << true;
        QTest::addRow("name with an abbreviation is judged on leaving only") << "tULFullName"
                                                                             << "ФГБУ Музей"
                                                                             << "ФГБУ Музей" << false << false;
        // Emptiness is judged on the text as it stands, without trimming. A single blank takes the
        // empty mark away and is no error in a field without a format.
        QTest::addRow("a blank fills a free field") << "tFormation"
                                                    << " "
                                                    << " " << false << false;
    }
    void liveChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, empty);
        QFETCH(bool, error);
        // A new plot starts with every field blank, so the colours compared below come from the
        // typed text and from nothing stored.
        open(std::nullopt);
        // The helpers take a const char*. The byte array is kept in a variable because the pointer
        // is valid only while the array lives.
        const QByteArray n = name.toLatin1();
        type(n.constData(), typed);
        QCOMPARE(edit(n.constData())->text(), shown);
        QCOMPARE(back(n.constData()), empty ? FieldColors::EmptyMarkColor : FieldColors::WindowBackground);
        QCOMPARE(fore(n.constData()), error ? FieldColors::ErrorMarkColor : FieldColors::WindowText);

        // Emptying the field again: the empty mark and, with the next check, the normal colour.
        type(n.constData(), QString());
        // Clearing must undo both marks. A field that was red a moment ago turns to the normal
        // text colour, because an empty field breaks no format.
        QCOMPARE(back(n.constData()), FieldColors::EmptyMarkColor);
        QCOMPARE(fore(n.constData()), FieldColors::WindowText);
    }

    void cadastralTooltipNamesBothForms()
    {
        // The first text is the pattern of the older form with blanks, the second an example of
        // today's form. Both are accepted by the check, so the help has to name both.
        const QString tip = edit("tCadastralNumber")->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("ЦЦ:ЦЦ:ЦЦ ЦЦ ЦЦ:ЦЦЦЦ")) &&
                     tip.contains(QStringLiteral("16:50:011105:1234")),
                 qPrintable(tip));
        QVERIFY(edit("tKPP")->toolTip().contains(QStringLiteral("латинскими")));
    }

    // A control digit that does not match: an icon at the end of the field and a line under
    // the form, while the field's marks stay what its format says.
    void controlDigitWarnings_data()
    {
        // "warned" and "error" are never both true in these rows. A control digit is judged only
        // once the format is right, so a short number is red and has no warning icon.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("error");
        // The first nine digits times the weights 2, 4, 10, 3, 5, 9, 4, 6 and 8 add up to 267. The
        // remainder by 11 is 3, which equals the tenth digit. The next row changes only that
        // digit, to 4.
        QTest::addRow("INN valid") << "tINN"
                                   << "7707083893"
                                   << "ИНН" << false << false;
        QTest::addRow("INN mistyped") << "tINN"
                                      << "7707083894"
                                      << "ИНН" << true << false;
        QTest::addRow("INN too short: the format's business") << "tINN"
                                                              << "770708389"
                                                              << "ИНН" << false << true;
        // The first twelve digits, 102770013219, leave the remainder 5 when divided by 11, and 5
        // is the last digit. In the mistyped row a 3 in the middle has become an 8; the remainder
        // is then 0 and the last digit no longer fits.
        QTest::addRow("OGRN valid") << "tOGRN"
                                    << "1027700132195"
                                    << "ОГРН" << false << false;
        QTest::addRow("OGRN mistyped") << "tOGRN"
                                       << "1027700182195"
                                       << "ОГРН" << true << false;
        // The first seven digits times 1 to 7 give 12 + 10 + 30 + 21 = 73, and 73 leaves 7 when
        // divided by 11, which is the eighth digit. With 8 in place of 3 the sum is 108 and the
        // remainder 9.
        QTest::addRow("OKPO valid") << "tOKPO"
                                    << "00032537"
                                    << "ОКПО" << false << false;
        QTest::addRow("OKPO mistyped") << "tOKPO"
                                       << "00032587"
                                       << "ОКПО" << true << false;
    }
    void controlDigitWarnings()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, caption);
        QFETCH(bool, warned);
        QFETCH(bool, error);
        open(std::nullopt);
        const QByteArray n = name.toLatin1();
        // The icon is an action named after its field with "Warning" added. It exists from the
        // start and is only shown or hidden, so the lookup works before anything has been typed.
        auto* icon = m_form->findChild<QAction*>(name + QStringLiteral("Warning"));
        QVERIFY(icon);
        QVERIFY(!icon->isVisible());
        type(n.constData(), typed);
        QCOMPARE(icon->isVisible(), warned);
        // A warning leaves the text colour normal. That matters for saving, which the error colour
        // refuses and a warning does not.
        QCOMPARE(fore(n.constData()), error ? FieldColors::ErrorMarkColor : FieldColors::WindowText);
        QCOMPARE(back(n.constData()), FieldColors::WindowBackground);
        const QString line = control<QLabel>("lblWarnings")->text();
        if (warned) {
            QVERIFY2(icon->toolTip().startsWith(caption + QStringLiteral(": контрольная цифра")),
                     qPrintable(icon->toolTip()));
            QVERIFY2(line.contains(caption + QStringLiteral(": контрольная цифра")), qPrintable(line));
            // The button that shows the icon carries its tooltip.
            const auto buttons = edit(n.constData())->findChildren<QToolButton*>();
            // Qt shows an action in a line edit as a tool button of its own inside the field. The
            // button is looked for by its visibility and its tooltip, since it has no name here to
            // find it by.
            QVERIFY(std::any_of(buttons.begin(), buttons.end(), [&](const QToolButton* b) {
                return b->isVisible() && b->toolTip() == icon->toolTip();
            }));
        } else {
            QCOMPARE(line, QString());
        }
        // Emptying the field takes the warning away.
        type(n.constData(), QString());
        // The icon and the line under the form have to go together. A line left behind would speak
        // of a number that is no longer there.
        QVERIFY(!icon->isVisible());
        QCOMPARE(control<QLabel>("lblWarnings")->text(), QString());
    }

    // A stored plot with three mistyped codes: the fill shows the warnings in one line that
    // the window has room for, and the plot is saved as complete all the same.
    void warningsOnStoredPlotAllowSaving()
    {
        // The three codes are the mistyped ones of the rows above: each has the right length and
        // digits only, so nothing but the control digit is wrong.
        QVariantHash plot = completePlot();
        plot.insert(QStringLiteral("inn"), QStringLiteral("7707083894"));
        plot.insert(QStringLiteral("ogrn"), QStringLiteral("1027700182195"));
        plot.insert(QStringLiteral("okpo"), QStringLiteral("00032587"));
        const qint64 id = TestDatabase::insertPlot(plot);
        open(QString::number(id));
        for (const char* name : {"tINNWarning", "tOGRNWarning", "tOKPOWarning"})
            QVERIFY(m_form->findChild<QAction*>(QLatin1String(name))->isVisible());
        const QLabel* label = control<QLabel>("lblWarnings");
        // Several warnings of the same kind are joined: the captions are listed once, in the order
        // of the form, before one common text. Three separate sentences would hardly fit in the
        // one line.
        QVERIFY2(label->text().startsWith(QStringLiteral("Предупреждение — ИНН, ОГРН, ОКПО: контрольная цифра")),
                 qPrintable(label->text()));
        QVERIFY(label->isVisible());
        // The width of the text is measured in the label's own font, because a label that is too
        // narrow would cut the text without any sign of it.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        // The longest number stays whole beside its icon.
        QLineEdit* ogrn = edit("tOGRN");
        // With the cursor at the start, its rectangle gives the place where the text begins. That
        // place plus the width of the text must not reach past the left edge of the icon, or the
        // last digits would be covered.
        ogrn->setCursorPosition(0);
        const auto buttons = ogrn->findChildren<QToolButton*>();
        const auto icon =
            std::find_if(buttons.begin(), buttons.end(), [](const QToolButton* b) { return b->isVisible(); });
        // Checked before the iterator is used below: without a visible button it would point past
        // the end of the list.
        QVERIFY(icon != buttons.end());
        QVERIFY(ogrn->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() +
                    ogrn->fontMetrics().horizontalAdvance(ogrn->text()) <=
                (*icon)->x());

        // The spy has to exist before the click, since the signal is sent while the click is being
        // handled.
        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        control<QPushButton>("butSave")->click();
        QCOMPARE(closed.size(), 1);
        // A status of 1 stands for a complete plot and 0 for an incomplete one. The warnings have
        // no part in it.
        QCOMPARE(storedPlot(id).value(QStringLiteral("status_id")).toInt(), 1);
        QCOMPARE(storedPlot(id).value(QStringLiteral("inn")).toString(), QStringLiteral("7707083894"));
        QVERIFY(m_script->messages().isEmpty());
    }

    void multiLineField()
    {
        open(std::nullopt);
        // Return must start a new line here and not press a button of the window, and the text
        // read back must hold the line break as \n, the same sign the stored value uses.
        auto* realty = control<QPlainTextEdit>("tRealty");
        realty->setFocus();
        keyText(realty, QStringLiteral("Здание"));
        QTest::keyClick(realty, Qt::Key_Return);
        keyText(realty, QStringLiteral("Склад"));
        QCOMPARE(realty->toPlainText(), QStringLiteral("Здание\nСклад"));
        QCOMPARE(back("tRealty"), FieldColors::WindowBackground);
    }

    // The four derived values follow every change of the share, the area, the specific
    // value and the rate, computed from the texts as typed.
    void derivedWhileTyping_data()
    {
        // An empty cell leaves its field blank. The expected list gives the plot's part of the
        // area, the value, the tax for a year and the tax for a quarter, in this order.
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("specific");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QStringList>("derived");

        // The same numbers as in storedPlotFill(), here reached by typing: 1000 m², 100 thousand
        // roubles, 1 for the year, and 0.25 shown as 0,2 for the quarter.
        QTest::addRow("all four") << "50"
                                  << "2000"
                                  << "100"
                                  << "1" << QStringList{"1000", "100", "1", "0,2"};
        QTest::addRow("area with a full stop gives nothing") << "100"
                                                             << "12.5"
                                                             << "100"
                                                             << "1" << QStringList{"", "", "", ""};
        // The values build on one another. Without the share there is no part of the area, and so
        // neither a value nor a tax.
        QTest::addRow("no share gives nothing") << ""
                                                << "2000"
                                                << "100"
                                                << "1" << QStringList{"", "", "", ""};
        // The rate enters only at the last step: 1000 m² at 1000 roubles are 1000 thousand even
        // without it, and just the two taxes stay empty.
        QTest::addRow("no rate: the area and value only") << "100"
                                                          << "1000"
                                                          << "1000"
                                                          << "" << QStringList{"1000", "1000", "", ""};
        // A rate of 0 is a number and gives taxes of 0. An empty rate gives no taxes at all, so
        // the two must not be treated alike.
        QTest::addRow("rate 0 computes taxes of 0") << "100"
                                                    << "1000"
                                                    << "1000"
                                                    << "0" << QStringList{"1000", "1000", "0", "0"};
    }
    void derivedWhileTyping()
    {
        QFETCH(QString, share);
        QFETCH(QString, area);
        QFETCH(QString, specific);
        QFETCH(QString, rate);
        QFETCH(QStringList, derived);
        open(std::nullopt);
        // The area last: leaving it would rewrite it.
        type("tRightPart", share);
        type("tCostSpecific", specific);
        type("tTaxRate", rate);
        type("tSquare", area);
        QCOMPARE(edit("tSquarePart")->text(), derived.at(0));
        QCOMPARE(edit("tCostCadastral")->text(), derived.at(1));
        QCOMPARE(edit("tTaxYear")->text(), derived.at(2));
        QCOMPARE(edit("tTaxQuarter")->text(), derived.at(3));
    }

    void clearingShareEmptiesDerived()
    {
        // The derived values are there from the fill, so the case proves that they are removed and
        // not merely never set.
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        QCOMPARE(edit("tTaxYear")->text(), QStringLiteral("1"));
        type("tRightPart", QString());
        QCOMPARE(back("tRightPart"), FieldColors::EmptyMarkColor);
        QCOMPARE(fore("tRightPart"), FieldColors::WindowText);
        for (const char* name : {"tSquarePart", "tCostCadastral", "tTaxYear", "tTaxQuarter"})
            QVERIFY2(edit(name)->text().isEmpty(), name);
    }

    // Leaving a number or date field rewrites it into its canonical form, which runs the
    // field's checks and the derived values again.
    void leaveRewrites_data()
    {
        // The decimal places differ by field: one for the area, two for the specific value, three
        // for the share and four for the rate. The rewritten text has a decimal comma, whichever
        // sign was typed.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("rewritten");
        QTest::addColumn<bool>("error");

        QTest::addRow("area 12.5") << "tSquare"
                                   << "12.5"
                                   << "12,5" << false;
        QTest::addRow("area 25.46 to one place") << "tSquare"
                                                 << "25.46"
                                                 << "25,5" << false;
        // A fraction of zero is dropped together with the comma, so the field shows 10 and not
        // 10,0.
        QTest::addRow("area 10,0") << "tSquare"
                                   << "10,0"
                                   << "10" << false;
        // A plain conversion of so large a number could give an exponent such as 1e+16. The field
        // must show the digits.
        QTest::addRow("area 10^16 in plain digits") << "tSquare"
                                                    << "1" + QString(16, u'0') << "1" + QString(16, u'0') << false;
        // Twenty-five nines are more digits than a double can hold; the nearest double is the one
        // for 10^25. The rewritten text is one character longer than the typed one and takes
        // exactly the 26 characters that the field allows.
        QTest::addRow("area of 25 nines to 10^25")
            << "tSquare" << QString(25, u'9') << "1" + QString(25, u'0') << false;
        // A text that is no number is not rewritten or cleared. It stays red as typed, so that the
        // operator can correct it. The impossible date in the last row is treated the same way.
        QTest::addRow("area letters stay") << "tSquare"
                                           << "abc"
                                           << "abc" << true;
        QTest::addRow("share to three places") << "tRightPart"
                                               << "33.3333"
                                               << "33,333" << false;
        // 0.125 is exact in binary, so this is a true tie between 0,12 and 0,13. It goes to the
        // even digit, 2.
        QTest::addRow("specific value 0.125, half to even") << "tCostSpecific"
                                                            << "0.125"
                                                            << "0,12" << false;
        // The fifth decimal, 6, rounds the fourth up from 5 to 6.
        QTest::addRow("rate to four places") << "tTaxRate"
                                             << "1.23456"
                                             << "1,2346" << false;
        QTest::addRow("date with full stops") << "tDocumentDate"
                                              << "5.3.2007"
                                              << "05.03.2007" << false;
        QTest::addRow("date with commas") << "tDocumentDate"
                                          << "5,3,2007"
                                          << "05.03.2007" << false;
        QTest::addRow("31 February stays") << "tDocumentDate"
                                           << "31.02.2007"
                                           << "31.02.2007" << true;
    }
    void leaveRewrites()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, rewritten);
        QFETCH(bool, error);
        open(std::nullopt);
        const QByteArray n = name.toLatin1();
        type(n.constData(), typed);
        // The focus goes to a field without a format or a leave rule, so that only the field under
        // test changes.
        leave(n.constData(), "tFormation");
        QCOMPARE(edit(n.constData())->text(), rewritten);
        QCOMPARE(fore(n.constData()), error ? FieldColors::ErrorMarkColor : FieldColors::WindowText);
    }

    void leavingAreaShowsDerived()
    {
        open(std::nullopt);
        type("tRightPart", QStringLiteral("100"));
        type("tCostSpecific", QStringLiteral("1000"));
        type("tTaxRate", QStringLiteral("1,5"));
        type("tSquare", QStringLiteral("12.5"));
        // Nothing is derived yet, since the area still has a full stop. Leaving the field turns it
        // into a comma, and that change of the text starts the calculation.
        QVERIFY(edit("tSquarePart")->text().isEmpty());
        leave("tSquare", "tRealty");
        QCOMPARE(edit("tSquare")->text(), QStringLiteral("12,5"));
        QCOMPARE(edit("tSquarePart")->text(), QStringLiteral("12,5"));
        QCOMPARE(edit("tCostCadastral")->text(), QStringLiteral("12,5"));
        // 12,5 m² at 1000 roubles are 12 500 roubles, shown as 12,5 thousand. The tax is 1.5 % of
        // that, 0.1875, and is shown as 0,2.
        QCOMPARE(edit("tTaxYear")->text(), QStringLiteral("0,2"));
    }

    // A window losing the activation, or a list opening its drop-down part, is no leaving.
    void focusLossWithoutLeaving()
    {
        open(std::nullopt);
        // With a region chosen and no reason code, a real leaving of tKPP would bring the message.
        // The silence checked at the end therefore has a meaning.
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        type("tSquare", QStringLiteral("12.5"));
        // The event is sent straight to the field with the reason the window system would give. No
        // focus really moves, so the reason alone decides whether the handler takes it for a
        // leaving.
        QFocusEvent deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(edit("tSquare"), &deactivated);
        QCOMPARE(edit("tSquare")->text(), QStringLiteral("12.5"));
        QApplication::sendEvent(edit("tKPP"), &deactivated);
        QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
        QApplication::sendEvent(edit("tKPP"), &popup);
        // The message of the rule comes through the event loop, after the focus event. Checked at
        // once, the list would be empty even if the rule had run.
        QTest::qWait(20);
        QVERIFY(m_script->messages().isEmpty());
    }

    void cadastralPair()
    {
        // A plot needs one of the two cadastral numbers, so filling either takes the empty mark
        // from both, and clearing the only one brings it back to both.
        open(std::nullopt);
        type("tCadastralNumberOldStyle", QStringLiteral("16:50:010101:1"));
        QCOMPARE(back("tCadastralNumberOldStyle"), FieldColors::WindowBackground);
        QCOMPARE(back("tCadastralNumber"), FieldColors::WindowBackground);
        QCOMPARE(fore("tCadastralNumber"), FieldColors::WindowText);
        type("tCadastralNumberOldStyle", QString());
        QCOMPARE(back("tCadastralNumberOldStyle"), FieldColors::EmptyMarkColor);
        QCOMPARE(back("tCadastralNumber"), FieldColors::EmptyMarkColor);
    }

    void nameAbbreviation()
    {
        open(std::nullopt);
        type("tULFullName", QStringLiteral("Учреждение ФГБУ Музей"));
        // While the name is being typed no judgement is made: capitals at the start of a word may
        // still become something else. The check belongs to the leaving.
        QCOMPARE(fore("tULFullName"), FieldColors::WindowText);
        leave("tULFullName", "tINN");
        QCOMPARE(fore("tULFullName"), FieldColors::ErrorMarkColor);
        // Another letter case is no abbreviation.
        type("tULFullName", QStringLiteral("Учреждение фгбу Музей"));
        leave("tULFullName", "tINN");
        QCOMPARE(fore("tULFullName"), FieldColors::WindowText);
    }

    // A stored name is judged only once the operator has been in the field.
    void storedNameJudgedOnLeaving()
    {
        // The abbreviation is already in the register. The fill shows it without a mark, and going
        // through the field once is enough to have it judged, even if nothing is typed.
        QVariantHash plot = completePlot();
        plot.insert(QStringLiteral("ul_fullname"), QStringLiteral("ФГБУ Музей"));
        const qint64 id = TestDatabase::insertPlot(plot);
        open(QString::number(id));
        QCOMPARE(fore("tULFullName"), FieldColors::WindowText);
        leave("tULFullName", "tINN");
        QCOMPARE(fore("tULFullName"), FieldColors::ErrorMarkColor);
    }

    void nameErrorMarkSurvivesReopening()
    {
        open(std::nullopt);
        type("tULFullName", QStringLiteral("ФГБУ Музей"));
        leave("tULFullName", "tINN");
        QCOMPARE(fore("tULFullName"), FieldColors::ErrorMarkColor);
        // The question about unsaved changes has three answers, counted from 0: save, do not save,
        // and stay in the card. The answer must be set before the click, because the question is
        // asked while the click is handled.
        m_script->choose(1); // do not save the typed name
        control<QPushButton>("butCancel")->click();
        QVERIFY(!m_form->isVisible());
        // Only the name's leave handler sets its error mark, so it stays on the blank plot
        // and refuses the save until the operator has been in the field again.
        open(std::nullopt);
        QVERIFY(edit("tULFullName")->text().isEmpty());
        QCOMPARE(fore("tULFullName"), FieldColors::ErrorMarkColor);
        // No other field has the error colour, so the name's mark is what refuses the save.
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        control<QPushButton>("butSave")->click();
        QVERIFY(m_form->isVisible());
        QCOMPARE(plotCount(), 0);
        // The field is empty now. Its leave handler finds no abbreviation and takes the mark away,
        // which is the only way to be rid of it here.
        leave("tULFullName", "tINN");
        QCOMPARE(fore("tULFullName"), FieldColors::WindowText);
    }

    // Rules A and B: the reason code must begin with the region's code.
    void reasonCodeRules_data()
    {
        // Rule A runs on leaving the region list, rule B on leaving the code. They differ for an
        // empty field: A keeps silent if the code or the region is missing, while B speaks if just
        // one of the two is missing.
        QTest::addColumn<QString>("region"); // the code the chosen entry begins with; empty: none
        QTest::addColumn<QString>("kpp");
        QTest::addColumn<QString>("left");   // the control the focus leaves
        QTest::addColumn<QString>("target"); // where it goes
        QTest::addColumn<bool>("message");

        QTest::addRow("B: empty code, region chosen") << "16"
                                                      << ""
                                                      << "tKPP"
                                                      << "tOGRN" << true;
        QTest::addRow("B: matching code") << "16"
                                          << "165501001"
                                          << "tKPP"
                                          << "tOGRN" << false;
        QTest::addRow("B: other region's code") << "16"
                                                << "775501001"
                                                << "tKPP"
                                                << "tOGRN" << true;
        QTest::addRow("B: code, no region") << ""
                                            << "165501001"
                                            << "tKPP"
                                            << "tOGRN" << true;
        // A blank card can be walked through with Tab without any message, because nothing has
        // been entered that could disagree.
        QTest::addRow("B: both empty") << ""
                                       << ""
                                       << "tKPP"
                                       << "tOGRN" << false;
        // The code must contain the whole code of the region. A single 1 agrees with the first
        // digit of 16, but it does not begin with 16.
        QTest::addRow("B: one digit that matches") << "16"
                                                   << "1"
                                                   << "tKPP"
                                                   << "tOGRN" << true;
        // The message sends the focus from the region list back to the code. That is itself a
        // leaving of the list with a pair that does not match, and it must not bring a second
        // message through rule A.
        QTest::addRow("B: into the region list") << "16"
                                                 << "775501001"
                                                 << "tKPP"
                                                 << "ddlRegion" << true;
        QTest::addRow("A: other region's code") << "16"
                                                << "775501001"
                                                << "ddlRegion"
                                                << "tFormation" << true;
        QTest::addRow("A: empty code") << "16"
                                       << ""
                                       << "ddlRegion"
                                       << "tFormation" << false;
        QTest::addRow("A: matching code") << "16"
                                          << "165501001"
                                          << "ddlRegion"
                                          << "tFormation" << false;
        QTest::addRow("A: no region") << ""
                                      << "775501001"
                                      << "ddlRegion"
                                      << "tFormation" << false;
        // Cancel must stay within reach while the rule is broken, so going to that button is not
        // judged.
        QTest::addRow("B: towards Cancel") << "16"
                                           << ""
                                           << "tKPP"
                                           << "butCancel" << false;
    }
    void reasonCodeRules()
    {
        QFETCH(QString, region);
        QFETCH(QString, kpp);
        QFETCH(QString, left);
        QFETCH(QString, target);
        QFETCH(bool, message);
        open(std::nullopt);
        // The texts are set without the focus passing through either field.
        edit("tFormation")->setFocus(Qt::TabFocusReason);
        if (!region.isEmpty())
            chooseEntry("ddlRegion", region + QStringLiteral(" - "));
        edit("tKPP")->setText(kpp);
        // Changing the region while the code stands judges nothing.
        QTest::qWait(10);
        QVERIFY(m_script->messages().isEmpty());

        leave(qPrintable(left), qPrintable(target));
        if (message) {
            // The message and the return of the focus follow the focus change through the event
            // loop, so both are waited for.
            QTRY_COMPARE(m_script->messages(), QStringList{ItemForm::ReasonCodeMessage});
            // The focus ends in the reason code for either rule, even where the field that was
            // left was the region list.
            QTRY_COMPARE(QApplication::focusWidget(), edit("tKPP"));
        } else {
            // There is no event to wait for when nothing should happen. A short run of the event
            // loop gives a wrong message the time to appear.
            QTest::qWait(20);
            QVERIFY(m_script->messages().isEmpty());
            // Without a message the focus has to stay where the operator sent it.
            QCOMPARE(QApplication::focusWidget(), control<QWidget>(qPrintable(target)));
        }
        // The rules set no mark.
        QCOMPARE(fore("tKPP"),
                 kpp.size() == 9 || kpp.isEmpty() ? FieldColors::WindowText : FieldColors::ErrorMarkColor);
        // The field the message sent the operator back to runs no leave handler of its own:
        // one message per leaving.
        QTest::qWait(20);
        // Counted again after another run of the event loop, because a second message caused by
        // the returning focus would come late.
        QCOMPARE(m_script->messages().size(), message ? 1 : 0);
    }

    void reasonCodeRuleRepeatsOnEveryLeaving()
    {
        open(std::nullopt);
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        // The code is empty and a region is chosen, so rule B speaks on leaving. Having spoken
        // once does not satisfy it: the same leaving below brings the message a second time.
        leave("tKPP", "tOGRN");
        QTRY_COMPARE(m_script->messages().size(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), edit("tKPP"));
        // The focus is moved directly and not through leave(), because the message has already put
        // it into the code field.
        edit("tOGRN")->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(m_script->messages().size(), 2);
        QTRY_COMPARE(QApplication::focusWidget(), edit("tKPP"));
        // Once the code begins with the region's code, the focus can leave.
        QTest::keyClicks(edit("tKPP"), QStringLiteral("165501001"));
        edit("tOGRN")->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        // Still two: the third leaving finds 165501001, which begins with 16.
        QCOMPARE(m_script->messages().size(), 2);
        QCOMPARE(QApplication::focusWidget(), edit("tOGRN"));
    }

    // With a real message box: the box takes the activation from the window, which must
    // neither run the rule again nor leave the focus anywhere but in the reason code.
    void realMessageBoxShownOnce()
    {
        // Without a script the questions go to real boxes, which block until they are answered. A
        // timer has to answer them, and messages() cannot be used in this case.
        m_script.reset(); // real message boxes
        open(std::nullopt);
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        QStringList shown;
        // A modal box runs an event loop of its own, in which the timer keeps firing. Each tick
        // looks for an open box, notes it and presses OK.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Most ticks come while no box is open, and a modal widget of another kind gives a
            // null pointer as well.
            if (!box)
                return;
            // Title, text and icon in one string, so that a single comparison covers the three.
            // The number 0 at the end of the expected text is QMessageBox::NoIcon.
            shown << box->windowTitle() + u'|' + box->text() + u'|' + QString::number(box->icon());
            box->button(QMessageBox::Ok)->click();
        });
        // Started before the focus moves, since nothing after that point could close a box that
        // blocks.
        closer.start(10);
        edit("tKPP")->setFocus(Qt::TabFocusReason);
        edit("tOGRN")->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(shown.size(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), edit("tKPP"));
        // About ten more ticks. A second box opened by the activation going back and forth would
        // be noted in this time and would make the list longer.
        QTest::qWait(100);
        closer.stop();
        QCOMPARE(shown, QStringList{QStringLiteral("Vordane|") + ItemForm::ReasonCodeMessage + QStringLiteral("|0")});
        QCOMPARE(QApplication::focusWidget(), edit("tKPP"));
        QVERIFY(m_form->isVisible());
    }

    void cancelAndCloseWorkWhileRuleHoldsFocus_data()
    {
        // Two ways out of a card whose focus the rule keeps calling back. Neither may be blocked
        // by it.
        QTest::addColumn<bool>("closeBox");
        QTest::addRow("Cancel") << false;
        QTest::addRow("close box") << true;
    }
    void cancelAndCloseWorkWhileRuleHoldsFocus()
    {
        QFETCH(bool, closeBox);
        open(std::nullopt);
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        leave("tKPP", "tOGRN");
        // Waiting for the focus to return makes sure that the rule has finished before its message
        // is cleared away.
        QTRY_COMPARE(QApplication::focusWidget(), edit("tKPP"));
        // The message of the rule is forgotten here, so that the comparison at the end sees only
        // what the closing itself asked.
        m_script->clear();
        m_script->choose(1); // the chosen region is not saved

        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        if (closeBox) {
            m_form->close();
        } else {
            auto* cancel = control<QPushButton>("butCancel");
            // A press of the mouse moves the focus to the button as the operator's click would,
            // and so leaves the code field. QPushButton::click() would not move it and would miss
            // the point.
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        QCOMPARE(closed.size(), 1);
        // The argument of the signal tells the two ways apart: true for the close box of the
        // window, false for Cancel.
        QCOMPARE(closed.at(0).at(0).toBool(), closeBox);
        QVERIFY(!m_form->isVisible());
        QTest::qWait(20);
        // Only the question about the chosen region; the reason-code rule is not run again.
        QCOMPARE(m_script->messages(), QStringList{ItemForm::SaveChangesQuestion});
    }

    void saveRefusedByOneRedField()
    {
        open(std::nullopt);
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        // Three digits where ten are needed: the field turns red, and that is the only thing in
        // the way of saving.
        type("tINN", QStringLiteral("123"));
        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        control<QPushButton>("butSave")->click();
        QVERIFY(m_form->isVisible());
        // A refusal keeps the window open, sends no signal and writes no row. The three are
        // checked separately, since a save that was done in part would break only one of them.
        QCOMPARE(closed.size(), 0);
        QCOMPARE(plotCount(), 0);
        QVERIFY(m_script->messages().isEmpty()); // no message box: the warnings line says it
        QCOMPARE(QApplication::focusWidget(), edit("tINN"));
        // The line has three parts: that saving is impossible, the caption of the field, and the
        // reason. It takes the place in which the control-digit warnings are shown.
        QCOMPARE(control<QLabel>("lblWarnings")->text(),
                 QStringLiteral("Сохранить нельзя — ИНН: неверный формат: нужно цифр: 10."));

        // Correcting the one field is enough. The rest of the card is still blank, and blank
        // fields do not refuse the save.
        type("tINN", QStringLiteral("1655012345"));
        control<QPushButton>("butSave")->click();
        QVERIFY(!m_form->isVisible());
        QCOMPARE(closed.size(), 1);
        QCOMPARE(plotCount(), 1);
    }

    // The refusal goes to the first invalid field in the form's order and gives the
    // reason `vordane-cli check` gives for it.
    void saveRefusalNamesTheField_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("said");
        // The two letters look like A and B but are Cyrillic. The text has the right length and
        // looks right on the screen, so the reason has to name the cause and not just repeat the
        // format.
        QTest::newRow("KPP with Cyrillic letters that look Latin")
            << QStringList{"tKPP"} << QStringList{"1655АВ001"} << "tKPP"
            << "КПП: неверный формат: в КПП кириллические буквы, допустимы только заглавные латинские (A–Z) в 5-м "
               "и 6-м знаках.";
        // Nine characters, one of them a plus. A check that read the text as a number would accept
        // it; this one wants digits.
        QTest::newRow("KPP with a plus") << QStringList{"tKPP"} << QStringList{"+16550100"} << "tKPP"
                                         << "КПП: неверный формат: нужно 9 цифр, 5-й и 6-й знаки могут быть "
                                            "заглавными латинскими буквами.";
        // Codes of two and of five digits are valid, and a length between them is not.
        QTest::newRow("OKOPF of three digits") << QStringList{"tOKOPF"} << QStringList{"752"} << "tOKOPF"
                                               << "ОКОПФ: неверный формат: нужно 2 или 5 цифр.";
        // The fields are filled in the opposite order. The refusal has to name tOGRN, which comes
        // first in the form, and not tOKPO, which was typed first.
        QTest::newRow("the first of two in the form's order")
            << QStringList{"tOKPO", "tOGRN"} << QStringList{"+0032537", "+10477070305"} << "tOGRN"
            << "ОГРН: неверный формат: нужно цифр: 13.";
    }
    void saveRefusalNamesTheField()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, texts);
        QFETCH(QString, focused);
        QFETCH(QString, said);
        open(std::nullopt);
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        for (qsizetype i = 0; i < names.size(); ++i)
            type(qPrintable(names.at(i)), texts.at(i));
        // The focus is put on the button first, so finding it in the field afterwards shows that
        // the refusal moved it there.
        control<QPushButton>("butSave")->setFocus(Qt::TabFocusReason);
        m_script->clear();
        control<QPushButton>("butSave")->click();
        QVERIFY(m_form->isVisible());
        QCOMPARE(plotCount(), 0);
        QCOMPARE(QApplication::focusWidget(), edit(qPrintable(focused)));
        QCOMPARE(control<QLabel>("lblWarnings")->text(), QStringLiteral("Сохранить нельзя — ") + said);
    }

    // A full name written in capitals, as the state register's extracts write it, is no
    // abbreviation: the plot saves.
    void nameInCapitalsSaves()
    {
        open(std::nullopt);
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        // Every word is in capitals, so capitals alone cannot be what makes an abbreviation. A
        // name of mixed case with one word in capitals, as in nameAbbreviation(), is still marked.
        type("tULFullName", QStringLiteral("МУНИЦИПАЛЬНОЕ БЮДЖЕТНОЕ УЧРЕЖДЕНИЕ «ШКОЛА № 5»"));
        leave("tULFullName", "tINN");
        QCOMPARE(fore("tULFullName"), FieldColors::WindowText);
        control<QPushButton>("butSave")->click();
        QVERIFY(!m_form->isVisible());
        QCOMPARE(plotCount(), 1);
    }

    void saveIncompletePlot()
    {
        open(std::nullopt);
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        // Typed with a comma and saved without leaving the field, so the value stored is read from
        // the text as it stands.
        type("tSquare", QStringLiteral("1234,5"));
        control<QPushButton>("butSave")->click();
        QVERIFY(!m_form->isVisible());
        const QVariantHash stored = storedPlot(lastPlotId());
        // The code shown before the name in the list is not stored.
        QCOMPARE(stored.value(QStringLiteral("region")).toString(), Tatarstan);
        QCOMPARE(stored.value(QStringLiteral("status_id")).toInt(), 0);
        QCOMPARE(stored.value(QStringLiteral("square")).toDouble(), 1234.5);
        // Blank numbers and dates are stored as NULL. A blank text, checked at the end, is stored
        // as an empty text and not as NULL, and code that reads the register can depend on the
        // difference.
        QVERIFY(stored.value(QStringLiteral("right_part")).isNull());
        QVERIFY(stored.value(QStringLiteral("document_date")).isNull());
        QCOMPARE(stored.value(QStringLiteral("inn")).toString(), QString());
        QVERIFY(!stored.value(QStringLiteral("inn")).isNull());
    }

    void saveCompletePlotAndUpdate()
    {
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        type("tSquare", QStringLiteral("2500"));
        // A short form of the date. Leaving the field rewrites it to 06.04.2008, and what reaches
        // the register is the date 6 April 2008.
        type("tDocumentDate", QStringLiteral("6.4.2008"));
        leave("tDocumentDate", "tFormation");
        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        control<QPushButton>("butSave")->click();
        QCOMPARE(closed.size(), 1);
        // The save has changed the row that was opened and has not added another.
        QCOMPARE(plotCount(), 1);
        const QVariantHash stored = storedPlot(id);
        QCOMPARE(stored.value(QStringLiteral("status_id")).toInt(), 1);
        QCOMPARE(stored.value(QStringLiteral("square")).toDouble(), 2500.0);
        QCOMPARE(stored.value(QStringLiteral("document_date")).toDate(), QDate(2008, 4, 6));
        // The fields that were not touched go through the window too. They must come back out of
        // the lists and the multi-line field just as they were stored.
        QCOMPARE(stored.value(QStringLiteral("region")).toString(), Tatarstan);
        QCOMPARE(stored.value(QStringLiteral("category")).toString(), Category);
        QCOMPARE(stored.value(QStringLiteral("right_type")).toString(), RightType);
        QCOMPARE(stored.value(QStringLiteral("realty")).toString(), QStringLiteral("Здание музея\nСклад"));
    }

    // Every entry field fed long, binary, right-to-left and emoji text: no crash; the free
    // fields take it as filled and acceptable, the formatted fields mark it as an error (so
    // the plot cannot be saved until they are cleared); and what is saved reads back, in
    // the database and in the reopened window, exactly as the fields held it. A text with
    // characters the XML export cannot carry is refused in every field, free ones included.
    void oddTexts_data()
    {
        // "carried" says whether the XML export can hold the text. It decides which half of the
        // case runs: the refusal, or the way to the register and back.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("carried");
        // The word at the end shows whether a long text was cut: it is lost if anything between
        // the field and the register shortens the text.
        QTest::newRow("long") << QString(20000, QChar(0x0416)) + QStringLiteral("конец") << true;
        // The length is passed because the text contains U+0000, at which fromUtf16() would
        // otherwise stop after the first letter.
        QTest::newRow("binary") << QString::fromUtf16(u"a\u0000b\u0001\u0007\u001B[31m\u007F\uFFFE\uFFFDz", 12)
                                << false;
        QTest::newRow("right-to-left") << QString::fromUtf16(
                                              u"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 \u202E123")
                                       << true;
        // Each of these pictures takes two QChars, and the family is held together by joiners, so
        // a change to a single unit would show when the text is read back.
        QTest::newRow("emoji") << QString::fromUtf16(
                                      u"\U0001F3E1 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1F7\U0001F1FA")
                               << true;
        // A quote or a semicolon would end a statement built by pasting texts together, and the
        // entity would be changed by code that takes the text for markup.
        QTest::newRow("markup and quotes") << QStringLiteral("<b>&amp;</b> O'Neil \"$inn$\" ;--") << true;
        QTest::newRow("a non-character") << QString::fromUtf16(u"a\uFFFFb") << false;
    }
    void oddTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, carried);
        open(std::nullopt);
        chooseEntry("ddlRegion", QStringLiteral("16 - "));
        // The one-line fields that have no format. A field added to the window without a format
        // belongs in this list, or the loop below will expect it to be red.
        const QStringList freeFields = {QStringLiteral("tFormation"),     QStringLiteral("tReference"),
                                        QStringLiteral("tULFullName"),    QStringLiteral("tCadastralNumberOldStyle"),
                                        QStringLiteral("tUse"),           QStringLiteral("tDocumentName"),
                                        QStringLiteral("tDocumentNumber")};
        for (const auto& [name, column] : textColumns()) {
            // The multi-line field is no line edit, so edit() cannot reach it. It is filled on its
            // own after the loop.
            if (QLatin1String(name) == QLatin1String("tRealty"))
                continue;
            // The text is set in one go, as a paste would do. setText() still obeys the length
            // limit, so a formatted field holds just the beginning of it.
            edit(name)->setText(text);
            const bool free = freeFields.contains(QLatin1String(name));
            QCOMPARE(back(name), FieldColors::WindowBackground);
            // A formatted field refuses every one of these texts.
            QCOMPARE(fore(name), free && carried ? FieldColors::WindowText : FieldColors::ErrorMarkColor);
        }
        QPlainTextEdit* realty = control<QPlainTextEdit>("tRealty");
        realty->setPlainText(text);
        if (!carried) {
            QCOMPARE(fore("tRealty"), FieldColors::ErrorMarkColor);
            // The refusal names the first field of the form's order with a bad character, and that
            // is tFormation, whose caption the message begins with.
            control<QPushButton>("butSave")->click();
            QVERIFY(m_form->isVisible());
            QCOMPARE(plotCount(), 0);
            const QString said = control<QLabel>("lblWarnings")->text();
            QVERIFY2(said.startsWith(QStringLiteral("Сохранить нельзя — Административно-территориальное образование: "
                                                    "содержит управляющий символ U+")),
                     qPrintable(said));
            return;
        }
        // Refused while a formatted field is red; cleared, they let the plot be stored.
        control<QPushButton>("butSave")->click();
        QVERIFY(m_form->isVisible());
        QCOMPARE(plotCount(), 0);
        for (const auto& [name, column] : textColumns()) {
            // Emptied, the formatted fields are no longer red. The free fields keep their odd
            // texts, which are what has to be stored.
            if (QLatin1String(name) != QLatin1String("tRealty") && !freeFields.contains(QLatin1String(name)))
                edit(name)->clear();
        }
        // A server's texts cannot hold U+0000: it is left out there, nothing else.
        const auto stored = [](QString held) {
            if (TestDatabase::onServer())
                held.remove(QChar(u'\0'));
            return held;
        };
        // What the fields hold is noted before saving, and the register is compared with that and
        // not with the text given to them, because a field may have shortened it.
        QHash<QString, QString> shown;
        for (const QString& name : freeFields)
            shown.insert(name, stored(edit(name.toLatin1().constData())->text()));
        const QString shownRealty = stored(realty->toPlainText());
        control<QPushButton>("butSave")->click();
        QVERIFY(!m_form->isVisible());
        QCOMPARE(plotCount(), 1);
        const qint64 id = lastPlotId();
        DAL dal;
        Recordset row =
            Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] WHERE [item_id] = ?"), {id});
        for (const auto& [name, column] : textColumns()) {
            if (freeFields.contains(QLatin1String(name)))
                QCOMPARE(row.value(QLatin1String(column)).toString(), shown.value(QLatin1String(name)));
        }
        QCOMPARE(row.value(QStringLiteral("realty")).toString(), shownRealty);
        row.close();
        // The second half of the round trip: the fill has to show the stored texts unchanged in
        // the fields.
        open(QString::number(id));
        for (const QString& name : freeFields)
            QCOMPARE(edit(name.toLatin1().constData())->text(), shown.value(name));
        QCOMPARE(control<QPlainTextEdit>("tRealty")->toPlainText(), shownRealty);
    }

    void deletePlot_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addRow("Yes") << true;
        QTest::addRow("No") << false;
    }
    void deletePlot()
    {
        QFETCH(bool, yes);
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        // The answer is set before the click, since the question is asked while the click is
        // handled.
        m_script->answer(yes);
        control<QPushButton>("butDelete")->click();
        QCOMPARE(m_script->messages(), QStringList{ItemForm::DeleteQuestion});
        // A script with an answer left over would mean that the question was not asked.
        QCOMPARE(m_script->unanswered(), 0);
        QCOMPARE(plotCount(), yes ? 0 : 1);
        // Yes closes the window and removes the row. No leaves both as they are and sends no
        // signal.
        QCOMPARE(m_form->isVisible(), !yes);
        QCOMPARE(closed.size(), yes ? 1 : 0);
    }

    void cancelStoresNothing()
    {
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        type("tFormation", QStringLiteral("Другое"));
        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        m_script->choose(1);
        control<QPushButton>("butCancel")->click();
        QCOMPARE(m_script->messages(), QStringList{ItemForm::SaveChangesQuestion});
        QCOMPARE(closed.size(), 1);
        // False, as for the Cancel button in cancelAndCloseWorkWhileRuleHoldsFocus().
        QCOMPARE(closed.at(0).at(0).toBool(), false);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(storedPlot(id).value(QStringLiteral("formation")).toString(), QStringLiteral("г. Казань"));
        // Reopening refills every field from the database.
        open(QString::number(id));
        QCOMPARE(edit("tFormation")->text(), QStringLiteral("г. Казань"));
    }

    // The keyboard: Escape does what Cancel does, from a field and from a list; Enter on a
    // focused button presses it; every showing starts at "Субъект РФ".
    void escapeCancels_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addRow("a text field") << "tFormation";
        QTest::addRow("the multi-line field") << "tRealty";
        QTest::addRow("a list") << "ddlCategory";
    }
    void escapeCancels()
    {
        QFETCH(QString, from);
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        // The change is made in the same field for each row, so the question is due wherever the
        // focus is when Escape is pressed.
        type("tFormation", QStringLiteral("Другое"));
        QWidget* focused = control<QWidget>(from.toLatin1().constData());
        focused->setFocus(Qt::TabFocusReason);
        QSignalSpy closed(m_form.get(), &ItemForm::closed);
        m_script->choose(1);
        // The key goes to the focused control and not to the window. A multi-line field or a list
        // that kept Escape for itself would leave the window open.
        QTest::keyClick(focused, Qt::Key_Escape);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toBool(), false);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(storedPlot(id).value(QStringLiteral("formation")).toString(), QStringLiteral("г. Казань"));
        QCOMPARE(m_script->messages(), QStringList{ItemForm::SaveChangesQuestion});
    }

    void enterPressesFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Qt::Key>("key");
        QTest::addRow("Save, Return") << "butSave" << Qt::Key_Return;
        QTest::addRow("Cancel, Enter") << "butCancel" << Qt::Key_Enter;
        QTest::addRow("Delete, Return") << "butDelete" << Qt::Key_Return;
    }
    void enterPressesFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(Qt::Key, key);
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        type("tFormation", QStringLiteral("Другое"));
        auto* pressed = control<QPushButton>(button.toLatin1().constData());
        pressed->setFocus(Qt::TabFocusReason);
        QSignalSpy clicked(pressed, &QPushButton::clicked);
        m_script->answer(false); // the delete question, if asked
        m_script->choose(1);     // the question about the typed text, if asked
        // The Enter key of the number pad arrives with the keypad modifier, Return without it.
        // Both have to press the button.
        QTest::keyClick(pressed, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(clicked.size(), 1);
        // Delete is answered with No and is therefore the one button that leaves the window open.
        // The typed text reaches the register through Save only.
        QCOMPARE(m_form->isVisible(), button == u"butDelete");
        QCOMPARE(storedPlot(id).value(QStringLiteral("formation")).toString(),
                 button == u"butSave" ? QStringLiteral("Другое") : QStringLiteral("г. Казань"));
    }

    void everyShowingFocusesRegion()
    {
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list("ddlRegion")));
        // Left in another field, or on the button used last, the focus starts over at the
        // region at the next showing, and leaving that field there runs none of its rules.
        for (const char* last : {"tKPP", "butCancel"}) {
            // One pass starts from a field with a leave rule and one from a button, the two places
            // where a remembered focus could do harm at the next showing.
            control<QWidget>(last)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(control<QWidget>(last), Qt::Key_Escape);
            QVERIFY(!m_form->isVisible());
            open(std::nullopt);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list("ddlRegion")));
            // The operator's first keystroke goes to the region list.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            // No entry was chosen, index -1, so the Down key goes to the first one, index 0. This
            // proves that the list really receives the keys.
            QCOMPARE(list("ddlRegion")->currentIndex(), 0);
            QTest::qWait(20);
            QVERIFY(m_script->messages().isEmpty());
            m_script->choose(1); // the region chosen by the keystroke is not saved
            control<QPushButton>("butCancel")->click();
            QCOMPARE(m_script->messages(), QStringList{ItemForm::SaveChangesQuestion});
            m_script->clear();
        }
    }

    // Another operator saved or deleted the plot while it was open here: the save is
    // refused, the operator chooses what becomes of the typed values. Going back keeps them
    // in the card and the other operator's work in the register; saving over it, or as a
    // new plot when it was deleted, is done only on purpose.
    void saveAfterAnotherOperator_data()
    {
        // The answers are counted from 0 and differ between the two questions. For a changed plot
        // 0 shows both versions, 1 saves over and 2 goes back. For a deleted one 0 saves a new
        // plot and 1 goes back. The value -1 closes the box and counts as going back.
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("saved");
        QTest::newRow("changed, back to the card") << false << 2 << false;
        QTest::newRow("changed, box closed") << false << -1 << false;
        QTest::newRow("changed, saved over it") << false << 1 << true;
        QTest::newRow("deleted, back to the card") << true << 1 << false;
        QTest::newRow("deleted, saved as a new plot") << true << 0 << true;
    }
    void saveAfterAnotherOperator()
    {
        QFETCH(bool, deleted);
        QFETCH(int, answer);
        QFETCH(bool, saved);
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        type("tFormation", QStringLiteral("Моя правка"));
        {
            // The second operator is an object of its own that loads, changes and stores the same
            // plot after the window has read it. The block ends its life before the window saves.
            PlotItem other(RegisterLocation::resolve());
            other.Load(id);
            if (deleted) {
                other.Delete();
            } else {
                other.formation(QStringLiteral("Чужая правка"));
                other.Save();
            }
        }
        m_script->choose(answer);
        control<QPushButton>("butSave")->click();
        QCOMPARE(m_script->messages().size(), 1);
        QVERIFY(m_script->messages().at(0).startsWith(deleted ? QStringLiteral("Другой оператор удалил")
                                                              : QStringLiteral("Другой оператор изменил")));
        // The window stays open exactly when nothing was saved, so the typed text is not lost.
        QCOMPARE(m_form->isVisible(), !saved);
        if (!saved) {
            QCOMPARE(edit("tFormation")->text(), QStringLiteral("Моя правка"));
            // Going back must not bring a deleted plot to life again, nor add a second row beside
            // a changed one.
            QCOMPARE(plotCount(), deleted ? 0 : 1);
            if (!deleted)
                QCOMPARE(storedPlot(id).value(QStringLiteral("formation")).toString(), QStringLiteral("Чужая правка"));
            return;
        }
        // One row in both cases: the changed plot written over, or the new plot in place of the
        // deleted one.
        QCOMPARE(plotCount(), 1);
        DAL dal;
        // Read without an identifier, because a plot saved as new need not have the old one.
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT [formation] FROM [item]"));
        QCOMPARE(rows.value(QStringLiteral("formation")).toString(), QStringLiteral("Моя правка"));
        rows.close();
        // True only for the plot saved anew after the deletion. Saving over a changed plot keeps
        // it the same plot.
        QCOMPARE(m_form->savedNewPlot(), deleted);
    }

    // The two versions side by side, in the real dialog: only the field that differs, the
    // other operator's value beside the typed one; the dialog's own button saves over it.
    void showBothVersions_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("saved over it") << true;
        QTest::newRow("back to the card") << false;
    }
    void showBothVersions()
    {
        QFETCH(bool, overwrite);
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        type("tFormation", QStringLiteral("Моя правка"));
        {
            PlotItem other(RegisterLocation::resolve());
            other.Load(id);
            other.formation(QStringLiteral("Чужая правка"));
            other.Save();
        }
        // The first answer of the question opens the comparison. The script answers the question,
        // but the dialog after it is a real one and has to be worked with keys.
        m_script->choose(0);
        QStringList rows;
        // Set inside the timer's function and checked after the click. A failed check in there
        // would only end that function, and without this flag a missing table would be harder to
        // tell from an empty one.
        bool seen = false;
        // Queued before the click, because the click does not return while the dialog is open. The
        // function runs in the event loop of the dialog.
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QWidget* dialog = QApplication::activeModalWidget();
            auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("twVersions"));
            seen = table != nullptr;
            // The columns are the name of the field, the other operator's value and the typed
            // value. They are joined with bars so that a row can be compared as one text.
            for (int r = 0; table && r < table->rowCount(); ++r)
                rows << QStringList{table->item(r, 0)->text(), table->item(r, 1)->text(), table->item(r, 2)->text()}
                            .join(u'|');
            // Space presses the button that saves over the other version; Escape closes the dialog
            // and must leave the register as the other operator left it.
            if (overwrite)
                QTest::keyClick(dialog->findChild<QPushButton*>(QStringLiteral("butOverwrite")), Qt::Key_Space);
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        control<QPushButton>("butSave")->click();
        QVERIFY(seen);
        // The two versions agree in the other fields, so more than one row would mean that equal
        // values are listed too.
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.at(0).endsWith(QStringLiteral("|Чужая правка|Моя правка")), qPrintable(rows.at(0)));
        QCOMPARE(m_form->isVisible(), !overwrite);
        QCOMPARE(storedPlot(id).value(QStringLiteral("formation")).toString(),
                 overwrite ? QStringLiteral("Моя правка") : QStringLiteral("Чужая правка"));
    }

    // Leaving a card with typed work asks whether to save it, by every way out; a card in
    // which nothing changed closes without a word. Отмена, the default, and a closed box
    // keep the card open with the typed text.
    void askBeforeLosingTypedWork_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("open");
        const QString before = QStringLiteral("г. Казань"), after = QStringLiteral("Другое");
        for (const char* way : {"Отменить", "Escape", "close box"}) {
            // The answer 99 is no answer of the question; it tells the case to prepare none.
            // Nothing was typed, so a question here would be a failure.
            QTest::addRow("%s, nothing typed", way) << way << false << 99 << before << false;
            QTest::addRow("%s, Да", way) << way << true << 0 << after << false;
            QTest::addRow("%s, Нет", way) << way << true << 1 << before << false;
            QTest::addRow("%s, Отмена", way) << way << true << 2 << before << true;
            // Closing the question without choosing has the same result as Отмена: the card stays
            // open and nothing is stored.
            QTest::addRow("%s, box closed", way) << way << true << -1 << before << true;
        }
    }
    void askBeforeLosingTypedWork()
    {
        QFETCH(QString, way);
        QFETCH(bool, typed);
        QFETCH(int, answer);
        QFETCH(QString, stored);
        QFETCH(bool, open);
        const qint64 id = TestDatabase::insertPlot(completePlot());
        // The local variable "open" hides the helper of the same name, hence the explicit this.
        this->open(QString::number(id));
        if (typed)
            type("tFormation", QStringLiteral("Другое"));
        if (answer != 99)
            m_script->choose(answer);
        // Three different entrances: a key sent to a field, a click of the mouse on the button,
        // and the closing of the window itself. They have to meet in the same question.
        if (way == u"Escape")
            QTest::keyClick(edit("tINN"), Qt::Key_Escape);
        else if (way == u"Отменить")
            QTest::mouseClick(control<QPushButton>("butCancel"), Qt::LeftButton);
        else
            m_form->close();
        // The question comes once or not at all, and the line below checks that a prepared answer
        // was really used.
        QCOMPARE(m_script->messages(), typed ? QStringList{ItemForm::SaveChangesQuestion} : QStringList());
        QCOMPARE(m_script->unanswered(), 0);
        QCOMPARE(m_form->isVisible(), open);
        QCOMPARE(storedPlot(id).value(QStringLiteral("formation")).toString(), stored);
        if (open)
            QCOMPARE(edit("tFormation")->text(), QStringLiteral("Другое"));
    }

    // Typing a region's name in the closed list finds it anywhere in the entry, a space
    // and all; a pause starts a new search.
    void regionFoundByName_data()
    {
        // The typed text may stand anywhere in the entry: "Москва" comes after the code and the
        // abbreviation in "77 - г. Москва", while "16" is its beginning.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::addRow("a name") << "Москва"
                                << "77 - г. Москва";
        QTest::addRow("lower case") << "москва"
                                    << "77 - г. Москва";
        // A space normally opens a closed list. In the middle of a search it has to count as a
        // letter of the text instead.
        QTest::addRow("with a space") << "г. Санкт"
                                      << "78 - г. Санкт-Петербург";
        QTest::addRow("the code") << "16"
                                  << "16 - Республика Татарстан (Татарстан)";
    }
    void regionFoundByName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        open(std::nullopt);
        QComboBox* region = list("ddlRegion");
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(region));
        // The letters are sent as text with an unknown key, because Cyrillic letters have no key
        // code that keyClicks() could take from a character. They follow one another without a
        // pause, so they make up one search.
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, region, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QVERIFY(!region->view()->isVisible()); // the space did not open the list
        QCOMPARE(region->currentText(), chosen);
        QCOMPARE(region->toolTip(), chosen);
    }

    // Long entries are read whole: each opened list as wide as its longest entry, the
    // chosen value whole in the tooltip of its list and of a field.
    void longValuesReadWhole()
    {
        QVariantHash plot = completePlot();
        const qint64 id = TestDatabase::insertPlot(plot);
        open(QString::number(id));
        for (const char* name : {"ddlRegion", "ddlCategory", "ddlRightType"}) {
            QComboBox* each = list(name);
            // The longest entry is found by its width in the font of the opened list and not by
            // its number of characters, as letters differ in width.
            int widest = 0;
            for (int i = 0; i < each->count(); ++i)
                widest = std::max(widest, each->view()->fontMetrics().horizontalAdvance(each->itemText(i)));
            // As wide as the longest entry, or as the whole screen where that is narrower.
            const int room = each->screen()->availableGeometry().width();
            // The view must be wider than the bare text, which leaves something for its margins.
            // Where the screen is narrower than that, its full width is the most that can be had.
            QVERIFY2(each->view()->minimumWidth() > widest || each->view()->minimumWidth() == room, name);
            QCOMPARE(each->toolTip(), each->currentText());
        }
        type("tULFullName",
             QStringLiteral(
                 "Государственное бюджетное учреждение здравоохранения «Республиканская клиническая больница»"));
        // The tooltip holds the value, a blank line and then the help on the format, so showing a
        // long value does not cost the operator the help.
        QVERIFY(edit("tULFullName")->toolTip().startsWith(edit("tULFullName")->text() + QStringLiteral("\n\n")));
        QVERIFY(edit("tULFullName")->toolTip().contains(QStringLiteral("Необходимый формат")));
        m_script->choose(1);
    }

    // The typed texts as a plain snapshot, written back into a card opened afresh.
    void typedTextsComeBack()
    {
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        type("tFormation", QStringLiteral("Другое"));
        type("tKPP", QStringLiteral("165501002"));
        // The snapshot is taken before the card is closed, for the closing and the next fill
        // replace what the fields hold.
        const QStringList typed = m_form->typedTexts();
        m_script->choose(1);
        control<QPushButton>("butCancel")->click();
        open(QString::number(id));
        // Proves that the reopened card shows the stored texts again. Without this the comparison
        // after the restoring could hold with nothing restored.
        QVERIFY(m_form->typedTexts() != typed);
        m_form->restoreTypedTexts(typed);
        QCOMPARE(m_form->typedTexts(), typed);
        QCOMPARE(edit("tKPP")->text(), QStringLiteral("165501002"));
    }

    // Deleting a plot another operator changed since it was opened asks again.
    void deleteChangedPlot_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addRow("Yes") << true;
        QTest::addRow("No") << false;
    }
    void deleteChangedPlot()
    {
        QFETCH(bool, yes);
        const qint64 id = TestDatabase::insertPlot(completePlot());
        open(QString::number(id));
        {
            PlotItem other(RegisterLocation::resolve());
            other.Load(id);
            other.formation(QStringLiteral("Чужая правка"));
            other.Save();
        }
        // Two questions follow one another. The first is the usual one and is answered with Yes in
        // both rows; the second tells of the other operator's change, and the row decides its
        // answer.
        m_script->answer(true);
        m_script->answer(yes);
        control<QPushButton>("butDelete")->click();
        // The order matters as well: the change of the plot is asked about only after the operator
        // has confirmed the deletion itself.
        QCOMPARE(m_script->messages(), QStringList({ItemForm::DeleteQuestion, ItemForm::ChangedDeleteQuestion}));
        // No to the second question keeps the plot, and with it the other operator's change, in
        // spite of the first Yes.
        QCOMPARE(plotCount(), yes ? 0 : 1);
        QCOMPARE(m_form->isVisible(), !yes);
    }
};

// Makes a full QApplication, which widgets need. The moc output is included below because the
// class with Q_OBJECT is declared in a .cpp file and not in a header.
QTEST_MAIN(TestItemForm)
#include "tst_itemform.moc"
