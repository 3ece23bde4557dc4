#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class Connection;
class ServerAddress;

// Creating and inspecting a Vordane database file: the schema, the reference data and
// the rows of `parameters` that a new file must hold.
namespace Database {

// The reference tables and the files their rows come from.
struct ReferenceTable
{
    const char* table; // "r$region"
    const char* file;  // "region.tsv"
};
const QList<ReferenceTable>& referenceTables();

// Creates `path` (mode 0600) with the schema, the reference data and the seven
// parameters (the five names empty, the two XML templates filled). Refuses an existing
// file. Throws DbError; on failure no file is left behind.
void create(const QString& path, const QString& password);
// Removes a database file together with the engine's side files beside it (-wal, -shm,
// -journal), whichever of them are there.
void removeWithSideFiles(const QString& path);

// Creates the schema, the reference data and the parameters in the empty database the
// address names, in one transaction. Refuses a database that holds any table. Throws DbError.
void createOnServer(const ServerAddress& address, const QString& password);
// Whether the current schema of a server database holds no table at all.
bool isEmptyOnServer(Connection& connection);
// Runs `schema` (the server schema's text) in the caller's Transaction, in which a register
// is made on a server, once the database has proved empty under a lock that every other
// maker (init, migrate) waits for until that transaction ends; `refusal` ends the message
// for a database that is not. The operators' role of this database alone (operatorsRole)
// is made where it is missing and given its rights (data/pg/operator.sql); an owner who
// may not create roles is refused first, told the statement an administrator runs. The
// caller fills and commits. Throws DbError.
void createSchemaOnServer(Connection& connection, const QByteArray& schema, const QString& refusal);
// The name of the NOLOGIN role whose members operate the register in the database the
// connection reaches: vordane_operator_<database>.
QString operatorsRole(Connection& connection);

// Fills a new schema: the reference data and the seven parameters.
void fill(Connection& connection);

// The delivered texts: the schema, a reference table's rows, the two XML templates.
QString schemaSql();
QString serverSchemaSql();
QString serverOperatorsSql();
// The tax year's tables alone (part of the two above), each statement safe to run again:
// what an older register is brought up to date with.
QString taxSchemaSql();
QString serverTaxSchemaSql();
// The history's table, function and triggers on a server (data/pg/history_schema.sql).
QString serverHistorySchemaSql();
// The change log's function and triggers on a server (part of serverSchemaSql), each
// statement safe to run again.
QString serverChangeLogSql();
// A reference file of data/reference/ that no table of the register holds (kbk.tsv).
QString referenceText(const QString& file);
QString defaultXmlTemplate();
QString defaultXmlItemTemplate();

} // namespace Database
