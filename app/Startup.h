#pragma once

#include "RegisterLocation.h"

#include <memory>
#include <optional>

class InstanceLock;
class MainForm;

// The start-up work: the register folder, the database taken for this copy of the
// program, the database password, then the register window. Where the register lives is
// decided once, by chooseRegister, and handed to every later step.
namespace Startup {

// The argument with which the desktop menu starts the program: work in the register folder
// used last, or in the user's documents folder the first time.
inline constexpr const char* LastFolderArgument = "--last-folder";

// Makes the current directory the folder to start in: the one used last, or the documents
// folder, when `lastFolder`; otherwise the folder the program was started in.
void enterStartFolder(bool lastFolder);

// Makes sure the current directory holds a register, and gives where it lives. Where it
// has no Vordane.db, asks whether to create a new register here (the password asked
// twice, masked), to open the folder of an existing one (which becomes the current
// directory), or to leave. Nothing when the operator leaves. A new register's password is
// the process's password after. A register on a server (VORDANE_DB_URL or Vordane.url)
// needs no file: nothing is asked.
std::optional<RegisterLocation> chooseRegister();

// Takes the register's file at `location` for this copy of the program; the lock is
// held while the returned object lives, which is the whole run. Nothing when another
// copy has the database or it cannot be opened: the operator has been told then, and
// the file has not been touched. A missing file is not refused here: the first
// connection reports it like any other failure to open the database. While a command
// migrates the file to the current format, the claim waits for it (bounded, saying so on
// standard error) and then takes the new file. A register on a
// server is shared by several operators: the object returned then holds nothing.
std::unique_ptr<InstanceLock> claimDatabase(const RegisterLocation& location);

// Takes the password from the environment (VORDANE_DB_PASSWORD) or, where it is not
// set there, asks the operator for it, masked, and proves it on the database; a mistyped
// password is asked again, up to three times in all. False when the operator cancels or
// the database cannot be opened; the database's message has been shown then. The
// password stays in this process's memory only. On a server the operator is asked only
// when the server wants a password that libpq's password and service files do not give.
bool obtainPassword(const RegisterLocation& location);

// Remembers the current directory as the register folder used last.
void rememberFolder();

// Shows the register window and has its first activation run as the event loop's first
// work, so that a failure there ends the program like a failure in any later handler. A
// file of an earlier version is migrated first, and `single`, the lock claimDatabase
// took (when given), goes with the new file.
void showRegister(MainForm& form, const RegisterLocation& location, InstanceLock* single = nullptr);

} // namespace Startup
