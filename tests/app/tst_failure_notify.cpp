// The application object's last-resort catch: a database failure thrown by an event
// handler that did not guard itself still ends the program with the error's message in a
// real message box (which must still get its events), instead of unwinding through Qt's
// event loop. One ending per process.

#include "Application.h"
#include "DbError.h"
#include "Guard.h"
#include "Prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

class Throwing : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw DbError(26, QStringLiteral("file is not a database"));
        return QObject::event(event);
    }
};

} // namespace

class TestFailureNotify : public QObject
{
    Q_OBJECT

private slots:
    void escapedFailureEndsProgram()
    {
        QStringList shown;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            shown << box->windowTitle() + u'|' + box->text();
            // Clicked as the operator does, through the event loop and the application object.
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        closer.start(20);
        QElapsedTimer timer;
        timer.start();
        Throwing target;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&target, &event); // returns once the box is closed
        closer.stop();
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(shown, QStringList{QStringLiteral("Vordane|") +
                                    DbError(26, QStringLiteral("file is not a database")).message()});
        QVERIFY(Toolkit::programEnding());
    }
};

int main(int argc, char* argv[])
{
    Application app(argc, argv);
    TestFailureNotify test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_failure_notify.moc"
