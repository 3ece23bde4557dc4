// The windows at another screen density: every control and the window itself scale with
// the logical DPI (px = twips / 15 × dpi / 96), here 144 dots per inch on an offscreen
// screen of that density, without Qt's own device-pixel scaling.

#include "Application.h"
#include "Geometry.h"
#include "ItemForm.h"
#include "MainForm.h"
#include "SettingsForm.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

class TestDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QWidget probe;
        QCOMPARE(probe.logicalDpiX(), 144);
    }

    void registerWindow()
    {
        MainForm form;
        QVERIFY(form.width() >= 1182); // 11820 × 3960 twips at the least
        QVERIFY(form.height() >= 396);
        QCOMPARE(form.findChild<QPushButton*>(QStringLiteral("butExport"))->minimumWidth(), 158);
        const QHeaderView* header = form.findChild<QTableView*>(QStringLiteral("dg"))->horizontalHeader();
        QVERIFY(header->sectionSize(2) >= 200); // 2000 twips
        QVERIFY(header->sectionSize(3) >= 110); // 1100 twips
    }

    void settingsDialog()
    {
        SettingsForm form(RegisterLocation::resolve());
        QCOMPARE(form.size(), QSize(693, 314)); // 6930 × 3135 twips, rounded at 96 DPI first
        QCOMPARE(form.findChild<QComboBox*>(QStringLiteral("ddlSection"))->geometry(), QRect(228, 60, 422, 32));
    }

    void editor()
    {
        ItemForm form(RegisterLocation::resolve());
        // 725 × 536 pixels at the usual density: the two pages above, the buttons and the warnings line below
        QCOMPARE(form.size(), QSize(1088, 804));
        QWidget* save = form.findChild<QPushButton*>(QStringLiteral("butSave"));
        QWidget* group = save->parentWidget();
        QVERIFY(group->geometry().contains(save->geometry().translated(group->pos())));
        QVERIFY(QRect(QPoint(), form.size()).contains(group->geometry()));
    }
};

int main(int argc, char* argv[])
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "dpi144", "x": 0, "y": 0, "width": 1920, "height": 1080,
                       "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    TestDpi test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dpi.moc"
