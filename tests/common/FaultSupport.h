#pragma once

// What the tests with real processes share (the fault tests, the lock tests): running the
// project's programs as real child processes in a given folder, and fingerprints of files
// and folders to prove that nothing changed.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace FaultSupport {

// A program of the build, named by an environment variable that CMake sets for the test.
inline QString program(const char* variable)
{
    return QString::fromLocal8Bit(qgetenv(variable));
}

// The environment of a child: the test's own, with the database password set.
inline QProcessEnvironment environment(const QString& password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORDANE_DB_PASSWORD"), password);
    return env;
}

struct Result
{
    bool started = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    bool normalExit(int code) const { return started && status == QProcess::NormalExit && exitCode == code; }
    QString stderrText() const { return QString::fromUtf8(err); }
    QString describe() const
    {
        return QStringLiteral("started %1, %2 %3; stdout: %4; stderr: %5")
            .arg(started)
            .arg(status == QProcess::NormalExit ? QStringLiteral("exit") : QStringLiteral("crash"))
            .arg(exitCode)
            .arg(QString::fromUtf8(out.left(2000)), QString::fromUtf8(err.left(2000)));
    }
};

// Runs `program` to its end in `folder`. `modifier` runs in the child between fork and
// exec (resource limits, another user); it may only make async-signal-safe calls.
inline Result run(const QString& program, const QStringList& arguments, const QString& folder,
                  const QProcessEnvironment& env, const std::function<void()>& modifier = {}, int timeoutMs = 60000)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    if (modifier)
        process.setChildProcessModifier(modifier);
    Result result;
    process.start();
    result.started = process.waitForStarted(timeoutMs);
    if (!result.started)
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.status = QProcess::CrashExit;
        result.exitCode = -1;
    } else {
        result.status = process.exitStatus();
        result.exitCode = process.exitCode();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Runs independent sequences side by side, each on a thread of its own, and waits for
// them all: what each reported (empty when it went through), in their order. A sequence
// runs its own child processes on files of its own; it reports instead of using the QTest
// macros, which belong to the test's own thread, and an exception it lets out is its report.
inline QStringList sideBySide(const std::vector<std::function<QString()>>& sequences)
{
    std::vector<QString> reports(sequences.size());
    {
        std::vector<std::jthread> threads;
        threads.reserve(sequences.size());
        for (std::size_t i = 0; i < sequences.size(); ++i)
            threads.emplace_back([&sequences, &reports, i] {
                try {
                    reports[i] = sequences[i]();
                } catch (const std::exception& error) {
                    reports[i] = QString::fromUtf8(error.what());
                }
            });
    }
    return QStringList(reports.begin(), reports.end());
}

// A copy of a program of the build that any user may run, for the tests that run it as
// another user (nobody, when the tests run as root): the build tree may lie in a folder
// that others cannot pass through (a clone in /root, under a `mktemp -d` folder), and the
// program itself is then out of their reach. The copy is made in a new folder of the
// system's temporary folder, open to all for reading and running; the programs link no
// library of the build tree, so the copy runs as the original does. `path()` is empty,
// with `reason()` saying why, when no such copy can be made here.
class RunnableCopy
{
public:
    explicit RunnableCopy(const QString& program)
    {
        const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        if (!m_dir.isValid()) {
            m_reason = QStringLiteral("no temporary folder for a copy of ") + program;
            return;
        }
        // Every folder above the copy must let others through.
        for (QDir up(m_dir.path()); up.cdUp();) {
            if (!(QFileInfo(up.path()).permissions() & QFile::ExeOther)) {
                m_reason =
                    QStringLiteral("%1 is closed to other users, so no copy there can be run as one").arg(up.path());
                return;
            }
            if (up.isRoot())
                break;
        }
        const QString copy = QDir(m_dir.path()).filePath(QFileInfo(program).fileName());
        if (!QFile::setPermissions(m_dir.path(), everyone) || !QFile::copy(program, copy) ||
            !QFile::setPermissions(copy, everyone & ~QFile::WriteOwner)) {
            m_reason = QStringLiteral("cannot copy %1 to %2").arg(program, copy);
            return;
        }
        m_path = copy;
    }
    Q_DISABLE_COPY_MOVE(RunnableCopy)

    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/vordane-program-XXXXXX")};
    QString m_path;
    QString m_reason;
};

// A modifier for run: the child may write no file beyond `bytes`. Only the limit: what a
// write past it does to the process is the program's affair.
inline std::function<void()> fileSizeLimit(qint64 bytes)
{
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return [limit] {
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
    };
}

inline QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Every entry below `folder`, hidden ones included, with its kind and, for a regular file,
// its hash: equal listings mean that nothing was added, removed or changed.
inline QStringList listing(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // A link by where it points, and only a regular file by its content: a named pipe
        // must not be opened.
        QString kind;
        if (info.isSymLink())
            kind = QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            kind = QStringLiteral("/");
        else if (info.isFile())
            kind = u' ' + fileHash(path);
        else
            kind = QStringLiteral(" (not a regular file)");
        entries << base.relativeFilePath(path) + kind;
    }
    entries.sort();
    return entries;
}

// Problems found by `xmllint --noout` in the XML files `paths`; empty when all are
// well-formed.
inline QString xmlProblems(const QStringList& paths)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return QStringLiteral("xmllint is not installed (Debian package libxml2-utils)");
    const Result checked = run(xmllint, QStringList{QStringLiteral("--noout")} + paths, QDir::tempPath(),
                               QProcessEnvironment::systemEnvironment(), {}, 300000);
    return checked.normalExit(0) && checked.err.isEmpty() ? QString() : checked.describe();
}

// Problems found in the workbooks `paths`: each must be a sound zip archive (every
// member's checksum right) holding a worksheet, and every XML part of it must parse.
inline QString workbookProblems(const QStringList& paths)
{
    static const char* const script = R"(
import sys, zipfile
import xml.etree.ElementTree as ET
problems = []
for path in sys.argv[1:]:
    try:
        with zipfile.ZipFile(path) as book:
            damaged = book.testzip()
            if damaged is not None:
                problems.append(path + ": member " + damaged + " is damaged")
                continue
            names = book.namelist()
            if not any(n.startswith("xl/worksheets/") and n.endswith(".xml") for n in names):
                problems.append(path + ": no worksheet")
            for name in names:
                if name.endswith(".xml") or name.endswith(".rels"):
                    ET.fromstring(book.read(name))
    except Exception as error:
        problems.append(path + ": " + repr(error))
print("\n".join(problems))
sys.exit(1 if problems else 0)
)";
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return QStringLiteral("python3 is not installed");
    const Result checked = run(python, QStringList{QStringLiteral("-c"), QString::fromLatin1(script)} + paths,
                               QDir::tempPath(), QProcessEnvironment::systemEnvironment(), {}, 300000);
    return checked.normalExit(0) ? QString() : checked.describe();
}

} // namespace FaultSupport
