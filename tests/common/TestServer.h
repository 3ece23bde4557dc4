#pragma once

// A PostgreSQL 15 server of the tests' own: a temporary cluster on a private socket
// folder, started at the first use in a test executable and stopped when it ends. When
// the tests run as root the cluster belongs to `nobody` (the server refuses to run as
// root). Databases are made fresh for each fixture; the program connects to them as an
// operator's login role, a member of the register database's own operators' role
// (data/pg/operator.sql), its password given through the program's own channel. Two
// login roles let a test hold two institutions' registers on one server.

#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>
#include <unistd.h>

class TestServer
{
public:
    static constexpr const char* Admin = "vordane_admin";
    static constexpr const char* Operator = "operator1";
    static constexpr const char* SecondOperator = "operator2"; // of another institution
    static constexpr const char* OperatorPassword = "Test-pass 12";
    static constexpr int Port = 54329;

    // The one server of this executable, started at the first call; null (with `reason`
    // saying why) when it cannot be started here.
    static TestServer* instance(QString* reason = nullptr)
    {
        static std::unique_ptr<TestServer> server;
        static QString failure;
        static bool tried = false;
        if (!tried) {
            tried = true;
            auto started = std::unique_ptr<TestServer>(new TestServer);
            failure = started->start();
            if (failure.isEmpty())
                server = std::move(started);
        }
        if (reason)
            *reason = failure;
        return server.get();
    }

    // Runs after the application object is gone: the server is stopped by a signal to the
    // postmaster (an immediate shutdown), whose end is awaited before the folder goes.
    ~TestServer()
    {
        if (!m_started)
            return;
        QFile pidFile(dataDir() + QStringLiteral("/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return;
        const pid_t pid = pid_t(pidFile.readLine().trimmed().toLong());
        pidFile.close();
        if (pid <= 0 || ::kill(pid, SIGQUIT) != 0)
            return;
        for (int i = 0; i < 1000 && running(pid); ++i)
            ::usleep(10000);
    }
    Q_DISABLE_COPY_MOVE(TestServer)

    QString socketDir() const { return m_dir.filePath(QStringLiteral("socket")); }

    // The URI of `database` for `user`, over the private socket.
    QString uri(const QString& database, const QString& user = QString::fromLatin1(Operator)) const
    {
        return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
            .arg(database, socketDir())
            .arg(Port)
            .arg(user);
    }

    // A new empty database, owned by the administrator; its name.
    QString createDatabase()
    {
        QString name = QStringLiteral("register%1").arg(++m_databases);
        adminExec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name));
        return name;
    }

    // A new database holding a new register made by the program (which gives its own
    // operators' role its rights), `member` one of those operators; its name.
    QString createRegister(const QString& member = QString::fromLatin1(Operator))
    {
        QString name = createDatabase();
        Database::createOnServer(ServerAddress::parse(uri(name, QString::fromLatin1(Admin))), QString());
        adminExec(name, QStringLiteral("GRANT vordane_operator_%1 TO %2").arg(name, member));
        return name;
    }

    // Runs `sql` (the server's own dialect, several statements allowed) as the administrator.
    void adminExec(const QString& database, const QString& sql) const
    {
        Connection admin(ServerAddress::parse(uri(database, QString::fromLatin1(Admin))), QString());
        admin.server()->execNative(sql.toUtf8());
    }

    // The operators' rights on a database that holds the schema, as an administrator
    // gives them (the text of data/pg/operator.sql), and `member` one of its operators.
    void grantOperator(const QString& database, const QString& member = QString::fromLatin1(Operator)) const
    {
        QFile grants(QStringLiteral(VORDANE_SOURCE_DIR "/data/pg/operator.sql"));
        if (!grants.open(QIODevice::ReadOnly))
            throw DbError(1, QStringLiteral("no data/pg/operator.sql"));
        adminExec(database, QString::fromUtf8(grants.readAll()) +
                                QStringLiteral(";\nGRANT vordane_operator_%1 TO %2").arg(database, member));
    }

    // Restarts the server as its administrator would (pg_ctl restart -m fast): every
    // connection is ended. An empty text when it is up again, else what went wrong.
    QString restart() const
    {
        return run(bin(QStringLiteral("pg_ctl")),
                   {QStringLiteral("-D"), dataDir(), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("restart")});
    }

    // Stops the server as its administrator would (pg_ctl stop -m fast), and starts it
    // again; an empty text when done, else what went wrong.
    QString stop() const
    {
        return run(bin(QStringLiteral("pg_ctl")),
                   {QStringLiteral("-D"), dataDir(), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("stop")});
    }
    QString startAgain() const
    {
        return run(bin(QStringLiteral("pg_ctl")),
                   {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                    QStringLiteral("-w"), QStringLiteral("-o"), options(), QStringLiteral("start")});
    }

private:
    TestServer() = default;

    QString options() const
    {
        return QStringLiteral("-k %1 -p %2 -c listen_addresses= -c fsync=off -c full_page_writes=off "
                              "-c max_connections=200")
            .arg(socketDir())
            .arg(Port);
    }

    // Whether the postmaster still runs. Once it has ended it may stay a zombie until
    // whatever adopted it (pg_ctl is gone) gets round to reaping it, up to a second or two
    // later: that is an ended process too.
    static bool running(pid_t pid)
    {
        if (::kill(pid, 0) != 0)
            return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        // pid (name) state ...: the name may hold blanks and parentheses, the state follows the last one.
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'Z';
    }

    static QString bin(const QString& name) { return QStringLiteral("/usr/lib/postgresql/15/bin/") + name; }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

    // Runs a server tool, as `nobody` when the tests run as root; its output on failure.
    QString run(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (::geteuid() == 0)
            process.start(QStringLiteral("setpriv"),
                          QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                      QStringLiteral("--clear-groups"), program} +
                              arguments);
        else
            process.start(program, arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return QString();
    }

    // A test that crashes or is stopped by a time limit never runs the destructor: a
    // watcher of the server's owner stops the server once this process is gone, and takes
    // its folder away, which would otherwise hold on to memory.
    void watch() const
    {
        const QString script =
            QStringLiteral("while [ -d /proc/%1 ]; do sleep 1; done; %2 -D '%3' stop -m immediate; rm -rf '%4'")
                .arg(::getpid())
                .arg(bin(QStringLiteral("pg_ctl")), dataDir(), m_dir.path());
        QProcess watcher;
        watcher.setStandardInputFile(QProcess::nullDevice());
        watcher.setStandardOutputFile(QProcess::nullDevice());
        watcher.setStandardErrorFile(QProcess::nullDevice());
        if (::geteuid() == 0) {
            watcher.setProgram(QStringLiteral("setpriv"));
            watcher.setArguments({QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                                  script});
        } else {
            watcher.setProgram(QStringLiteral("sh"));
            watcher.setArguments({QStringLiteral("-c"), script});
        }
        watcher.startDetached();
    }

    QString start()
    {
        if (!QFile::exists(bin(QStringLiteral("initdb"))))
            return QStringLiteral("PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin)");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        QDir(m_dir.path()).mkdir(QStringLiteral("socket"));
        if (::geteuid() == 0) {
            for (const QString& path : {m_dir.path(), socketDir()}) {
                if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
                    return QStringLiteral("cannot give %1 to nobody").arg(path);
            }
        }
        // Passwords for the operators, none for the administrator on the private socket.
        QString failure = run(bin(QStringLiteral("initdb")),
                              {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), QString::fromLatin1(Admin),
                               QStringLiteral("--auth-local=scram-sha-256"), QStringLiteral("--auth-host=reject"),
                               QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C.UTF-8"),
                               QStringLiteral("--locale-provider=icu"), QStringLiteral("--icu-locale=ru"),
                               QStringLiteral("--no-sync")});
        if (!failure.isEmpty())
            return failure;
        QFile hba(m_dir.filePath(QStringLiteral("data/pg_hba.conf")));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write pg_hba.conf");
        hba.write(QByteArrayLiteral("local all vordane_admin trust\nlocal all all scram-sha-256\n"));
        hba.close();
        failure = run(bin(QStringLiteral("pg_ctl")),
                      {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                       QStringLiteral("-w"), QStringLiteral("-o"), options(), QStringLiteral("start")});
        if (!failure.isEmpty())
            return failure;
        m_started = true;
        watch();
        try {
            adminExec(
                QStringLiteral("postgres"),
                QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%3'; CREATE ROLE %2 LOGIN PASSWORD '%3'")
                    .arg(QLatin1String(Operator), QLatin1String(SecondOperator), QLatin1String(OperatorPassword)));
        } catch (const DbError& error) {
            return error.description();
        }
        return QString();
    }

    // A cluster is some thousand small files per database, and a register's server tests
    // make dozens of databases: on a disk their creation and the removal of the folder at
    // the end (one unlink each, a discard each on a disk mounted so) cost more than the
    // cases. In memory, where there is a memory file system, they cost next to nothing.
    static QString clusterFolder()
    {
        const QFileInfo memory(QStringLiteral("/dev/shm"));
        const QString base = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
        return base + QStringLiteral("/vordane-pg-XXXXXX");
    }

    QTemporaryDir m_dir{clusterFolder()};
    bool m_started = false;
    int m_databases = 0;
};
