#pragma once

#include <QString>

#include <stdexcept>

// The one error type of the data store: a failure of the database itself (a missing
// or unreadable file, a wrong password, a refused statement). It carries the engine's
// error number (or one of the program's own, ErrorCodes.h) and a description for the
// operator. Nothing in the core catches it; the programs catch it at the top, show it
// and end. The description may name the file, never the password.
class DbError : public std::runtime_error
{
public:
    DbError(int number, const QString& description);

    int number() const noexcept { return m_number; }
    const QString& description() const noexcept { return m_description; }

    // "Ошибка N: description", the form in which the programs show it.
    QString message() const;

private:
    int m_number;
    QString m_description;
};
