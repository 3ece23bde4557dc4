// The register window's buttons at the screen scale the test runs under (QT_SCALE_FACTOR,
// one ctest entry per scale): a caption that does not fit its button is cut to "К незапол…"
// and the operator cannot read what it does.

#include "Application.h"
#include "MainForm.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

class TestButtonFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Application::useProgramStyle();
        // The scale the entry asks for is the one the window gets.
        const double scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
        QWidget probe;
        QCOMPARE(probe.devicePixelRatioF(), scale);
    }

    void captionFits_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("smallest"); // the window shrunk to its least size
        for (const char* name : {"butNextIncomplete"}) {
            QTest::addRow("%s at the usual size", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s at the least size", name) << QString::fromLatin1(name) << true;
        }
    }
    void captionFits()
    {
        QFETCH(QString, button);
        QFETCH(bool, smallest);
        MainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (smallest)
            form.resize(form.minimumSize());
        QApplication::processEvents();
        const auto* b = form.findChild<QPushButton*>(button);
        QVERIFY(b);
        QVERIFY(b->isVisible());
        // The caption as drawn (the mnemonic's "&" is not), with the margins the style puts
        // around a button's text.
        QString caption = b->text();
        caption.remove(QLatin1Char('&'));
        QCOMPARE(caption, QStringLiteral("К незаполненному"));
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = caption;
        const QSize text(b->fontMetrics().horizontalAdvance(caption), b->fontMetrics().height());
        const int needed = b->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, b).width();
        QVERIFY2(needed <= b->width(),
                 qPrintable(QStringLiteral("%1 needs %2 px, has %3").arg(caption).arg(needed).arg(b->width())));
    }
};

QTEST_MAIN(TestButtonFit)
#include "tst_button_fit.moc"
