#pragma once

namespace Bench {

// vordane-bench history [N] [--rows R]: the register window's cold list load, search
// keystroke and sort on a register of N plots (32,742 when N is 0) whose history is empty
// and then holds R rows (100,000 when R is 0), measured in turn, five times each, in one run;
// the exit status says whether every figure with the history stayed within 10 % of the
// same figure without it.
int benchHistory(int plots, int rows);

} // namespace Bench
