#include "PlotStore.h"

#include "Connection.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "PlotColumns.h"
#include "Recordset.h"

#include <QStringList>

namespace {

const QString AllText = QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]");

// "INSERT INTO [item] (region, …, code_budget_recipient, status_id) VALUES (?, …, ?)"
const QString InsertText = [] {
    QStringList names;
    for (const PlotColumn& column : plotColumns())
        names << QLatin1String(column.name);
    names << QStringLiteral("status_id");
    return QStringLiteral("INSERT INTO [item] (%1) VALUES (%2)")
        .arg(names.join(QStringLiteral(", ")),
             QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
}();

// "UPDATE [item] SET region = ?, …, code_budget_recipient = ?, status_id = ? WHERE [item_id] = ?"; the
// versioned one only while the row still has the version it was read with, and the version
// moves on ("…, row_version = row_version + 1 WHERE [item_id] = ? AND row_version = ?").
QString updateText(bool versioned)
{
    QStringList assignments;
    for (const PlotColumn& column : plotColumns())
        assignments << QLatin1String(column.name) + QStringLiteral(" = ?");
    assignments << QStringLiteral("status_id = ?");
    if (versioned)
        assignments << QStringLiteral("row_version = row_version + 1");
    return QStringLiteral("UPDATE [item] SET %1 WHERE [item_id] = ?%2")
        .arg(assignments.join(QStringLiteral(", ")), versioned ? QStringLiteral(" AND row_version = ?") : QString());
}

const QString UpdateText = updateText(false);
const QString VersionedUpdateText = updateText(true);

// The same statements writing the save's own key as well (the key is the last parameter
// of the insert, the one before the plot's identifier in the updates).
const QString KeyedInsertText = QString(InsertText)
                                    .replace(QStringLiteral(", status_id)"), QStringLiteral(", status_id, save_key)"))
                                    .replace(QStringLiteral("?)"), QStringLiteral("?, ?)"));
QString keyed(const QString& update)
{
    return QString(update).replace(QStringLiteral(" WHERE [item_id]"),
                                   QStringLiteral(", save_key = ? WHERE [item_id]"));
}
const QString KeyedUpdateText = keyed(UpdateText);
const QString KeyedVersionedUpdateText = keyed(VersionedUpdateText);

const QString DeleteText = QStringLiteral("DELETE FROM [item] WHERE item_id = ?");
const QString VersionedDeleteText = QStringLiteral("DELETE FROM [item] WHERE item_id = ? AND row_version = ?");

qint64 countOf(Connection& connection, const QString& sql)
{
    return Recordset::open(connection, sql).value(0).toLongLong();
}

} // namespace

namespace PlotStore {

Recordset all(Connection& connection)
{
    return Recordset::open(connection, AllText);
}

Recordset stream(Connection& connection)
{
    return Recordset::openStream(connection, AllText);
}

QList<PlotId> ids(Connection& connection)
{
    QList<PlotId> ids;
    Recordset rows = Recordset::open(connection, QStringLiteral("SELECT [item_id] FROM [item] ORDER BY [item_id]"));
    for (; !rows.eof(); rows.moveNext())
        ids.append(rows.value(0).toLongLong());
    rows.close();
    return ids;
}

Recordset one(Connection& connection, PlotId id)
{
    return Recordset::open(connection, QStringLiteral("SELECT * FROM [item] WHERE [item_id] = ?"), {id});
}

Recordset columnsOnly(Connection& connection)
{
    return Recordset::open(connection, QStringLiteral("SELECT * FROM [item] WHERE 0 = 1"));
}

qint64 count(Connection& connection)
{
    return countOf(connection, QStringLiteral("SELECT count(*) FROM [item]"));
}

qint64 incompleteCount(Connection& connection)
{
    return countOf(connection, QStringLiteral("SELECT count(*) FROM [item] WHERE [status_id] = 0"));
}

bool isEmpty(Connection& connection)
{
    return Recordset::open(connection, QStringLiteral("SELECT * FROM [item] LIMIT 1")).eof();
}

int column(const Recordset& rows, const char* name)
{
    const int index = rows.columnIndex(QLatin1String(name));
    if (index < 0)
        throw DbError(ErrorCode::DataError,
                      QStringLiteral("В таблице участков нет столбца %1").arg(QLatin1String(name)));
    return index;
}

const QString& insertStatement(bool withSaveKey)
{
    return withSaveKey ? KeyedInsertText : InsertText;
}

const QString& updateStatement(bool versioned, bool withSaveKey)
{
    if (versioned)
        return withSaveKey ? KeyedVersionedUpdateText : VersionedUpdateText;
    return withSaveKey ? KeyedUpdateText : UpdateText;
}

const QString& deleteStatement(bool versioned)
{
    return versioned ? VersionedDeleteText : DeleteText;
}

std::optional<qint64> currentVersion(Connection& connection, PlotId id)
{
    Recordset found =
        Recordset::open(connection, QStringLiteral("SELECT row_version FROM [item] WHERE [item_id] = ?"), {id});
    if (found.eof())
        return std::nullopt;
    return found.value(0).toLongLong();
}

Recordset insertedWithKey(Connection& connection, const QString& saveKey)
{
    return Recordset::open(connection, QStringLiteral("SELECT item_id, row_version FROM [item] WHERE save_key = ?"),
                           {saveKey});
}

Recordset versionAndKey(Connection& connection, PlotId id)
{
    return Recordset::open(connection, QStringLiteral("SELECT row_version, save_key FROM [item] WHERE [item_id] = ?"),
                           {id});
}

} // namespace PlotStore
