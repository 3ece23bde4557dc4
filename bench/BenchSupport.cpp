#include "BenchSupport.h"

#include "Connection.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "SampleRegister.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>

namespace Bench {

Register::Register(int plots, bool onServer) : m_previous(QDir::currentPath()), m_onServer(onServer)
{
    QDir::setCurrent(m_dir.path());
    if (onServer) {
        QString reason;
        TestServer* server = TestServer::instance(&reason);
        if (!server)
            throw DbError(ErrorCode::DataError,
                          QStringLiteral("no PostgreSQL server for the benchmark: %1").arg(reason));
        qputenv(ServerAddress::EnvironmentVariable, server->uri(server->createRegister()).toUtf8());
    } else {
        Database::create(DAL::DataFile(), QString::fromLatin1(Password));
    }
    DatabaseKey::setPassword(password());
    DAL dal;
    SampleRegister::setClassification(dal.Connect());
    SampleRegister::addPlots(dal.Connect(), plots);
}

Register::~Register()
{
    qunsetenv(ServerAddress::EnvironmentVariable);
    QDir::setCurrent(m_previous);
}

QString Register::password() const
{
    return QString::fromLatin1(m_onServer ? TestServer::OperatorPassword : Password);
}

double peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace Bench
