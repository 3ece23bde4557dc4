// The card on a screen smaller than itself: 1024 × 768 at QT_SCALE_FACTOR=1.5 leaves a
// logical screen of about 683 × 512. The card fits it, its pages scroll to every field,
// and the buttons and the warnings line stay inside the window.

#include "Application.h"
#include "ItemForm.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

class TestSmallScreen : public QObject
{
    Q_OBJECT

private slots:
    void cardFits()
    {
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(room.height() < 536); // smaller than the card at its usual size
        ItemForm form(RegisterLocation::resolve());
        QVERIFY(form.width() <= room.width());
        QVERIFY(form.height() <= room.height());
        const QRect inside(QPoint(), form.size());
        for (const char* name : {"butSave", "butDelete", "butCancel", "lblWarnings", "tabPages"}) {
            const auto* w = form.findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY2(inside.contains(w->geometry()), name);
        }
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Every field of the first page is reached by scrolling.
        auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("scrollPlot"));
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        auto* last = form.findChild<QWidget*>(QStringLiteral("tCodeBudgetRecipient"));
        scroll->ensureWidgetVisible(last);
        const QRect shown = QRect(last->mapTo(scroll->viewport(), QPoint()), last->size());
        QVERIFY(scroll->viewport()->rect().contains(shown));
    }
};

int main(int argc, char* argv[])
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1024, "height": 768,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    Application::useProgramStyle();
    TestSmallScreen test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_small_screen.moc"
