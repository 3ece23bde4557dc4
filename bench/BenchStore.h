#pragma once

namespace Bench {
int connections();
int registerRead(int plots);
// vordane-bench formats N: the same register of N plots as a file of the legacy SQLCipher 3
// format and as one of the current format, measured in one run: the key derivation, the
// first and the later connections, the window's start-up and first list load, the XML
// export, the report, the peak memory of each, and the migration from the one to the other.
int formats(int plots);
} // namespace Bench
