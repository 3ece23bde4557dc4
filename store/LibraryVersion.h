#pragma once

#include <QString>

// The SQLCipher library the process runs with, checked once at start by both programs.
// The build requires SQLCipher 4.6, but the package manager may pair the installed
// programs with an older library of the same soname: the file format's defaults, the
// raw-key form and the migration of SQLCipher 3 files all rest on 4.6, so an older
// library is refused before any file is opened.
namespace LibraryVersion {

// The lowest version the programs run with, "4.6" (the same number as the package's
// dependency, both from VORDANE_SQLCIPHER_MINIMUM in the build).
QString minimum();
// What the library says of itself (PRAGMA cipher_version), e.g. "4.6.1 community"; empty
// when it says nothing.
QString sqlcipher();
// Whether `version` ("4.6.1 community", "4.10") is at least `required` ("4.6"), comparing
// the numbers part by part; false for text that does not start with a version.
bool atLeast(const QString& version, const QString& required);
// The message that refuses to start with this library, or empty when it is recent enough.
QString refusal();

} // namespace LibraryVersion
