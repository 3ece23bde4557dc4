#pragma once

// The code page of the tax service's files as an independent reader sees it: iconv (the
// path in ICONV, which CMake finds) run as a process of its own.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace Iconv {

// `bytes` turned from one encoding into another; empty when iconv is not there, fails or
// does not end in ten seconds.
inline QByteArray convert(const QByteArray& bytes, const QString& from, const QString& to)
{
    const QString program = qEnvironmentVariable("ICONV");
    if (program.isEmpty())
        return {};
    QProcess iconv;
    iconv.start(program, {QStringLiteral("-f"), from, QStringLiteral("-t"), to});
    iconv.write(bytes);
    iconv.closeWriteChannel();
    if (!iconv.waitForFinished(10000) || iconv.exitStatus() != QProcess::NormalExit || iconv.exitCode() != 0)
        return {};
    return iconv.readAllStandardOutput();
}

// A windows-1251 file's text.
inline QString decoded(const QByteArray& windows1251)
{
    return QString::fromUtf8(convert(windows1251, QStringLiteral("WINDOWS-1251"), QStringLiteral("UTF-8")));
}

} // namespace Iconv
