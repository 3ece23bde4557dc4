#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

class Connection;

// What the register's history asks of an engine in the engine's own terms. Each engine
// keeps the history with triggers of its own; what differs besides is answered here: how
// a connection names its writer and its action for the rows its changes add, how a moment
// reads as text and is compared with, where the history began, and how a row comes back
// from its recorded fields. The file's engine (sqlite/SqliteHistory) and the server's
// (pg/PgHistory) implement it, and every backend gives its own (Backend::historyDialect).
class HistoryDialect
{
public:
    // One recorded field of a row: its column and its value as the history wrote it.
    using Fields = QList<std::pair<QString, QVariant>>;

    virtual ~HistoryDialect() = default;

    // Names the writer and the action of the rows the connection's changes add; nothing on
    // a register without a history.
    virtual void attach(Connection& connection, const QString& writer, const QString& action) const = 0;
    // The action the connection's changes are recorded with now (empty when none is named).
    virtual QString action(Connection& connection) const = 0;
    virtual void setAction(Connection& connection, const QString& action) const = 0;

    // An expression reading the moment in `column` as ISO-8601 UTC text with milliseconds.
    virtual QString momentText(const QString& column) const = 0;
    // The parameter, given such a text, that a moment column is compared with.
    virtual QString momentParameter() const = 0;
    // Whether the register has a history at all.
    virtual bool hasHistory(Connection& connection) const = 0;
    // The moment from which the history tells the register as it was; nothing when it
    // cannot tell (no history, or one that recorded nothing yet).
    virtual std::optional<QDateTime> began(Connection& connection) const = 0;

    // Writes the row of `table` that `fields` recorded (a plot back at its first version).
    virtual void insertRecorded(Connection& connection, const QString& table, const Fields& fields) const = 0;
};
