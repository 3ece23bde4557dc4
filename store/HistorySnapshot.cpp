#include "HistorySnapshot.h"

#include "Command.h"
#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "History.h"
#include "ReadSnapshot.h"
#include "Recordset.h"
#include "Transaction.h"
#include "pg/ServerMigration.h"

#include <QSet>

namespace {

// What the outputs read, in the order a row comes before what refers to it. The change
// feed (item_change) is the list's, and no output reads it.
QStringList copiedTables()
{
    QStringList names;
    for (const Database::ReferenceTable& table : Database::referenceTables())
        names << QLatin1String(table.table);
    names << QStringLiteral("parameters") << QStringLiteral("item") << QStringLiteral("item_tax")
          << QStringLiteral("cadastral_value") << QStringLiteral("municipality") << QStringLiteral("institution")
          << QStringLiteral("institution_report");
    return names;
}

// A column name as an identifier both engines read the same, in double quotes.
QString quoted(const QString& name)
{
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// The columns of `table` that both hold, in the file's order: a server register of an
// earlier version may lack a column of the plots that no output reads (save_key).
QStringList sharedColumns(Connection& file, Connection& server, const QString& table)
{
    QSet<QString> onServer;
    for (Recordset c = Recordset::open(server,
                                       QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                                      "table_schema = current_schema() AND table_name = ?"),
                                       {table});
         !c.eof(); c.moveNext())
        onServer.insert(c.value(0).toString());
    QStringList columns;
    for (Recordset c =
             Recordset::open(file, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table});
         !c.eof(); c.moveNext())
        if (onServer.contains(c.value(0).toString()))
            columns << c.value(0).toString();
    return columns;
}

void copyTable(Connection& server, Connection& file, const QString& table)
{
    const QStringList columns = sharedColumns(file, server, table);
    if (columns.isEmpty())
        return;
    QStringList names, marks;
    for (const QString& column : columns) {
        names << quoted(column);
        marks << QStringLiteral("?");
    }
    const QString list = names.join(QStringLiteral(", "));
    {
        Command insert(
            file,
            QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)").arg(table, list, marks.join(QStringLiteral(", "))));
        Recordset rows = Recordset::openStream(server, QStringLiteral("SELECT %1 FROM [%2]").arg(list, table));
        for (; !rows.eof(); rows.moveNext()) {
            for (int i = 0; i < columns.size(); ++i)
                insert.setParameter(i, rows.value(i));
            insert.execute();
        }
    }
    const ServerMigration::TableProof there = ServerMigration::prove(server, table, columns);
    const ServerMigration::TableProof here = ServerMigration::prove(file, table, columns);
    if (there.rows != here.rows || there.checksum != here.checksum)
        throw DbError(ErrorCode::DataError,
                      QStringLiteral("Копия таблицы %1 с сервера не совпала с сервером (строк %2 и %3): реестр на "
                                     "момент не восстановить")
                          .arg(table)
                          .arg(there.rows)
                          .arg(here.rows));
}

// The history written after `moment`, in the order it was written. The server keeps
// microseconds and the file milliseconds: each moment is rounded up to its millisecond,
// so that a change just after `moment` still reads as after it, and the rows of one
// change keep one moment.
void copyHistory(Connection& server, Connection& file, const QDateTime& moment)
{
    Command insert(file, QStringLiteral("INSERT INTO [item_history] (at, operator, action, table_name, item_id, "
                                        "row_key, change, field, old, new) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (Recordset r = Recordset::openStream(
             server,
             QStringLiteral("SELECT to_char((date_trunc('milliseconds', at) + CASE WHEN at > date_trunc("
                            "'milliseconds', at) THEN interval '1 millisecond' ELSE interval '0' END) AT TIME ZONE "
                            "'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), operator, action, table_name, item_id, "
                            "row_key, change, field, old, new FROM item_history WHERE at > CAST(? AS timestamptz) "
                            "ORDER BY seq"),
             {moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"))});
         !r.eof(); r.moveNext()) {
        for (int i = 0; i < 10; ++i)
            insert.setParameter(i, r.value(i));
        insert.execute();
    }
}

} // namespace

namespace History {

void copyAsOf(Connection& server, const QString& path, const QString& password, const QDateTime& moment)
{
    // The schema alone, without the reference rows a new register is filled with: the
    // server's own come instead. The history's table and triggers come after the rows, so
    // that the copying is not itself recorded.
    const QString schema = Database::schemaSql();
    Connection file(path, password, Connection::Mode::CreateNew);
    try {
        Transaction filling(file);
        file.exec(schema);
        {
            const ReadSnapshot snapshot(server);
            for (const QString& table : copiedTables())
                copyTable(server, file, table);
            file.exec(History::fileSchemaSql(file));
            file.exec(History::fileBeginningSql());
            copyHistory(server, file, moment);
        }
        filling.commit();
        History::undoSince(file, moment);
        file.close();
    } catch (...) {
        file.close();
        Database::removeWithSideFiles(path);
        throw;
    }
}

} // namespace History
