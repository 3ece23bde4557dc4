#include "SchemaUpgrade.h"

#include "Backend.h"
#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "History.h"
#include "Migration.h"
#include "Recordset.h"
#include "Transaction.h"
#include "pg/ServerSchemaUpgrade.h"

#include <QMutex>
#include <QSet>
#include <functional>
#include <optional>

namespace {

// A file that cannot be brought up to date: its path and the engine's words.
DbError upgradeFailed(const Connection& connection, const DbError& error)
{
    return DbError(error.number(), QStringLiteral("Файл %1 не удаётся привести к текущей версии программы: %2")
                                       .arg(connection.path(), error.description()));
}

// Runs the statements of `sql` in one transaction of their own unless `present` holds
// already; another process that did the same meanwhile counts as done.
void addToFile(Connection& connection, const std::function<bool()>& present, const std::function<QString()>& sql)
{
    if (present())
        return;
    try {
        Transaction adding(connection, Transaction::Kind::Immediate);
        connection.exec(sql());
        adding.commit();
    } catch (const DbError& error) {
        if (!present())
            throw upgradeFailed(connection, error);
    }
}

// The columns added to the plot table since the first version, each with what existing
// rows get.
void addColumns(Connection& connection)
{
    static const std::pair<const char*, const char*> added[] = {
        {"row_version", "INTEGER NOT NULL DEFAULT 1"},
        {"save_key", "TEXT"},
    };
    for (const auto& [name, definition] : added) {
        // Each reading ends with its statement, before the schema changes.
        const auto has = [&connection, name = QLatin1String(name)] {
            Recordset found = Recordset::open(
                connection, QStringLiteral("SELECT count(*) FROM pragma_table_info('item') WHERE name = ?"), {name});
            return found.value(0).toLongLong() > 0;
        };
        if (has())
            continue;
        try {
            connection.exec(QStringLiteral("ALTER TABLE [item] ADD COLUMN %1 %2")
                                .arg(QLatin1String(name), QLatin1String(definition)));
        } catch (const DbError& error) {
            // Another process may have added it in the meantime.
            if (!has())
                throw upgradeFailed(connection, error);
        }
    }
}

// Whether the file's schema holds an entry of `type` named `name`.
bool inSchema(Connection& connection, const QString& type, const QString& name)
{
    Recordset has = Recordset::open(
        connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = ? AND name = ?"), {type, name});
    return has.value(0).toLongLong() > 0;
}

void upgradeFile(Connection& connection)
{
    // A file of an earlier format is first migrated as it is (the old file is kept as it
    // was); the migrated file gets the column at its first opening.
    if (Migration::needed(connection))
        return;
    static QMutex mutex;
    static QSet<QString> current;
    QMutexLocker lock(&mutex);
    if (current.contains(connection.path()))
        return;
    const auto hasTaxTables = [&connection] {
        Recordset has = Recordset::open(connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                                                   "'table' AND name IN ('item_tax', "
                                                                   "'cadastral_value', 'municipality', 'institution', "
                                                                   "'institution_report')"));
        return has.value(0).toLongLong() == 5;
    };
    addToFile(connection, hasTaxTables, [] { return Database::taxSchemaSql(); });
    addColumns(connection);
    // The history: its triggers are made from the columns above, so they come last.
    addToFile(
        connection,
        [&connection] {
            return inSchema(connection, QStringLiteral("trigger"), QStringLiteral("institution_history_updated"));
        },
        [&connection] { return History::fileSchemaSql(connection); });
    // When the history began: what a register as of a moment can go back to.
    addToFile(
        connection,
        [&connection] { return inSchema(connection, QStringLiteral("table"), QStringLiteral("history_began")); },
        [] { return History::fileBeginningSql(); });
    addToFile(
        connection,
        [&connection] { return inSchema(connection, QStringLiteral("index"), QStringLiteral("item_history_at")); },
        [] { return History::timeIndexSql(); });
    current.insert(connection.path());
}

} // namespace

namespace SchemaUpgrade {

void apply(Connection& connection)
{
    if (connection.backend().has(Backend::Feature::File))
        upgradeFile(connection);
    else
        ServerSchema::upgrade(connection);
}

} // namespace SchemaUpgrade
