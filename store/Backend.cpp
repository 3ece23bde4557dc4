#include "Backend.h"

#include "DbError.h"

void Backend::listen(const char* channel)
{
    throw DbError(
        ErrorCode::Misuse,
        QStringLiteral("База данных %1 не передаёт извещений об изменениях (%2)").arg(path(), QLatin1String(channel)));
}

int Backend::socket() const
{
    throw DbError(ErrorCode::Misuse, QStringLiteral("База данных %1 не передаёт извещений об изменениях").arg(path()));
}

bool Backend::takeNotifications()
{
    return false;
}

sqlite3* Backend::fileHandle() const
{
    refuseClosed();
}

void Backend::refuseClosed() const
{
    throw DbError(ErrorCode::ConnectionClosed, QStringLiteral("Соединение с базой данных %1 закрыто").arg(path()));
}

void BackendStatement::queue(const QVariantList& values, const std::function<void(int)>& done, const QString& label)
{
    int rows = 0;
    try {
        rows = execute(values);
    } catch (const DbError& error) {
        throw DbError(error.number(), QStringLiteral("%1: %2").arg(label, error.description()), error.kind(),
                      error.details());
    }
    if (done)
        done(rows);
}
