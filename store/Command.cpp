#include "Command.h"

#include "Connection.h"
#include "ConnectionHandle.h"
#include "DbError.h"
#include "pg/PgDialect.h"
#include "pg/PgSession.h"

#include <sqlcipher/sqlite3.h>

#include <QDate>
#include <QVector>

void bindValue(const ConnectionHandle& connection, sqlite3_stmt* stmt, int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::QDate:
            rc = sqlite3_bind_text(stmt, index, value.toDate().toString(Qt::ISODate).toUtf8().constData(), -1,
                                   SQLITE_TRANSIENT);
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        connection.fail(rc, QStringLiteral("Не удалось передать значение в команду базы данных"));
}

Command::Command(Connection& connection, const QString& sql) : m_connection(connection.shared())
{
    if (connection.server()) {
        const PgDialect::Statement statement = PgDialect::translate(sql);
        m_serverText = statement.text;
        m_count = statement.parameters;
        m_values.resize(m_count);
        return;
    }
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_connection->get(), text.constData(), int(text.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        connection.fail(rc, QStringLiteral("Команда базы данных отклонена"));
    }
    m_count = sqlite3_bind_parameter_count(m_stmt);
    m_values.resize(m_count);
}

Command::~Command()
{
    sqlite3_finalize(m_stmt);
}

void Command::setParameter(int position, const QVariant& value)
{
    if (position < 0 || position >= m_count)
        throw DbError(SQLITE_RANGE, QStringLiteral("Команда базы данных не имеет параметра %1").arg(position));
    m_values[position] = value;
}

int Command::execute()
{
    if (!m_serverText.isEmpty())
        return m_connection->session().run(m_serverText, m_values);
    m_connection->get(); // refuses a closed connection
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    for (int i = 0; i < m_count; ++i)
        bindValue(*m_connection, m_stmt, i + 1, m_values.at(i));
    int rc;
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
    }
    sqlite3_reset(m_stmt);
    if (rc != SQLITE_DONE)
        m_connection->fail(rc, QStringLiteral("Команда базы данных не выполнена"));
    return sqlite3_changes(m_connection->get());
}
