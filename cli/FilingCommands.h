#pragma once

#include <QString>
#include <QStringList>

#include "OpenRegister.h"

namespace Cli {

// `institution set|list`, `notice` and `reconcile`: what the institution files with the tax
// office and checks against it. `openRegister` obtains the password and brings the register
// up to date before the first reading. Returns the exit status; DbError and OutputError
// reach the caller.
int institution(const QStringList& arguments, const OpenRegister& openRegister);
int notice(const QStringList& arguments, const OpenRegister& openRegister);
// 0 when the message and the register agree on every plot, 3 when the list names
// differences, 1 when the file cannot be read (its faults listed), 2 for a wrong call.
int reconcile(const QStringList& arguments, const OpenRegister& openRegister);

constexpr int Differences = 3;

} // namespace Cli
