#pragma once

#include <QStringList>

// The commands of vordane-cli. Messages are one Russian line each on stderr; the exit
// status is 0 for success, 1 for a failure, 2 for a wrong call.
namespace Cli {

enum Status { Success = 0, Failure = 1, Usage = 2 };

int run(const QStringList& arguments);

} // namespace Cli
