#pragma once

class Connection;

namespace ServerSchema {

// Brings a server database of an earlier version up to the program's schema, at most once
// a process for each database: the tax year's tables, the plots' later columns, the
// history and its index. Only the owner may add them; an operator is told where the
// register cannot work without them, and otherwise works on with the register as it was,
// each addition tried again at the next opening. Throws DbError.
void upgrade(Connection& connection);

} // namespace ServerSchema
