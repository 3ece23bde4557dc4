#pragma once

namespace Bench {

// vordane-bench search N: the register window's search and sort on a register of N plots
// (32,742 when N is 0): the median time of a keystroke in the search field (the list
// filtered and repainted) and of a sort by a heading (the list ordered and repainted), the
// window's start-up and peak memory; on the file, then on the server.
int benchSearch(int plots);
int benchSearch(int plots, bool onServer);

} // namespace Bench
