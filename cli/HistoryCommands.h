#pragma once

#include "OpenRegister.h"

#include <QStringList>

namespace Cli {

// `history [ID] [--since DATE] [--csv]` and `history restore ID`: the register's history,
// newest first, one line per field changed; the table shows local time, the CSV (UTF-8,
// ";") ISO-8601 UTC. `openRegister` obtains the password and brings the register up to date.
// Returns the exit status; DbError reaches the caller.
int history(const QStringList& arguments, const OpenRegister& openRegister);

} // namespace Cli
