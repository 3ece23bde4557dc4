// Creating the register's schema on a database server.

#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "Recordset.h"
#include "Transaction.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

namespace {

// Refuses, before anything is changed, an owner who would have to create the operators'
// role and may not: the message names the statement for an administrator who may.
void checkOperatorsRole(Connection& connection)
{
    Recordset role = Recordset::open(
        connection,
        QStringLiteral("SELECT format('CREATE ROLE %I NOLOGIN', 'vordane_operator_' || current_database()), "
                       "EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'vordane_operator_' || "
                       "current_database()), "
                       "(SELECT rolsuper OR rolcreaterole FROM pg_catalog.pg_roles WHERE rolname = current_user), "
                       "current_user"));
    const QString statement = role.value(0).toString();
    const bool exists = role.value(1).toLongLong() != 0;
    const bool mayCreate = role.value(2).toLongLong() != 0;
    const QString owner = role.value(3).toString();
    if (!exists && !mayCreate)
        throw DbError(ErrorCode::Permission,
                      QStringLiteral("Роль операторов этого реестра ещё не создана, а роль %1 не может создавать роли: "
                                     "администратор сервера выполняет «%2;», затем повторите команду; "
                                     "в базе ничего не изменено (%3)")
                          .arg(owner, statement, connection.path()));
}

} // namespace

namespace Database {

bool isEmptyOnServer(Connection& connection)
{
    Recordset objects = Recordset::open(connection, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class WHERE "
                                                                   "relnamespace = current_schema()::regnamespace"));
    return objects.value(0).toLongLong() == 0;
}

QString operatorsRole(Connection& connection)
{
    Recordset name = Recordset::open(connection, QStringLiteral("SELECT 'vordane_operator_' || current_database()"));
    return name.value(0).toString();
}

void createSchemaOnServer(Connection& connection, const QByteArray& schema, const QString& refusal)
{
    PgSession& server = *connection.server();
    checkOperatorsRole(connection);
    // The emptiness is judged inside the transaction that creates the schema, under a lock
    // that a second creator waits for until that transaction ends.
    server.execNative("SELECT pg_advisory_xact_lock(hashtext('vordane schema'))");
    if (!isEmptyOnServer(connection))
        throw DbError(ErrorCode::Refused,
                      QStringLiteral("База данных на сервере (%1) не пуста; %2").arg(connection.path(), refusal));
    server.execNative(schema);
    server.execNative(serverOperatorsSql().toUtf8());
}

void createOnServer(const ServerAddress& address, const QString& password)
{
    const QString schema = serverSchemaSql();
    Connection connection(address, password);
    Transaction creating(connection);
    createSchemaOnServer(connection, schema.toUtf8(), QStringLiteral("в ней ничего не изменено"));
    fill(connection);
    creating.commit();
}

} // namespace Database
