#pragma once

#include "DbError.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class Connection;

// The register's history: every insert, change and delete of a plot, its tax data and
// cadastral values, the parameters (the classification and the templates), the
// municipalities and the institutions, one row per field, written by the database's own
// triggers in the transaction of the change (item_history). On a server the trigger runs
// with the owner's rights and names the session's role; on a file the program names the
// system user and host of each of its connections, and a change made by another client
// (the engine's stock shell) is recorded all the same, without an operator.
namespace History {

// What the program is doing when it writes: the editor (the windows), an import, a
// migration, the command line or the restoring of a deleted plot.
inline constexpr const char* Editor = "editor";
inline constexpr const char* Import = "import";
inline constexpr const char* Migration = "migration";
inline constexpr const char* CommandLine = "command line";
inline constexpr const char* Restore = "restore";

// The triggers and the table of a file, made from the tables' own columns; every statement
// may run again. Run by the schema's upgrade on a file that has the tax tables.
QString fileSchemaSql(Connection& connection);

// The index of the history's time column, in the dialect both engines read; may run again.
QString timeIndexSql();

// Gives a connection the process's operator and action (vordane-cli: the command line,
// else the editor). On a file that has no history yet it does nothing. Throws DbError.
void attach(Connection& connection);

// The action of the changes made on `connection` while the scope lives.
class ActionScope
{
public:
    ActionScope(Connection& connection, const char* action);
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

private:
    Connection& m_connection;
    QString m_previous;
};

struct Change
{
    qint64 seq = 0;
    QDateTime at;         // UTC
    QString operatorName; // empty when not known (another client on a file)
    QString action;       // empty when not known
    QString table;
    std::optional<qint64> plot;
    QString rowKey;
    QString change; // insert, update, delete
    QString field;
    QVariant oldValue, newValue; // text, or null
};

// Newest first: of one plot, or all; from `since` (UTC) on, or all. Throws DbError.
QList<Change> read(Connection& connection, std::optional<qint64> plot, std::optional<QDateTime> since);

// A plot deleted and not back in the register, as its last deletion recorded it.
struct DeletedPlot
{
    qint64 id = 0;
    QString cadastralNumber;
    QString address; // the postal reference
    QDateTime at;    // UTC
    QString operatorName, action;
};

// The plots deleted since the history began and not in the register now, the latest
// deletion first. Throws DbError.
QList<DeletedPlot> deleted(Connection& connection);

// A plot that restore does not bring back, nothing changed: it is in the register (another
// operator may have restored it meanwhile), or its deletion was never recorded. A
// refusal to tell the operator, where any other DbError of a restore is the store's failure.
class NotRestorable : public DbError
{
public:
    explicit NotRestorable(const QString& description) : DbError(ErrorCode::DataError, description) {}
};

// Puts back plot `id` as it was when it was last deleted, with its tax data and cadastral
// values, as a new change of the action Restore. Throws NotRestorable when the plot exists
// or was never deleted since the history began, DbError for a failure.
void restore(Connection& connection, qint64 id);

// When the history of the file began (UTC): made with the history; on a file whose
// history is older than this record, its first change, since nothing earlier can be shown.
// Every statement may run again. Run by the schema's upgrade.
QString fileBeginningSql();

// When the history began, or nothing when the register keeps no history: on a server, its
// first change (now, when it has none yet). Throws DbError.
std::optional<QDateTime> began(Connection& connection);

// Turns the plots, their tax data and cadastral values, the parameters, the municipalities
// and the institutions of the file open on `connection` back to what they were at
// `moment`, by undoing every change recorded after it, newest first, in one transaction.
// Meant for a private copy: the undoing is itself recorded in the copy's history. Throws
// DbError, and the copy is left as it was.
void undoSince(Connection& connection, const QDateTime& moment);

// The action's name as the operator reads it.
QString actionText(const QString& action);

} // namespace History
