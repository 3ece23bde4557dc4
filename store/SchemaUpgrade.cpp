#include "SchemaUpgrade.h"

#include "Backend.h"
#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "History.h"
#include "Migration.h"
#include "Recordset.h"
#include "Transaction.h"
#include "pg/PgSession.h"

#include <QMutex>
#include <QSet>
#include <functional>
#include <optional>

namespace {

// A server database of an earlier version lacks the tax year's tables. Only the owner may
// add them; an operator is told so, and works on with the register as it was.
void upgradeServer(Connection& connection)
{
    static QMutex mutex;
    static QSet<QString> current;
    QMutexLocker lock(&mutex);
    if (current.contains(connection.path()))
        return;
    const auto hasTaxTables = [&connection] {
        PgSession::Result has = connection.server()->query(
            QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
                           "AND tablename IN ('item_tax', 'cadastral_value', 'municipality', 'institution', "
                           "'institution_report')"),
            {});
        return PgSession::value(has.get(), 0, 0).toLongLong() == 5;
    };
    if (!hasTaxTables()) {
        try {
            // Inside the caller's transaction the tables come with it.
            std::optional<Transaction> own;
            if (!connection.inTransaction())
                own.emplace(connection);
            connection.server()->execNative(Database::serverTaxSchemaSql().toUtf8());
            if (own)
                own->commit();
        } catch (const DbError& error) {
            if (!hasTaxTables())
                throw DbError(error.number(), QStringLiteral("В базе на сервере %1 нет таблиц налога за год; "
                                                             "владелец базы добавит их, открыв её один раз: %2")
                                                  .arg(connection.path(), error.description()));
        }
    }
    // The plots' columns added since the first server version, as the file gets them at its
    // first opening: the row version (1 for every existing row) and the key of the save
    // that wrote a plot last. Only the owner may add them; an operator works on meanwhile,
    // a save then not looked for by its key after a lost connection.
    const auto hasPlotColumns = [&connection] {
        PgSession::Result has = connection.server()->query(
            QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
                           "AND table_name = 'item' AND column_name IN ('row_version', 'save_key')"),
            {});
        return PgSession::value(has.get(), 0, 0).toLongLong() == 2;
    };
    bool complete = true;
    if (!hasPlotColumns() && !connection.inTransaction()) {
        try {
            connection.server()->execNative("BEGIN; "
                                            "ALTER TABLE item ADD COLUMN IF NOT EXISTS row_version bigint NOT NULL "
                                            "DEFAULT 1; "
                                            "ALTER TABLE item ADD COLUMN IF NOT EXISTS save_key text; "
                                            "CREATE INDEX IF NOT EXISTS item_save_key ON item (save_key); "
                                            "COMMIT");
        } catch (const DbError&) {
            Database::rollbackOnServer(connection);
            complete = false; // tried again at the next opening, perhaps by the owner
        }
    }
    // A change log whose trim scanned from the log's start at every change, so that a long
    // transaction's writes slowed down with their number: its function replaced by the
    // owner, an operator's register working on with the old one meanwhile.
    const auto hasLogTrim = [&connection] {
        PgSession::Result has = connection.server()->query(
            QStringLiteral("SELECT count(*) FROM pg_catalog.pg_proc WHERE proname = 'item_logged' AND pronamespace = "
                           "current_schema()::regnamespace AND prosrc LIKE '%vordane.change_trimmed%'"),
            {});
        return PgSession::value(has.get(), 0, 0).toLongLong() > 0;
    };
    if (!hasLogTrim() && !connection.inTransaction()) {
        try {
            Transaction replacing(connection);
            connection.server()->execNative(Database::serverChangeLogSql().toUtf8());
            replacing.commit();
        } catch (const DbError&) {
            complete = false; // tried again at the next opening, perhaps by the owner
        }
    }
    // The history, added by the owner; an operator works on meanwhile, his changes not yet
    // recorded, as they were before.
    const auto hasHistory = [&connection] {
        PgSession::Result has = connection.server()->query(
            QStringLiteral("SELECT count(*) FROM pg_catalog.pg_trigger WHERE tgname = 'item_history' AND tgrelid IN "
                           "(SELECT oid FROM pg_catalog.pg_class WHERE relnamespace = current_schema()::regnamespace)"),
            {});
        return PgSession::value(has.get(), 0, 0).toLongLong() == 6;
    };
    if (!hasHistory() && !connection.inTransaction()) {
        try {
            Transaction adding(connection);
            connection.server()->execNative(Database::serverHistorySchemaSql().toUtf8());
            adding.commit();
        } catch (const DbError&) {
            return; // tried again at the next opening, perhaps by the owner
        }
    }
    // A history made before its time had an index: added by the owner likewise.
    const auto hasTimeIndex = [&connection] {
        PgSession::Result has = connection.server()->query(
            QStringLiteral("SELECT count(*) FROM pg_catalog.pg_indexes WHERE schemaname = current_schema() AND "
                           "indexname = 'item_history_at'"),
            {});
        return PgSession::value(has.get(), 0, 0).toLongLong() > 0;
    };
    if (hasHistory() && !hasTimeIndex() && !connection.inTransaction()) {
        try {
            connection.server()->execNative(History::timeIndexSql().toUtf8());
        } catch (const DbError&) {
            return; // an operator may not add it: tried again at the next opening
        }
    }
    if (complete)
        current.insert(connection.path());
}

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
        upgradeServer(connection);
}

} // namespace SchemaUpgrade
