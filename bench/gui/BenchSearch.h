#pragma once

namespace Bench {

// vordane-bench search N: the register window's search and sort on a register of N plots
// (32,742 when N is 0): the median time of a keystroke in the search field (the list
// filtered and repainted) and of a sort by a heading (the list ordered and repainted).
int benchSearch(int plots);

} // namespace Bench
