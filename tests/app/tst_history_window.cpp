// The register's history in the windows: the card's «История...» shows one plot's changes
// made in the card itself, by an import and by another client (the engine's stock shell
// on a file, psql on the server), newest first, one line per field; the register window
// lists a deleted plot and restores it as it was, the restoring recorded in the history.
// Over a real register, and the server's in the _server twin.

#include "Application.h"
#include "DAL.h"
#include "DeletedPlotsForm.h"
#include "Export.h"
#include "History.h"
#include "HistoryForm.h"
#include "ItemForm.h"
#include "MainForm.h"
#include "OtherClient.h"
#include "Prompts.h"
#include "RegisterImport.h"
#include "RegisterModel.h"
#include "TestDatabase.h"
#include "UserSettings.h"
#include "WholeText.h"
#include "WindowCase.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTableWidget>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include <memory>

using Toolkit::Prompts;

namespace {

// Who the program names as the operator: the system user and host on a file, the
// session's role on the server.
QString programOperator()
{
    if (TestDatabase::onServer())
        return QString::fromLatin1(TestServer::Operator);
    return QString::fromLocal8Bit(getpwuid(getuid())->pw_name) + u'@' + QSysInfo::machineHostName();
}

// A change made by another client: the stock shell on a file (which names nobody), psql
// as the operator's role on the server (the role named, the program's action not).
void otherClient(const TestDatabase& db, const QString& sql)
{
    if (TestDatabase::onServer())
        OtherClient::psql(db.database(), sql);
    else
        OtherClient::shell(db.file(), sql);
}

} // namespace

class TestHistoryWindow : public QObject, private WindowCase
{
    Q_OBJECT

private:
    // Alt and a Cyrillic letter, as the keyboard sends it: the key of the capital, the text of the small letter.
    static void alt(QWidget* window, int key, const QString& letter)
    {
        QTest::sendKeyEvent(QTest::Press, window, Qt::Key(key), letter, Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Release, window, Qt::Key(key), letter, Qt::AltModifier);
    }
    // The rows of a dialog's table whose column `keyColumn` is `key`, their cells joined by ";".
    static QStringList rows(QTableWidget* table, int keyColumn, const QString& key, const QList<int>& columns)
    {
        QStringList found;
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, keyColumn)->text() != key)
                continue;
            QStringList cells;
            for (const int column : columns)
                cells << table->item(row, column)->text();
            found << cells.join(u';');
        }
        return found;
    }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    void init() { beginCase(); }

    void cleanup() { endCase(); }

    void cardShowsEditorImportAndOtherClient()
    {
        QVariantHash values = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        values.insert(QStringLiteral("use"), QStringLiteral("сад"));
        const qint64 id = TestDatabase::insertPlot(values);
        const QString before = QDir(m_db->path()).filePath(QStringLiteral("before.xml"));
        Export().ExportXml(before);

        ItemForm card(RegisterLocation::resolve());
        // A new plot has nothing in the history yet.
        card.showPlot(std::nullopt);
        QVERIFY(!child<QPushButton>(&card, "butHistory")->isEnabled());
        card.close();

        // The card: the area typed and saved.
        card.showPlot(id);
        QApplication::setActiveWindow(&card);
        QVERIFY(QTest::qWaitForWindowActive(&card));
        QVERIFY(child<QPushButton>(&card, "butHistory")->isEnabled());
        auto* square = child<QLineEdit>(&card, "tSquare");
        square->setFocus(Qt::TabFocusReason);
        square->selectAll();
        QTest::keyClicks(square, QStringLiteral("2000,5"));
        QSignalSpy closed(&card, &ItemForm::closed);
        child<QPushButton>(&card, "butSave")->click();
        QCOMPARE(closed.size(), 1);
        // Another client: the use changed past the program.
        otherClient(*m_db, QStringLiteral("UPDATE item SET use = 'огород' WHERE item_id = %1;").arg(id));
        // An import of the register as it was puts both back.
        {
            DAL dal;
            const RegisterImport::Summary done = RegisterImport::run(dal, {before}, {.dryRun = false, .replace = true},
                                                                     [](const RegisterImport::Event&) {});
            QCOMPARE(done.rejectedRows, 0);
        }

        card.showPlot(id);
        QApplication::setActiveWindow(&card);
        QVERIFY(QTest::qWaitForWindowActive(&card));
        // Alt+И: no other control of the card answers it.
        alt(&card, 0x0418, QStringLiteral("и"));
        QTRY_VERIFY(card.findChild<HistoryForm*>() && card.findChild<HistoryForm*>()->isVisible());
        auto* form = card.findChild<HistoryForm*>();
        auto* table = child<QTableWidget>(form, "twHistory");
        const QString me = programOperator();
        const QString other = TestDatabase::onServer() ? me : QStringLiteral("неизвестен");
        const QList<int> shown = {HistoryForm::OperatorColumn, HistoryForm::ActionColumn, HistoryForm::OldColumn,
                                  HistoryForm::NewColumn};
        QCOMPARE(
            rows(table, HistoryForm::FieldColumn, QStringLiteral("Общая площадь, кв.м."), shown),
            (QStringList{me + QStringLiteral(";импорт;2000,5;1234,5"), me + QStringLiteral(";редактор;1234,5;2000,5"),
                         me + QStringLiteral(";редактор;;1234,5")}));
        QCOMPARE(
            rows(table, HistoryForm::FieldColumn, QStringLiteral("Разрешенное использование"), shown),
            (QStringList{me + QStringLiteral(";импорт;огород;сад"), other + QStringLiteral(";неизвестно;сад;огород"),
                         me + QStringLiteral(";редактор;;сад")}));
        // Newest first, in local time, as the command line's table shows them.
        const QList<History::Change> changes = [&] {
            DAL dal;
            return History::read(dal.Connect(), id, std::nullopt);
        }();
        QCOMPARE(table->rowCount(), int(changes.size()));
        QCOMPARE(table->item(0, HistoryForm::TimeColumn)->text(),
                 changes.first().at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
        QVERIFY2(child<QLabel>(form, "lblHistory")->text().contains(QString::number(id)),
                 qPrintable(child<QLabel>(form, "lblHistory")->text()));
        QTest::keyClick(form, Qt::Key_Escape);
        QTRY_VERIFY(!card.findChild<HistoryForm*>());
        QVERIFY2(m_script->messages().isEmpty(), qPrintable(m_script->messages().join(u'\n')));
    }

    // A plot deleted with its tax data comes back from the register window as it was,
    // and the history records the restoring.
    void registerWindowRestoresADeletedPlot()
    {
        QVariantHash values = TestDatabase::completePlot(QStringLiteral("г. Казань"));
        const qint64 kept = TestDatabase::insertPlot(values);
        values.insert(QStringLiteral("cadastral_number"), QStringLiteral("16:50:0101001:77"));
        values.insert(QStringLiteral("reference"), QStringLiteral("ул. Баумана, д. 7"));
        const qint64 id = TestDatabase::insertPlot(values);
        TestDatabase::exec(QStringLiteral("INSERT INTO item_tax (item_id, oktmo, benefit_kind) VALUES (?, ?, ?)"),
                           {id, QStringLiteral("92701000"), QStringLiteral("exemption")});
        TestDatabase::exec(QStringLiteral("INSERT INTO cadastral_value (item_id, value, applies_from, ground) VALUES "
                                          "(?, '1500000.25', '2024-01-01', 'valuation')"),
                           {id});
        const auto snapshot = [id] {
            QStringList cells;
            DAL dal;
            for (const char* sql : {"SELECT * FROM item WHERE item_id = ?", "SELECT * FROM item_tax WHERE item_id = ?",
                                    "SELECT item_id, value, applies_from, ground FROM cadastral_value WHERE "
                                    "item_id = ?"})
                for (Recordset r = Recordset::open(dal.Connect(), QLatin1String(sql), {id}); !r.eof(); r.moveNext())
                    for (int c = 0; c < r.columnCount(); ++c)
                        cells << r.value(c).toString();
            return cells;
        };
        const QStringList was = snapshot();
        otherClient(*m_db, QStringLiteral("DELETE FROM item WHERE item_id = %1;").arg(id));
        QCOMPARE(snapshot(), QStringList());

        MainForm window;
        window.show();
        window.activate();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(window.model()->rowCount(), 1);
        alt(&window, 0x041B, QStringLiteral("л"));
        QTRY_VERIFY(window.findChild<DeletedPlotsForm*>() && window.findChild<DeletedPlotsForm*>()->isVisible());
        auto* form = window.findChild<DeletedPlotsForm*>();
        auto* table = child<QTableWidget>(form, "twDeleted");
        QCOMPARE(table->rowCount(), 1);
        const QString by =
            TestDatabase::onServer() ? QString::fromLatin1(TestServer::Operator) : QStringLiteral("неизвестен");
        QCOMPARE(
            rows(
                table, DeletedPlotsForm::NumberColumn, QString::number(id),
                {DeletedPlotsForm::CadastralColumn, DeletedPlotsForm::AddressColumn, DeletedPlotsForm::OperatorColumn}),
            QStringList{QStringLiteral("16:50:0101001:77;ул. Баумана, д. 7;") + by + QStringLiteral(" (неизвестно)")});
        QVERIFY(!table->item(0, DeletedPlotsForm::DeletedColumn)->text().isEmpty());

        child<QPushButton>(form, "butRestore")->click();
        QCOMPARE(snapshot(), was);
        QCOMPARE(table->rowCount(), 0);
        QVERIFY2(child<QLabel>(form, "lblDeleted")->text().contains(QStringLiteral("восстановлен")),
                 qPrintable(child<QLabel>(form, "lblDeleted")->text()));
        // The list shows it again, selected.
        QCOMPARE(window.model()->rowCount(), 2);
        const auto* status = window.findChild<Toolkit::ElidedLabel*>(QStringLiteral("lMessage"));
        QVERIFY2(status->fullText().contains(QStringLiteral("Участок %1 восстановлен").arg(id)),
                 qPrintable(status->fullText()));
        QCOMPARE(window.model()->itemId(window.findChild<QTableView*>(QStringLiteral("dg"))->currentIndex().row()), id);
        {
            DAL dal;
            const QList<History::Change> changes = History::read(dal.Connect(), id, std::nullopt);
            QVERIFY(!changes.isEmpty());
            QCOMPARE(changes.first().action, QString::fromLatin1(History::Restore));
            QCOMPARE(changes.first().change, QStringLiteral("insert"));
            QCOMPARE(changes.first().operatorName, programOperator());
        }
        QCOMPARE(kept + 1, id);
        QTest::keyClick(form, Qt::Key_Escape);
        QTRY_VERIFY(!window.findChild<DeletedPlotsForm*>());
        QVERIFY2(m_script->messages().isEmpty(), qPrintable(m_script->messages().join(u'\n')));
    }

    // A plot that another operator restored while the list showed it is refused with a
    // message, nothing written twice; the list is read again and the window goes on.
    void restoringAPlotBackAlreadyIsRefused()
    {
        const qint64 id = TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        otherClient(*m_db, QStringLiteral("DELETE FROM item WHERE item_id = %1;").arg(id));
        MainForm window;
        window.show();
        window.activate();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        alt(&window, 0x041B, QStringLiteral("л"));
        QTRY_VERIFY(window.findChild<DeletedPlotsForm*>() && window.findChild<DeletedPlotsForm*>()->isVisible());
        auto* form = window.findChild<DeletedPlotsForm*>();
        auto* table = child<QTableWidget>(form, "twDeleted");
        QCOMPARE(table->rowCount(), 1);
        {
            DAL other;
            History::restore(other.Connect(), id);
        }
        child<QPushButton>(form, "butRestore")->click();
        QCOMPARE(m_script->messages(),
                 QStringList{QStringLiteral("Участок %1 не восстановлен: Ошибка 1: Участок %1 есть в реестре: "
                                            "восстанавливать нечего")
                                 .arg(id)});
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(form->isVisible());
        QCOMPARE(TestDatabase::plotCount(), 1);
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
