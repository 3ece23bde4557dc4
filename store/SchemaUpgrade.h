#pragma once

class Connection;

// Brings a register file made by an earlier version of the program up to the current
// schema: the row version of the plots (item.row_version, 1 for every existing row) and the
// key of the save that wrote a plot last (item.save_key, empty for every existing row).
// Done once per file and process, the first time a DAL opens it; a file already current
// is only read. Throws DbError when the file cannot be changed.
namespace SchemaUpgrade {
void apply(Connection& connection);
}
