#pragma once

namespace Bench {

// vordane-bench scale N [--runs K]: a register of N generated plots, first in a file and
// then on a PostgreSQL server of the benchmark's own; for each the report and the XML
// export, run in turns with their floors (the engine reading every row; libxlsxwriter
// writing the same cells at deflate level 1; the server's \copy of the same rows), `runs`
// rounds, medians printed with the peak memory of each step and the ratios. Fewer than
// five rounds are taken only for N of 300,000 and more, and then said.
int benchScale(int n, int runs);

} // namespace Bench
