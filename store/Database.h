#pragma once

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

// Creates the schema, the reference data and the parameters in the empty database the
// address names, in one transaction. Refuses a database that holds any table. Throws DbError.
void createOnServer(const ServerAddress& address, const QString& password);
// Whether the current schema of a server database holds no table at all.
bool isEmptyOnServer(Connection& connection);

// Fills a new schema: the reference data and the seven parameters.
void fill(Connection& connection);

// The delivered texts: the schema, a reference table's rows, the two XML templates.
QString schemaSql();
QString serverSchemaSql();
QString defaultXmlTemplate();
QString defaultXmlItemTemplate();

} // namespace Database
