#pragma once

namespace Bench {

// vordane-bench xml N: a register of N generated plots exported as XML (Export.ExportXml),
// timed, with the export's peak memory; beside it the floor of the same work: the engine
// alone reading every row and the same number of bytes written and synced to a file.
int benchXml(int n);

} // namespace Bench
