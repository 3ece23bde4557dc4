// The tax year in the register window: the year chosen beside the search, the figures'
// columns shown from the headings' menu, the status line with the year's tax and the
// next date that matters, and the card opened for the chosen year; over a real register
// (and the server's, in the _server twin).

#include "Application.h"
#include "DAL.h"
#include "ItemForm.h"
#include "MainForm.h"
#include "Prompts.h"
#include "RegisterModel.h"
#include "TaxStore.h"
#include "TaxYearStatus.h"
#include "TestDatabase.h"
#include "UserSettings.h"
#include "WholeText.h"
#include "WindowCase.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <memory>

using Toolkit::Prompts;

namespace {

const QString Oktmo = QStringLiteral("92701000");

// A plot of an institution of its own (ИНН, КПП) with a list of values.
qint64 plotWithValues(const QString& formation, const QString& kpp, const QList<std::pair<const char*, QDate>>& values)
{
    QVariantHash plot = TestDatabase::completePlot(formation);
    plot.insert(QStringLiteral("kpp"), kpp);
    plot.insert(QStringLiteral("tax_rate"), 1.5);
    plot.insert(QStringLiteral("right_part"), 100.0);
    const qint64 id = TestDatabase::insertPlot(plot);
    DAL dal;
    for (const auto& [value, from] : values)
        TaxStore::addValue(dal.Connect(), id,
                           {0, *Exact::fromDecimal(QString::fromLatin1(value)), from, Tax::ValueGround::Valuation});
    TaxStore::PlotFields fields;
    fields.oktmo = Oktmo;
    TaxStore::savePlotFields(dal.Connect(), id, fields);
    return id;
}

Tax::PlotFigures figures(const QString& kpp, std::array<qint64, 3> advances, qint64 year)
{
    Tax::PlotFigures f;
    f.inn = QStringLiteral("1655012345");
    f.kpp = kpp;
    f.advances = advances;
    f.year = year;
    f.toPay = year - advances[0] - advances[1] - advances[2];
    return f;
}

} // namespace

class TestTaxYear : public QObject, private WindowCase
{
    Q_OBJECT

private:
    std::unique_ptr<MainForm> m_form;

    QTableView* dg() const { return m_form->findChild<QTableView*>(QStringLiteral("dg")); }
    QSpinBox* year() const { return m_form->findChild<QSpinBox*>(QStringLiteral("spnTaxYear")); }
    QString status() const
    {
        return m_form->findChild<Toolkit::ElidedLabel*>(QStringLiteral("lTaxYearTotals"))->fullText();
    }
    QAction* figuresAction() const
    {
        for (QAction* action : dg()->horizontalHeader()->actions())
            if (action->text() == u"Показывать налог за год")
                return action;
        return nullptr;
    }
    QString cell(int row, int taxColumn) const
    {
        return m_form->model()->index(row, RegisterModel::ColumnCount + taxColumn).data().toString();
    }
    // Digits are grouped by no-break spaces; the cases are written with plain ones.
    static QString plain(QString text) { return text.replace(QChar(0x00a0), u' ').replace(QChar(0x202f), u' '); }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    void init()
    {
        beginCase();
        TestDatabase::exec(
            QStringLiteral("INSERT INTO [municipality] (oktmo, name, kbk, advances) VALUES (?, ?, ?, ?)"),
            {Oktmo, QStringLiteral("г. Казань"), QStringLiteral("18210606032041000110"), qint64(1)});
        m_form = std::make_unique<MainForm>();
    }

    void cleanup()
    {
        m_form.reset();
        endCase();
    }

    // The status line's text for a year and a day: the year's tax, and the next date with
    // the institutions that owe a sum for its period and the sum; one plot of two
    // institutions owes no advances, one plot could not be computed.
    void statusLine_data()
    {
        QTest::addColumn<int>("taxYear");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("expected");

        const QString total = QStringLiteral("Налог за %1 год: 28 000 руб. (не рассчитан для 1 участка); ");
        QTest::newRow("before the first notice, moved off a Sunday")
            << 2027 << QDate(2027, 1, 1)
            << total.arg(2027) +
                   QStringLiteral("26.04.2027 — уведомление об авансе за I квартал (1 учреждение, сумма 4 500 руб.)");
        QTest::newRow("between the notice and the payment")
            << 2027 << QDate(2027, 4, 27)
            << total.arg(2027) +
                   QStringLiteral("28.04.2027 — уплата аванса за I квартал (1 учреждение, сумма 4 500 руб.)");
        QTest::newRow("the year's notice: both institutions owe")
            << 2027 << QDate(2027, 11, 1)
            << total.arg(2027) +
                   QStringLiteral("25.02.2028 — уведомление о налоге за 2027 год (2 учреждения, сумма 14 500 руб.)");
        QTest::newRow("every date past") << 2027 << QDate(2028, 3, 1)
                                         << total.arg(2027) + QStringLiteral("сроки за 2027 год прошли");
        QTest::newRow("a year without its list of days off")
            << 2031 << QDate(2031, 1, 1)
            << total.arg(2031) + QStringLiteral("сроки за 2031 год не известны: нет списка выходных дней");
    }
    void statusLine()
    {
        QFETCH(int, taxYear);
        QFETCH(QDate, today);
        QFETCH(QString, expected);

        Tax::PlotFigures faulty;
        faulty.reason = QStringLiteral("не указана налоговая ставка");
        const QList<Tax::PlotFigures> list = {figures(QStringLiteral("165501001"), {4500, 4500, 4500}, 18000),
                                              figures(QStringLiteral("165502001"), {0, 0, 0}, 10000), faulty};
        QCOMPARE(plain(TaxYearStatus::text(list, taxYear, today)), expected);
    }

    // The columns are not there until the headings' menu asks for them; then they show
    // the chosen year's figures, which follow the year as it is changed with the keys.
    void columnsFollowTheYear()
    {
        plotWithValues(QStringLiteral("Первый"), QStringLiteral("165501001"),
                       {{"1000000", QDate(2022, 1, 1)}, {"1200000", QDate(2027, 1, 1)}});
        m_form->show();
        m_form->activate();
        QCOMPARE(year()->value(), QDate::currentDate().year());
        QCOMPARE(m_form->model()->columnCount(), RegisterModel::ColumnCount);
        QVERIFY(figuresAction());
        QVERIFY(!figuresAction()->isChecked());

        figuresAction()->trigger();
        QCOMPARE(m_form->model()->columnCount(), RegisterModel::ColumnCount + RegisterModel::TaxColumnCount);
        QCOMPARE(m_form->model()->headerData(RegisterModel::ColumnCount, Qt::Horizontal).toString(),
                 QStringLiteral("Налог за год"));
        QVERIFY(dg()->horizontalHeader()->sectionSize(RegisterModel::ColumnCount) > 20);

        year()->setFocus(Qt::TabFocusReason);
        year()->selectAll();
        QTest::keyClicks(year(), "2026");
        QCOMPARE(year()->value(), 2026);
        QCOMPARE(plain(cell(0, 0)), QStringLiteral("15 000")); // 1 000 000 × 1,5 %
        QCOMPARE(plain(cell(0, 1)), QStringLiteral("3 750"));
        QCOMPARE(plain(cell(0, 5)), Oktmo);
        QVERIFY(plain(status()).startsWith((QStringLiteral("Налог за 2026 год: 15 000 руб."))));

        QTest::keyClick(year(), Qt::Key_Up);
        QCOMPARE(year()->value(), 2027);
        QCOMPARE(plain(cell(0, 0)), QStringLiteral("18 000")); // the value of 1 January 2027
        QCOMPARE(plain(cell(0, 4)), QStringLiteral("4 500"));
        QVERIFY(plain(status()).startsWith((QStringLiteral("Налог за 2027 год: 18 000 руб."))));

        // Hidden again, the model has today's columns only; the choice is remembered.
        figuresAction()->trigger();
        QCOMPARE(m_form->model()->columnCount(), RegisterModel::ColumnCount);
        QCOMPARE(UserSettings::open()->value(QLatin1String(UserSettings::FiguresShown)).toBool(), false);
        figuresAction()->trigger();
        QCOMPARE(UserSettings::open()->value(QLatin1String(UserSettings::FiguresShown)).toBool(), true);
    }

    // A plot that cannot be computed says so in the column and why in the tooltip; sorting
    // and searching leave the figures with their plots.
    void figuresStayWithTheirPlots()
    {
        plotWithValues(QStringLiteral("Бета"), QStringLiteral("165501001"), {{"1200000", QDate(2020, 1, 1)}});
        QVariantHash bare = TestDatabase::completePlot(QStringLiteral("Альфа"));
        TestDatabase::insertPlot(bare);
        m_form->show();
        m_form->activate();
        year()->setValue(2027);
        figuresAction()->trigger();
        QCOMPARE(plain(cell(0, 0)), QStringLiteral("18 000"));
        QCOMPARE(plain(cell(1, 0)), QStringLiteral("не рассчитан"));
        QCOMPARE(m_form->model()->index(1, RegisterModel::ColumnCount).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("не указана налоговая ставка"));
        // Sorted by the formation, Альфа comes first and keeps its cell.
        m_form->model()->setOrder(0, Qt::AscendingOrder);
        QCOMPARE(m_form->model()->index(0, 0).data().toString(), QStringLiteral("Альфа"));
        QCOMPARE(plain(cell(0, 0)), QStringLiteral("не рассчитан"));
        QCOMPARE(plain(cell(1, 0)), QStringLiteral("18 000"));
        m_form->model()->setSearch(QStringLiteral("Бета"));
        QCOMPARE(m_form->model()->rowCount(), 1);
        QCOMPARE(plain(cell(0, 0)), QStringLiteral("18 000"));
    }

    // The card opened from the window computes the year chosen there.
    void cardGetsTheYear()
    {
        plotWithValues(QStringLiteral("Первый"), QStringLiteral("165501001"), {{"1200000", QDate(2020, 1, 1)}});
        m_form->show();
        m_form->activate();
        year()->setValue(2028);
        dg()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dg(), Qt::Key_Return);
        QTRY_VERIFY(m_form->itemForm() && m_form->itemForm()->isVisible());
        QCOMPARE(m_form->itemForm()->taxYear(), 2028);
        QCOMPARE(m_form->itemForm()->findChild<QWidget*>(QStringLiteral("grpFigures"))->property("title").toString(),
                 QStringLiteral("Расчёт за 2028 год"));
    }
};

QTEST_MAIN(TestTaxYear)
#include "tst_taxyear.moc"
