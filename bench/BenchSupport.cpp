#include "BenchSupport.h"

#include "Connection.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "SampleRegister.h"

#include <QDir>
#include <QFile>

namespace Bench {

Register::Register(int plots) : m_previous(QDir::currentPath())
{
    QDir::setCurrent(m_dir.path());
    DatabaseKey::setPassword(QString::fromLatin1(Password));
    Database::create(DAL::DataFile(), QString::fromLatin1(Password));
    DAL dal;
    SampleRegister::setClassification(dal.Connect());
    SampleRegister::addPlots(dal.Connect(), plots);
}

Register::~Register()
{
    QDir::setCurrent(m_previous);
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
