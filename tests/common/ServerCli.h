#pragma once

// vordane-cli run from a test's folder against the tests' own PostgreSQL server: as an
// operator, whose password libpq reads from the folder's password file, or as the
// database's owner. Nothing of the test's own environment leads the program elsewhere.

#include "CliProcess.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

namespace ServerCli {

inline QString passwordFile(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("pgpass"));
}

// Writes the operators' password file into `folder`, readable by its owner alone as libpq
// asks; empty when done, else what went wrong.
inline QString writePasswordFile(const QString& folder)
{
    QFile pgpass(passwordFile(folder));
    if (!pgpass.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write ") + pgpass.fileName();
    pgpass.write(QByteArray("*:*:*:") + TestServer::Operator + ':' + TestServer::OperatorPassword + '\n');
    pgpass.close();
    if (!pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("cannot restrict ") + pgpass.fileName();
    return {};
}

// vordane-cli in `folder`, with only the given variables of the database's address and
// password set.
inline CliResult run(const QString& folder, const QStringList& args, const QHash<QString, QString>& env = {})
{
    return runCli(folder, args, env, {"VORDANE_DB_PASSWORD", "VORDANE_DB_URL", "PGPASSFILE", "PGSERVICE", "PGPASSWORD"},
                  120000);
}

// The environment of `user` on `database`.
inline QHash<QString, QString> as(const TestServer& server, const QString& database, const QString& user)
{
    return {{QStringLiteral("VORDANE_DB_URL"), server.uri(database, user)}};
}
inline QHash<QString, QString> asOwner(const TestServer& server, const QString& database)
{
    return as(server, database, QString::fromLatin1(TestServer::Admin));
}
// The operator, with the password file of `folder`.
inline QHash<QString, QString> asOperator(const TestServer& server, const QString& folder, const QString& database)
{
    QHash<QString, QString> env = as(server, database, QString::fromLatin1(TestServer::Operator));
    env.insert(QStringLiteral("PGPASSFILE"), passwordFile(folder));
    return env;
}

} // namespace ServerCli
