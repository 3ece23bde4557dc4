#pragma once

// A PostgreSQL 15 server of the tests' own: a temporary cluster on a private socket
// folder, started at the first use in a test executable and stopped when it ends. When
// the tests run as root the cluster belongs to `nobody` (the server refuses to run as
// root). Databases are made fresh for each fixture; the program connects to them as an
// operator's login role, a member of the register database's own operators' role
// (data/pg/operator.sql), its password given through the program's own channel. Two
// login roles let a test hold two institutions' registers on one server.
//
// The cluster with its login roles is made once per run of the suite: a fixture of ctest
// (vordane-pg-template, PgTemplate.cpp) prepares it stopped in the build folder, and each
// executable copies that and starts its copy, which costs a small part of an `initdb`.
// Without a sound prepared cluster (a test run by hand, or one made with other options)
// the executable makes its own with `initdb`. Either way every executable has a cluster of
// its own to restart, stop or add roles to.

#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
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
    // The prepared cluster's folder, which ctest gives every test.
    static constexpr const char* TemplateVariable = "VORDANE_TEST_PG_TEMPLATE";

    // The one server of this executable, started at the first call; null (with `reason`
    // saying why) when it cannot be started here.
    static TestServer* instance(QString* reason = nullptr)
    {
        static std::unique_ptr<TestServer> server;
        static QString failure;
        static bool tried = false;
        if (!tried) {
            tried = true;
            server = create(QString::fromLocal8Bit(qgetenv(TemplateVariable)), &failure);
        }
        if (reason)
            *reason = failure;
        return server.get();
    }

    // A server of its own, a copy of the prepared cluster in `templateFolder` when that is
    // sound, else made anew; null (with `reason` saying why) when it cannot be started.
    static std::unique_ptr<TestServer> create(const QString& templateFolder, QString* reason = nullptr)
    {
        auto started = std::unique_ptr<TestServer>(new TestServer);
        QString failure = started->start(templateFolder);
        if (reason)
            *reason = failure;
        if (!failure.isEmpty())
            started.reset();
        return started;
    }

    // Whether the cluster was copied from the prepared one rather than made here.
    bool fromTemplate() const { return m_fromTemplate; }

    static bool installed() { return QFile::exists(bin(QStringLiteral("initdb"))); }
    // A program of the server's own release (initdb, pg_ctl, psql), never another on the path.
    static QString bin(const QString& name) { return QStringLiteral("/usr/lib/postgresql/15/bin/") + name; }

    // Why `folder` holds no prepared cluster to copy here (none, half made, made by
    // another PostgreSQL, with other options or for another owner); empty when it does.
    static QString templateFault(const QString& folder)
    {
        if (folder.isEmpty())
            return QStringLiteral("no prepared cluster named");
        const QDir dir(folder);
        QFile stamp(dir.filePath(QStringLiteral("stamp")));
        if (!stamp.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 has no stamp").arg(folder);
        if (QString::fromUtf8(stamp.readAll()) != stampText())
            return QStringLiteral("%1 was made otherwise").arg(folder);
        const QFileInfo data(dir.filePath(QStringLiteral("data")));
        if (!data.isDir() || data.ownerId() != clusterOwner())
            return QStringLiteral("%1 has no cluster of this user's").arg(folder);
        for (const char* part : {"PG_VERSION", "global/pg_control"}) {
            if (!QFileInfo::exists(data.filePath() + QLatin1Char('/') + QLatin1String(part)))
                return QStringLiteral("%1 lacks %2").arg(folder, QLatin1String(part));
        }
        if (QFileInfo::exists(data.filePath() + QStringLiteral("/postmaster.pid")))
            return QStringLiteral("%1 was not stopped").arg(folder);
        return QString();
    }

    // Makes the prepared cluster in `folder` unless a sound one is there: a cluster made as
    // an executable makes its own, stopped cleanly, copied into a folder beside `folder`
    // and renamed into place with its stamp, so that a half-made one is never seen. An
    // empty text when done (`made` saying whether it was made now), else what went wrong.
    static QString prepareTemplate(const QString& folder, bool* made = nullptr)
    {
        if (made)
            *made = false;
        if (templateFault(folder).isEmpty())
            return QString();
        TestServer server;
        QString failure = server.start(QString());
        if (!failure.isEmpty())
            return failure;
        failure = server.stop();
        if (!failure.isEmpty())
            return failure;
        server.m_started = false;
        const QFileInfo target(folder);
        const QString name = target.fileName();
        QDir parent = target.absoluteDir();
        if (!parent.mkpath(QStringLiteral(".")))
            return QStringLiteral("cannot make %1").arg(parent.path());
        QTemporaryDir fresh(parent.filePath(name + QStringLiteral(".new-XXXXXX")));
        if (!fresh.isValid())
            return QStringLiteral("no temporary folder beside %1").arg(folder);
        failure = copyCluster(server.dataDir(), fresh.filePath(QStringLiteral("data")));
        if (!failure.isEmpty())
            return failure;
        QSaveFile stamp(fresh.filePath(QStringLiteral("stamp")));
        if (!stamp.open(QIODevice::WriteOnly) || stamp.write(stampText().toUtf8()) < 0 || !stamp.commit())
            return QStringLiteral("cannot write the stamp of %1").arg(folder);
        // Another run on the same build folder may have made one meanwhile, which its tests
        // may be copying: that one stays.
        if (templateFault(folder).isEmpty())
            return QString();
        // An unsound one in the way goes aside first: a rename cannot replace a folder.
        if (QFileInfo::exists(folder) || target.isSymLink()) {
            QTemporaryDir old(parent.filePath(name + QStringLiteral(".old-XXXXXX")));
            const QString aside = old.filePath(name);
            if (!old.isValid() || !parent.rename(name, aside))
                return QStringLiteral("cannot move the old %1 aside").arg(folder);
        }
        if (!parent.rename(QFileInfo(fresh.path()).fileName(), name))
            return QStringLiteral("cannot rename the prepared cluster to %1").arg(folder);
        fresh.setAutoRemove(false);
        if (made)
            *made = true;
        return templateFault(folder);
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

    // The cluster's making, the same for a prepared cluster and for one made here; the
    // stamp of a prepared cluster holds all of it.
    static QStringList initdbArguments()
    {
        // Passwords for the operators, none for the administrator on the private socket.
        return {QStringLiteral("-U"),
                QString::fromLatin1(Admin),
                QStringLiteral("--auth-local=scram-sha-256"),
                QStringLiteral("--auth-host=reject"),
                QStringLiteral("--encoding=UTF8"),
                QStringLiteral("--locale=C.UTF-8"),
                QStringLiteral("--locale-provider=icu"),
                QStringLiteral("--icu-locale=ru"),
                QStringLiteral("--no-sync")};
    }
    static QByteArray hbaText()
    {
        return QByteArrayLiteral("local all vordane_admin trust\nlocal all all scram-sha-256\n");
    }
    static QString rolesSql()
    {
        return QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%3'; CREATE ROLE %2 LOGIN PASSWORD '%3'")
            .arg(QLatin1String(Operator), QLatin1String(SecondOperator), QLatin1String(OperatorPassword));
    }
    // Who owns the cluster: the server refuses to run as root.
    static uint clusterOwner() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }
    static QString stampText()
    {
        static const QString text = [] {
            QProcess postgres;
            postgres.start(bin(QStringLiteral("postgres")), {QStringLiteral("-V")});
            postgres.waitForFinished(30000);
            return QString::fromLocal8Bit(postgres.readAllStandardOutput()) + initdbArguments().join(QLatin1Char(' ')) +
                   QLatin1Char('\n') + QString::fromLatin1(hbaText()) + rolesSql() +
                   QStringLiteral("\nowner %1\n").arg(clusterOwner());
        }();
        return text;
    }

    // A copy of a stopped cluster with its owners and modes (the server insists on a
    // private folder), made by this process, which under root may keep `nobody`'s files.
    static QString copyCluster(const QString& from, const QString& to)
    {
        QProcess copy;
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("--"), from, to});
        if (!copy.waitForFinished(120000) || copy.exitStatus() != QProcess::NormalExit || copy.exitCode() != 0)
            return QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(copy.readAll()));
        return QString();
    }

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

    QString start(const QString& templateFolder)
    {
        if (!installed())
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
        m_fromTemplate = templateFault(templateFolder).isEmpty() &&
                         copyCluster(QDir(templateFolder).filePath(QStringLiteral("data")), dataDir()).isEmpty();
        QString failure;
        if (!m_fromTemplate) {
            // Whatever a failed copy left would stop initdb.
            QDir(dataDir()).removeRecursively();
            failure = makeCluster();
            if (!failure.isEmpty())
                return failure;
        }
        failure = run(bin(QStringLiteral("pg_ctl")),
                      {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                       QStringLiteral("-w"), QStringLiteral("-o"), options(), QStringLiteral("start")});
        if (!failure.isEmpty())
            return failure;
        m_started = true;
        watch();
        if (m_fromTemplate)
            return QString();
        try {
            adminExec(QStringLiteral("postgres"), rolesSql());
        } catch (const DbError& error) {
            return error.description();
        }
        return QString();
    }

    QString makeCluster() const
    {
        QString failure =
            run(bin(QStringLiteral("initdb")), QStringList{QStringLiteral("-D"), dataDir()} + initdbArguments());
        if (!failure.isEmpty())
            return failure;
        // Written in place: the file keeps the cluster's owner.
        QFile hba(m_dir.filePath(QStringLiteral("data/pg_hba.conf")));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) || hba.write(hbaText()) < 0 || !hba.flush())
            return QStringLiteral("cannot write pg_hba.conf");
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
    bool m_fromTemplate = false;
    int m_databases = 0;
};
