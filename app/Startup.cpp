#include "Startup.h"

#include "DatabaseKey.h"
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

} // namespace Startup
