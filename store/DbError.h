#pragma once

#include "ErrorCodes.h"

#include <QString>

#include <stdexcept>

// The one error type of the data store: a failure of the database itself (a missing
// or unreadable file, a wrong password, a refused statement). It carries the engine's
// error number (or one of the program's own, ErrorCodes.h) and a description for the
// operator. Nothing in the core catches it; the programs catch it at the top and show it.
// The description may name the file, never the password.
//
// Most failures end the program: they say the register or the program is not what it
// should be. Two are states that pass (kind()): a server that cannot be reached now (a
// restart, a network, an administrator) and a database held by another program for a
// while. They leave the program running with everything the operator typed, to be tried
// again.
class DbError : public std::runtime_error
{
public:
    enum class Kind {
        Failure,
        // The connection to the server is lost or cannot be made now. A statement sent
        // before the loss may or may not have been carried out.
        Unreachable,
        // Another program holds the database longer than the program waits.
        Busy,
    };

    // `number` is an engine's own result code, passed on as it came.
    DbError(int number, const QString& description, Kind kind = Kind::Failure, const QString& details = QString());
    DbError(ErrorCode code, const QString& description, Kind kind = Kind::Failure, const QString& details = QString());

    int number() const noexcept { return m_number; }
    // The number as the store names it; an engine's code that has no name comes back as
    // itself (compare with the names, never with numbers).
    ErrorCode code() const noexcept { return ErrorCode(m_number); }
    const QString& description() const noexcept { return m_description; }
    Kind kind() const noexcept { return m_kind; }
    // Whether trying again later may succeed: the program goes on.
    bool passing() const noexcept { return m_kind != Kind::Failure; }
    // The engine's or server's own words, when the description is the program's.
    const QString& details() const noexcept { return m_details; }

    // "Ошибка N: description", the form in which the programs show it.
    QString message() const;

private:
    int m_number;
    QString m_description;
    Kind m_kind;
    QString m_details;
};
