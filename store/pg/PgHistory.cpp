#include "PgHistory.h"

#include "Command.h"
#include "Connection.h"
#include "Recordset.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

const PgHistory& PgHistory::instance()
{
    static const PgHistory history;
    return history;
}

void PgHistory::attach(Connection& connection, const QString& /*writer*/, const QString& action) const
{
    // The writer is the session's role, which the server's triggers record themselves.
    setAction(connection, action);
}

QString PgHistory::action(Connection& connection) const
{
    Recordset r = Recordset::open(connection, QStringLiteral("SELECT current_setting('vordane.action', true)"));
    return r.value(0).toString();
}

void PgHistory::setAction(Connection& connection, const QString& action) const
{
    Recordset::open(connection, QStringLiteral("SELECT set_config('vordane.action', ?, false)"), {action});
}

QString PgHistory::momentText(const QString& column) const
{
    return QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')").arg(column);
}

bool PgHistory::hasHistory(Connection& connection) const
{
    Recordset has = Recordset::open(connection, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE "
                                                               "schemaname = current_schema() AND tablename = "
                                                               "'item_history'"));
    return has.value(0).toLongLong() > 0;
}

// A server's history begins with its first change: for a register made with the history,
// the filling of the new register; for an older one, the first change after its owner
// added the history, since nothing earlier was recorded. Empty, the history has recorded
// nothing yet, and all it can tell is the register as it stands now.
std::optional<QDateTime> PgHistory::began(Connection& connection) const
{
    if (!hasHistory(connection))
        return std::nullopt;
    Recordset r = Recordset::open(
        connection,
        QStringLiteral("SELECT %1 FROM item_history").arg(momentText(QStringLiteral("coalesce(min(at), now())"))));
    QDateTime at = QDateTime::fromString(r.value(0).toString(), Qt::ISODateWithMs);
    at.setTimeZone(QTimeZone::utc());
    return at;
}

void PgHistory::insertRecorded(Connection& connection, const QString& table, const Fields& fields) const
{
    // The texts become the columns' types as the table declares them; a column not
    // recorded is null, but for the plot's row version, which starts again at the first.
    QJsonObject object;
    for (const auto& [field, value] : fields)
        object.insert(field, value.toString());
    if (table == u"item")
        object.insert(QStringLiteral("row_version"), QStringLiteral("1"));
    Command insert(
        connection,
        QStringLiteral("INSERT INTO %1 SELECT * FROM jsonb_populate_record(CAST(NULL AS %1), CAST(? AS jsonb))")
            .arg(table));
    insert.setParameter(0, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    insert.execute();
}
