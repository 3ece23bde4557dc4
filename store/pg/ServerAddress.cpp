#include "ServerAddress.h"

#include "DbError.h"
#include "Values.h"

#include <libpq-fe.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <memory>

#include <QDir>
#include <QHash>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The longest Vordane.url that is read: an address is one short line.
constexpr qsizetype MostFileBytes = 4096;

// The text of Vordane.url, or nothing when there is no such file. The file names where the
// register and the role's password go, so only one that this user owns and no one else
// may write counts, and only a regular file is read, and only a few kilobytes of it: a
// link to a device or a FIFO planted in a shared folder neither fills the memory nor hangs.
std::optional<QByteArray> readAddressFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link = {};
    if (::lstat(name.constData(), &link) != 0)
        return std::nullopt;
    // Not blocking at the opening: a FIFO would wait there for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw DbError(ErrorCode::CantOpen, QStringLiteral("Не удаётся прочитать файл адреса сервера %1").arg(path));
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw DbError(ErrorCode::Refused,
                      QStringLiteral("Файл адреса сервера %1 не является обычным файлом; он не прочитан").arg(path));
    const uid_t me = ::geteuid();
    if (st.st_uid != me || (S_ISLNK(link.st_mode) && link.st_uid != me))
        throw DbError(ErrorCode::Refused,
                      QStringLiteral("Файл адреса сервера %1 принадлежит другому пользователю; адрес из "
                                     "него не принят")
                          .arg(path));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw DbError(ErrorCode::Refused,
                      QStringLiteral("Файл адреса сервера %1 могут изменять другие пользователи; адрес из "
                                     "него не принят (chmod go-w %1)")
                          .arg(path));
    QByteArray text(MostFileBytes + 1, '\0');
    qsizetype filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd, text.data() + filled, size_t(text.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw DbError(ErrorCode::CantOpen, QStringLiteral("Не удаётся прочитать файл адреса сервера %1").arg(path));
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > MostFileBytes)
        throw DbError(
            ErrorCode::Refused,
            QStringLiteral("Файл адреса сервера %1 длиннее %2 байт; он не прочитан").arg(path).arg(MostFileBytes));
    text.truncate(filled);
    return text;
}

// The settings of `service` in libpq's service files: the user's (PGSERVICEFILE or
// ~/.pg_service.conf) first, the system's (PGSYSCONFDIR, Debian's libpq reads
// /etc/postgresql-common) where the user's has no such section, as libpq looks them up.
// Nothing when neither names it.
std::optional<QHash<QByteArray, QString>> serviceSettings(const QString& service)
{
    QStringList files;
    const QString own = qEnvironmentVariable("PGSERVICEFILE");
    files << (own.isEmpty() ? QDir::homePath() + QStringLiteral("/.pg_service.conf") : own);
    const QString system = qEnvironmentVariable("PGSYSCONFDIR");
    files << (system.isEmpty() ? QStringLiteral("/etc/postgresql-common") : system) +
                 QStringLiteral("/pg_service.conf");
    for (const QString& path : std::as_const(files)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QHash<QByteArray, QString> settings;
        bool inside = false, found = false;
        for (qsizetype read = 0; !file.atEnd() && read < qsizetype(1024) * 1024;) {
            const QByteArray raw = file.readLine(qint64(64) * 1024);
            read += raw.size();
            const QByteArray line = raw.trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            if (line.startsWith('[')) {
                inside = line.endsWith(']') && QString::fromUtf8(line.mid(1, line.size() - 2)) == service;
                found = found || inside;
                continue;
            }
            const qsizetype equals = line.indexOf('=');
            if (inside && equals > 0)
                settings.insert(line.left(equals).trimmed(), QString::fromUtf8(line.mid(equals + 1).trimmed()));
        }
        if (found)
            return settings;
    }
    return std::nullopt;
}

// The folders where the system's server keeps its sockets (Debian's and libpq's defaults).
bool isSystemSocketFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    return clean == u"/run/postgresql" || clean == u"/var/run/postgresql" || clean == u"/tmp";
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
    const QString path = currentDirectory() + u'/' + QLatin1String(FileName);
    const std::optional<QByteArray> text = readAddressFile(path);
    if (!text)
        return std::nullopt;
    // One line: the first non-empty one.
    for (const QByteArray& line : text->split('\n')) {
        if (!line.trimmed().isEmpty())
            return parseFrom(QString::fromUtf8(line.trimmed()), true);
    }
    throw DbError(ErrorCode::Refused, QStringLiteral("Файл адреса сервера %1 пуст").arg(path));
}

bool ServerAddress::unverifiedRemote(const QString& hosts, const QString& sslmode)
{
    bool local = true;
    for (const QString& host : hosts.split(u','))
        local = local && isLocalHost(host.trimmed());
    return !local && sslmode != u"verify-full";
}

namespace {

// The settings of a connection that decide where it goes and how it is shown.
struct Reach
{
    QString hosts, hostaddrs, port, dbname, user, sslmode, service;

    // Each setting with the name libpq gives it, for the sources read keyword by keyword.
    std::array<std::pair<const char*, QString*>, 6> named()
    {
        return {{{"host", &hosts},
                 {"hostaddr", &hostaddrs},
                 {"port", &port},
                 {"dbname", &dbname},
                 {"user", &user},
                 {"sslmode", &sslmode}}};
    }
};

// The URI's own settings; a password in it is refused.
Reach fromUri(const PQconninfoOption* options)
{
    Reach reach;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString value = QString::fromUtf8(o->val);
        if (qstrcmp(o->keyword, "password") == 0)
            throw DbError(ErrorCode::Refused, QStringLiteral("Адрес сервера базы данных содержит пароль; пароль в "
                                                             "адресе не допускается: задайте его в переменной "
                                                             "VORDANE_DB_PASSWORD, введите по запросу или храните в "
                                                             "файле паролей PostgreSQL (~/.pgpass)"));
        if (qstrcmp(o->keyword, "service") == 0)
            reach.service = value;
        for (const auto& [keyword, setting] : reach.named()) {
            if (qstrcmp(o->keyword, keyword) == 0)
                *setting = value;
        }
    }
    return reach;
}

// What the URI leaves out libpq takes from the service it names (or PGSERVICE) and then
// from its environment variables, keyword by keyword: the host judged here is the one
// libpq will reach, decided before any name is looked up or any connection started.
void fillFromService(Reach& reach)
{
    const QString service = reach.service.isEmpty() ? qEnvironmentVariable("PGSERVICE") : reach.service;
    if (service.isEmpty())
        return;
    const std::optional<QHash<QByteArray, QString>> settings = serviceSettings(service);
    if (!settings)
        throw DbError(ErrorCode::Refused,
                      QStringLiteral("Служба %1 не описана в файлах служб PostgreSQL (pg_service.conf)").arg(service));
    if (settings->contains("password"))
        throw DbError(ErrorCode::Refused, QStringLiteral("Служба %1 в файле служб PostgreSQL содержит пароль; храните "
                                                         "его в файле паролей PostgreSQL (~/.pgpass)")
                                              .arg(service));
    for (const auto& [keyword, value] : reach.named()) {
        if (value->isEmpty())
            *value = settings->value(keyword);
    }
}

void fillFromEnvironment(Reach& reach)
{
    for (const auto& [variable, value] : {std::pair<const char*, QString*>{"PGHOST", &reach.hosts},
                                          {"PGHOSTADDR", &reach.hostaddrs},
                                          {"PGPORT", &reach.port},
                                          {"PGDATABASE", &reach.dbname},
                                          {"PGUSER", &reach.user},
                                          {"PGSSLMODE", &reach.sslmode}}) {
        if (value->isEmpty())
            *value = qEnvironmentVariable(variable);
    }
}

// "сервер host:port, база db, пользователь user": the address as the operator reads it.
QString displayOf(const Reach& reach)
{
    QStringList parts;
    const QString named = reach.hosts.isEmpty() ? reach.hostaddrs : reach.hosts;
    parts << QStringLiteral("сервер %1").arg(named.isEmpty() ? QStringLiteral("(локальный)") : named);
    if (!reach.port.isEmpty())
        parts.last() += u':' + reach.port;
    if (!reach.dbname.isEmpty())
        parts << QStringLiteral("база %1").arg(reach.dbname);
    if (!reach.user.isEmpty())
        parts << QStringLiteral("пользователь %1").arg(reach.user);
    return parts.join(QStringLiteral(", "));
}

} // namespace

ServerAddress ServerAddress::parse(const QString& uri)
{
    if (!uri.startsWith(QLatin1String("postgresql://")) && !uri.startsWith(QLatin1String("postgres://")))
        throw DbError(ErrorCode::Refused, QStringLiteral("Адрес сервера базы данных должен иметь вид postgresql://…"));
    const QByteArray text = uri.toUtf8();
    char* error = nullptr;
    const std::unique_ptr<PQconninfoOption, OptionsDeleter> options(PQconninfoParse(text.constData(), &error));
    if (!options) {
        // libpq's message may quote the URI, and with it a secret: it is not shown.
        PQfreemem(error);
        throw DbError(ErrorCode::Refused,
                      QStringLiteral("Адрес сервера базы данных не разобран: проверьте его запись"));
    }
    ServerAddress address;
    address.m_uri = uri;
    Reach reach = fromUri(options.get());
    fillFromService(reach);
    fillFromEnvironment(reach);
    // hostaddr, where given, is what libpq connects to; host then names the server only.
    const QString reached = reach.hostaddrs.isEmpty() ? reach.hosts : reach.hostaddrs;
    for (const QString& host : reached.split(u',')) {
        if (!isLocalHost(host.trimmed()))
            address.m_local = false;
        else if (host.trimmed().startsWith(u'/') && !isSystemSocketFolder(host.trimmed()))
            address.m_socketFolder = QDir::cleanPath(host.trimmed());
    }
    if (!address.m_local && !reach.sslmode.isEmpty() && reach.sslmode != u"verify-full")
        throw DbError(ErrorCode::Refused, QStringLiteral("Соединение с удалённым сервером базы данных допускается "
                                                         "только с проверкой его сертификата (sslmode=verify-full), "
                                                         "а в адресе указано sslmode=%1")
                                              .arg(reach.sslmode));
    address.m_display = displayOf(reach);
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
