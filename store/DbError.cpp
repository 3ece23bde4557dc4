#include "DbError.h"

DbError::DbError(int number, const QString& description)
    : std::runtime_error(description.toStdString()), m_number(number), m_description(description)
{
}

QString DbError::message() const
{
    return QStringLiteral("Ошибка %1: %2").arg(m_number).arg(m_description);
}
