#pragma once

struct sqlite3;

// The order in which a Russian reader expects the reference lists: alphabetical, letter
// case ignored, Ё beside Е. Texts that differ only in case or in Ё/Е are then ordered
// by their code points, so two texts compare equal only when they are identical: the
// collation orders, it never makes different names equal.
//
// Every connection of the program installs it; the queries that sort name it (ORDER BY
// name COLLATE RUSSIAN). The schema never declares it, so that a file stays maintainable
// without the program.
namespace Collation {
inline constexpr const char* Name = "RUSSIAN";
void install(sqlite3* db);
int compare(const char* a, int aLength, const char* b, int bLength);
} // namespace Collation
