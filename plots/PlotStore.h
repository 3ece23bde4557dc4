#pragma once

#include "PlotItem.h"

#include <QList>
#include <QString>

#include <optional>

class Connection;
class Recordset;

// Every statement on the table of plots, in one place: how the register window's list,
// both outputs and the command line read the plots, and how a plot is written (the card
// through PlotItem, the example register, the import). The statements bind every value
// as a parameter.
namespace PlotStore {

// Every plot with every column of the table, one row a plot, in ascending identifier.
Recordset all(Connection& connection);
// The same rows as a forward stream, for a reader that passes over the register once.
Recordset stream(Connection& connection);
// The identifiers of every plot, in the same order.
QList<PlotId> ids(Connection& connection);
// The row of one plot with every column; no row when the plot is gone.
Recordset one(Connection& connection, PlotId id);
// No row, but every column of the table: which columns this register has.
Recordset columnsOnly(Connection& connection);
// How many plots there are, and how many of them are incomplete (status 0); both from the
// table's index, without reading the rows.
qint64 count(Connection& connection);
qint64 incompleteCount(Connection& connection);
// Whether the register has no plot, read from its first row alone.
bool isEmpty(Connection& connection);

// The position of the plot column `name` in `rows`. Throws DbError when the table has no
// such column.
int column(const Recordset& rows, const char* name);

// The statement that inserts a plot: the 25 plot columns in property order, then
// status_id, then, `withSaveKey`, the save's key.
const QString& insertStatement(bool withSaveKey = false);
// The statement that rewrites a plot: the 25 columns and status_id as in the insert, then
// the save's key (`withSaveKey`), then item_id, then, `versioned`, the row version it was
// read with, which only then still matches (and moves on by one).
const QString& updateStatement(bool versioned, bool withSaveKey = false);
// The statement that deletes a plot by item_id, and `versioned` only while it still has
// the row version given as the second parameter.
const QString& deleteStatement(bool versioned);

// The row version the register holds for `id` now; nothing when the row is gone.
std::optional<qint64> currentVersion(Connection& connection, PlotId id);
// The plot a save with the key `saveKey` inserted: its item_id and row_version; no row
// when no such save reached the register.
Recordset insertedWithKey(Connection& connection, const QString& saveKey);
// The row_version and save_key of one plot; no row when the plot is gone.
Recordset versionAndKey(Connection& connection, PlotId id);

} // namespace PlotStore
