// Two register windows on one server register, the second left idle while the server is
// restarted by its administrator, or stopped and started again. The idle window's
// connections were ended under it without a word; it must neither end the program nor
// show the operator a failure, must open its next card, and must hear of the other
// window's changes again once the server is back. A real server (tests/common/TestServer.h).

#include "Application.h"
#include "Guard.h"
#include "ItemForm.h"
#include "MainForm.h"
#include "Prompts.h"
#include "RegisterModel.h"
#include "TestDatabase.h"
#include "TestServer.h"
#include "UserSettings.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>

using Toolkit::Prompts;

class TestIdleWindow : public QObject
{
    Q_OBJECT

    static void doubleClickRow(MainForm& form, int row)
    {
        auto* dg = form.findChild<QTableView*>(QStringLiteral("dg"));
        QVERIFY(dg);
        const QRect cell = dg->visualRect(form.model()->index(row, 0));
        QTest::mouseDClick(dg->viewport(), Qt::LeftButton, {}, cell.center());
    }

private slots:
    void initTestCase()
    {
        Application::useProgramStyle();
        UserSettings::open()->clear();
    }

    void survivesOutage_data()
    {
        QTest::addColumn<bool>("restart"); // else stopped, left down a while, started again
        QTest::addRow("restart") << true;
        QTest::addRow("stop then start") << false;
    }
    void survivesOutage()
    {
        QFETCH(bool, restart);
        TestDatabase db(true, true);
        TestServer* server = TestServer::instance();
        TestDatabase::completeClassification();
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Елабуга")));
        Prompts::Script script;

        MainForm first;
        first.show();
        first.activate();
        MainForm idle;
        idle.show();
        idle.activate();
        QCOMPARE(idle.model()->rowCount(), 2);

        // The first window works on: a card opened and closed, so its own connection is used.
        doubleClickRow(first, 0);
        QVERIFY(first.itemForm() && first.itemForm()->isVisible());
        first.itemForm()->findChild<QPushButton*>(QStringLiteral("butCancel"))->click();
        QTRY_VERIFY(first.isEnabled());

        if (restart) {
            QCOMPARE(server->restart(), QString());
        } else {
            QCOMPARE(server->stop(), QString());
            // Down for long enough that the idle window's listener notices and tries again.
            QTest::qWait(1500);
            QCOMPARE(server->startAgain(), QString());
        }
        QTest::qWait(500);
        QVERIFY(!Toolkit::programEnding());
        QCOMPARE(script.messages().join(u'|'), QString());

        // The idle window's next card opens on a connection of its own, with the plot's values.
        doubleClickRow(idle, 1);
        ItemForm* card = idle.itemForm();
        QVERIFY(card && card->isVisible());
        QCOMPARE(script.messages().join(u'|'), QString());
        const QString formation = card->findChild<QLineEdit*>(QStringLiteral("tFormation"))->text();
        QVERIFY(formation == u"г. Казань" || formation == u"г. Елабуга");
        card->findChild<QPushButton*>(QStringLiteral("butCancel"))->click();
        QTRY_VERIFY(idle.isEnabled());

        // A plot added elsewhere after the outage reaches the idle window's list.
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Альметьевск")));
        QTRY_COMPARE_WITH_TIMEOUT(idle.model()->rowCount(), 3, 40000);
        QVERIFY(!Toolkit::programEnding());
        QCOMPARE(script.messages().join(u'|'), QString());
        QVERIFY(idle.isVisible());
    }
};

QTEST_MAIN(TestIdleWindow)
#include "tst_idle_window.moc"
