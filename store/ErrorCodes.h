#pragma once

// The numbers of the store's errors (DbError::number), shown to the operator as
// "Ошибка N". They are the file engine's result codes of the same meaning, so that a
// failure the program finds, or one the server reports, reads like one the file's engine
// reports; DbError.cpp checks them against the engine's. Several kinds share a number
// where the engine has one code for them; the name says which kind a caller means.
enum class ErrorCode : int {
    // The stored data is not what the program needs: a missing built-in data file, a
    // damaged or empty reference list, a column missing from the plot table; a statement
    // the engine or the server refused (SQLITE_ERROR).
    DataError = 1,
    // The server refused a right: to read, to write, to make a table (SQLITE_PERM).
    Permission = 3,
    // Another program or session holds the data longer than the program waits
    // (SQLITE_BUSY).
    Busy = 5,
    // Two sessions changed the same rows at once and the server gave way to the other
    // (a serialization failure, a deadlock): tried again later it passes.
    Conflict = Busy,
    // A file could not be read or written, or synced to the disk (SQLITE_IOERR).
    IoError = 10,
    // A copy that fails its proof: the integrity check, or rows missing (SQLITE_CORRUPT).
    Corrupt = 11,
    // The disk lacks the space for a copy (SQLITE_FULL).
    NoSpace = 13,
    // A file or folder that cannot be opened, made or renamed (SQLITE_CANTOPEN).
    CantOpen = 14,
    // A server that cannot be reached, or a connection to it lost (the same number: the
    // register cannot be opened now).
    ConnectionLost = CantOpen,
    // A reference row lacks a value the program relies on; a server's constraint
    // (SQLITE_CONSTRAINT).
    MissingValue = 19,
    // A value that cannot be written in its column; the save stops before anything is
    // written (SQLITE_MISMATCH).
    ValueMismatch = 20,
    // A use the store does not allow: a statement on a connection already closed, an
    // address or a setting the program does not accept, a server's database that is not
    // empty (SQLITE_MISUSE).
    Misuse = 21,
    ConnectionClosed = Misuse,
    Refused = Misuse,
    // The server refused the user's name or password, or asked for one not given
    // (SQLITE_AUTH).
    Authorization = 23,
    // A parameter that a statement does not have, or one too many or too few
    // (SQLITE_RANGE).
    Range = 25,
    // A wrong password of the file, or a file that is no register: the engine cannot
    // tell the two apart (SQLITE_NOTADB).
    NotARegister = 26,
    WrongPassword = NotARegister,
};
