#include "Startup.h"

#include "DAL.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "Guard.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "Prompts.h"

#include <QGuiApplication>
#include <QTextStream>

namespace Startup {

namespace {

// A refusal at start, before any window: on standard error, for a start from a terminal
// or a desktop session's log, and in a message box wherever there is a screen to show it
// on. The offscreen and minimal platforms have none: a box there would wait for ever for
// an answer nobody can give.
void refuse(const QString& text)
{
    QTextStream(stderr) << text << Qt::endl;
    const QString platform = QGuiApplication::platformName();
    if (platform != u"offscreen" && platform != u"minimal")
        Toolkit::Prompts::message(nullptr, text);
}

} // namespace

std::unique_ptr<InstanceLock> claimDatabase()
{
    const QString path = DAL::DataFile();
    try {
        auto lock = std::make_unique<InstanceLock>(path);
        if (lock->state() != InstanceLock::State::HeldByAnother)
            return lock;
        refuse(InstanceLock::heldMessage(path) +
               QStringLiteral(" С реестром работает один оператор: закройте другую копию программы и "
                              "запустите её снова."));
    } catch (const DbError& error) {
        refuse(error.message());
    }
    return nullptr;
}

bool obtainPassword()
{
    if (DatabaseKey::loadFromEnvironment())
        return true;
    const std::optional<QString> password = Toolkit::Prompts::password(nullptr);
    if (!password)
        return false;
    // A wrong password is found out by the first connection, which fails with the
    // database's own message and ends the program.
    DatabaseKey::setPassword(*password);
    return true;
}

void showRegister(MainForm& form)
{
    form.show();
    QMetaObject::invokeMethod(
        &form, [&form] { Toolkit::guarded([&] { form.activate(); }); }, Qt::QueuedConnection);
}

} // namespace Startup
