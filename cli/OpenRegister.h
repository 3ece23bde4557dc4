#pragma once

#include <functional>

class RegisterLocation;

namespace Cli {

// What a command calls before its first reading: it obtains the password, brings the
// register up to date and gives the register's location, resolved once for the command,
// which the command's own data-access objects are made from.
using OpenRegister = std::function<const RegisterLocation&()>;

} // namespace Cli
