#include "Migration.h"

#include "Connection.h"
#include "DatabaseCopy.h"
#include "Recordset.h"

namespace Migration {

bool needed(const QString& path, const QString& password)
{
    Connection connection(path, password);
    return needed(connection);
}

bool needed(Connection& connection)
{
    if (connection.format() != DatabaseKey::Format::Current)
        return true;
    Recordset declared = Recordset::open(
        connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%COLLATE%RUSSIAN%'"));
    return declared.value(0).toLongLong() > 0;
}

std::optional<QString> run(const QString& path, const QString& password, bool holdLock)
{
    if (!needed(path, password))
        return std::nullopt;
    // Alone on the file from here to the rename: nobody writes what is being copied.
    Connection source(path, password, Connection::Mode::OpenExclusive);
    if (!needed(source))
        return std::nullopt; // another process migrated it meanwhile
    DatabaseCopy::Options options;
    options.method = DatabaseCopy::Method::Export;
    options.password = password;
    options.keepReplaced = true;
    options.holdReplacement = holdLock;
    const QString kept = DatabaseCopy::replace(source, path, options);
    source.close();
    return QStringLiteral("База данных %1 переведена в новый формат; прежний файл сохранён как %2").arg(path, kept);
}

} // namespace Migration
