// The table of municipalities reached from the settings dialog, over a real register (and
// the server's, in the _server twin), driven by keys: the rows as stored, a row changed
// and a row added through the municipality dialog, a wrong ОКТМО refused.

#include "Application.h"
#include "DAL.h"
#include "KeyText.h"
#include "MunicipalitiesForm.h"
#include "MunicipalityDialog.h"
#include "SettingsForm.h"
#include "TaxStore.h"
#include "TestDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

const QString CityKbk = QStringLiteral("18210606032041000110");
const QString RuralKbk = QStringLiteral("18210606033101000110");

std::optional<Tax::Municipality> stored(const QString& oktmo)
{
    DAL dal;
    return TaxStore::municipality(dal.Connect(), oktmo);
}

} // namespace

class TestMunicipalities : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<SettingsForm> m_form;

    MunicipalitiesForm* table() const { return m_form->findChild<MunicipalitiesForm*>(); }
    MunicipalityDialog* dialog() const { return m_form->findChild<MunicipalityDialog*>(); }
    template <typename T> T* in(QWidget* parent, const char* name) const
    {
        T* found = parent->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void openTable()
    {
        m_form->showForm();
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        auto* button = in<QPushButton>(m_form.get(), "butMunicipalities");
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY(table() && table()->isVisible());
    }
    void chooseKbk(const QString& code)
    {
        auto* kbk = in<QComboBox>(dialog(), "ddlMunicipalityKbk");
        kbk->setFocus(Qt::TabFocusReason);
        QTest::keyClick(kbk, Qt::Key_Home);
        while (kbk->currentData().toString() != code && kbk->currentIndex() < kbk->count() - 1)
            QTest::keyClick(kbk, Qt::Key_Down);
        QCOMPARE(kbk->currentData().toString(), code);
    }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        DAL dal;
        TaxStore::saveMunicipality(dal.Connect(),
                                   {QStringLiteral("92701000"), QStringLiteral("г. Казань"), CityKbk, true});
        TaxStore::saveMunicipality(
            dal.Connect(),
            {QStringLiteral("92634440"), QStringLiteral("Столбищенское сельское поселение"), RuralKbk, false});
        m_form = std::make_unique<SettingsForm>(RegisterLocation::resolve());
    }

    void cleanup()
    {
        m_form.reset();
        m_db.reset();
    }

    void rowsAsStored()
    {
        openTable();
        auto* rows = in<QTableWidget>(table(), "tblMunicipalities");
        QCOMPARE(rows->rowCount(), 2);
        // By ОКТМО.
        QCOMPARE(rows->item(0, 0)->text(), QStringLiteral("92634440"));
        QCOMPARE(rows->item(0, 2)->text(), RuralKbk);
        QCOMPARE(rows->item(0, 3)->text(), QStringLiteral("нет"));
        QCOMPARE(rows->item(1, 1)->text(), QStringLiteral("г. Казань"));
        QCOMPARE(rows->item(1, 3)->text(), QStringLiteral("да"));
        QVERIFY(rows->item(1, 2)->toolTip().contains(QStringLiteral("городских округов")));
    }

    // Enter on a row changes it: the ОКТМО stays, the rest is the operator's.
    void rowChanged()
    {
        openTable();
        auto* rows = in<QTableWidget>(table(), "tblMunicipalities");
        rows->setFocus(Qt::TabFocusReason);
        rows->selectRow(1);
        QTest::keyClick(rows, Qt::Key_Return);
        QTRY_VERIFY(dialog() && dialog()->isVisible());
        QVERIFY(in<QLineEdit>(dialog(), "tMunicipalityOktmo")->isReadOnly());
        auto* name = in<QLineEdit>(dialog(), "tMunicipalityName");
        QCOMPARE(name->text(), QStringLiteral("г. Казань"));
        name->selectAll();
        keyText(name, QStringLiteral("Городской округ город Казань"));
        auto* advances = in<QCheckBox>(dialog(), "chkMunicipalityAdvances");
        advances->setFocus(Qt::TabFocusReason);
        QTest::keyClick(advances, Qt::Key_Space);
        QTest::keyClick(advances, Qt::Key_Return);
        QTRY_VERIFY(!dialog());
        const std::optional<Tax::Municipality> m = stored(QStringLiteral("92701000"));
        QVERIFY(m);
        QCOMPARE(m->name, QStringLiteral("Городской округ город Казань"));
        QCOMPARE(m->kbk, CityKbk);
        QCOMPARE(m->advances, false);
        QCOMPARE(rows->item(1, 1)->text(), QStringLiteral("Городской округ город Казань"));
        QCOMPARE(rows->currentRow(), 1);
    }

    // A new row: its ОКТМО is checked like the card's field, its КБК comes from the
    // reference table only.
    void rowAdded_data()
    {
        QTest::addColumn<QString>("oktmo");
        QTest::addColumn<QString>("refusal"); // empty: stored
        QTest::newRow("8 digits") << "92608000"
                                  << "";
        QTest::newRow("11 digits") << "92608101001"
                                   << "";
        QTest::newRow("9 digits") << "926081010"
                                  << "Сохранить нельзя — ОКТМО — 8 или 11 цифр.";
        QTest::newRow("none") << ""
                              << "Сохранить нельзя — Укажите ОКТМО.";
    }
    void rowAdded()
    {
        QFETCH(QString, oktmo);
        QFETCH(QString, refusal);

        openTable();
        auto* add = in<QPushButton>(table(), "butAddMunicipality");
        add->setFocus(Qt::TabFocusReason);
        QTest::keyClick(add, Qt::Key_Space);
        QTRY_VERIFY(dialog() && dialog()->isVisible());
        auto* code = in<QLineEdit>(dialog(), "tMunicipalityOktmo");
        // The dialog is active once the window system says so.
        QTRY_COMPARE(QApplication::focusWidget(), code);
        QTest::keyClicks(code, oktmo);
        auto* name = in<QLineEdit>(dialog(), "tMunicipalityName");
        name->setFocus(Qt::TabFocusReason);
        keyText(name, QStringLiteral("Зеленодольский муниципальный район"));
        chooseKbk(QStringLiteral("18210606033051000110"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        if (!refusal.isEmpty()) {
            QVERIFY(dialog()->isVisible());
            QCOMPARE(in<QLabel>(dialog(), "lblMunicipalityError")->text(), refusal);
            QCOMPARE(QApplication::focusWidget(), code);
            QCOMPARE(in<QTableWidget>(table(), "tblMunicipalities")->rowCount(), 2);
            return;
        }
        QTRY_VERIFY(!dialog());
        const std::optional<Tax::Municipality> m = stored(oktmo);
        QVERIFY(m);
        QCOMPARE(m->kbk, QStringLiteral("18210606033051000110"));
        QCOMPARE(m->advances, true);
        QCOMPARE(in<QTableWidget>(table(), "tblMunicipalities")->rowCount(), 3);
    }
};

QTEST_MAIN(TestMunicipalities)
#include "tst_municipalities.moc"
