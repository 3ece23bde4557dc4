#pragma once

#include <QStringList>

namespace Cli {

// `vordane-cli calendar --year Y`: the dates of the notifications and payments of the
// land tax for tax year Y, one line each, moved dates with the day they were moved from.
// Needs no register. Returns the exit status.
int calendar(const QStringList& arguments);

} // namespace Cli
