#pragma once

#include <memory>

class InstanceLock;
class MainForm;

// The start-up work: the database taken for this copy of the program, the database
// password, then the register window.
namespace Startup {

// Takes Vordane.db in the current directory for this copy of the program; the lock is
// held while the returned object lives, which is the whole run. Nothing when another
// copy has the database or it cannot be opened: the operator has been told then, and
// the file has not been touched. A missing file is not refused here: the first
// connection reports it like any other failure to open the database.
std::unique_ptr<InstanceLock> claimDatabase();

// Takes the password from the environment (VORDANE_DB_PASSWORD) or, where it is not
// set there, asks the operator for it once, masked. False when the operator cancels.
// The password stays in this process's memory only.
bool obtainPassword();

// Shows the register window and has its first activation run as the event loop's first
// work, so that a failure there ends the program like a failure in any later handler.
void showRegister(MainForm& form);

} // namespace Startup
