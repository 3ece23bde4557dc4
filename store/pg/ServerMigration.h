#pragma once

#include <QList>
#include <QString>

class Connection;

// Moving a register from its file to an empty database on a server: the schema, every
// table's rows (identifiers and the change log included) and the counters of new
// identifiers, in one transaction on the server; the file is only read. The copy is
// proved before it is committed: every table's row count and a checksum of its rows
// (SHA-256 over the rows' values, in an order of their own, so that the engines' orders
// do not matter) must be the same on both sides.
namespace ServerMigration {

struct TableProof
{
    QString table;
    qint64 rows = 0;
    QByteArray checksum; // hex
};

// Copies `file` into `server`. Throws DbError; on any failure, a difference in the proof
// included, the server database is left empty.
QList<TableProof> copy(Connection& file, Connection& server);

// The rows and the checksum of `table` over `columns`, as `connection` reads them.
TableProof prove(Connection& connection, const QString& table, const QStringList& columns);

} // namespace ServerMigration
