#pragma once

#include <QString>

#include <stdexcept>

// The one error type of the outputs (the spreadsheet report and the XML export): a
// template that cannot be used, a register that does not fit the sheet, a file that
// cannot be written. It carries a description for the operator in Russian and, unlike
// DbError, no number: these failures are the program's own, not an engine's. Nothing in
// the core catches it; the programs show message() and end the action.
class OutputError : public std::runtime_error
{
public:
    explicit OutputError(const QString& description);

    const QString& description() const noexcept { return m_description; }
    // The text the programs show.
    QString message() const { return m_description; }

private:
    QString m_description;
};
