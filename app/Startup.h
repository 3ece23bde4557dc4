#pragma once

class MainForm;

// The start-up work: the database password, then the register window.
namespace Startup {

// Takes the password from the environment (VORDANE_DB_PASSWORD) or, where it is not
// set there, asks the operator for it once, masked. False when the operator cancels.
// The password stays in this process's memory only.
bool obtainPassword();

// Shows the register window and has its first activation run as the event loop's first
// work, so that a failure there ends the program like a failure in any later handler.
void showRegister(MainForm& form);

} // namespace Startup
