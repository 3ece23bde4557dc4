#pragma once

#include <QString>

class Recordset;

// The stored plots as both outputs read them: every column of the table, one row a plot,
// in ascending item_id.
namespace StoredPlots {

// The query that reads them.
QString query();

// The position of the plot column `name` in `rows`. Throws DbError when the table has no
// such column.
int column(const Recordset& rows, const char* name);

} // namespace StoredPlots
