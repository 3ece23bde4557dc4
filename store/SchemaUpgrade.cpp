#include "SchemaUpgrade.h"

#include "Connection.h"
#include "DbError.h"
#include "Migration.h"
#include "Recordset.h"

#include <QMutex>
#include <QSet>

namespace SchemaUpgrade {

void apply(Connection& connection)
{
    if (connection.server())
        return; // a server database is made current by vordane-cli init
    // A file of an earlier format is first migrated as it is (the old file is kept as it
    // was); the migrated file gets the column at its first opening.
    if (Migration::needed(connection))
        return;
    static QMutex mutex;
    static QSet<QString> current;
    QMutexLocker lock(&mutex);
    if (current.contains(connection.path()))
        return;
    // The columns added since the first version, each with what existing rows get.
    static const std::pair<const char*, const char*> added[] = {
        {"row_version", "INTEGER NOT NULL DEFAULT 1"},
        {"save_key", "TEXT"},
    };
    for (const auto& [name, definition] : added) {
        // Each reading ends with its statement, before the schema changes.
        const auto has = [&connection, name = QLatin1String(name)] {
            Recordset found = Recordset::open(
                connection, QStringLiteral("SELECT count(*) FROM pragma_table_info('item') WHERE name = ?"), {name});
            return found.value(0).toLongLong() > 0;
        };
        if (has())
            continue;
        try {
            connection.exec(QStringLiteral("ALTER TABLE [item] ADD COLUMN %1 %2")
                                .arg(QLatin1String(name), QLatin1String(definition)));
        } catch (const DbError& error) {
            // Another process may have added it in the meantime.
            if (!has())
                throw DbError(error.number(), QStringLiteral("Файл %1 не удаётся привести к текущей версии "
                                                             "программы: %2")
                                                  .arg(connection.path(), error.description()));
        }
    }
    current.insert(connection.path());
}

} // namespace SchemaUpgrade
