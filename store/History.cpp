#include "History.h"

#include "Backend.h"
#include "Command.h"
#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "HistoryDialect.h"
#include "Recordset.h"
#include "Transaction.h"

#include <QCoreApplication>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QSysInfo>
#include <QTimeZone>

#include <pwd.h>
#include <unistd.h>

namespace {

// The recorded tables: the expression of the plot a row belongs to and of the row's own key.
struct Recorded
{
    const char* table;
    const char* plot; // of the row X, or NULL
    const char* key;
};

constexpr Recorded RecordedTables[] = {
    {"item", "X.item_id", "X.item_id"},
    {"item_tax", "X.item_id", "X.item_id"},
    {"cadastral_value", "X.item_id", "X.value_id"},
    {"parameters", "NULL", "X.name"},
    {"municipality", "NULL", "X.oktmo"},
    {"institution", "NULL", "X.inn || '/' || X.kpp"},
};

// What every save moves on without changing the plot: recorded, it would only repeat the
// change beside it.
bool technical(const QString& column)
{
    return column == u"row_version" || column == u"save_key";
}

QString processOperator()
{
    QString user = qEnvironmentVariable("USER");
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name)
        user = QString::fromLocal8Bit(entry->pw_name);
    return user + u'@' + QSysInfo::machineHostName();
}

const char* processAction()
{
    return QCoreApplication::applicationName() == u"vordane-cli" ? History::CommandLine : History::Editor;
}

const HistoryDialect& dialect(Connection& connection)
{
    return connection.backend().historyDialect();
}

QString text(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

// How the file's history writes a moment: ISO-8601 UTC with milliseconds, which sorts as it reads.
QString fileMoment(const QDateTime& at)
{
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"));
}

QDateTime utcMoment(const QVariant& text)
{
    QDateTime at = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    at.setTimeZone(QTimeZone::utc());
    return at;
}

// One recorded change of a file's history, as undoSince reads it.
struct Undone
{
    QString table, key, change, field, at;
    QVariant old;
};

// The column that names a row of a recorded table.
QString keyColumn(const QString& table)
{
    for (const Recorded& t : RecordedTables)
        if (table == QLatin1String(t.table))
            return QString::fromLatin1(t.key).remove(QStringLiteral("X."));
    return {};
}

// The changes of the file's history after `moment`, the newest first. Only the recorded
// tables' own columns are written back: a history row that names anything else (the file
// is open to the stock shell) is refused, never spliced into a statement.
QList<Undone> changesAfter(Connection& connection, const QDateTime& moment)
{
    QHash<QString, QSet<QString>> columns;
    for (const Recorded& t : RecordedTables) {
        const QString table = QLatin1String(t.table);
        for (Recordset c =
                 Recordset::open(connection, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table});
             !c.eof(); c.moveNext())
            columns[table].insert(c.value(0).toString());
    }
    QList<Undone> changes;
    for (Recordset r = Recordset::open(connection,
                                       QStringLiteral("SELECT table_name, row_key, change, field, old, at FROM "
                                                      "item_history WHERE at > ? ORDER BY seq DESC"),
                                       {fileMoment(moment)});
         !r.eof(); r.moveNext()) {
        Undone u{r.value(0).toString(), text(r.value(1)),      r.value(2).toString(),
                 r.value(3).toString(), r.value(5).toString(), r.value(4)};
        if (!columns.value(u.table).contains(u.field))
            throw DbError(ErrorCode::DataError,
                          QStringLiteral("В истории реестра изменено неизвестное поле %1.%2: реестр на момент не "
                                         "восстановить")
                              .arg(u.table, u.field));
        changes << u;
    }
    return changes;
}

// Writes back the deleted row whose recorded fields begin at changes[first]: they lie
// together, written by one trigger at one moment. Returns the index past them.
qsizetype reinsertDeleted(Connection& connection, const QList<Undone>& changes, qsizetype first)
{
    const Undone& u = changes.at(first);
    qsizetype end = first + 1;
    while (end < changes.size() && changes.at(end).change == u"delete" && changes.at(end).table == u.table &&
           changes.at(end).key == u.key && changes.at(end).at == u.at && changes.at(end).field != u.field)
        ++end;
    QStringList names, marks;
    for (qsizetype j = first; j < end; ++j) {
        names << u'[' + changes.at(j).field + u']';
        marks << QStringLiteral("?");
    }
    Command insert(
        connection,
        QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)").arg(u.table, names.join(u','), marks.join(u',')));
    for (qsizetype j = first; j < end; ++j)
        insert.setParameter(int(j - first), changes.at(j).old);
    insert.execute();
    return end;
}

// The file's three triggers of a recorded table with `columns`: a row added or deleted
// writes a history row per field that holds a value, a row changed one per field changed.
QString fileTriggers(const Recorded& t, const QStringList& columns)
{
    const QString table = QLatin1String(t.table);
    const QString now = QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
    const auto of = [&](const char* expression, const QString& row) {
        return QString::fromLatin1(expression).replace(QStringLiteral("X."), row + u'.');
    };
    const auto whole = [&](const QString& row, const QString& change) {
        QStringList fields;
        for (qsizetype i = 0; i < columns.size(); ++i)
            fields << QStringLiteral("SELECT %1 AS o, '%2' AS f, CAST(%3.[%2] AS TEXT) AS v")
                          .arg(i)
                          .arg(columns.at(i), row);
        const QString oldValue = change == u"insert" ? QStringLiteral("NULL") : QStringLiteral("v");
        const QString newValue = change == u"insert" ? QStringLiteral("v") : QStringLiteral("NULL");
        return QStringLiteral("CREATE TRIGGER IF NOT EXISTS [%1_history_%2] AFTER %3 ON [%1] BEGIN\n"
                              "    INSERT INTO [item_history] (at, table_name, item_id, row_key, change, field, "
                              "old, new)\n"
                              "    SELECT %4, '%1', %5, %6, '%7', f, %8, %9 FROM (%10) WHERE v IS NOT NULL ORDER "
                              "BY o;\nEND;\n")
            .arg(table, change == u"insert" ? QStringLiteral("inserted") : QStringLiteral("deleted"), change.toUpper(),
                 now, of(t.plot, row), of(t.key, row), change, oldValue, newValue)
            .arg(fields.join(QStringLiteral(" UNION ALL ")));
    };
    QString sql = whole(QStringLiteral("new"), QStringLiteral("insert"));
    sql += whole(QStringLiteral("old"), QStringLiteral("delete"));
    QStringList fields;
    for (qsizetype i = 0; i < columns.size(); ++i)
        fields << QStringLiteral("SELECT %1 AS o, '%2' AS f, CAST(old.[%2] AS TEXT) AS a, CAST(new.[%2] AS TEXT) "
                                 "AS b WHERE old.[%2] IS NOT new.[%2]")
                      .arg(i)
                      .arg(columns.at(i));
    sql += QStringLiteral("CREATE TRIGGER IF NOT EXISTS [%1_history_updated] AFTER UPDATE ON [%1] BEGIN\n"
                          "    INSERT INTO [item_history] (at, table_name, item_id, row_key, change, field, old, "
                          "new)\n"
                          "    SELECT %2, '%1', %3, %4, 'update', f, a, b FROM (%5) ORDER BY o;\nEND;\n")
               .arg(table, now, of(t.plot, QStringLiteral("new")), of(t.key, QStringLiteral("new")),
                    fields.join(QStringLiteral(" UNION ALL ")));
    return sql;
}

} // namespace

namespace History {

QString fileSchemaSql(Connection& connection)
{
    // The time is the engine's, in UTC with milliseconds, as ISO-8601 text: it sorts as it reads.
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS [item_history] (\n"
                                 "    seq        INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                 "    at         TEXT NOT NULL,\n"
                                 "    operator   TEXT,\n"
                                 "    action     TEXT,\n"
                                 "    table_name TEXT NOT NULL,\n"
                                 "    item_id    INTEGER,\n"
                                 "    row_key    TEXT,\n"
                                 "    change     TEXT NOT NULL,\n"
                                 "    field      TEXT NOT NULL,\n"
                                 "    old        TEXT,\n"
                                 "    new        TEXT\n"
                                 ");\n"
                                 "CREATE INDEX IF NOT EXISTS [item_history_item] ON [item_history] (item_id);\n") +
                  timeIndexSql();
    for (const Recorded& t : RecordedTables) {
        QStringList columns;
        for (Recordset c =
                 Recordset::open(connection, QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"),
                                 {QLatin1String(t.table)});
             !c.eof(); c.moveNext())
            if (!technical(c.value(0).toString()))
                columns << c.value(0).toString();
        if (!columns.isEmpty())
            sql += fileTriggers(t, columns);
    }
    return sql;
}

QString timeIndexSql()
{
    // `--since`, an as-of copy and an archive of old years all select by the time.
    return QStringLiteral("CREATE INDEX IF NOT EXISTS item_history_at ON item_history (at);\n");
}

void attach(Connection& connection)
{
    dialect(connection).attach(connection, processOperator(), QString::fromLatin1(processAction()));
}

ActionScope::ActionScope(Connection& connection, const char* action)
    : m_connection(connection), m_previous(dialect(connection).action(connection))
{
    dialect(connection).setAction(connection, QString::fromLatin1(action));
}

ActionScope::~ActionScope()
{
    try {
        dialect(m_connection).setAction(m_connection, m_previous);
    } catch (const DbError&) {
        // A lost connection forgets the action with the session.
    }
}

QList<Change> read(Connection& connection, std::optional<qint64> plot, std::optional<QDateTime> since)
{
    const HistoryDialect& engine = dialect(connection);
    QString sql = QStringLiteral("SELECT seq, %1, operator, action, table_name, item_id, row_key, change, field, old, "
                                 "new FROM item_history WHERE 1 = 1")
                      .arg(engine.momentText(QStringLiteral("at")));
    QVariantList params;
    if (plot) {
        sql += QStringLiteral(" AND item_id = ?");
        params << *plot;
    }
    if (since) {
        sql += QStringLiteral(" AND at >= ") + engine.momentParameter();
        params << since->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"));
    }
    sql += QStringLiteral(" ORDER BY seq DESC");
    QList<Change> changes;
    for (Recordset r = Recordset::open(connection, sql, params); !r.eof(); r.moveNext()) {
        Change c;
        c.seq = r.value(0).toLongLong();
        c.at = QDateTime::fromString(r.value(1).toString(), Qt::ISODateWithMs);
        c.at.setTimeZone(QTimeZone::utc());
        c.operatorName = text(r.value(2));
        c.action = text(r.value(3));
        c.table = r.value(4).toString();
        if (!r.value(5).isNull())
            c.plot = r.value(5).toLongLong();
        c.rowKey = text(r.value(6));
        c.change = r.value(7).toString();
        c.field = r.value(8).toString();
        c.oldValue = r.value(9);
        c.newValue = r.value(10);
        changes << c;
    }
    return changes;
}

QList<DeletedPlot> deleted(Connection& connection)
{
    // The last field row of each plot's last deletion; the deletion's other fields share its
    // moment, as restore reads them.
    const QString field = QStringLiteral("(SELECT f.old FROM item_history f WHERE f.item_id = d.item_id AND "
                                         "f.table_name = 'item' AND f.change = 'delete' AND f.at = d.at AND "
                                         "f.field = '%1' ORDER BY f.seq DESC LIMIT 1)");
    const QString sql =
        QStringLiteral("SELECT d.item_id, %1, d.operator, d.action, %2, %3 FROM item_history d WHERE d.seq IN "
                       "(SELECT max(seq) FROM item_history WHERE table_name = 'item' AND change = 'delete' GROUP BY "
                       "item_id) AND NOT EXISTS (SELECT 1 FROM item i WHERE i.item_id = d.item_id) ORDER BY d.seq DESC")
            .arg(dialect(connection).momentText(QStringLiteral("d.at")), field.arg(QLatin1String("cadastral_number")),
                 field.arg(QLatin1String("reference")));
    QList<DeletedPlot> plots;
    for (Recordset r = Recordset::open(connection, sql); !r.eof(); r.moveNext())
        plots << DeletedPlot{r.value(0).toLongLong(), text(r.value(4)), text(r.value(5)),
                             utcMoment(r.value(1)),   text(r.value(2)), text(r.value(3))};
    return plots;
}

void restore(Connection& connection, qint64 id)
{
    {
        Recordset exists =
            Recordset::open(connection, QStringLiteral("SELECT count(*) FROM item WHERE item_id = ?"), {id});
        if (exists.value(0).toLongLong() > 0)
            throw NotRestorable(QStringLiteral("Участок %1 есть в реестре: восстанавливать нечего").arg(id));
    }
    QVariant at;
    {
        Recordset last = Recordset::open(connection,
                                         QStringLiteral("SELECT at FROM item_history WHERE table_name = 'item' AND "
                                                        "item_id = ? AND change = 'delete' ORDER BY seq DESC"),
                                         {id});
        if (last.eof())
            throw NotRestorable(
                QStringLiteral("Удаление участка %1 в истории реестра не записано: восстановить его нельзя").arg(id));
        at = last.value(0);
    }
    // The plot's rows as they were deleted with it, in the order they were recorded: table,
    // then row, then its fields.
    QList<std::pair<QString, QString>> rows;
    QHash<QString, QList<std::pair<QString, QVariant>>> fields;
    for (Recordset r = Recordset::open(connection,
                                       QStringLiteral("SELECT table_name, row_key, field, old FROM item_history WHERE "
                                                      "item_id = ? AND change = 'delete' AND at = ? AND table_name IN "
                                                      "('item', 'item_tax', 'cadastral_value') ORDER BY seq"),
                                       {id, at});
         !r.eof(); r.moveNext()) {
        const std::pair row{r.value(0).toString(), r.value(1).toString()};
        const QString name = row.first + u'\n' + row.second;
        if (!fields.contains(name))
            rows << row;
        fields[name] << std::pair{r.value(2).toString(), r.value(3)};
    }
    // The plot first, then what refers to it.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return (a.first == u"item") > (b.first == u"item"); });
    Transaction restoring(connection, Transaction::Kind::Immediate);
    {
        ActionScope scope(connection, Restore);
        for (const auto& [table, key] : std::as_const(rows))
            dialect(connection).insertRecorded(connection, table, fields.value(table + u'\n' + key));
        restoring.commit();
    }
}

QString fileBeginningSql()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS [history_began] (at TEXT NOT NULL);\n"
                          "INSERT INTO [history_began] (at) SELECT coalesce((SELECT min(at) FROM [item_history]), "
                          "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) WHERE NOT EXISTS (SELECT 1 FROM [history_began]);\n");
}

std::optional<QDateTime> began(Connection& connection)
{
    return dialect(connection).began(connection);
}

void undoSince(Connection& connection, const QDateTime& moment)
{
    const QList<Undone> changes = changesAfter(connection, moment);
    Transaction undoing(connection, Transaction::Kind::Immediate);
    // A plot comes back after its tax data when they were deleted with it: the
    // references are judged when the whole register is back.
    connection.exec(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
    for (qsizetype i = 0; i < changes.size();) {
        const Undone& u = changes.at(i);
        const QString key = keyColumn(u.table);
        if (u.change == u"delete") {
            i = reinsertDeleted(connection, changes, i);
            continue;
        }
        if (u.change == u"update") {
            Command update(connection,
                           QStringLiteral("UPDATE [%1] SET [%2] = ? WHERE %3 = ?").arg(u.table, u.field, key));
            update.setParameter(0, u.old);
            update.setParameter(1, u.key);
            update.execute();
        } else if (u.change == u"insert") {
            // One history row per field of the row added; the first removes it.
            Command remove(connection, QStringLiteral("DELETE FROM [%1] WHERE %2 = ?").arg(u.table, key));
            remove.setParameter(0, u.key);
            remove.execute();
        }
        ++i;
    }
    undoing.commit();
}

QString actionText(const QString& action)
{
    static const QHash<QString, QString> names = {
        {QLatin1String(Editor), QStringLiteral("редактор")},
        {QLatin1String(Import), QStringLiteral("импорт")},
        {QLatin1String(Migration), QStringLiteral("миграция")},
        {QLatin1String(CommandLine), QStringLiteral("командная строка")},
        {QLatin1String(Restore), QStringLiteral("восстановление")},
    };
    if (action.isEmpty())
        return QStringLiteral("неизвестно");
    return names.value(action, action);
}

} // namespace History
