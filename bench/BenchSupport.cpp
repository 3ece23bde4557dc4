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

#include <malloc.h>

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

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void measure(Step& step, const std::function<double()>& work)
{
    // What an earlier step freed but the allocator kept would hide this step's own peak.
    malloc_trim(0);
    resetPeakMemory();
    const double before = residentMiB();
    const auto start = Clock::now();
    const double own = work();
    const double wall = msSince(start);
    const double peak = peakMemoryMiB();
    step.ms.push_back(own >= 0 ? own : wall);
    step.peak.push_back(peak);
    step.above.push_back(peak - before);
}

} // namespace Bench
