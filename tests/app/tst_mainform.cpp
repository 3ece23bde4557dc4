// The register window over real encrypted databases: the list, the two completeness
// rules, the way to the editor and the settings dialog and back, and the two outputs.

#include "Application.h"
#include "DAL.h"
#include "FieldAdapters.h"
#include "Geometry.h"
#include "Guard.h"
#include "ItemForm.h"
#include "KeyText.h"
#include "MainForm.h"
#include "PlotItem.h"
#include "Prompts.h"
#include "RegisterInstitutions.h"
#include "RegisterModel.h"
#include "ReportTemplate.h"
#include "SampleRegister.h"
#include "SettingsForm.h"
#include "TestDatabase.h"
#include "UserSettings.h"
#include "WholeText.h"
#include "WindowCase.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using Toolkit::Prompts;

namespace {

const QString Tatarstan = QStringLiteral("Республика Татарстан (Татарстан)");

} // namespace

class TestMainForm : public QObject, private WindowCase
{
    Q_OBJECT

private:
    std::unique_ptr<MainForm> m_form;

    QTableView* dg() const { return m_form->findChild<QTableView*>(QStringLiteral("dg")); }
    QPushButton* button(const char* name) const { return m_form->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // The plot's own cells, up to its number.
    QStringList rowTexts(int row) const
    {
        QStringList texts;
        for (int c = 0; c <= RegisterModel::NumberColumn; ++c)
            texts << m_form->model()->index(row, c).data().toString();
        return texts;
    }
    void start()
    {
        m_form->show();
        m_form->activate();
    }
    // The files in the data folder besides the database's own.
    QStringList writtenFiles() const
    {
        QStringList files = QDir(m_db->path()).entryList(QDir::Files);
        files.removeIf([](const QString& name) { return name.startsWith(QLatin1String("Vordane.db")); });
        return files;
    }
    QLineEdit* searchField() const { return m_form->findChild<QLineEdit*>(QStringLiteral("tSearch")); }
    QString counts() const { return m_form->findChild<QLabel*>(QStringLiteral("lCounts"))->text(); }
    // The status line's whole text, however it is shortened on the screen.
    QString message() const { return m_form->findChild<Toolkit::ElidedLabel*>(QStringLiteral("lMessage"))->fullText(); }
    // The formations of the rows shown, in their order.
    QStringList shownFormations() const
    {
        QStringList texts;
        for (int r = 0; r < m_form->model()->rowCount(); ++r)
            texts << m_form->model()->index(r, 0).data().toString();
        return texts;
    }
    QStringList shownTexts(int column) const
    {
        QStringList texts;
        for (int r = 0; r < m_form->model()->rowCount(); ++r)
            texts << m_form->model()->index(r, column).data().toString();
        return texts;
    }
    int selected() const { return dg()->currentIndex().isValid() ? dg()->currentIndex().row() : -1; }
    void clickHeading(int column)
    {
        QHeaderView* header = dg()->horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }
    void doubleClickRow(int row)
    {
        const QRect cell = dg()->visualRect(m_form->model()->index(row, 0));
        QTest::mouseDClick(dg()->viewport(), Qt::LeftButton, {}, cell.center());
    }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    void init()
    {
        beginCase();
        m_form = std::make_unique<MainForm>();
    }

    void cleanup()
    {
        m_form.reset();
        endCase();
    }

    void windowAndColumns()
    {
        QCOMPARE(m_form->windowTitle(),
                 QStringLiteral("Ввод данных реестра по земельному налогу бюджетных учреждений"));
        // A window that can be resized and maximised.
        QVERIFY(m_form->minimumSize() != m_form->maximumSize());
        QVERIFY(!(m_form->windowFlags() & Qt::CustomizeWindowHint));
        QCOMPARE(button("butAdd")->text(), QStringLiteral("&Добавить..."));
        QCOMPARE(button("butCopy")->text(), QStringLiteral("&Копировать..."));
        QCOMPARE(button("butSettings")->text(), QStringLiteral("&Настройки..."));
        QCOMPARE(button("butSave")->text(), QStringLiteral("&Сохранить..."));
        QCOMPARE(button("butExport")->text(), QStringLiteral("&Экспорт..."));

        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        start();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const QStringList headers = {"Образование",       "Адрес",  "Наименование", "ИНН", "КПП",
                                     "Кадастровый номер", "Площадь"};
        QCOMPARE(m_form->model()->columnCount(), RegisterModel::ColumnCount);
        for (int c = 0; c < 7; ++c)
            QCOMPARE(m_form->model()->headerData(c, Qt::Horizontal).toString(), headers.at(c));
        const QHeaderView* header = dg()->horizontalHeader();
        QVERIFY(header->sectionSize(2) >= Toolkit::twipsToPixels(2000, m_form.get()));
        QVERIFY(header->sectionSize(3) >= Toolkit::twipsToPixels(1100, m_form.get()));
        QVERIFY(header->sectionSize(4) >= Toolkit::twipsToPixels(1000, m_form.get()));
        // At the default size every heading, the INN, the KPP and the cadastral number are
        // whole, and every column is in sight.
        const QFontMetrics metrics = dg()->fontMetrics();
        for (int c = 0; c < 7; ++c) {
            QVERIFY2(header->sectionSize(c) > header->fontMetrics().horizontalAdvance(headers.at(c)) + 16,
                     qPrintable(headers.at(c)));
            if (c < 3 || c > 5)
                continue;
            const QString cell = m_form->model()->index(0, c).data().toString();
            QVERIFY2(dg()->visualRect(m_form->model()->index(0, c)).width() > metrics.horizontalAdvance(cell) + 6,
                     qPrintable(cell));
        }
        QVERIFY(header->length() <= dg()->viewport()->width());

        // Resized, the list grows with the window and the buttons keep their column.
        const QSize list = dg()->size();
        m_form->resize(m_form->width() + 300, m_form->height() + 200);
        QTRY_COMPARE(dg()->size(), list + QSize(300, 200));
        for (const char* name : {"butAdd", "butCopy", "butSettings", "butSave", "butExport"}) {
            QVERIFY2(button(name)->x() > dg()->geometry().right(), name);
            QVERIFY2(button(name)->geometry().bottom() <= dg()->geometry().bottom(), name);
        }
        QVERIFY(button("butExport")->y() > button("butSave")->y());
        QVERIFY(button("butSave")->y() > button("butSettings")->y() + button("butSettings")->height());
    }

    // One plot in the register and the row the list shows for it.
    void listRow_data()
    {
        QTest::addColumn<QVariantHash>("values");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<bool>("incomplete");

        const QStringList usual = {"г. Казань",  "ул. Ленина, д. 1", "Государственное бюджетное учреждение",
                                   "1655012345", "165501001",        "16:50:01 01 01:0001",
                                   "1234,5"};
        QTest::addRow("complete") << TestDatabase::completePlot(QStringLiteral("г. Казань")) << usual << false;

        QVariantHash noNumbers = TestDatabase::completePlot(QString());
        noNumbers.insert(QStringLiteral("cadastral_number"), QString());
        QStringList dashes = usual;
        dashes[0] = "-";
        dashes[5] = "-";
        QTest::addRow("empty formation, no cadastral numbers") << noNumbers << dashes << false;

        QVariantHash nulls = {{QStringLiteral("region"), Tatarstan}};
        QTest::addRow("nulls everywhere") << nulls << QStringList{"-", "-", "-", "-", "-", "-", "-"} << false;

        QVariantHash oldOnly = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        oldOnly.insert(QStringLiteral("cadastral_number"), QString());
        oldOnly.insert(QStringLiteral("cadastral_number_old_style"), QStringLiteral("16:50:010101:1"));
        QStringList oldCells = usual;
        oldCells[5] = "16:50:010101:1";
        QTest::addRow("old-style number only") << oldOnly << oldCells << false;

        QVariantHash both = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        both.insert(QStringLiteral("cadastral_number_old_style"), QStringLiteral("16:50:010101:1"));
        QStringList bothCells = usual;
        bothCells[5] = "16:50:01 01 01:000116:50:010101:1";
        QTest::addRow("both numbers run together") << both << bothCells << false;

        QVariantHash whole = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        whole.insert(QStringLiteral("square"), 12.0);
        QStringList wholeCells = usual;
        wholeCells[6] = "12";
        QTest::addRow("whole area without separator") << whole << wholeCells << false;

        QTest::addRow("status 0 is incomplete")
            << TestDatabase::completePlot(QStringLiteral("г. Казань"), 0) << usual << true;
        QTest::addRow("null status is not")
            << TestDatabase::completePlot(QStringLiteral("г. Казань"), QVariant()) << usual << false;
    }
    void listRow()
    {
        QFETCH(QVariantHash, values);
        QFETCH(QStringList, cells);
        QFETCH(bool, incomplete);
        const qint64 id = TestDatabase::insertPlot(values);
        start();
        QCOMPARE(m_form->model()->rowCount(), 1);
        // The last cell is the plot's number.
        QCOMPARE(rowTexts(0), cells + QStringList{QString::number(id)});
        QCOMPARE(m_form->model()->tag(0), QString::number(id));
        for (int c = 0; c < RegisterModel::ColumnCount; ++c) {
            const QModelIndex cell = m_form->model()->index(0, c);
            QCOMPARE(cell.data(RegisterModel::ForeColorRole).value<quint32>(),
                     incomplete ? FieldColors::ErrorMarkColor : FieldColors::WindowText);
            QCOMPARE(cell.data(Qt::ForegroundRole).isValid(), incomplete);
            if (incomplete)
                QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(192, 0, 0));
        }
        QCOMPARE(button("butSave")->isEnabled(), !incomplete);
        QCOMPARE(button("butExport")->isEnabled(), !incomplete);
        QCOMPARE(dg()->currentIndex().row(), 0); // a selected row whenever there are rows
    }

    void rowsInOrderOfAdding()
    {
        const qint64 a = TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        const qint64 b = TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Б"), 0));
        const qint64 c = TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("В")));
        start();
        QCOMPARE(m_form->model()->rowCount(), 3);
        QCOMPARE(m_form->model()->tag(0), QString::number(a));
        QCOMPARE(m_form->model()->tag(1), QString::number(b));
        QCOMPARE(m_form->model()->tag(2), QString::number(c));
        QVERIFY(!button("butSave")->isEnabled());
        QCOMPARE(m_form->model()->index(2, 0).data(RegisterModel::ForeColorRole).value<quint32>(),
                 FieldColors::WindowText);
    }

    // The list brought up to date from the database's log of changes shows exactly what a
    // reading of every row shows: after inserts, updates, deletes, a tag written by Add,
    // changes made by another connection, and more changes than the log keeps.
    void changedPlotsMatchAFullReading_data()
    {
        QTest::addColumn<int>("changes");
        QTest::newRow("one save") << 1;
        QTest::newRow("a few of each kind") << 12;
        QTest::newRow("more than are patched") << 700;
        QTest::newRow("more than the log keeps") << 1100;
    }
    void changedPlotsMatchAFullReading()
    {
        QFETCH(int, changes);
        for (int i = 0; i < 20; ++i)
            TestDatabase::insertPlot(
                TestDatabase::completePlot(QStringLiteral("Участок %1").arg(i), i % 7 == 3 ? 0 : 1));
        start();
        const auto contents = [](const RegisterModel& model) {
            QStringList all;
            for (int r = 0; r < model.rowCount(); ++r) {
                QStringList row{model.tag(r)};
                for (int c = 0; c < RegisterModel::ColumnCount; ++c)
                    row << model.index(r, c).data().toString()
                        << QString::number(model.index(r, c).data(RegisterModel::ForeColorRole).value<quint32>());
                all << row.join(u'|');
            }
            return all;
        };
        quint32 seed = 7;
        const auto next = [&seed](quint32 bound) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % bound;
        };
        m_form->model()->setTag(0, QStringLiteral("0"));
        // The changes come from one connection other than the window's, kept throughout.
        DAL other;
        for (int i = 0; i < changes; ++i) {
            Recordset ids = Recordset::open(other.Connect(), QStringLiteral("SELECT item_id FROM [item]"));
            QList<qint64> present;
            for (; !ids.eof(); ids.moveNext())
                present << ids.value(0).toLongLong();
            ids.close();
            const quint32 kind = present.isEmpty() ? 0 : next(3);
            if (kind == 0) {
                TestDatabase::insertPlot(other.Connect(),
                                         TestDatabase::completePlot(QStringLiteral("Новый %1").arg(i), next(2)));
            } else if (kind == 1) {
                TestDatabase::execOn(other.Connect(),
                                     QStringLiteral("UPDATE [item] SET formation = ?, square = ?, status_id = ? "
                                                    "WHERE item_id = ?"),
                                     {QStringLiteral("Изменён %1").arg(i), double(next(100000)) / 10.0, next(2),
                                      present.at(qsizetype(next(quint32(present.size()))))});
            } else {
                TestDatabase::execOn(other.Connect(), QStringLiteral("DELETE FROM [item] WHERE item_id = ?"),
                                     {present.at(qsizetype(next(quint32(present.size()))))});
            }
            if (changes < 20 || i % 97 == 0)
                m_form->LoadList(); // now and then in between, as the windows' returns do
        }
        m_form->LoadList();
        m_form->LoadList(); // the second load of a return: nothing changed in between

        RegisterModel fresh;
        DAL dal;
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
        const bool freshComplete = fresh.load(rows);
        rows.close();
        fresh.setInstitutions(RegisterInstitutions::list(dal.Connect()));
        QCOMPARE(contents(*m_form->model()), contents(fresh));
        QCOMPARE(button("butSave")->isEnabled(), freshComplete);
        QCOMPARE(button("butExport")->isEnabled(), freshComplete);
        if (m_form->model()->rowCount() > 0)
            QCOMPARE(dg()->currentIndex().row(), 0);
    }

    // A database that keeps no log of changes, or lost a trigger of it, is read whole at
    // every load, never shown stale.
    void withoutTheChangeLog_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::addColumn<QString>("serverDrop"); // the same in the server's dialect
        QTest::newRow("no log") << "DROP TRIGGER [item_inserted]; DROP TRIGGER [item_updated]; "
                                   "DROP TRIGGER [item_deleted]; DROP TABLE [item_change]"
                                << "DROP TRIGGER item_inserted ON item; DROP TRIGGER item_updated ON item; "
                                   "DROP TRIGGER item_deleted ON item; DROP TABLE item_change";
        QTest::newRow("no update trigger") << "DROP TRIGGER [item_updated]"
                                           << "DROP TRIGGER item_updated ON item";
    }
    void withoutTheChangeLog()
    {
        QFETCH(QString, drop);
        QFETCH(QString, serverDrop);
        const qint64 id = TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("До")));
        TestDatabase::execScript(TestDatabase::onServer() ? serverDrop : drop);
        start();
        TestDatabase::exec(QStringLiteral("UPDATE [item] SET formation = ? WHERE item_id = ?"),
                           {QStringLiteral("После"), id});
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Новый")));
        m_form->LoadList();
        QCOMPARE(m_form->model()->rowCount(), 2);
        QCOMPARE(m_form->model()->index(0, 0).data().toString(), QStringLiteral("После"));
    }

    void emptyRegister()
    {
        start();
        QCOMPARE(m_form->model()->rowCount(), 0);
        QCOMPARE(m_form->model()->columnCount(), RegisterModel::ColumnCount);
        QVERIFY(button("butSave")->isEnabled());
        QVERIFY(button("butExport")->isEnabled());

        // A double click does nothing; Add opens a new plot.
        QTest::mouseDClick(dg()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(!m_form->itemForm() || !m_form->itemForm()->isVisible());
        QVERIFY(m_form->isEnabled());
        button("butAdd")->click();
        QVERIFY(m_form->itemForm()->isVisible());
        QVERIFY(!m_form->isEnabled());
        QVERIFY(!child<QPushButton>(m_form->itemForm(), "butDelete")->isEnabled());
    }

    void addWritesZeroTag()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        const qint64 b = TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Б")));
        start();
        dg()->setCurrentIndex(m_form->model()->index(1, 0));
        button("butAdd")->click();
        QCOMPARE(m_form->model()->tag(1), QStringLiteral("0"));
        QVERIFY(!m_form->isEnabled());
        ItemForm* editor = m_form->itemForm();
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->windowModality(), Qt::NonModal); // the disabled register window stands in
        QVERIFY(editor->isEnabled());
        QVERIFY(child<QLineEdit>(editor, "tFormation")->text().isEmpty());
        QVERIFY(!child<QPushButton>(editor, "butDelete")->isEnabled());

        // Cancelling reloads the list: the row has its identifier back.
        child<QPushButton>(editor, "butCancel")->click();
        QVERIFY(m_form->isEnabled());
        QVERIFY(!editor->isVisible());
        QCOMPARE(m_form->model()->tag(1), QString::number(b));
        QCOMPARE(m_form->model()->rowCount(), 2);
    }

    void doubleClickOpensSelectedPlot()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Б")));
        start();
        doubleClickRow(1);
        ItemForm* editor = m_form->itemForm();
        QVERIFY(editor && editor->isVisible());
        QVERIFY(!m_form->isEnabled());
        QCOMPARE(child<QLineEdit>(editor, "tFormation")->text(), QStringLiteral("Б"));
        QVERIFY(child<QPushButton>(editor, "butDelete")->isEnabled());
    }

    // Enter on a selected row opens that plot, as a double click does; Escape in the editor
    // brings the operator back.
    void enterOpensSelectedPlot_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addRow("Return") << Qt::Key_Return;
        QTest::addRow("keypad Enter") << Qt::Key_Enter;
    }
    void enterOpensSelectedPlot()
    {
        QFETCH(Qt::Key, key);
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Б")));
        start();
        dg()->setFocus();
        QTest::keyClick(dg(), Qt::Key_Down);
        QCOMPARE(dg()->currentIndex().row(), 1);
        QTest::keyClick(dg(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        ItemForm* editor = m_form->itemForm();
        QVERIFY(editor && editor->isVisible());
        QVERIFY(!m_form->isEnabled());
        QCOMPARE(child<QLineEdit>(editor, "tFormation")->text(), QStringLiteral("Б"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!editor->isVisible());
        QVERIFY(m_form->isEnabled());
    }

    void newPlotListedIncomplete()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        QVERIFY(button("butExport")->isEnabled());
        button("butAdd")->click();
        ItemForm* editor = m_form->itemForm();
        auto* region = child<QComboBox>(editor, "ddlRegion");
        region->setCurrentIndex(region->findText(QStringLiteral("16 - ") + Tatarstan));
        child<QPushButton>(editor, "butSave")->click();
        QVERIFY(!editor->isVisible());
        QVERIFY(m_form->isEnabled());
        QCOMPARE(m_form->model()->rowCount(), 2);
        QCOMPARE(m_form->model()->index(1, 0).data(RegisterModel::ForeColorRole).value<quint32>(),
                 FieldColors::ErrorMarkColor);
        QVERIFY(!button("butExport")->isEnabled());
        QVERIFY(!button("butSave")->isEnabled());

        // Deleting it from the editor enables the outputs again.
        doubleClickRow(1);
        m_script->answer(true);
        child<QPushButton>(m_form->itemForm(), "butDelete")->click();
        QCOMPARE(m_form->model()->rowCount(), 1);
        QVERIFY(button("butExport")->isEnabled());
    }

    void editorCloseBoxRecreatesWindow()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        doubleClickRow(0);
        QPointer<ItemForm> first = m_form->itemForm();
        first->close();
        QVERIFY(m_form->isEnabled());
        QTRY_VERIFY(first.isNull()); // unloaded once its close routine has returned
        doubleClickRow(0);
        QVERIFY(m_form->itemForm() && m_form->itemForm()->isVisible());
        QCOMPARE(child<QLineEdit>(m_form->itemForm(), "tFormation")->text(), QStringLiteral("А"));
    }

    // While the classification is incomplete, every activation opens the settings dialog,
    // so leaving it without a complete choice brings it straight back.
    void settingsBackWhileIncomplete_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::addRow("Cancel") << false;
        QTest::addRow("close box") << true;
    }
    void settingsBackWhileIncomplete()
    {
        QFETCH(bool, closeBox);
        TestDatabase::setClassification(QString(), QString(), QString(), QString(), QString());
        start();
        QVERIFY(m_form->settingsForm() && m_form->settingsForm()->isVisible());
        QVERIFY(!m_form->isEnabled());
        m_script->answer(false); // stay in the program

        if (closeBox)
            m_form->settingsForm()->close();
        else
            child<QPushButton>(m_form->settingsForm(), "butCancel")->click();
        QVERIFY(m_form->settingsForm() && m_form->settingsForm()->isVisible());
        QVERIFY(!m_form->isEnabled());

        // A complete choice lets the operator into the register window.
        SettingsForm* dialog = m_form->settingsForm();
        for (const char* name : {"ddlManager", "ddlSection", "ddlSubSection", "ddlTarget", "ddlType"}) {
            auto* l = child<QComboBox>(dialog, name);
            QVERIFY2(l->count() > 0, name);
            l->setCurrentIndex(0);
        }
        child<QPushButton>(dialog, "butSave")->click();
        QVERIFY(!dialog->isVisible());
        QVERIFY(m_form->isEnabled());
    }

    void settingsButton()
    {
        start();
        QVERIFY(!m_form->settingsForm() || !m_form->settingsForm()->isVisible());
        button("butSettings")->click();
        QVERIFY(m_form->settingsForm()->isVisible());
        QVERIFY(!m_form->isEnabled());
        child<QPushButton>(m_form->settingsForm(), "butCancel")->click();
        QVERIFY(!m_form->settingsForm()->isVisible()); // complete: not shown again
        QVERIFY(m_form->isEnabled());
    }

    // Returning to the window from another application is no activation; a child window
    // giving it the focus back is.
    void activationIsTheProgramsOwn()
    {
        start();
        QCOMPARE(m_form->model()->rowCount(), 0);
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QApplication::setActiveWindow(m_form.get());
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(m_form.get(), &activate);
        QCOMPARE(m_form->model()->rowCount(), 0);

        button("butSettings")->click();
        child<QPushButton>(m_form->settingsForm(), "butCancel")->click();
        QCOMPARE(m_form->model()->rowCount(), 1);
    }

    void exportCancelledWritesNothing()
    {
        start();
        m_script->fileName(QString());
        button("butExport")->click();
        QCOMPARE(m_script->fileDialogs(), QStringList{QStringLiteral("Сохранить/загрузить...")});
        QCOMPARE(writtenFiles(), QStringList());
        QVERIFY(m_script->messages().isEmpty());
    }

    void exportWritesChosenFile()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        const QString path = QDir(m_db->path()).filePath(QStringLiteral("register.XML"));
        m_script->fileName(path);
        button("butExport")->click();
        QVERIFY(m_script->messages().isEmpty());
        QVERIFY(QFileInfo(path).size() > 0);
        QCOMPARE(QDir::currentPath(), QDir(m_db->path()).path());
    }

    void reportCancelledAndWritten()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        m_script->fileName(QString());
        button("butSave")->click();
        QCOMPARE(writtenFiles(), QStringList());

        // Without its template the report tells the operator, and the program goes on.
        const QString path = QDir(m_db->path()).filePath(QStringLiteral("report_out.xlsx"));
        m_script->fileName(path);
        button("butSave")->click();
        QCOMPARE(m_script->messages().size(), 1);
        QVERIFY(m_script->messages().at(0).contains(QLatin1String(ReportTemplate::FileName)));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!Toolkit::programEnding());

        m_script->clear();
        QVERIFY(ReportTemplate::install(m_db->path()));
        m_script->fileName(path);
        button("butSave")->click();
        QVERIFY2(m_script->messages().isEmpty(), qPrintable(m_script->messages().join(u'|')));
        QVERIFY(QFileInfo(path).size() > 0);
        QCOMPARE(m_script->unanswered(), 0);
    }

    // The XML dialog takes an existing file as well as a new name: replacing one is asked
    // first, and No leaves it as it was.
    void exportAsksBeforeReplacing()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        const QString path = QDir(m_db->path()).filePath(QStringLiteral("register.xml"));
        const auto content = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        {
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        m_script->fileName(path);
        m_script->answer(false);
        button("butExport")->click();
        QCOMPARE(m_script->messages().size(), 1);
        QVERIFY2(m_script->messages().at(0).contains(path), qPrintable(m_script->messages().at(0)));
        QCOMPARE(content(), QByteArray("earlier"));

        m_script->clear();
        m_script->fileName(path);
        m_script->answer(true);
        button("butExport")->click();
        QCOMPARE(m_script->messages().size(), 1); // the question, no failure after it
        QVERIFY(content().size() > 100);
        QCOMPARE(m_script->unanswered(), 0);
    }

    // Neither output replaces the database or the template, asked or not: the operator is
    // told so and both stay as they were.
    void outputsRefuseTheRegistersFiles()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        QVERIFY(ReportTemplate::install(m_db->path()));
        start();
        const QString templatePath = QDir(m_db->path()).filePath(QLatin1String(ReportTemplate::FileName));
        const auto bytes = [](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray database = bytes(m_db->file());
        const QByteArray reportTemplate = bytes(templatePath);

        // A register on a server has no file here to protect; the template is protected alike.
        if (!TestDatabase::onServer()) {
            m_script->fileName(m_db->file());
            m_script->answer(true);
            button("butExport")->click();
            QCOMPARE(m_script->messages().size(), 2); // the question, then the refusal
            QVERIFY2(m_script->messages().at(1).contains(m_db->file()), qPrintable(m_script->messages().at(1)));
            QVERIFY2(m_script->messages().at(1).contains(QStringLiteral("база данных")),
                     qPrintable(m_script->messages().at(1)));
            m_script->clear();
        }

        m_script->fileName(templatePath);
        button("butSave")->click();
        QCOMPARE(m_script->messages().size(), 1);
        QVERIFY2(m_script->messages().at(0).contains(QStringLiteral("шаблон отчёта")),
                 qPrintable(m_script->messages().at(0)));

        QCOMPARE(bytes(m_db->file()), database);
        QCOMPARE(bytes(templatePath), reportTemplate);
        QCOMPARE(writtenFiles(), QStringList{QLatin1String(ReportTemplate::FileName)});
        QVERIFY(!Toolkit::programEnding());
        QVERIFY(m_form->isEnabled());
    }

    // An output that cannot write its file tells the operator and the program goes on.
    void outputErrorShown()
    {
        start();
        m_script->fileName(QDir(m_db->path()).filePath(QStringLiteral("missing/folder/register.xml")));
        button("butExport")->click();
        QCOMPARE(m_script->messages().size(), 1);
        QVERIFY(!m_script->messages().at(0).isEmpty());
        QVERIFY(!Toolkit::programEnding());
        QVERIFY(m_form->isEnabled());
    }

    // The list keeps the operator's place across the editor and the settings dialog: the
    // plot and the scroll position after a cancel or a save, the neighbour after a delete,
    // the new plot after an add.
    void keepsItsPlace()
    {
        for (int i = 0; i < 300; ++i)
            TestDatabase::insertPlot(
                TestDatabase::completePlot(QStringLiteral("Участок %1").arg(i, 3, 10, QLatin1Char('0'))));
        start();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        dg()->setCurrentIndex(m_form->model()->index(250, 0));
        dg()->scrollTo(dg()->currentIndex(), QAbstractItemView::PositionAtCenter);
        const int scroll = dg()->verticalScrollBar()->value();
        QVERIFY(scroll > 0);
        const auto place = [&] { return std::pair(selected(), dg()->verticalScrollBar()->value()); };

        // Cancel, then a save of a change.
        QTest::keyClick(dg(), Qt::Key_Return);
        child<QPushButton>(m_form->itemForm(), "butCancel")->click();
        QCOMPARE(place(), std::pair(250, scroll));
        QTest::keyClick(dg(), Qt::Key_Return);
        child<QLineEdit>(m_form->itemForm(), "tFormation")->setText(QStringLiteral("Изменён"));
        child<QPushButton>(m_form->itemForm(), "butSave")->click();
        QCOMPARE(place(), std::pair(250, scroll));
        QCOMPARE(m_form->model()->index(250, 0).data().toString(), QStringLiteral("Изменён"));

        // The settings dialog.
        button("butSettings")->click();
        child<QPushButton>(m_form->settingsForm(), "butCancel")->click();
        QCOMPARE(place(), std::pair(250, scroll));

        // A delete: the next plot takes the place.
        const QString next = m_form->model()->index(251, 0).data().toString();
        QTest::keyClick(dg(), Qt::Key_Return);
        m_script->answer(true);
        child<QPushButton>(m_form->itemForm(), "butDelete")->click();
        QCOMPARE(m_form->model()->rowCount(), 299);
        QCOMPARE(place(), std::pair(250, scroll));
        QCOMPARE(m_form->model()->index(250, 0).data().toString(), next);
        // The last one: the one before it.
        dg()->setCurrentIndex(m_form->model()->index(298, 0));
        const QString before = m_form->model()->index(297, 0).data().toString();
        QTest::keyClick(dg(), Qt::Key_Return);
        m_script->answer(true);
        child<QPushButton>(m_form->itemForm(), "butDelete")->click();
        QCOMPARE(selected(), 297);
        QCOMPARE(m_form->model()->index(297, 0).data().toString(), before);

        // An add: the new plot, in sight.
        dg()->setCurrentIndex(m_form->model()->index(10, 0));
        button("butAdd")->click();
        auto* region = child<QComboBox>(m_form->itemForm(), "ddlRegion");
        region->setCurrentIndex(region->findText(QStringLiteral("16 - ") + Tatarstan));
        child<QLineEdit>(m_form->itemForm(), "tFormation")->setText(QStringLiteral("Новый"));
        child<QPushButton>(m_form->itemForm(), "butSave")->click();
        QCOMPARE(selected(), 298);
        QCOMPARE(m_form->model()->index(298, 0).data().toString(), QStringLiteral("Новый"));
        QVERIFY(dg()->viewport()->rect().intersects(dg()->visualRect(dg()->currentIndex())));
        // An add cancelled keeps the row it started from.
        dg()->setCurrentIndex(m_form->model()->index(10, 0));
        button("butAdd")->click();
        child<QPushButton>(m_form->itemForm(), "butCancel")->click();
        QCOMPARE(selected(), 10);
    }

    // The window's size and place, the column widths and the order are the user's, kept
    // in the user's settings between runs and through every reload; never beside the
    // database.
    void remembersSizeColumnsAndOrder()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Б")));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        m_form->setGeometry(QRect(QPoint(40, 50), m_form->size() + QSize(120, 80)));
        dg()->horizontalHeader()->resizeSection(1, 250);
        clickHeading(0);
        QCOMPARE(shownFormations(), (QStringList{"А", "Б"}));
        m_form->LoadList();
        button("butSettings")->click();
        child<QPushButton>(m_form->settingsForm(), "butCancel")->click();
        QCOMPARE(dg()->horizontalHeader()->sectionSize(1), 250);
        const QRect geometry = m_form->geometry();
        QVERIFY(m_form->close());

        m_form = std::make_unique<MainForm>();
        start();
        QCOMPARE(m_form->geometry(), geometry);
        QCOMPARE(dg()->horizontalHeader()->sectionSize(1), 250);
        QCOMPARE(shownFormations(), (QStringList{"А", "Б"}));
        QCOMPARE(dg()->horizontalHeader()->sortIndicatorSection(), 0);
        QCOMPARE(writtenFiles(), QStringList());
        QVERIFY(QFileInfo(UserSettings::open()->fileName()).exists());
        QVERIFY(!UserSettings::open()->fileName().startsWith(m_db->path()));
    }

    // The dark red of an incomplete plot shows on the selected row too.
    void selectedIncompleteRowStaysDarkRed()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Незаполненный участок"), 0));
        start();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QCOMPARE(selected(), 0);
        dg()->setFocus();
        const QImage image = dg()->viewport()->grab(dg()->visualRect(m_form->model()->index(0, 2))).toImage();
        int darkRed = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                darkRed += c.red() > 120 && c.green() < 80 && c.blue() < 80;
            }
        }
        QVERIFY2(darkRed > 20, qPrintable(QString::number(darkRed)));
    }

    // The status line counts the register; the next incomplete plot is one key away, and
    // the search goes round to the top.
    void countsAndNextIncomplete()
    {
        for (int i = 0; i < 6; ++i)
            TestDatabase::insertPlot(
                TestDatabase::completePlot(QStringLiteral("Участок %1").arg(i), i == 1 || i == 4 ? 0 : 1));
        start();
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QCOMPARE(counts(), QStringLiteral("Участков: 6, незаполненных: 2"));
        QVERIFY(button("butNextIncomplete")->isEnabled());
        QTest::keyClick(m_form.get(), Qt::Key_F3);
        QCOMPARE(selected(), 1);
        button("butNextIncomplete")->click();
        QCOMPARE(selected(), 4);
        // From the last incomplete plot the search goes round to the first one.
        QTest::keyClick(m_form.get(), Qt::Key_F3);
        QCOMPARE(selected(), 1);
        // The next incomplete among the found ones only.
        searchField()->setText(QStringLiteral("Участок 4"));
        QCOMPARE(counts(), QStringLiteral("Участков: 6, незаполненных: 2; найдено: 1"));
        searchField()->setText(QStringLiteral("Участок 5"));
        QTest::keyClick(m_form.get(), Qt::Key_F3);
        QCOMPARE(message(), QStringLiteral("Среди найденных участков незаполненных нет"));
        searchField()->clear();
        TestDatabase::exec(QStringLiteral("UPDATE [item] SET status_id = 1"));
        m_form->LoadList();
        QCOMPARE(counts(), QStringLiteral("Участков: 6, незаполненных: 0"));
        QVERIFY(!button("butNextIncomplete")->isEnabled());
    }

    // The search field filters while the operator types: over the name, the INN, the KPP,
    // both cadastral numbers, the address and the formation, letter case ignored, Ё as Е.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        QTest::addRow("name, another case") << "ёЛКА" << QStringList{"А", "В"};
        QTest::addRow("Е finds Ё") << "елка" << QStringList{"А", "В"};
        QTest::addRow("Ё finds Е") << "сЁверное" << QStringList{"Б"};
        QTest::addRow("INN") << "7701" << QStringList{"Б"};
        QTest::addRow("KPP") << "165501001" << QStringList{"А", "В"};
        QTest::addRow("cadastral number") << "16:50:01 01" << QStringList{"А"};
        QTest::addRow("old-style number") << "010101:7" << QStringList{"В"};
        QTest::addRow("address") << "ленина" << QStringList{"А", "Б", "В"};
        QTest::addRow("formation") << "б" << QStringList{"Б"};
        QTest::addRow("not the area") << "1234,5" << QStringList{};
        QTest::addRow("no cell into the next") << "учреждение165" << QStringList{};
        QTest::addRow("nothing") << "нет такого" << QStringList{};
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        QVariantHash a = TestDatabase::completePlot(QStringLiteral("А"));
        a.insert(QStringLiteral("ul_fullname"), QStringLiteral("Учреждение «Ёлка»"));
        QVariantHash b = TestDatabase::completePlot(QStringLiteral("Б"), 0);
        b.insert(QStringLiteral("ul_fullname"), QStringLiteral("Северное учреждение"));
        b.insert(QStringLiteral("inn"), QStringLiteral("7701234567"));
        b.insert(QStringLiteral("kpp"), QStringLiteral("770101001"));
        b.insert(QStringLiteral("cadastral_number"), QString());
        QVariantHash c = TestDatabase::completePlot(QStringLiteral("В"));
        c.insert(QStringLiteral("ul_fullname"), QStringLiteral("ЕЛКА"));
        c.insert(QStringLiteral("cadastral_number"), QString());
        c.insert(QStringLiteral("cadastral_number_old_style"), QStringLiteral("16:50:010101:7"));
        for (const QVariantHash& p : {a, b, c})
            TestDatabase::insertPlot(p);
        start();
        searchField()->setFocus();
        keyText(searchField(), text);
        QCOMPARE(shownFormations(), found);
        QCOMPARE(selected(), found.isEmpty() ? -1 : 0);
        // Whatever is shown, the outputs wait for the whole register.
        QVERIFY(!button("butExport")->isEnabled());
        QTest::keyClick(searchField(), Qt::Key_Escape);
        QCOMPARE(searchField()->text(), QString());
        QCOMPARE(shownFormations(), (QStringList{"А", "Б", "В"}));
    }

    // The outputs cover the whole register, whatever the search shows.
    void outputsCoverWholeRegister()
    {
        QVariantHash other = TestDatabase::completePlot(QStringLiteral("Другой"));
        other.insert(QStringLiteral("inn"), QStringLiteral("7701234567"));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        TestDatabase::insertPlot(other);
        start();
        searchField()->setText(QStringLiteral("Другой"));
        QCOMPARE(m_form->model()->rowCount(), 1);
        const QString path = QDir(m_db->path()).filePath(QStringLiteral("register.xml"));
        m_script->fileName(path);
        button("butExport")->click();
        QFile xml(path);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QByteArray written = xml.readAll();
        QVERIFY(written.contains("1655012345"));
        QVERIFY(written.contains("7701234567"));
    }

    // A click on a heading sorts by it, a second reverses, a third gives back the order of
    // adding; the selected plot stays selected.
    void sort()
    {
        const QList<std::pair<QString, double>> plots = {
            {QStringLiteral("ель"), 100},   {QStringLiteral("Ёж"), 9},     {QStringLiteral("дуб"), 1000.5},
            {QStringLiteral("Жёлудь"), 10}, {QStringLiteral("ёлка"), 0.5}, {QString(), 99}};
        for (const auto& [formation, area] : plots) {
            QVariantHash p = TestDatabase::completePlot(formation);
            p.insert(QStringLiteral("square"), area);
            TestDatabase::insertPlot(p);
        }
        start();
        dg()->setCurrentIndex(m_form->model()->index(3, 0)); // Жёлудь
        const QStringList added = {"ель", "Ёж", "дуб", "Жёлудь", "ёлка", "-"};
        QCOMPARE(shownFormations(), added);
        clickHeading(0);
        // Ё as a form of Е, as Russian dictionaries order it.
        const QStringList russian = {"-", "дуб", "Ёж", "ёлка", "ель", "Жёлудь"};
        QCOMPARE(shownFormations(), russian);
        QCOMPARE(m_form->model()->index(selected(), 0).data().toString(), QStringLiteral("Жёлудь"));
        clickHeading(0);
        QStringList reversed = russian;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(shownFormations(), reversed);
        QCOMPARE(dg()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        clickHeading(0);
        QCOMPARE(shownFormations(), added);
        QCOMPARE(dg()->horizontalHeader()->sortIndicatorSection(), -1);
        // Areas as numbers.
        clickHeading(RegisterModel::AreaColumn);
        QCOMPARE(shownFormations(), (QStringList{"ёлка", "Ёж", "Жёлудь", "-", "ель", "дуб"}));
        // A search keeps the order.
        searchField()->setText(QStringLiteral("ЁЛ"));
        QCOMPARE(shownFormations(), (QStringList{"ёлка", "Жёлудь", "ель"}));
    }

    // After an output the window says which file was written and offers its folder.
    void outputSaysWhereItWrote()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        QVERIFY(ReportTemplate::install(m_db->path()));
        start();
        QVERIFY(!button("butOpenFolder")->isVisible());
        const QString folder = QDir(m_db->path()).filePath(QStringLiteral("выгрузка"));
        QVERIFY(QDir().mkpath(folder));
        const QString xml = QDir(folder).filePath(QStringLiteral("register.xml"));
        m_script->fileName(xml);
        button("butExport")->click();
        QCOMPARE(message(), QStringLiteral("Реестр выгружен в файл ") + xml);
        QVERIFY(button("butOpenFolder")->isVisible());
        button("butOpenFolder")->click();
        QCOMPARE(m_script->openedFolders(), QStringList{folder});

        const QString report = QDir(m_db->path()).filePath(QStringLiteral("report_out.xlsx"));
        m_script->fileName(report);
        button("butSave")->click();
        QCOMPARE(message(), QStringLiteral("Отчёт сохранён в файл ") + report);
        button("butOpenFolder")->click();
        QCOMPARE(m_script->openedFolders(), (QStringList{folder, m_db->path()}));
        QVERIFY(m_script->messages().isEmpty()); // no modal box
    }

    // The plot's number: a column the operator shows from the headings' menu, remembered;
    // Ctrl+G selects the plot of a typed number, clearing a search that hides it.
    void numberColumnAndGoTo_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("plot"); // the index of the plot whose number is typed; -1 an unknown one
        QTest::addColumn<bool>("searchCleared");
        QTest::addRow("shown plot") << QString() << 2 << false;
        QTest::addRow("plot hidden by the search") << QStringLiteral("Участок 0") << 2 << true;
        QTest::addRow("plot that the search shows") << QStringLiteral("Участок 2") << 2 << false;
        QTest::addRow("no such number") << QStringLiteral("Участок 0") << -1 << false;
    }
    void numberColumnAndGoTo()
    {
        QFETCH(QString, search);
        QFETCH(int, plot);
        QFETCH(bool, searchCleared);
        QList<qint64> ids;
        for (int i = 0; i < 4; ++i)
            ids << TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Участок %1").arg(i)));
        start();
        QVERIFY(dg()->isColumnHidden(RegisterModel::NumberColumn));
        QCOMPARE(m_form->model()->headerData(RegisterModel::NumberColumn, Qt::Horizontal).toString(),
                 QStringLiteral("№"));
        QCOMPARE(m_form->model()->index(1, RegisterModel::NumberColumn).data().toString(), QString::number(ids[1]));
        // The headings' menu: the plot's number first, then its institution, then the tax
        // year's figures.
        const QList<QAction*> menu = dg()->horizontalHeader()->actions();
        QCOMPARE(menu.size(), 3);
        QCOMPARE(menu.first()->text(), QStringLiteral("Показывать номер участка"));
        QCOMPARE(menu.at(1)->text(), QStringLiteral("Показывать учреждение"));
        menu.first()->trigger();
        QVERIFY(!dg()->isColumnHidden(RegisterModel::NumberColumn));

        searchField()->setText(search);
        const QString typed = plot >= 0 ? QString::number(ids[plot]) : QString::number(ids.last() + 100);
        m_script->entry(QStringLiteral(" %1 ").arg(typed));
        QApplication::setActiveWindow(m_form.get());
        QTest::keyClick(m_form.get(), Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(m_script->unanswered(), 0);
        if (plot < 0) {
            QCOMPARE(m_script->messages().last(), QStringLiteral("Участка № %1 в реестре нет").arg(typed));
            QCOMPARE(searchField()->text(), search);
        } else {
            QCOMPARE(m_script->messages().size(), 1); // the question alone
            QCOMPARE(m_form->model()->itemId(selected()), ids[plot]);
            QCOMPARE(searchField()->text().isEmpty(), searchCleared || search.isEmpty());
            QCOMPARE(QApplication::focusWidget(), dg());
        }

        // The column stays shown at the next start.
        QVERIFY(m_form->close());
        m_form = std::make_unique<MainForm>();
        start();
        QVERIFY(!dg()->isColumnHidden(RegisterModel::NumberColumn));
    }

    // The search finds the plot by its OGRN, OKPO and OKATO as well, which the list does not show.
    void searchFindsCodes_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addRow("OGRN") << "ogrn"
                              << "1021602830011";
        QTest::addRow("OKPO") << "okpo"
                              << "02874491";
        QTest::addRow("OKATO") << "okato"
                               << "92401375000";
    }
    void searchFindsCodes()
    {
        QFETCH(QString, column);
        QFETCH(QString, value);
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Другой")));
        QVariantHash plot = TestDatabase::completePlot(QStringLiteral("Искомый"));
        plot.insert(column, value);
        TestDatabase::insertPlot(plot);
        start();
        searchField()->setText(value.mid(2, 7));
        QCOMPARE(shownFormations(), QStringList{QStringLiteral("Искомый")});
    }

    // The institution column: hidden until the headings' menu shows it, then the name of
    // the plot's institution (else its codes), sorted by a click and searched while shown;
    // remembered for the next start.
    void institutionColumn()
    {
        const auto plot = [](const char* formation, const char* inn, const char* kpp, const char* name) {
            QVariantHash p = TestDatabase::completePlot(QString::fromUtf8(formation));
            p.insert(QStringLiteral("inn"), QString::fromLatin1(inn));
            p.insert(QStringLiteral("kpp"), QString::fromLatin1(kpp));
            p.insert(QStringLiteral("ul_fullname"), name ? QVariant(QString::fromUtf8(name)) : QVariant());
            TestDatabase::insertPlot(p);
        };
        plot("А", "1655012345", "165501001", "Школа № 2");
        plot("Б", "7701234567", "770101001", "Больница");
        plot("В", "1655012345", "165501001", "Склад школы");
        plot("Г", "7702000000", "770201001", nullptr);
        // The name its imported register gave it.
        TestDatabase::exec(QStringLiteral("INSERT INTO institution_report (inn, kpp, name) VALUES ('1655012345', "
                                          "'165501001', 'Гимназия')"));
        start();
        const int column = RegisterModel::InstitutionColumn;
        QVERIFY(dg()->isColumnHidden(column));
        QCOMPARE(m_form->model()->headerData(column, Qt::Horizontal).toString(), QStringLiteral("Учреждение"));
        // Hidden, it is not searched: the institution's name is not the plot's own.
        searchField()->setText(QStringLiteral("гимназ"));
        QCOMPARE(shownFormations(), QStringList{});

        QAction* show = dg()->horizontalHeader()->actions().at(1);
        show->trigger();
        QVERIFY(!dg()->isColumnHidden(column));
        // Shown, the search finds every plot of the institution whose name holds the text.
        QCOMPARE(shownFormations(), (QStringList{"А", "В"}));
        QCOMPARE(selected(), 0);
        searchField()->clear();
        QCOMPARE(shownTexts(column),
                 (QStringList{"Гимназия", "Больница", "Гимназия", "ИНН 7702000000, КПП 770201001"}));
        searchField()->setText(QStringLiteral("кпп 7702"));
        QCOMPARE(shownFormations(), QStringList{"Г"});
        searchField()->clear();
        clickHeading(column);
        QCOMPARE(shownFormations(), (QStringList{"Б", "А", "В", "Г"}));
        clickHeading(column);
        QCOMPARE(shownFormations(), (QStringList{"Г", "А", "В", "Б"}));

        QVERIFY(m_form->close());
        m_form = std::make_unique<MainForm>();
        start();
        QVERIFY(!dg()->isColumnHidden(column));
        QCOMPARE(dg()->horizontalHeader()->sortIndicatorSection(), column);
        QCOMPARE(shownFormations(), (QStringList{"Г", "А", "В", "Б"}));
    }

    // Codes are sorted as texts: a KPP with letters keeps its place after the digits.
    void kppWithLettersSortsAsText()
    {
        for (const char* kpp : {"7701AB001", "500101001", "165501001", "770101001"}) {
            QVariantHash plot = TestDatabase::completePlot(QString::fromLatin1(kpp));
            plot.insert(QStringLiteral("kpp"), QString::fromLatin1(kpp));
            TestDatabase::insertPlot(plot);
        }
        start();
        clickHeading(RegisterModel::KppColumn);
        QCOMPARE(shownFormations(), (QStringList{"165501001", "500101001", "770101001", "7701AB001"}));
        QCOMPARE(dg()->horizontalHeader()->sortIndicatorSection(), RegisterModel::KppColumn);
        QVERIFY(dg()->horizontalHeader()->isSortIndicatorShown());
    }

    // The keyboard in the list: Tab leaves it for the buttons, the arrows move in it,
    // Ctrl+End and Ctrl+Home go to the last and the first plot in the same column.
    void keyboardInTheList()
    {
        for (int i = 0; i < 30; ++i)
            TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Участок %1").arg(i)));
        start();
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        dg()->setFocus(Qt::OtherFocusReason);
        dg()->setCurrentIndex(m_form->model()->index(3, 2));
        QTest::keyClick(dg(), Qt::Key_Down);
        QCOMPARE(selected(), 4);
        QTest::keyClick(dg(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(selected(), 29);
        QTest::keyClick(dg(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(selected(), 0);
        QTest::keyClick(dg(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button("butAdd"));
        QCOMPARE(selected(), 0);
    }

    // After a card or the settings the focus is in the list, on the plot it showed: Tab,
    // Tab, Enter then cannot open a plot from the search field.
    void focusBackInTheList_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::addRow("card") << false;
        QTest::addRow("settings") << true;
    }
    void focusBackInTheList()
    {
        QFETCH(bool, settings);
        for (int i = 0; i < 5; ++i)
            TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Участок %1").arg(i)));
        start();
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        searchField()->setFocus(Qt::OtherFocusReason);
        dg()->setCurrentIndex(m_form->model()->index(2, 0));
        if (settings) {
            button("butSettings")->click();
            QTest::keyClick(m_form->settingsForm(), Qt::Key_Escape);
        } else {
            QTest::keyClick(searchField(), Qt::Key_Return);
            QTRY_VERIFY(m_form->itemForm() && m_form->itemForm()->isVisible());
            QTest::keyClick(m_form->itemForm(), Qt::Key_Escape);
            QVERIFY(!m_form->itemForm()->isVisible());
        }
        QTRY_COMPARE(QApplication::focusWidget(), dg());
        QCOMPARE(selected(), 2);
    }

    // Every button has a mnemonic of its own, named in its tooltip, and Alt with it presses it.
    void mnemonics()
    {
        QSet<QChar> letters;
        for (QPushButton* each : m_form->findChildren<QPushButton*>()) {
            const QString text = each->text();
            const qsizetype amp = text.indexOf(u'&');
            QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(each->objectName()));
            const QChar letter = text.at(amp + 1).toUpper();
            QVERIFY2(!letters.contains(letter), qPrintable(each->objectName()));
            letters.insert(letter);
            QVERIFY2(each->toolTip().contains(QStringLiteral("Alt+") + letter), qPrintable(each->objectName()));
        }
        QVERIFY(letters.contains(QChar(u'П')) == false); // Alt+П is the search field's
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QTest::sendKeyEvent(QTest::Press, m_form.get(), Qt::Key(0x0414), QStringLiteral("д"), Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Release, m_form.get(), Qt::Key(0x0414), QStringLiteral("д"), Qt::AltModifier);
        QTRY_VERIFY(m_form->itemForm() && m_form->itemForm()->isVisible());
    }

    // A long path in the status line is shortened, whole in the tooltip; the window keeps
    // its width, within the screen.
    void longStatusKeepsTheWidth()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        const int width = m_form->width();
        QString folder = m_db->path();
        for (int i = 0; i < 6; ++i)
            folder = QDir(folder).filePath(QStringLiteral("очень длинное имя папки выгрузки %1").arg(i));
        QVERIFY(QDir().mkpath(folder));
        const QString xml = QDir(folder).filePath(QStringLiteral("register.xml"));
        m_script->fileName(xml);
        button("butExport")->click();
        QCOMPARE(message(), QStringLiteral("Реестр выгружен в файл ") + xml);
        auto* label = m_form->findChild<Toolkit::ElidedLabel*>(QStringLiteral("lMessage"));
        QCOMPARE(label->toolTip(), message());
        QTRY_VERIFY(label->text() != message());
        QCOMPARE(m_form->width(), width);
        QVERIFY(m_form->minimumSizeHint().width() <= 1366);
        QVERIFY(button("butOpenFolder")->geometry().right() < m_form->width());
    }

    // The status line tells what has just happened: not the last success after a refused
    // replacement or a failed report.
    void statusAfterRefusal()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        const QString xml = QDir(m_db->path()).filePath(QStringLiteral("register.xml"));
        m_script->fileName(xml);
        button("butExport")->click();
        QCOMPARE(message(), QStringLiteral("Реестр выгружен в файл ") + xml);
        m_script->fileName(xml);
        m_script->answer(false);
        button("butExport")->click();
        QVERIFY2(message().startsWith(QStringLiteral("Реестр не выгружен")), qPrintable(message()));
        QVERIFY(!button("butOpenFolder")->isVisible());
        // No report.tpl in the folder: the report fails.
        m_script->fileName(QDir(m_db->path()).filePath(QStringLiteral("report_out.xlsx")));
        button("butSave")->click();
        QCOMPARE(message(), QStringLiteral("Отчёт не сохранён"));
        QVERIFY(m_script->messages().last().startsWith(QStringLiteral("Не удалось открыть шаблон отчёта")));
    }

    // Without a file manager "Открыть папку" says so in Russian and names the folder.
    void openFolderWithoutFileManager()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        const QString xml = QDir(m_db->path()).filePath(QStringLiteral("register.xml"));
        m_script->fileName(xml);
        button("butExport")->click();
        m_script->noFileManager();
        button("butOpenFolder")->click();
        QCOMPARE(m_script->messages().size(), 1);
        QVERIFY(m_script->messages().at(0).startsWith(
            QStringLiteral("Не установлена программа, которая показывает папки")));
        QVERIFY(m_script->messages().at(0).contains(QDir::toNativeSeparators(m_db->path())));
    }

    // Without report.tpl the real message box stands alone: no progress dialog opens over
    // it, and Escape closes it.
    void missingTemplateAlone()
    {
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("А")));
        start();
        m_script->fileName(QDir(m_db->path()).filePath(QStringLiteral("report_out.xlsx")));
        m_script->showRealMessages();
        QString text;
        bool progressShown = false;
        bool closed = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QWidget* box = QApplication::activeModalWidget();
            // Longer than the half second after which a progress dialog would show itself.
            QTest::qWait(800);
            for (QWidget* each : QApplication::topLevelWidgets())
                progressShown = progressShown || (qobject_cast<QProgressDialog*>(each) && each->isVisible());
            text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            QTest::keyClick(box, Qt::Key_Escape);
            closed = !box->isVisible();
        });
        button("butSave")->click();
        QVERIFY(closed);
        QVERIFY(!progressShown);
        QVERIFY2(text.startsWith(QStringLiteral("Не удалось открыть шаблон отчёта")), qPrintable(text));
        QVERIFY(!QFileInfo::exists(QDir(m_db->path()).filePath(QStringLiteral("report_out.xlsx"))));
    }

    // A long report can be stopped from its progress dialog: no file is left.
    void reportCancelled()
    {
        DAL dal;
        SampleRegister::addPlots(dal.Connect(), 3000, 0);
        dal.Kill();
        QVERIFY(ReportTemplate::install(m_db->path()));
        start();
        const QString report = QDir(m_db->path()).filePath(QStringLiteral("report_out.xlsx"));
        m_script->fileName(report);
        bool cancelled = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* progress = m_form->findChild<QProgressDialog*>();
            if (!progress || cancelled)
                return;
            QCOMPARE(progress->findChild<QPushButton*>()->text(), QStringLiteral("Отмена"));
            progress->findChild<QPushButton*>()->click();
            cancelled = true;
        });
        poll.start(0);
        button("butSave")->click();
        poll.stop();
        QVERIFY(cancelled);
        QCOMPARE(message(), QStringLiteral("Формирование отчёта отменено, файл не записан"));
        QVERIFY(!QFileInfo::exists(report));
        QCOMPARE(writtenFiles(), QStringList{QStringLiteral("report.tpl")});
        QVERIFY(m_script->messages().isEmpty());
    }

    // The plot selected when the program ended is selected at the next start.
    void selectedPlotRemembered()
    {
        for (int i = 0; i < 40; ++i)
            TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Участок %1").arg(i)));
        start();
        dg()->setCurrentIndex(m_form->model()->index(33, 0));
        const qint64 id = m_form->model()->itemId(33);
        QVERIFY(m_form->close());
        m_form = std::make_unique<MainForm>();
        start();
        QCOMPARE(m_form->model()->itemId(selected()), id);
    }

    // A size saved on a larger screen, or at a larger scale, is fitted to this screen.
    void savedSizeFittedToTheScreen()
    {
        {
            QWidget big;
            big.setGeometry(100, 100, 2400, 1500);
            UserSettings::open()->setValue(QLatin1String(UserSettings::WindowGeometry), big.saveGeometry());
        }
        m_form = std::make_unique<MainForm>();
        start();
        const QRect room = m_form->screen()->availableGeometry();
        QVERIFY2(room.contains(m_form->geometry()), qPrintable(QStringLiteral("%1x%2+%3+%4")
                                                                   .arg(m_form->width())
                                                                   .arg(m_form->height())
                                                                   .arg(m_form->x())
                                                                   .arg(m_form->y())));
        QVERIFY(m_form->width() > 1000);
    }

    // "Копировать..." opens a new plot with the selected plot's institution filled in.
    void copyTakesTheInstitution()
    {
        QVariantHash source = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        source.insert(QStringLiteral("ogrn"), QStringLiteral("1021602830000"));
        source.insert(QStringLiteral("okopf"), QStringLiteral("72"));
        source.insert(QStringLiteral("okved"), QStringLiteral("91.01"));
        source.insert(QStringLiteral("okpo"), QStringLiteral("12345678"));
        source.insert(QStringLiteral("okato"), QStringLiteral("92401000000"));
        source.insert(QStringLiteral("use"), QStringLiteral("Для размещения музея"));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Первый")));
        const qint64 id = TestDatabase::insertPlot(source);
        start();
        dg()->setCurrentIndex(m_form->model()->index(1, 0));
        button("butCopy")->click();
        ItemForm* editor = m_form->itemForm();
        QVERIFY(editor->isVisible());
        QCOMPARE(m_form->model()->tag(1), QStringLiteral("0"));
        const QList<std::pair<const char*, QString>> taken = {{"tFormation", "г. Казань"},
                                                              {"tReference", "ул. Ленина, д. 1"},
                                                              {"tULFullName", "Государственное бюджетное учреждение"},
                                                              {"tINN", "1655012345"},
                                                              {"tKPP", "165501001"},
                                                              {"tOGRN", "1021602830000"},
                                                              {"tOKOPF", "72"},
                                                              {"tOKVED", "91.01"},
                                                              {"tOKPO", "12345678"}};
        for (const auto& [name, text] : taken)
            QCOMPARE(child<QLineEdit>(editor, name)->text(), text);
        QCOMPARE(child<QComboBox>(editor, "ddlRegion")->currentText(), QStringLiteral("16 - ") + Tatarstan);
        for (const char* name : {"tOKATO", "tCadastralNumber", "tUse", "tSquare"})
            QVERIFY2(child<QLineEdit>(editor, name)->text().isEmpty(), name);
        QVERIFY(!child<QPushButton>(editor, "butDelete")->isEnabled());
        child<QLineEdit>(editor, "tCadastralNumber")->setText(QStringLiteral("16:50:01 01 01:0002"));
        child<QPushButton>(editor, "butSave")->click();
        QCOMPARE(m_form->model()->rowCount(), 3);
        QCOMPARE(selected(), 2);
        QCOMPARE(m_form->model()->index(2, 3).data().toString(), QStringLiteral("1655012345"));
        QCOMPARE(m_form->model()->index(2, 5).data().toString(), QStringLiteral("16:50:01 01 01:0002"));
        QCOMPARE(m_form->model()->tag(1), QString::number(id)); // the source is untouched
        QCOMPARE(m_form->model()->index(1, 5).data().toString(), QStringLiteral("16:50:01 01 01:0001"));
    }

    // With an empty classification, leaving the settings dialog asks whether to leave the
    // program: "Да" ends it, "Нет" brings the dialog back.
    void leaveWithoutClassification_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::addRow("Cancel") << false;
        QTest::addRow("close box") << true;
    }
    void leaveWithoutClassification()
    {
        QFETCH(bool, closeBox);
        TestDatabase::setClassification(QString(), QString(), QString(), QString(), QString());
        start();
        QSignalSpy ended(m_form.get(), &MainForm::ended);
        m_script->answer(false);
        if (closeBox)
            m_form->settingsForm()->close();
        else
            QTest::keyClick(m_form->settingsForm(), Qt::Key_Escape);
        QCOMPARE(m_script->messages(), QStringList{MainForm::LeaveQuestion});
        QVERIFY(m_form->settingsForm() && m_form->settingsForm()->isVisible());
        QCOMPARE(ended.size(), 0);
        m_script->answer(true);
        if (closeBox)
            m_form->settingsForm()->close();
        else
            child<QPushButton>(m_form->settingsForm(), "butCancel")->click();
        QCOMPARE(ended.size(), 1);
        QVERIFY(!m_form->settingsForm() || !m_form->settingsForm()->isVisible());
        QCOMPARE(m_script->unanswered(), 0);
    }

    void closeEndsProgram()
    {
        start();
        QSignalSpy ended(m_form.get(), &MainForm::ended);
        // Not while a child window is open.
        button("butSettings")->click();
        QVERIFY(!m_form->close());
        QCOMPARE(ended.size(), 0);
        child<QPushButton>(m_form->settingsForm(), "butCancel")->click();
        QVERIFY(m_form->close());
        QCOMPARE(ended.size(), 1);
    }

    // Another operator's saves reach the list: on a server at once through its
    // announcements, on a file at the list's next reload through the change log.
    void othersChangesShown()
    {
        start();
        QCOMPARE(m_form->model()->rowCount(), 0);
        const qint64 id = TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("Первый")));
        if (TestDatabase::onServer()) {
            QTRY_COMPARE(m_form->model()->rowCount(), 1);
        } else {
            QTest::qWait(100);
            QCOMPARE(m_form->model()->rowCount(), 0);
            m_form->LoadList();
            QCOMPARE(m_form->model()->rowCount(), 1);
        }
        {
            PlotItem other(RegisterLocation::resolve());
            other.Load(id);
            other.formation(QStringLiteral("Второй"));
            other.Save();
        }
        if (!TestDatabase::onServer())
            m_form->LoadList();
        QTRY_VERIFY(rowTexts(0).contains(QStringLiteral("Второй")));
    }
};

// An office screen of 1366 × 768 pixels at the usual density: the register window must fit
// it, at its default size and whatever size was saved.
int main(int argc, char* argv[])
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "office", "x": 0, "y": 0, "width": 1366, "height": 768,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    QApplication app(argc, argv);
    TestMainForm test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainform.moc"
