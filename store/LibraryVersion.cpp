#include "LibraryVersion.h"

#include "Owners.h"

#include <sqlcipher/sqlite3.h>

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace LibraryVersion {
namespace {

// "4.6.1 community" -> {4, 6, 1}; empty when the text does not start with a number.
QList<int> numbers(const QString& version)
{
    static const QRegularExpression leading(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)*)"));
    const QRegularExpressionMatch match = leading.match(version);
    QList<int> parts;
    if (!match.hasMatch())
        return parts;
    for (const QString& part : match.captured(1).split(u'.')) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok)
            return {};
        parts << n;
    }
    return parts;
}

} // namespace

QString minimum()
{
    return QStringLiteral(VORDANE_SQLCIPHER_MINIMUM);
}

QString sqlcipher()
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    const SqliteHandle db(raw);
    if (rc != SQLITE_OK)
        return QString();
    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(db.get(), "PRAGMA cipher_version", -1, &statement, nullptr);
    const SqliteStatement owned(statement);
    if (prepared != SQLITE_OK || !owned || sqlite3_step(owned.get()) != SQLITE_ROW)
        return QString();
    const unsigned char* text = sqlite3_column_text(owned.get(), 0);
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

bool atLeast(const QString& version, const QString& required)
{
    const QList<int> have = numbers(version);
    const QList<int> need = numbers(required);
    if (have.isEmpty() || need.isEmpty())
        return false;
    for (qsizetype i = 0; i < std::max(have.size(), need.size()); ++i) {
        const int h = have.value(i, 0);
        const int n = need.value(i, 0);
        if (h != n)
            return h > n;
    }
    return true;
}

QString refusal()
{
    const QString version = sqlcipher();
    if (version.isEmpty())
        return QStringLiteral("Библиотека SQLCipher не сообщает свою версию: нужна SQLCipher %1 или новее")
            .arg(minimum());
    if (!atLeast(version, minimum()))
        return QStringLiteral("Установлена библиотека SQLCipher %1, нужна %2 или новее: обновите пакет libsqlcipher1")
            .arg(version.trimmed(), minimum());
    return QString();
}

} // namespace LibraryVersion
