// vordane-cli on a real terminal: init and passwd run under a pseudo-terminal and the
// passwords are typed at their prompts. Two different repeats, a password with a control
// character and a short one are refused and no file is made or changed. And both
// programs, while running, are not dumpable and have no core-file allowance.

#include "CliProcess.h"
#include "FaultSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

// A program on the slave side of a new pseudo-terminal, which is its controlling
// terminal; the test reads what it writes there and types into it.
class TerminalRun
{
public:
    TerminalRun(const QString& program, const QStringList& arguments, const QString& folder,
                const QProcessEnvironment& environment, bool asNobody = false)
    {
        // Everything the child needs is made before the fork: it may only make
        // async-signal-safe calls.
        std::vector<std::string> args{program.toStdString()};
        for (const QString& a : arguments)
            args.push_back(a.toStdString());
        std::vector<std::string> env;
        for (const QString& e : environment.toStringList())
            env.push_back(e.toStdString());
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const QByteArray dir = QFile::encodeName(folder);

        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            if (::chdir(dir.constData()) != 0)
                ::_exit(126);
            if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
                ::_exit(126);
            ::execve(argv.front(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~TerminalRun()
    {
        if (m_pid > 0 && m_status == -1) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    Q_DISABLE_COPY_MOVE(TerminalRun)

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const QString& output() const { return m_output; }

    // Reads until `text` has appeared after what was already awaited.
    bool expect(const QString& text, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_output.indexOf(text, m_seen) < 0) {
            if (timer.hasExpired(timeoutMs) || !readSome(int(timeoutMs - timer.elapsed())))
                return false;
        }
        m_seen = m_output.indexOf(text, m_seen) + text.size();
        return true;
    }
    void type(const QByteArray& line)
    {
        const QByteArray bytes = line + '\n';
        QCOMPARE(::write(m_master, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }
    // The exit status, after reading everything the program still writes.
    int finish()
    {
        while (readSome(30000)) {
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

private:
    bool readSome(int timeoutMs)
    {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, std::max(timeoutMs, 0)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return false; // EIO: the program has closed the terminal
        m_bytes.append(buffer, n);
        m_output = QString::fromUtf8(m_bytes);
        return true;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    int m_status = -1;
    QByteArray m_bytes;
    QString m_output;
    qsizetype m_seen = 0;
};

QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VORDANE_DB_PASSWORD"));
    env.remove(QStringLiteral("VORDANE_DB_NEW_PASSWORD"));
    return env;
}

const QByteArray Current = "Current-pass-1";

} // namespace

class TestTerminal : public QObject
{
    Q_OBJECT

    QString m_cli;
    QTemporaryDir m_dir;

    QString file() const { return m_dir.filePath(QStringLiteral("Vordane.db")); }

    // vordane-cli with the password in its environment, as a plain process.
    int cliWith(const QStringList& args, const QByteArray& password)
    {
        return runCli(m_dir.path(), args, {{QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromUtf8(password)}},
                      {"VORDANE_DB_NEW_PASSWORD"}, 60000)
            .status;
    }

private slots:
    void initTestCase()
    {
        m_cli = qEnvironmentVariable("VORDANE_CLI");
        QVERIFY2(!m_cli.isEmpty(), "VORDANE_CLI is not set");
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        for (const QString& entry : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_dir.filePath(entry));
    }

    void typedPasswords_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const struct
        {
            const char* command;
            const char* prompt;
        } commands[] = {{"init", "new database"}, {"passwd", "new password"}};
        for (const auto& c : commands) {
            QTest::addRow("%s, the same twice", c.command)
                << QString::fromLatin1(c.command) << QByteArray("Typed-pass-9") << QByteArray("Typed-pass-9") << 0
                << QString();
            QTest::addRow("%s, different repeats", c.command)
                << QString::fromLatin1(c.command) << QByteArray("Typed-pass-9") << QByteArray("Typed-pass-8") << 1
                << QStringLiteral("Пароли не совпадают");
            QTest::addRow("%s, a tab inside", c.command)
                << QString::fromLatin1(c.command) << QByteArray("Typed\tpass-9") << QByteArray("Typed\tpass-9") << 1
                << QStringLiteral("непечатаемые");
            QTest::addRow("%s, a control character inside", c.command)
                << QString::fromLatin1(c.command) << QByteArray("Typed\x01pass-9") << QByteArray("Typed\x01pass-9") << 1
                << QStringLiteral("непечатаемые");
            QTest::addRow("%s, too short", c.command) << QString::fromLatin1(c.command) << QByteArray("Short-7")
                                                      << QByteArray("Short-7") << 1 << QStringLiteral("не короче 8");
        }
    }
    void typedPasswords()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(int, status);
        QFETCH(QString, message);
        const bool change = command == u"passwd";
        if (change)
            QCOMPARE(cliWith({QStringLiteral("init")}, Current), 0);
        const QByteArray before = FaultSupport::fileHash(file());

        TerminalRun run(m_cli, {command}, m_dir.path(), cleanEnvironment());
        QVERIFY(run.started());
        if (change) {
            QVERIFY2(run.expect(QStringLiteral("Пароль базы данных: ")), qPrintable(run.output()));
            run.type(Current);
        }
        QVERIFY2(run.expect(change ? QStringLiteral("Новый пароль базы данных: ")
                                   : QStringLiteral("Пароль новой базы данных: ")),
                 qPrintable(run.output()));
        run.type(first);
        QVERIFY2(run.expect(QStringLiteral("Повторите пароль: ")), qPrintable(run.output()));
        run.type(second);
        QCOMPARE(run.finish(), status);
        // The answers are never echoed.
        QVERIFY2(!run.output().contains(QString::fromUtf8(first)), qPrintable(run.output()));
        if (status == 0) {
            QVERIFY(QFile::exists(file()));
            QCOMPARE(cliWith({QStringLiteral("info")}, first), 0);
            if (change)
                QCOMPARE(cliWith({QStringLiteral("info")}, Current), 1);
        } else {
            QVERIFY2(run.output().contains(message), qPrintable(run.output()));
            QCOMPARE(FaultSupport::fileHash(file()), before); // nothing made, or nothing changed
            if (change)
                QCOMPARE(cliWith({QStringLiteral("info")}, Current), 0);
        }
    }

    // While the program runs (waiting at its password prompt), it has turned core dumps
    // off: no core-file allowance, and not dumpable, which makes the kernel give its
    // /proc files to root instead of to the user who runs it.
    void runningProgramsAreNotDumpable_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::newRow("vordane-cli") << QStringLiteral("VORDANE_CLI");
        QTest::newRow("the window") << QStringLiteral("VORDANE_APP");
    }
    void runningProgramsAreNotDumpable()
    {
        QFETCH(QString, variable);
        const QString program = qEnvironmentVariable(qPrintable(variable));
        QVERIFY2(!program.isEmpty(), qPrintable(variable + QStringLiteral(" is not set")));
        // The user it runs as must not be root, whose /proc files are root's anyway; nobody
        // runs a copy, since the build tree may be closed to other users.
        const bool asNobody = ::geteuid() == 0;
        const uid_t user = asNobody ? Nobody : ::geteuid();
        std::optional<FaultSupport::RunnableCopy> copy;
        if (asNobody) {
            copy.emplace(program);
            if (copy->path().isEmpty())
                QSKIP(qPrintable(copy->reason()));
        }
        QProcessEnvironment env = cleanEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        TerminalRun run(copy ? copy->path() : program, {QStringLiteral("info")}, QStringLiteral("/"), env, asNobody);
        QVERIFY(run.started());
        const QString proc = QStringLiteral("/proc/%1").arg(run.pid());
        QString limits;
        QElapsedTimer timer;
        timer.start();
        // The window shows its password dialog; the cli asks on the terminal.
        while (!timer.hasExpired(30000)) {
            QFile f(proc + QStringLiteral("/limits"));
            if (f.open(QIODevice::ReadOnly))
                limits = QString::fromLatin1(f.readAll());
            if (limits.contains(QRegularExpression(QStringLiteral("Max core file size\\s+0\\s+0\\s"))))
                break;
            QTest::qWait(20);
        }
        QVERIFY2(limits.contains(QRegularExpression(QStringLiteral("Max core file size\\s+0\\s+0\\s"))),
                 qPrintable(limits));
        struct stat st = {};
        bool rootOwned = false;
        for (timer.restart(); !timer.hasExpired(10000); QTest::qWait(20)) {
            QVERIFY(::stat(QFile::encodeName(proc + QStringLiteral("/status")).constData(), &st) == 0);
            if ((rootOwned = st.st_uid == 0))
                break;
        }
        QVERIFY2(
            rootOwned,
            qPrintable(QStringLiteral("/proc files owned by %1, the program runs as %2").arg(st.st_uid).arg(user)));
        // The process is the one we started, still alive at its question.
        QVERIFY(::kill(run.pid(), 0) == 0);
    }
};

QTEST_GUILESS_MAIN(TestTerminal)
#include "tst_terminal.moc"
