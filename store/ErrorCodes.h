#pragma once

// The numbers of the program's own database errors (DbError::number), shown to the
// operator as "Ошибка N". They are the engine's result codes of the same meaning, so a
// failure the program finds reads like one the engine reports; DbError.cpp checks them
// against the engine's.
namespace ErrorCode {

// The stored data is not what the program needs: a missing built-in data file, a damaged
// or empty reference list, a column missing from the plot table (SQLITE_ERROR).
inline constexpr int DataError = 1;
// A reference row lacks a value the program relies on (SQLITE_CONSTRAINT).
inline constexpr int MissingValue = 19;
// A value that cannot be written in its column; the save stops before anything is
// written (SQLITE_MISMATCH).
inline constexpr int ValueMismatch = 20;
// A statement on a connection that is already closed (SQLITE_MISUSE).
inline constexpr int ConnectionClosed = 21;

} // namespace ErrorCode
