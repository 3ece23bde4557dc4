#pragma once

// Changes made to a register by a client that is not the program: the engine's stock
// shell on a file, with the tests' password, and psql as the operator's role on the
// tests' server. What the history and the as-of outputs must see as another's work.

#include "TestDatabase.h"
#include "TestServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

namespace OtherClient {

// The statements `sql` through sqlcipher on the register `file`; they stop at the first
// error, which fails the test.
inline void shell(const QString& file, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlcipher"), {QStringLiteral("-bail"), file});
    QVERIFY(p.waitForStarted(10000));
    p.write(QStringLiteral("PRAGMA key = '%1';\n%2\n").arg(QLatin1String(TestDatabase::Password), sql).toUtf8());
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardError().constData());
}

// The statements `sql` through psql as the operator on the server's `database`.
inline void psql(const QString& database, const QString& sql)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
    p.setProcessEnvironment(env);
    p.start(TestServer::bin(QStringLiteral("psql")),
            {QStringLiteral("-X"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
             TestServer::instance()->socketDir(), QStringLiteral("-p"), QString::number(TestServer::Port),
             QStringLiteral("-U"), QString::fromLatin1(TestServer::Operator), QStringLiteral("-d"), database,
             QStringLiteral("-c"), sql});
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardError().constData());
}

} // namespace OtherClient
