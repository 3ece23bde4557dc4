// The budget classification settings dialog over a real encrypted database: the lists
// preselect the stored names, the section drives the subsection list, an incomplete
// choice is refused silently, and only a complete one is stored.

#include "Application.h"
#include "DAL.h"
#include "FieldAdapters.h"
#include "Recordset.h"
#include "Settings.h"
#include "SettingsForm.h"
#include "TestDatabase.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

const QString Manager = QStringLiteral("Тестовый распорядитель");
const QString Section = QStringLiteral("Тестовый раздел");
const QString OtherSection = QStringLiteral("Второй раздел");
const QString SubA = QStringLiteral("Подраздел А");
const QString SubB = QStringLiteral("Подраздел Б");
const QString SubC = QStringLiteral("Подраздел В");
const QString Target = QStringLiteral("Тестовая целевая статья");
const QString Type = QStringLiteral("Тестовый вид расходов");

void addReferenceRow(const char* table, const QString& code, const QVariant& name)
{
    TestDatabase::exec(QStringLiteral("INSERT INTO [%1] (code, name) VALUES (?, ?)").arg(QLatin1String(table)),
                       {code, name});
}

QStringList entries(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

} // namespace

class TestSettingsForm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<SettingsForm> m_form;

    QComboBox* list(const char* name) const
    {
        auto* found = m_form->findChild<QComboBox*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no list %s", name);
        return found;
    }
    QPushButton* button(const char* name) const { return m_form->findChild<QPushButton*>(QString::fromLatin1(name)); }
    static void choose(QComboBox* l, const QString& text)
    {
        const int index = l->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        QVERIFY2(index >= 0, qPrintable(text));
        l->setCurrentIndex(index);
    }
    static QStringList stored()
    {
        const Settings settings(RegisterLocation::resolve());
        return {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(), settings.TargetName(),
                settings.TypeName()};
    }
    static const char* const* listNames()
    {
        static const char* const names[] = {"ddlManager", "ddlSection", "ddlSubSection", "ddlTarget", "ddlType"};
        return names;
    }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        addReferenceRow("r$manager", QStringLiteral("901"), Manager);
        addReferenceRow("r$section", QStringLiteral("9900"), Section);
        addReferenceRow("r$section", QStringLiteral("9902"), SubB);
        addReferenceRow("r$section", QStringLiteral("9901"), SubA);
        addReferenceRow("r$section", QStringLiteral("9800"), OtherSection);
        addReferenceRow("r$section", QStringLiteral("9801"), SubA);
        addReferenceRow("r$section", QStringLiteral("9802"), SubC);
        addReferenceRow("r$target", QStringLiteral("9999999999"), Target);
        addReferenceRow("r$type", QStringLiteral("999"), Type);
        m_form = std::make_unique<SettingsForm>(RegisterLocation::resolve());
    }

    void cleanup()
    {
        m_form.reset();
        m_db.reset();
    }

    void captionsAndPlaces()
    {
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Основные настройки"));
        const QStringList captions = {"Главный распорядитель", "Раздел", "Подраздел", "Целевая статья", "Вид расходов"};
        for (int i = 0; i < 5; ++i) {
            auto* label = m_form->findChild<QWidget*>(QStringLiteral("Label%1").arg(i + 1));
            QVERIFY(label);
            QCOMPARE(label->property("text").toString(), captions.at(i));
            // Each label stands at the top of its list, to its left.
            QCOMPARE(label->y(), list(listNames()[i])->y());
            QVERIFY(label->geometry().right() < list(listNames()[i])->x());
        }
        QCOMPARE(button("butSave")->text(), QStringLiteral("Сохранить"));
        QCOMPARE(button("butCancel")->text(), QStringLiteral("Отменить"));
        QVERIFY(m_form->minimumSize() == m_form->maximumSize()); // fixed size
    }

    void storedNamesPreselected()
    {
        TestDatabase::setClassification(Manager, Section, SubB, Target, Type);
        m_form->showForm();
        QCOMPARE(list("ddlManager")->currentText(), Manager);
        QCOMPARE(list("ddlSection")->currentText(), Section);
        QCOMPARE(list("ddlSubSection")->currentText(), SubB);
        QCOMPARE(list("ddlTarget")->currentText(), Target);
        QCOMPARE(list("ddlType")->currentText(), Type);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Toolkit::backColor(list(listNames()[i])), FieldColors::WindowBackground);
        QVERIFY(list("ddlSubSection")->isEnabled());
        // Only the subsections of the chosen section, ordered by name.
        QCOMPARE(entries(list("ddlSubSection")), (QStringList{SubA, SubB}));

        QSignalSpy closed(m_form.get(), &SettingsForm::closed);
        button("butSave")->click();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toBool(), false);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(stored(), (QStringList{Manager, Section, SubB, Target, Type}));
    }

    void emptyParametersRefusedSilently()
    {
        m_form->showForm();
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(list(listNames()[i])->currentIndex(), -1);
            QCOMPARE(Toolkit::backColor(list(listNames()[i])), FieldColors::EmptyMarkColor);
        }
        QVERIFY(!list("ddlSubSection")->isEnabled());
        QCOMPARE(list("ddlSubSection")->count(), 0);

        QSignalSpy closed(m_form.get(), &SettingsForm::closed);
        choose(list("ddlManager"), Manager);
        choose(list("ddlSection"), Section);
        choose(list("ddlTarget"), Target);
        choose(list("ddlType"), Type);
        QCOMPARE(Toolkit::backColor(list("ddlManager")), FieldColors::WindowBackground);
        QCOMPARE(Toolkit::backColor(list("ddlSubSection")), FieldColors::EmptyMarkColor);
        button("butSave")->click();
        QVERIFY(m_form->isVisible());
        QCOMPARE(closed.size(), 0);
        QCOMPARE(stored(), (QStringList{"", "", "", "", ""}));

        choose(list("ddlSubSection"), SubA);
        button("butSave")->click();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(stored(), (QStringList{Manager, Section, SubA, Target, Type}));
    }

    // Picking a section refills the subsections and chooses the name held by the dialog's
    // parameters object when the new section has it.
    void cascade_data()
    {
        QTest::addColumn<QString>("storedSubSection");
        QTest::addColumn<QString>("pickedFirst"); // a subsection picked under the first section
        QTest::addColumn<QString>("expected");    // chosen under the second section
        QTest::addRow("stored name exists there too") << SubA << QString() << SubA;
        QTest::addRow("stored name only under the first") << SubB << QString() << QString();
        QTest::addRow("operator's pick is not carried over") << SubB << SubA << QString();
    }
    void cascade()
    {
        QFETCH(QString, storedSubSection);
        QFETCH(QString, pickedFirst);
        QFETCH(QString, expected);
        TestDatabase::setClassification(Manager, Section, storedSubSection, Target, Type);
        m_form->showForm();
        if (!pickedFirst.isEmpty())
            choose(list("ddlSubSection"), pickedFirst);
        choose(list("ddlSection"), OtherSection);
        QCOMPARE(entries(list("ddlSubSection")), (QStringList{SubA, SubC}));
        QCOMPARE(list("ddlSubSection")->currentText(), expected);
        QCOMPARE(Toolkit::backColor(list("ddlSubSection")),
                 expected.isEmpty() ? FieldColors::EmptyMarkColor : FieldColors::WindowBackground);
        QVERIFY(list("ddlSubSection")->isEnabled());
    }

    // The tooltip the operator sees on hovering `l`, as the platform asks for it.
    static QString shownTip(QComboBox* l)
    {
        // A tooltip goes a moment after it is told to: none is left over from the last look.
        QToolTip::hideText();
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000))
            return QStringLiteral("(the last tooltip never went)");
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), l->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(l, &hover);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    void tooltipFollowsChoice()
    {
        // A name longer than its list is cut on screen; the tooltip shows the current choice whole.
        const QString longManager = QStringLiteral("Министерство образования и науки Республики Татарстан, "
                                                   "главный распорядитель бюджетных средств по разделу 0700");
        addReferenceRow("r$manager", QStringLiteral("902"), longManager);
        TestDatabase::setClassification(Manager, Section, SubB, Target, Type);
        m_form->showForm();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const QStringList chosen = {Manager, Section, SubB, Target, Type};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(shownTip(list(listNames()[i])), chosen.at(i));

        choose(list("ddlManager"), longManager);
        QCOMPARE(shownTip(list("ddlManager")), longManager);
        // The subsections are refilled under the other section: the stored one is not there,
        // so nothing is chosen and no tooltip names the one that was.
        choose(list("ddlSection"), OtherSection);
        QCOMPARE(shownTip(list("ddlSection")), OtherSection);
        QCOMPARE(list("ddlSubSection")->currentText(), QString());
        QCOMPARE(shownTip(list("ddlSubSection")), QString());
        choose(list("ddlSubSection"), SubC);
        QCOMPARE(shownTip(list("ddlSubSection")), SubC);
        // A choice made from the keyboard is followed the same way.
        list("ddlSubSection")->setFocus();
        QTest::keyClick(list("ddlSubSection"), Qt::Key_Up);
        QCOMPARE(list("ddlSubSection")->currentText(), SubA);
        QCOMPARE(shownTip(list("ddlSubSection")), SubA);
    }

    void subSectionEnabledOnFirstPick()
    {
        m_form->showForm();
        QVERIFY(!list("ddlSubSection")->isEnabled());
        choose(list("ddlSection"), Section);
        QVERIFY(list("ddlSubSection")->isEnabled());
        QCOMPARE(entries(list("ddlSubSection")), (QStringList{SubA, SubB}));
    }

    void nameInOtherCaseNotChosen()
    {
        TestDatabase::setClassification(Manager.toLower(), Section, SubA, Target, Type);
        m_form->showForm();
        QCOMPARE(list("ddlManager")->currentIndex(), -1);
        QCOMPARE(Toolkit::backColor(list("ddlManager")), FieldColors::EmptyMarkColor);
    }

    void duplicateNameChoosesTheLater()
    {
        addReferenceRow("r$manager", QStringLiteral("902"), Manager);
        TestDatabase::setClassification(Manager, Section, SubA, Target, Type);
        m_form->showForm();
        QComboBox* l = list("ddlManager");
        const int first = l->findText(Manager, Qt::MatchExactly | Qt::MatchCaseSensitive);
        QVERIFY(first >= 0);
        QCOMPARE(l->itemText(first + 1), Manager);
        QCOMPARE(l->currentIndex(), first + 1);
    }

    void rowWithoutNameLeftOut()
    {
        addReferenceRow("r$target", QStringLiteral("9999999998"), QVariant());
        m_form->showForm();
        DAL dal;
        Recordset rows = dal.TargetList();
        int named = 0;
        for (; !rows.eof(); rows.moveNext())
            named += rows.value(QStringLiteral("name")).isNull() ? 0 : 1;
        QCOMPARE(list("ddlTarget")->count(), named);
    }

    void cancelStoresNothing_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::addRow("Cancel") << false;
        QTest::addRow("close box") << true;
    }
    void cancelStoresNothing()
    {
        QFETCH(bool, closeBox);
        TestDatabase::setClassification(Manager, Section, SubB, Target, Type);
        m_form->showForm();
        choose(list("ddlSection"), OtherSection);
        choose(list("ddlSubSection"), SubC);
        QSignalSpy closed(m_form.get(), &SettingsForm::closed);
        if (closeBox)
            m_form->close();
        else
            button("butCancel")->click();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toBool(), closeBox);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(stored(), (QStringList{Manager, Section, SubB, Target, Type}));
        // Shown again, it shows the stored names, not the last choices.
        m_form->showForm();
        QCOMPARE(list("ddlSection")->currentText(), Section);
        QCOMPARE(list("ddlSubSection")->currentText(), SubB);
    }

    // The keyboard: Escape does what Cancel does; Enter on a focused button presses it;
    // every showing starts at the first list.
    void keyboard()
    {
        TestDatabase::setClassification(Manager, Section, SubB, Target, Type);
        m_form->showForm();
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list("ddlManager")));
        choose(list("ddlSection"), OtherSection);
        QSignalSpy closed(m_form.get(), &SettingsForm::closed);
        list("ddlSection")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list("ddlSection"), Qt::Key_Escape);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toBool(), false);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(stored(), (QStringList{Manager, Section, SubB, Target, Type}));

        m_form->showForm();
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list("ddlManager")));
        choose(list("ddlSection"), OtherSection);
        choose(list("ddlSubSection"), SubC);
        button("butSave")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button("butSave"), Qt::Key_Return);
        QCOMPARE(closed.size(), 2);
        QCOMPARE(stored(), (QStringList{Manager, OtherSection, SubC, Target, Type}));
    }

    void droppedWidths()
    {
        m_form->showForm();
        QVERIFY(list("ddlManager")->view()->minimumWidth() >= 400);
        QVERIFY(list("ddlSection")->view()->minimumWidth() >= 400);
        QVERIFY(list("ddlSubSection")->view()->minimumWidth() >= 600);
        QVERIFY(list("ddlTarget")->view()->minimumWidth() >= 600);
        QVERIFY(list("ddlType")->view()->minimumWidth() >= 600);
        QVERIFY(list("ddlType")->width() < 600); // the closed list keeps its size
    }
};

QTEST_MAIN(TestSettingsForm)
#include "tst_settingsform.moc"
