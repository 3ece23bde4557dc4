// The application object's last-resort catch: a database failure thrown by an event
// handler that did not guard itself still ends the program with the error's message,
// instead of unwinding through Qt's event loop. One ending per process.

#include "Application.h"
#include "DbError.h"
#include "Guard.h"
#include "Prompts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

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
        Toolkit::Prompts::Script script;
        Throwing target;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&target, &event);
        QCOMPARE(script.messages(), QStringList{DbError(26, QStringLiteral("file is not a database")).message()});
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
