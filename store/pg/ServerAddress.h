#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Where the register lives when it is on a database server: a libpq connection URI
// (postgresql://user@host:port/dbname?…) taken from the environment variable
// VORDANE_DB_URL or from the one-line file Vordane.url in the current folder (honoured
// only when it is a regular file of this user that no one else may write). Nothing
// configured means the file Vordane.db.
//
// The URI never carries the password: one that does is refused without being repeated,
// and the password travels to libpq as a keyword of its own (or comes from libpq's
// password and service files). A host other than a local socket or the loopback address
// is reached only over TLS with the server's certificate and name verified.
class ServerAddress
{
public:
    static constexpr const char* EnvironmentVariable = "VORDANE_DB_URL";
    static constexpr const char* FileName = "Vordane.url";

    // The address configured for this process and current folder, or nothing for the
    // file mode. Throws DbError for an address that is refused.
    static std::optional<ServerAddress> configured();
    // Checks and takes `uri`. Throws DbError (never naming the URI's secrets).
    static ServerAddress parse(const QString& uri);

    // The keywords and values handed to libpq: the URI itself, then the settings the
    // program insists on (TLS verification for a remote host, the client encoding).
    QList<QPair<QByteArray, QByteArray>> keywords() const;
    // "сервер host:port, база dbname, пользователь user": for messages and listings.
    QString display() const { return m_display; }
    // What tells this address and a role's password from any other, for keeping idle
    // connections (a digest: the password itself is not kept in it).
    QByteArray poolKey(const QString& password) const;
    // Whether every host the URI names is a local socket or the loopback address.
    bool isLocal() const noexcept { return m_local; }
    // The socket folder the address leads to when it is none of the system's socket
    // folders (/run/postgresql, /var/run/postgresql, /tmp), else empty: whoever owns that
    // folder may be listening there instead of the server, so the operator is told before
    // a password goes out.
    const QString& unusualSocketFolder() const noexcept { return m_socketFolder; }

    // Whether `host` (a libpq host or hostaddr value) is a local socket folder or a
    // loopback address.
    static bool isLocalHost(const QString& host);
    // Whether a connection to `hosts` (libpq's comma-separated list) under `sslmode` would
    // reach a host other than a local one without the server's certificate and name
    // verified: every sslmode but verify-full lets a stranger's server answer.
    static bool unverifiedRemote(const QString& hosts, const QString& sslmode);

private:
    QString m_uri;
    QString m_display;
    QString m_socketFolder;
    bool m_local = true;
};
