#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

class Connection;

// The log of changed plots that the database keeps (table item_change, filled by
// triggers on item, whoever writes): lets a reader that holds the register in memory
// learn which plots to read again instead of reading every row.
namespace ItemChanges {

// Whether anything was committed by another connection since the last call on this
// connection (the engine's data version); the first call answers true.
bool changedSince(Connection& connection, qint64& dataVersion);

// The log's newest position, or nothing when the database keeps no log (the table or one
// of its triggers is missing).
std::optional<qint64> position(Connection& connection);

// The plots changed after `from`, each once, and the log's newest position in `to`;
// nothing when the log no longer reaches back to `from` or holds more than `limit`
// changes (the reader then reads the whole register).
std::optional<QList<qint64>> since(Connection& connection, qint64 from, qint64& to, int limit);

} // namespace ItemChanges
