#pragma once

#include <QString>

#include <stdexcept>

// The one error type of the outputs (the spreadsheet report and the XML export) and of
// the workbook layer under them: a template that cannot be used, a register that does
// not fit the sheet, a file that cannot be read or written. It carries a description for the operator in Russian that
// names the file and, unlike DbError, no number: these failures are the program's own,
// not an engine's. Nothing in the core catches it; the programs show message() and end
// the action.
//
// The system's and the libraries' own texts ("Permission denied", "Not a zip archive")
// never reach the operator: reason(), zipReason() and xmlReason() put them into Russian words, with
// the system's code where it helps to look the failure up.
class OutputError : public std::runtime_error
{
public:
    explicit OutputError(const QString& description);

    const QString& description() const noexcept { return m_description; }
    // The text the programs show.
    QString message() const { return m_description; }

    // The same error, with `file` named after the description unless it names it
    // already: for failures found by a layer that does not know the file's name. `how`
    // says what the file is, with %1 for its name.
    OutputError naming(const QString& file, const QString& how = QStringLiteral("файл %1")) const;

    // A system error number (errno) in words, with the number: "нет места на диске (код 28)".
    static QString reason(int error);
    // A libzip error in words; `systemError` is the errno libzip keeps with it, or 0.
    static QString zipReason(int zipError, int systemError);

    // A pugixml parse status (pugi::xml_parse_status) in words.
    static QString xmlReason(int status);
    // What stands under a name instead of a regular file, from its st_mode: "это
    // именованный канал, а не обычный файл".
    static QString notRegular(unsigned mode);

    // "Не удалось записать файл …: reason" and "Не удалось прочитать файл …: reason".
    static OutputError writeFailed(const QString& file, int error);
    static OutputError readFailed(const QString& file, int error);

private:
    QString m_description;
};
