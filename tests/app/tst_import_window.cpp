// The import of other registers through the register window: the files chosen in the
// file dialog, the dry run's summary in its own dialog, and the import on the operator's
// yes; over a real register (and the server's, in the _server twin), the dialog answered
// by keys.

#include "Application.h"
#include "Export.h"
#include "ImportForm.h"
#include "KeyText.h"
#include "MainForm.h"
#include "Prompts.h"
#include "RegisterModel.h"
#include "TestDatabase.h"
#include "UserSettings.h"
#include "WholeText.h"
#include "WindowCase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using Toolkit::Prompts;

namespace {

const QString OtherInn = QStringLiteral("1655054321");
const QString OtherKpp = QStringLiteral("165501002");

QVariantHash plotOf(const QString& inn, const QString& kpp, int number)
{
    QVariantHash plot = TestDatabase::completePlot(QStringLiteral("г. Казань"));
    plot.insert(QStringLiteral("inn"), inn);
    plot.insert(QStringLiteral("kpp"), kpp);
    plot.insert(QStringLiteral("cadastral_number"), QStringLiteral("16:50:0101001:%1").arg(number));
    plot.insert(QStringLiteral("square"), 1000.5 + number);
    return plot;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestImportWindow : public QObject, private WindowCase
{
    Q_OBJECT

private:
    std::unique_ptr<MainForm> m_form;

    QString status() const { return m_form->findChild<Toolkit::ElidedLabel*>(QStringLiteral("lMessage"))->fullText(); }
    QString file(const QString& name) const { return QDir(m_db->path()).filePath(name); }

    // The program's own export of the register as it stands now, then the plots of the
    // other institution taken out of the register again: the file is then another
    // register's.
    QString exportOfOther(int plots, const QString& name)
    {
        for (int i = 1; i <= plots; ++i)
            TestDatabase::insertPlot(plotOf(OtherInn, OtherKpp, i));
        QString path = file(name);
        Export().ExportXml(path);
        TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [inn] = ?"), {OtherInn});
        return path;
    }

    // Presses «Импорт...» in the register window (by its key: Alt+И is checked in
    // cancelledFileDialog, its shortcut reaching the button only through the event loop);
    // `answer` gets the import dialog when it shows and closes it with its keys. The
    // dialog's text is given back.
    QString importWith(const std::function<void(ImportForm&)>& answer)
    {
        QString text;
        bool closed = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<ImportForm*>(QApplication::activeModalWidget()));
            auto* form = qobject_cast<ImportForm*>(QApplication::activeModalWidget());
            text = form->text();
            answer(*form);
            closed = !form->isVisible();
        });
        press(m_form->findChild<QPushButton*>(QStringLiteral("butImport")));
        [&] { QVERIFY2(closed, qPrintable(m_script->messages().join(u'\n'))); }();
        return text;
    }

    static void press(QWidget* widget) { QTest::keyClick(widget, Qt::Key_Space); }
    static QPushButton* yes(ImportForm& form)
    {
        return form.findChild<QDialogButtonBox*>(QStringLiteral("buttons"))->button(QDialogButtonBox::Yes);
    }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    void init() { beginCase(); }

    void cleanup()
    {
        m_form.reset();
        endCase();
    }

    // "Нет" after the summary changes nothing; "Да" imports, and the list shows the plots.
    void importOfAnotherRegister()
    {
        const QString path = exportOfOther(2, QStringLiteral("other.xml"));
        TestDatabase::insertPlot(plotOf(QStringLiteral("1655012345"), QStringLiteral("165501001"), 77));
        m_form = std::make_unique<MainForm>();
        m_form->show();
        m_form->activate();
        QCOMPARE(m_form->model()->rowCount(), 1);

        m_script->fileNames({path});
        const QString dry = importWith([](ImportForm& form) { QTest::keyClick(&form, Qt::Key_Escape); });
        QVERIFY2(dry.contains(QStringLiteral("Проверка импорта: добавлено: 2 участка")), qPrintable(dry));
        QCOMPARE(dry.count(QStringLiteral("будет добавлен 16:50:0101001:")), 2);
        QVERIFY2(dry.contains(QStringLiteral("Импортировать?")), qPrintable(dry));
        QCOMPARE(m_script->fileDialogs(), QStringList{QStringLiteral("Импорт реестров")});
        QCOMPARE(TestDatabase::plotCount(), 1);
        QCOMPARE(m_form->model()->rowCount(), 1);
        QVERIFY2(status().contains(QStringLiteral("ничего не изменено")), qPrintable(status()));

        m_script->fileNames({path});
        importWith([](ImportForm& form) { press(yes(form)); });
        QCOMPARE(TestDatabase::plotCount(), 3);
        QCOMPARE(m_form->model()->rowCount(), 3);
        QVERIFY2(status().startsWith(QStringLiteral("Импорт: добавлено: 2 участка")), qPrintable(status()));
        QStringList numbers;
        for (int row = 0; row < m_form->model()->rowCount(); ++row)
            numbers << m_form->model()->index(row, RegisterModel::InnColumn).data().toString();
        QCOMPARE(numbers.count(OtherInn), 2);
    }

    // A rejected row imports nothing, not even the good rows; the dialog names the row.
    void rejectedRowImportsNothing()
    {
        const QString source = exportOfOther(2, QStringLiteral("good.xml"));
        QByteArray xml = readAll(source);
        const qsizetype second = xml.indexOf("<plot>", xml.indexOf("<plot>") + 1);
        const QByteArray inn = "<inn>" + OtherInn.toLatin1() + "</inn>";
        const qsizetype at = xml.indexOf(inn, second);
        QVERIFY(second > 0 && at > 0);
        xml.replace(at, inn.size(), "<inn>16550543ab</inn>");
        const QString path = file(QStringLiteral("bad.xml"));
        {
            QFile bad(path);
            QVERIFY(bad.open(QIODevice::WriteOnly));
            bad.write(xml);
        }
        m_form = std::make_unique<MainForm>();
        m_form->show();
        m_form->activate();

        m_script->fileNames({path});
        const QString text = importWith([](ImportForm& form) {
            QVERIFY(!yes(form));
            QTest::keyClick(&form, Qt::Key_Escape);
        });
        const int line = int(xml.left(second).count('\n')) + 1;
        QVERIFY2(
            text.contains(QStringLiteral("bad.xml, строка %1: отклонена: поле «ИНН», значение «16550543ab»").arg(line)),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Отклонено: 1 строка; в реестре ничего не изменено")), qPrintable(text));
        QCOMPARE(TestDatabase::plotCount(), 0);
        QCOMPARE(m_form->model()->rowCount(), 0);
        QVERIFY2(status().startsWith(QStringLiteral("Отклонено: 1 строка")), qPrintable(status()));
    }

    // Plots of an imported institution that the files no longer have stay, unless the
    // operator ticks their removal.
    void missingPlotsRemovedOnRequest_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<qint64>("left");
        QTest::newRow("kept") << false << qint64(2);
        QTest::newRow("removed") << true << qint64(1);
    }
    void missingPlotsRemovedOnRequest()
    {
        QFETCH(bool, remove);
        QFETCH(qint64, left);
        const QString path = exportOfOther(1, QStringLiteral("one.xml"));
        TestDatabase::insertPlot(plotOf(OtherInn, OtherKpp, 1));
        TestDatabase::insertPlot(plotOf(OtherInn, OtherKpp, 2));
        m_form = std::make_unique<MainForm>();
        m_form->show();
        m_form->activate();

        m_script->fileNames({path});
        const QString text = importWith([&](ImportForm& form) {
            auto* box = form.findChild<QCheckBox*>(QStringLiteral("chkRemove"));
            QVERIFY(box->isVisible());
            QVERIFY(!box->isChecked());
            if (remove)
                press(box);
            press(yes(form));
        });
        QVERIFY2(text.contains(QStringLiteral("оставлен 16:50:0101001:2")), qPrintable(text));
        QCOMPARE(TestDatabase::plotCount(), left);
        QCOMPARE(m_form->model()->rowCount(), int(left));
        QVERIFY2(
            status().contains(remove ? QStringLiteral("удалено: 1 участок") : QStringLiteral("оставлено: 1 участок")),
            qPrintable(status()));
    }

    // The drop-down of institutions narrows the list to one institution's plots, together
    // with the search; an imported institution appears in it.
    void institutionFilter()
    {
        const QString path = exportOfOther(2, QStringLiteral("other.xml"));
        const QString ownInn = QStringLiteral("1655012345");
        TestDatabase::insertPlot(plotOf(ownInn, QStringLiteral("165501001"), 71));
        QVariantHash elabuga = plotOf(ownInn, QStringLiteral("165501001"), 72);
        elabuga.insert(QStringLiteral("formation"), QStringLiteral("г. Елабуга"));
        TestDatabase::insertPlot(elabuga);
        m_form = std::make_unique<MainForm>();
        m_form->show();
        m_form->activate();
        auto* institution = m_form->findChild<QComboBox*>(QStringLiteral("cmbInstitution"));
        auto* search = m_form->findChild<QLineEdit*>(QStringLiteral("tSearch"));
        QCOMPARE(institution->count(), 2);
        QCOMPARE(institution->currentText(), QStringLiteral("все"));

        m_script->fileNames({path});
        importWith([](ImportForm& form) { press(yes(form)); });
        QCOMPARE(m_form->model()->rowCount(), 4);
        QCOMPARE(institution->count(), 3);
        const auto innsShown = [&] {
            QStringList inns;
            for (int row = 0; row < m_form->model()->rowCount(); ++row)
                inns << m_form->model()->index(row, RegisterModel::InnColumn).data().toString();
            return inns;
        };

        // Ordered by ИНН: the own institution first, then the imported one.
        QTest::keyClick(institution, Qt::Key_Down);
        QVERIFY2(institution->currentText().contains(QStringLiteral("ИНН 1655012345")),
                 qPrintable(institution->currentText()));
        QCOMPARE(innsShown(), QStringList(2, ownInn));
        QTest::keyClick(institution, Qt::Key_Down);
        QCOMPARE(innsShown(), QStringList(2, OtherInn));
        QVERIFY2(m_form->findChild<QLabel*>(QStringLiteral("lCounts"))->text().contains(QStringLiteral("найдено: 2")),
                 qPrintable(m_form->findChild<QLabel*>(QStringLiteral("lCounts"))->text()));

        // With the search: only the plots of the institution that hold the text.
        QTest::keyClick(institution, Qt::Key_Up);
        search->setFocus();
        keyText(search, QStringLiteral("Елабуга"));
        QCOMPARE(m_form->model()->rowCount(), 1);
        QTest::keyClick(institution, Qt::Key_Down);
        QCOMPARE(m_form->model()->rowCount(), 0);
        QTest::keyClick(institution, Qt::Key_Home);
        QCOMPARE(m_form->model()->rowCount(), 1);
        QTest::keyClick(search, Qt::Key_Escape);
        QCOMPARE(m_form->model()->rowCount(), 4);

        // The choice outlives a reload; an institution whose plots are gone and that no
        // import reported leaves the drop-down, and the list shows every plot again.
        QTest::keyClick(institution, Qt::Key_Home);
        QTest::keyClick(institution, Qt::Key_Down);
        m_form->LoadList();
        QCOMPARE(innsShown(), QStringList(2, ownInn));
        TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE [inn] = ?"), {ownInn});
        m_form->LoadList();
        QCOMPARE(institution->currentText(), QStringLiteral("все"));
        QCOMPARE(innsShown(), QStringList(2, OtherInn));
    }

    // Alt+И opens the file dialog; cancelling it asks nothing more.
    void cancelledFileDialog()
    {
        m_form = std::make_unique<MainForm>();
        m_form->show();
        m_form->activate();
        m_script->fileNames({});
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QTest::sendKeyEvent(QTest::Press, m_form.get(), Qt::Key(0x0418), QStringLiteral("и"), Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Release, m_form.get(), Qt::Key(0x0418), QStringLiteral("и"), Qt::AltModifier);
        QTRY_COMPARE(m_script->fileDialogs().size(), 1);
        QVERIFY(m_script->messages().isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(TestImportWindow)
#include "tst_import_window.moc"
