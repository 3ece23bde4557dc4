#include "ServerSchemaUpgrade.h"

#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "History.h"
#include "Transaction.h"
#include "pg/PgSession.h"

#include <QMutex>
#include <QSet>

#include <optional>

namespace {

// The one number a question about the server's catalogue answers.
qint64 count(Connection& connection, const QString& sql)
{
    PgSession::Result has = connection.server()->query(sql, {});
    return PgSession::value(has.get(), 0, 0).toLongLong();
}

// A server database of an earlier version lacks the tax year's tables. Only the owner may
// add them; an operator is told so, and works on with the register as it was.
void addTaxTables(Connection& connection)
{
    const auto hasTaxTables = [&connection] {
        return count(connection,
                     QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
                                    "AND tablename IN ('item_tax', 'cadastral_value', 'municipality', 'institution', "
                                    "'institution_report')")) == 5;
    };
    if (hasTaxTables())
        return;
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
// first opening: the row version (1 for every existing row) and the key of the save that
// wrote a plot last. Only the owner may add them; an operator works on meanwhile, a save
// then not looked for by its key after a lost connection. False while they are missing.
bool addPlotColumns(Connection& connection)
{
    if (count(connection,
              QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
                             "AND table_name = 'item' AND column_name IN ('row_version', 'save_key')")) == 2)
        return true;
    if (connection.inTransaction())
        return true; // as it was: looked at again at the next opening outside one
    try {
        Transaction adding(connection);
        connection.server()->execNative("ALTER TABLE item ADD COLUMN IF NOT EXISTS row_version bigint NOT NULL "
                                        "DEFAULT 1; "
                                        "ALTER TABLE item ADD COLUMN IF NOT EXISTS save_key text; "
                                        "CREATE INDEX IF NOT EXISTS item_save_key ON item (save_key)");
        adding.commit();
        return true;
    } catch (const DbError&) {
        return false; // tried again at the next opening, perhaps by the owner
    }
}

// A change log whose trim scanned from the log's start at every change, so that a long
// transaction's writes slowed down with their number: its function replaced by the owner,
// an operator's register working on with the old one meanwhile. False while it is old.
bool replaceLogTrim(Connection& connection)
{
    if (count(connection, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_proc WHERE proname = 'item_logged' AND "
                                         "pronamespace = current_schema()::regnamespace AND prosrc LIKE "
                                         "'%vordane.change_trimmed%'")) > 0)
        return true;
    if (connection.inTransaction())
        return true; // as it was: looked at again at the next opening outside one
    try {
        Transaction replacing(connection);
        connection.server()->execNative(Database::serverChangeLogSql().toUtf8());
        replacing.commit();
        return true;
    } catch (const DbError&) {
        return false; // tried again at the next opening, perhaps by the owner
    }
}

bool hasHistory(Connection& connection)
{
    return count(connection, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_trigger WHERE tgname = 'item_history' "
                                            "AND tgrelid IN (SELECT oid FROM pg_catalog.pg_class WHERE relnamespace "
                                            "= current_schema()::regnamespace)")) == 6;
}

// The history, added by the owner; an operator works on meanwhile, his changes not yet
// recorded, as they were before. False while it is missing.
bool addHistory(Connection& connection)
{
    if (hasHistory(connection) || connection.inTransaction())
        return true;
    try {
        Transaction adding(connection);
        connection.server()->execNative(Database::serverHistorySchemaSql().toUtf8());
        adding.commit();
        return true;
    } catch (const DbError&) {
        return false; // tried again at the next opening, perhaps by the owner
    }
}

// A history made before its time had an index: added by the owner likewise. False while it
// is missing.
bool addTimeIndex(Connection& connection)
{
    if (!hasHistory(connection) || connection.inTransaction() ||
        count(connection, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_indexes WHERE schemaname = "
                                         "current_schema() AND indexname = 'item_history_at'")) > 0)
        return true;
    try {
        connection.server()->execNative(History::timeIndexSql().toUtf8());
        return true;
    } catch (const DbError&) {
        return false; // an operator may not add it: tried again at the next opening
    }
}

} // namespace

namespace ServerSchema {

void upgrade(Connection& connection)
{
    static QMutex mutex;
    static QSet<QString> current;
    QMutexLocker lock(&mutex);
    if (current.contains(connection.path()))
        return;
    addTaxTables(connection);
    const bool columns = addPlotColumns(connection);
    const bool trim = replaceLogTrim(connection);
    // The index follows the history: without the history, nothing more is tried now.
    if (!addHistory(connection) || !addTimeIndex(connection))
        return;
    if (columns && trim)
        current.insert(connection.path());
}

} // namespace ServerSchema
