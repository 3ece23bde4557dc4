#include "DbError.h"

#include <sqlcipher/sqlite3.h>

static_assert(int(ErrorCode::DataError) == SQLITE_ERROR);
static_assert(int(ErrorCode::Permission) == SQLITE_PERM);
static_assert(int(ErrorCode::Busy) == SQLITE_BUSY);
static_assert(int(ErrorCode::IoError) == SQLITE_IOERR);
static_assert(int(ErrorCode::Corrupt) == SQLITE_CORRUPT);
static_assert(int(ErrorCode::NoSpace) == SQLITE_FULL);
static_assert(int(ErrorCode::CantOpen) == SQLITE_CANTOPEN);
static_assert(int(ErrorCode::MissingValue) == SQLITE_CONSTRAINT);
static_assert(int(ErrorCode::ValueMismatch) == SQLITE_MISMATCH);
static_assert(int(ErrorCode::Misuse) == SQLITE_MISUSE);
static_assert(int(ErrorCode::Authorization) == SQLITE_AUTH);
static_assert(int(ErrorCode::Range) == SQLITE_RANGE);
static_assert(int(ErrorCode::NotARegister) == SQLITE_NOTADB);

DbError::DbError(int number, const QString& description, Kind kind, const QString& details)
    : std::runtime_error(description.toStdString()), m_number(number), m_description(description), m_kind(kind),
      m_details(details)
{
}

DbError::DbError(ErrorCode code, const QString& description, Kind kind, const QString& details)
    : DbError(int(code), description, kind, details)
{
}

QString DbError::message() const
{
    return QStringLiteral("Ошибка %1: %2").arg(m_number).arg(m_description);
}
