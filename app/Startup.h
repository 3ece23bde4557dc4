#pragma once

// The start-up work before the first connection: the database password.
namespace Startup {

// Takes the password from the environment (VORDANE_DB_PASSWORD) or, where it is not
// set there, asks the operator for it once, masked. False when the operator cancels.
// The password stays in this process's memory only.
bool obtainPassword();

} // namespace Startup
