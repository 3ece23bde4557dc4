#pragma once

namespace Bench {

// vordane-bench operators [SECONDS]: 20 simulated operators, each a thread of its own, on
// one register on a PostgreSQL server for a bounded time; each opens a plot of a small
// shared set (so that they meet), changes it and saves it as the editor does. Afterwards
// every acknowledged save must be in the register's history and no save may have
// overwritten another without being refused. Prints saves per second and the slowest
// save; returns 1 when the check fails.
int benchOperators(int seconds);

} // namespace Bench
