#include "ServerMigration.h"

#include "Backend.h"
#include "Command.h"
#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "History.h"
#include "Recordset.h"
#include "Transaction.h"
#include "pg/PgSession.h"

#include <optional>

#include <QCryptographicHash>
#include <QDate>

#include <algorithm>

namespace {

// The triggers of the list's change log on the plots' table.
constexpr const char* LogTriggers[] = {"item_inserted", "item_updated", "item_deleted"};

// The tables in the order they are copied: the reference data, the parameters, the
// register, its change log, the tax year's tables (a plot before what refers to it).
QStringList tables()
{
    QStringList names;
    for (const Database::ReferenceTable& table : Database::referenceTables())
        names << QLatin1String(table.table);
    names << QStringLiteral("parameters") << QStringLiteral("item") << QStringLiteral("item_change");
    names << QStringLiteral("item_tax") << QStringLiteral("cadastral_value") << QStringLiteral("municipality")
          << QStringLiteral("institution") << QStringLiteral("institution_report");
    return names;
}

// A column name read from the file, as an identifier both engines read the same: in
// double quotes, a quote inside doubled. A name is data here, and a bracket or quote in it
// must not end the identifier and let the rest be read as a statement.
QString quoted(const QString& name)
{
    QString text = name;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// One value in a form that is the same whichever engine read it: its kind and its text.
void appendCanonical(QByteArray& row, const QVariant& value)
{
    if (!value.isValid()) {
        row += "N;";
        return;
    }
    switch (value.typeId()) {
    case QMetaType::LongLong:
        row += 'I' + QByteArray::number(value.toLongLong());
        break;
    case QMetaType::Double:
        row += 'R' + QByteArray::number(value.toDouble(), 'g', 17);
        break;
    case QMetaType::QDate:
        row += 'D' + value.toDate().toString(Qt::ISODate).toLatin1();
        break;
    case QMetaType::QByteArray:
        row += 'B' + value.toByteArray().toHex();
        break;
    default: {
        const QByteArray text = value.toString().toUtf8();
        row += 'T' + QByteArray::number(text.size()) + ':' + text;
        break;
    }
    }
    row += ';';
}

} // namespace

namespace ServerMigration {

TableProof prove(Connection& connection, const QString& table, const QStringList& columns)
{
    QStringList names;
    for (const QString& column : columns)
        names << quoted(column);
    QList<QByteArray> rows;
    for (Recordset r = Recordset::open(
             connection, QStringLiteral("SELECT %1 FROM [%2]").arg(names.join(QStringLiteral(", ")), table));
         !r.eof(); r.moveNext()) {
        QByteArray row;
        for (int i = 0; i < columns.size(); ++i)
            appendCanonical(row, r.value(i));
        rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& row : std::as_const(rows)) {
        hash.addData(QByteArray::number(row.size()) + '\n');
        hash.addData(row);
    }
    return {table, qint64(rows.size()), hash.result().toHex()};
}

namespace {

// The rows of `table` copied from the file to the server and proved to be the same there;
// nothing for a table the file does not have (a file of an earlier version).
std::optional<TableProof> copyTable(Connection& file, Connection& server, const QString& table)
{
    // The file's columns, in the table's order, from the engine's own list.
    QStringList columns;
    for (Recordset info =
             Recordset::open(file, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table});
         !info.eof(); info.moveNext())
        columns << info.value(0).toString();
    // A file of an earlier version has no tax year's tables: the server's stay empty,
    // and the file is still only read.
    if (columns.isEmpty())
        return std::nullopt;
    Recordset rows = Recordset::open(file, QStringLiteral("SELECT * FROM [%1]").arg(table));
    QStringList names, marks;
    for (const QString& column : std::as_const(columns)) {
        names << quoted(column);
        marks << QStringLiteral("?");
    }
    Command insert(server, QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)")
                               .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    QList<int> positions;
    for (const QString& column : std::as_const(columns))
        positions << rows.columnIndex(column);
    for (qint64 row = 1; !rows.eof(); rows.moveNext(), ++row) {
        for (int i = 0; i < positions.size(); ++i)
            insert.setParameter(i, rows.value(positions.at(i)));
        try {
            insert.execute();
        } catch (const DbError& error) {
            throw DbError(error.number(), QStringLiteral("Строка %1 таблицы %2 не перенесена на сервер: %3; "
                                                         "перенос отменён, база на сервере пуста")
                                              .arg(row)
                                              .arg(table, error.description()));
        }
    }
    rows.close();
    const TableProof before = prove(file, table, columns);
    const TableProof after = prove(server, table, columns);
    if (before.rows != after.rows || before.checksum != after.checksum)
        throw DbError(ErrorCode::DataError, QStringLiteral("Копия таблицы %1 на сервере не совпала с файлом (строк %2 "
                                                           "и %3); перенос отменён, база на сервере пуста")
                                                .arg(table)
                                                .arg(before.rows)
                                                .arg(after.rows));
    return before;
}

// New identifiers on the server continue after the highest the file ever gave.
void continueSequences(Connection& file, Connection& server)
{
    for (const auto& [table, column] :
         {std::pair{"item", "item_id"}, std::pair{"item_change", "seq"}, std::pair{"cadastral_value", "value_id"}}) {
        Recordset present = Recordset::open(
            file, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
            {QString::fromLatin1(table)});
        const bool inFile = present.value(0).toLongLong() > 0;
        present.close();
        if (!inFile)
            continue;
        Recordset used =
            Recordset::open(file, QStringLiteral("SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = ?"),
                            {QString::fromLatin1(table)});
        qint64 next = used.value(0).toLongLong();
        used.close();
        Recordset highest = Recordset::open(
            file,
            QStringLiteral("SELECT coalesce(max([%1]), 0) FROM [%2]").arg(QLatin1String(column), QLatin1String(table)));
        next = std::max(next, highest.value(0).toLongLong());
        highest.close();
        if (next > 0) {
            Recordset set = Recordset::open(server, QStringLiteral("SELECT setval(pg_get_serial_sequence(?, ?), ?)"),
                                            {QString::fromLatin1(table), QString::fromLatin1(column), next});
        }
    }
}

} // namespace

QList<TableProof> copy(Connection& file, Connection& server)
{
    PgSession* session = server.server();
    if (!session || !file.backend().has(Backend::Feature::File))
        throw DbError(ErrorCode::Misuse, QStringLiteral("Перенос идёт из файла реестра на сервер"));
    const QByteArray schema = Database::serverSchemaSql().toUtf8();
    // The file is read in one transaction: one snapshot of it is copied and proved; the
    // server's schema is made and filled in one of its own.
    Transaction reading(file);
    Transaction writing(server);
    Database::createSchemaOnServer(
        server, schema, QStringLiteral("перенос выполняется только в пустую базу, в ней ничего не изменено"));
    // The rows come with their change log: the log's triggers stay out of the copy. The
    // history's stay on, and record every row copied as the migration's, by the role
    // that ran it.
    for (const char* trigger : LogTriggers)
        session->execNative(QByteArray("ALTER TABLE item DISABLE TRIGGER ") + trigger);
    session->execNative(QByteArray("SELECT set_config('vordane.action', '") + History::Migration + "', true)");
    QList<TableProof> proofs;
    for (const QString& table : tables()) {
        if (std::optional<TableProof> proof = copyTable(file, server, table))
            proofs.append(*proof);
    }
    for (const char* trigger : LogTriggers)
        session->execNative(QByteArray("ALTER TABLE item ENABLE TRIGGER ") + trigger);
    continueSequences(file, server);
    writing.commit();
    reading.commit();
    return proofs;
}

} // namespace ServerMigration
