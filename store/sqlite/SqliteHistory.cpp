#include "SqliteHistory.h"

#include "Command.h"
#include "Connection.h"
#include "Recordset.h"

#include <QStringList>
#include <QTimeZone>

namespace {

// Whether the connection names its writer (attach): not on a file without history.
bool attached(Connection& connection)
{
    Recordset r = Recordset::open(
        connection, QStringLiteral("SELECT count(*) FROM temp.sqlite_master WHERE name = 'history_session'"));
    return r.value(0).toLongLong() > 0;
}

bool inSchema(Connection& connection, const char* name)
{
    Recordset r = Recordset::open(
        connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
        {QLatin1String(name)});
    return r.value(0).toLongLong() > 0;
}

} // namespace

const SqliteHistory& SqliteHistory::instance()
{
    static const SqliteHistory history;
    return history;
}

void SqliteHistory::attach(Connection& connection, const QString& writer, const QString& action) const
{
    if (!hasHistory(connection))
        return;
    // Another client has no such trigger, and its rows stay without an operator.
    connection.exec(QStringLiteral(
        "CREATE TEMP TABLE IF NOT EXISTS history_session (operator TEXT, action TEXT);\n"
        "CREATE TEMP TRIGGER IF NOT EXISTS history_session_named AFTER INSERT ON main.item_history BEGIN\n"
        "    UPDATE item_history SET operator = (SELECT operator FROM history_session),\n"
        "                            action = (SELECT action FROM history_session) WHERE seq = new.seq;\n"
        "END;\n"
        "DELETE FROM temp.history_session;"));
    Command insert(connection, QStringLiteral("INSERT INTO temp.history_session (operator, action) VALUES (?, ?)"));
    insert.setParameter(0, writer);
    insert.setParameter(1, action);
    insert.execute();
}

QString SqliteHistory::action(Connection& connection) const
{
    if (!attached(connection))
        return {};
    Recordset r = Recordset::open(connection, QStringLiteral("SELECT action FROM temp.history_session"));
    return r.eof() ? QString() : r.value(0).toString();
}

void SqliteHistory::setAction(Connection& connection, const QString& action) const
{
    if (!attached(connection))
        return;
    Command update(connection, QStringLiteral("UPDATE temp.history_session SET action = ?"));
    update.setParameter(0, action);
    update.execute();
}

bool SqliteHistory::hasHistory(Connection& connection) const
{
    return inSchema(connection, "item_history");
}

std::optional<QDateTime> SqliteHistory::began(Connection& connection) const
{
    if (!hasHistory(connection) || !inSchema(connection, "history_began"))
        return std::nullopt;
    Recordset r = Recordset::open(connection, QStringLiteral("SELECT min(at) FROM history_began"));
    if (r.value(0).isNull())
        return std::nullopt;
    QDateTime at = QDateTime::fromString(r.value(0).toString(), Qt::ISODateWithMs);
    at.setTimeZone(QTimeZone::utc());
    return at;
}

void SqliteHistory::insertRecorded(Connection& connection, const QString& table, const Fields& fields) const
{
    // The row version takes its default, the first.
    QStringList names, marks;
    for (const auto& field : fields) {
        names << u'[' + field.first + u']';
        marks << QStringLiteral("?");
    }
    Command insert(connection,
                   QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)").arg(table, names.join(u','), marks.join(u',')));
    for (qsizetype i = 0; i < fields.size(); ++i)
        insert.setParameter(int(i), fields.at(i).second);
    insert.execute();
}
