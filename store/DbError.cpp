#include "DbError.h"

#include "ErrorCodes.h"

#include <sqlcipher/sqlite3.h>

static_assert(ErrorCode::DataError == SQLITE_ERROR);
static_assert(ErrorCode::MissingValue == SQLITE_CONSTRAINT);
static_assert(ErrorCode::ValueMismatch == SQLITE_MISMATCH);
static_assert(ErrorCode::ConnectionClosed == SQLITE_MISUSE);

DbError::DbError(int number, const QString& description, Kind kind, const QString& details)
    : std::runtime_error(description.toStdString()), m_number(number), m_description(description), m_kind(kind),
      m_details(details)
{
}

QString DbError::message() const
{
    return QStringLiteral("Ошибка %1: %2").arg(m_number).arg(m_description);
}
