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

void createOnServer(const ServerAddress& address, const QString& password)
{
    const QString schema = serverSchemaSql();
    Connection connection(address, password);
    PgSession& server = *connection.server();
    // The emptiness is judged inside the transaction that creates the schema, under a lock
    // that a second creator waits for.
    server.execNative("BEGIN; SELECT pg_advisory_xact_lock(hashtext('vordane schema'))");
    try {
        if (!isEmptyOnServer(connection))
            throw DbError(21, QStringLiteral("База данных на сервере (%1) не пуста; в ней ничего не изменено")
                                  .arg(connection.path()));
        server.execNative(schema.toUtf8());
        fill(connection);
        server.execNative("COMMIT");
    } catch (...) {
        try {
            server.execNative("ROLLBACK");
        } catch (const DbError&) {
            // The connection is lost: the server rolls the transaction back itself.
        }
        throw;
    }
}

} // namespace Database
