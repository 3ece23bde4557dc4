#pragma once

#include <QString>

#include <stdexcept>

// A file that cannot be imported at all (not a register, another encoding than declared,
// cut short, too large a record): the whole command stops and the register is left as it
// was. `message` is the operator's Russian sentence, naming the file and, where known,
// the line.
class ImportError : public std::runtime_error
{
public:
    explicit ImportError(QString message) : std::runtime_error("import refused"), m_message(std::move(message)) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};
