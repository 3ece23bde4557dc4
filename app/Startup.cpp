#include "Startup.h"

#include "DatabaseKey.h"
#include "Guard.h"
#include "MainForm.h"
#include "Prompts.h"

namespace Startup {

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
