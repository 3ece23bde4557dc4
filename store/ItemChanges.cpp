#include "ItemChanges.h"

#include "Connection.h"
#include "Recordset.h"

#include <QSet>

namespace ItemChanges {

bool changedSince(Connection& connection, qint64& dataVersion)
{
    Recordset version = Recordset::open(connection, QStringLiteral("PRAGMA data_version"));
    const qint64 now = version.value(0).toLongLong();
    const bool changed = now != dataVersion;
    dataVersion = now;
    return changed;
}

std::optional<qint64> position(Connection& connection)
{
    // The log and the three triggers that keep it: without all of them no change is known.
    Recordset kept = Recordset::open(
        connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'item_change') "
                                   "OR (type = 'trigger' AND tbl_name = 'item' AND "
                                   "name IN ('item_inserted', 'item_updated', 'item_deleted'))"));
    if (kept.value(0).toLongLong() != 4)
        return std::nullopt;
    kept.close();
    Recordset newest = Recordset::open(connection, QStringLiteral("SELECT coalesce(max(seq), 0) FROM [item_change]"));
    return newest.value(0).toLongLong();
}

std::optional<QList<qint64>> since(Connection& connection, qint64 from, qint64& to, int limit)
{
    Recordset oldest = Recordset::open(
        connection, QStringLiteral("SELECT coalesce(min(seq), 0), coalesce(max(seq), 0) FROM [item_change]"));
    const qint64 first = oldest.value(0).toLongLong();
    const qint64 last = oldest.value(1).toLongLong();
    oldest.close();
    to = last;
    if (last <= from)
        return QList<qint64>();
    if (first > from + 1 || last - from > limit)
        return std::nullopt; // pruned past us, or too much to patch
    QList<qint64> ids;
    QSet<qint64> seen;
    for (Recordset rows = Recordset::open(
             connection, QStringLiteral("SELECT item_id FROM [item_change] WHERE seq > ? AND seq <= ? ORDER BY seq"),
             {from, last});
         !rows.eof(); rows.moveNext()) {
        const qint64 id = rows.value(0).toLongLong();
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    }
    return ids;
}

} // namespace ItemChanges
