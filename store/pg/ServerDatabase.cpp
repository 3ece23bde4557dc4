// Creating the register's schema on a database server.

#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "Recordset.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

namespace Database {

bool isEmptyOnServer(Connection& connection)
{
    Recordset objects = Recordset::open(connection, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class WHERE "
                                                                   "relnamespace = current_schema()::regnamespace"));
    return objects.value(0).toLongLong() == 0;
}

void beginSchemaOnServer(Connection& connection, const QByteArray& schema, const QString& refusal)
{
    PgSession& server = *connection.server();
    // The emptiness is judged inside the transaction that creates the schema, under a lock
    // that a second creator waits for.
    server.execNative("BEGIN; SELECT pg_advisory_xact_lock(hashtext('vordane schema'))");
    if (!isEmptyOnServer(connection))
        throw DbError(21, QStringLiteral("База данных на сервере (%1) не пуста; %2").arg(connection.path(), refusal));
    server.execNative(schema);
}

void rollbackOnServer(Connection& connection)
{
    try {
        connection.server()->execNative("ROLLBACK");
    } catch (const DbError&) {
        // The connection is lost: the server rolls the transaction back itself.
    }
}

void createOnServer(const ServerAddress& address, const QString& password)
{
    const QString schema = serverSchemaSql();
    Connection connection(address, password);
    try {
        beginSchemaOnServer(connection, schema.toUtf8(), QStringLiteral("в ней ничего не изменено"));
        fill(connection);
        connection.server()->execNative("COMMIT");
    } catch (...) {
        rollbackOnServer(connection);
        throw;
    }
}

} // namespace Database
