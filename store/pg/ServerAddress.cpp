#include "ServerAddress.h"

#include "DbError.h"
#include "Values.h"

#include <libpq-fe.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>

namespace {

constexpr int Refused = 21; // the engine's "misuse": a setting the program does not accept

struct OptionsDeleter
{
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};

QString sourceName(bool fromFile)
{
    return fromFile ? QStringLiteral("файле %1").arg(currentDirectory() + u'/' + QLatin1String(ServerAddress::FileName))
                    : QStringLiteral("переменной %1").arg(QLatin1String(ServerAddress::EnvironmentVariable));
}

ServerAddress parseFrom(const QString& uri, bool fromFile)
{
    try {
        return ServerAddress::parse(uri);
    } catch (const DbError& error) {
        throw DbError(error.number(),
                      QStringLiteral("%1 (адрес сервера задан в %2)").arg(error.description(), sourceName(fromFile)));
    }
}

} // namespace

bool ServerAddress::isLocalHost(const QString& host)
{
    if (host.isEmpty() || host.startsWith(u'/') || host.startsWith(u'@'))
        return true; // libpq's default socket, a socket folder, an abstract socket
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    unsigned char v4[4], v6[16];
    if (inet_pton(AF_INET, text.constData(), v4) == 1)
        return v4[0] == 127;
    if (inet_pton(AF_INET6, text.constData(), v6) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(v6, v6 + 16, loopback);
    }
    return false;
}

std::optional<ServerAddress> ServerAddress::configured()
{
    const QByteArray fromEnvironment = qgetenv(EnvironmentVariable);
    if (!fromEnvironment.trimmed().isEmpty())
        return parseFrom(QString::fromLocal8Bit(fromEnvironment).trimmed(), false);
    QFile file(currentDirectory() + u'/' + QLatin1String(FileName));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(14, QStringLiteral("Не удаётся прочитать файл адреса сервера %1").arg(file.fileName()));
    // One line: the first non-empty one.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.trimmed().isEmpty())
            return parseFrom(QString::fromUtf8(line.trimmed()), true);
    }
    throw DbError(Refused, QStringLiteral("Файл адреса сервера %1 пуст").arg(file.fileName()));
}

ServerAddress ServerAddress::parse(const QString& uri)
{
    if (!uri.startsWith(QLatin1String("postgresql://")) && !uri.startsWith(QLatin1String("postgres://")))
        throw DbError(Refused, QStringLiteral("Адрес сервера базы данных должен иметь вид postgresql://…"));
    const QByteArray text = uri.toUtf8();
    char* error = nullptr;
    const std::unique_ptr<PQconninfoOption, OptionsDeleter> options(PQconninfoParse(text.constData(), &error));
    if (!options) {
        // libpq's message may quote the URI, and with it a secret: it is not shown.
        PQfreemem(error);
        throw DbError(Refused, QStringLiteral("Адрес сервера базы данных не разобран: проверьте его запись"));
    }
    ServerAddress address;
    address.m_uri = uri;
    QString hosts, hostaddrs, port, dbname, user, sslmode;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val)
            continue;
        const QByteArray keyword(o->keyword);
        const QString value = QString::fromUtf8(o->val);
        if (keyword == "password")
            throw DbError(Refused, QStringLiteral("Адрес сервера базы данных содержит пароль; пароль в адресе не "
                                                  "допускается: задайте его в переменной VORDANE_DB_PASSWORD, "
                                                  "введите по запросу или храните в файле паролей PostgreSQL "
                                                  "(~/.pgpass)"));
        if (keyword == "host")
            hosts = value;
        else if (keyword == "hostaddr")
            hostaddrs = value;
        else if (keyword == "port")
            port = value;
        else if (keyword == "dbname")
            dbname = value;
        else if (keyword == "user")
            user = value;
        else if (keyword == "sslmode")
            sslmode = value;
    }
    // hostaddr, where given, is what libpq connects to; host then names the server only.
    // Where the URI names neither, libpq takes them from its environment variables.
    if (hosts.isEmpty() && hostaddrs.isEmpty()) {
        hosts = qEnvironmentVariable("PGHOST");
        hostaddrs = qEnvironmentVariable("PGHOSTADDR");
    }
    const QString reached = hostaddrs.isEmpty() ? hosts : hostaddrs;
    for (const QString& host : reached.split(u',')) {
        if (!isLocalHost(host.trimmed()))
            address.m_local = false;
    }
    if (!address.m_local && !sslmode.isEmpty() && sslmode != u"verify-full")
        throw DbError(Refused, QStringLiteral("Соединение с удалённым сервером базы данных допускается только "
                                              "с проверкой его сертификата (sslmode=verify-full), а в адресе "
                                              "указано sslmode=%1")
                                   .arg(sslmode));
    QStringList parts;
    parts << QStringLiteral("сервер %1").arg(hosts.isEmpty() ? QStringLiteral("(локальный)") : hosts);
    if (!port.isEmpty())
        parts.last() += u':' + port;
    if (!dbname.isEmpty())
        parts << QStringLiteral("база %1").arg(dbname);
    if (!user.isEmpty())
        parts << QStringLiteral("пользователь %1").arg(user);
    address.m_display = parts.join(QStringLiteral(", "));
    return address;
}

QList<QPair<QByteArray, QByteArray>> ServerAddress::keywords() const
{
    QList<QPair<QByteArray, QByteArray>> result;
    result.append(qMakePair(QByteArray("dbname"), QByteArray(m_uri.toUtf8()))); // expanded by libpq as the whole URI
    if (!m_local) // a remote host only with its certificate verified
        result.append(qMakePair(QByteArray("sslmode"), QByteArray("verify-full")));
    result.append(qMakePair(QByteArray("client_encoding"), QByteArray("UTF8")));
    result.append(qMakePair(QByteArray("application_name"), QByteArray("vordane")));
    return result;
}

QByteArray ServerAddress::poolKey(const QString& password) const
{
    // A salt of the process's own: the digest says nothing outside it.
    static const QByteArray salt = [] {
        QByteArray bytes(16, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
        return bytes;
    }();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(m_uri.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    QByteArray pass = password.toUtf8();
    hash.addData(pass);
    pass.fill('\0');
    return hash.result();
}
