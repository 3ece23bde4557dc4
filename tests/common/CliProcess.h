#pragma once

#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <initializer_list>

// vordane-cli (the path in VORDANE_CLI) run as a process in `folder`, with nothing on its
// standard input, the variables named in `cleared` taken out of the environment and those
// of `env` put in.
struct CliResult
{
    int status = -1; // -1 when the process did not end normally
    QString out, err;
};

inline CliResult runCli(const QString& folder, const QStringList& args, const QHash<QString, QString>& env,
                        std::initializer_list<const char*> cleared, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : cleared)
        e.remove(QLatin1String(name));
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(folder);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(qEnvironmentVariable("VORDANE_CLI"), args);
    // A program that never started must not pass for one that ran and said nothing: a
    // test run by hand without VORDANE_CLI would read empty output as an empty answer.
    if (!p.waitForStarted(timeoutMs))
        return {-1, QString(),
                QStringLiteral("vordane-cli not started (VORDANE_CLI=%1): %2")
                    .arg(qEnvironmentVariable("VORDANE_CLI"), p.errorString())};
    p.waitForFinished(timeoutMs);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}
