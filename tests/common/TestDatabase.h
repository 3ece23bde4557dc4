#pragma once

// A fresh encrypted Vordane database in a temporary folder that is the current
// directory while the fixture lives: what every database test starts from.
//
// A new file costs a key derivation (a fifth of a second, several under the sanitizers)
// for its fresh salt. So a test program makes one register at the first fixture and each
// fixture gets a byte copy of it: the copy keeps the salt, and the key this process
// derived once opens every copy. Each copy is still a whole file of its own, so what a
// case writes never reaches another case.
//
// With VORDANE_TEST_ENGINE=server in the environment (the "_server" twins of the tests)
// the register is instead a fresh database on the tests' own PostgreSQL server, which
// the program reaches through VORDANE_DB_URL as an operator's role; the folder is still
// the current directory for the other files. There too the register is made once and
// each fixture's database is created from it as a template.

#include "Command.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "Recordset.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVariantHash>
#include <QVariantList>

#include <optional>

class TestDatabase
{
public:
    static constexpr const char* Password = "Test-pass 12";

    // `server` chooses the engine for this fixture; by default the environment does.
    explicit TestDatabase(bool create = true, std::optional<bool> useServer = std::nullopt)
        : m_previous(QDir::currentPath())
    {
        QVERIFY2(m_dir.isValid(), "no temporary folder");
        QDir::setCurrent(m_dir.path());
        DatabaseKey::setPassword(QString::fromLatin1(Password));
        if (useServer.value_or(onServer())) {
            QString reason;
            TestServer* server = TestServer::instance(&reason);
            QVERIFY2(server, qPrintable(reason));
            dropFinished(*server);
            m_database = create ? copyOfServerRegister(*server) : server->createDatabase();
            currentDatabase() = m_database;
            qputenv(ServerAddress::EnvironmentVariable, server->uri(m_database).toUtf8());
            return;
        }
        if (create)
            copyFileRegister(DAL::DataFile());
    }
    ~TestDatabase()
    {
        if (!m_database.isEmpty())
            finished().append(m_database);
        qunsetenv(ServerAddress::EnvironmentVariable);
        QDir::setCurrent(m_previous);
    }

    // Whether the tests of this run keep their registers on the server.
    static bool onServer() { return qgetenv("VORDANE_TEST_ENGINE") == "server"; }
    // The server database of this fixture (empty on a file).
    const QString& database() const { return m_database; }
    Q_DISABLE_COPY_MOVE(TestDatabase)

    QString path() const { return m_dir.path(); }
    QString file() const { return m_dir.filePath(QString::fromLatin1(DAL::FileName)); }

    // Runs one statement with positional parameters on a connection of its own: the
    // program's on a file, the administrator's on the server (a test's preparations may
    // go beyond an operator's rights).
    static void exec(const QString& sql, const QVariantList& params = {})
    {
        if (onServer()) {
            Connection admin(ServerAddress::parse(TestServer::instance()->uri(currentDatabase(),
                                                                              QString::fromLatin1(TestServer::Admin))),
                             QString());
            Command command(admin, sql);
            for (int i = 0; i < params.size(); ++i)
                command.setParameter(i, params.at(i));
            command.execute();
            return;
        }
        DAL dal;
        execOn(dal.Connect(), sql, params);
    }
    // One statement on a connection the caller keeps, the program's own: what an operator
    // may do, many times over without a connection each.
    static void execOn(Connection& connection, const QString& sql, const QVariantList& params = {})
    {
        Command command(connection, sql);
        for (int i = 0; i < params.size(); ++i)
            command.setParameter(i, params.at(i));
        command.execute();
    }

    // Runs a script of statements without parameters in the engine's own dialect, like exec.
    static void execScript(const QString& sql)
    {
        if (onServer()) {
            TestServer::instance()->adminExec(currentDatabase(), sql);
            return;
        }
        DAL dal;
        dal.Connect().exec(sql);
    }

    // Sets the five names of the budget classification.
    static void setClassification(const QString& manager, const QString& section, const QString& subsection,
                                  const QString& target, const QString& type)
    {
        const std::pair<const char*, QString> rows[] = {
            {"manager", manager}, {"section", section}, {"subsection", subsection}, {"target", target}, {"type", type}};
        for (const auto& [name, value] : rows)
            exec(QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = ?"),
                 {value, QString::fromLatin1(name)});
    }

    // Sets the first name of each of the five lists of the budget classification: what the
    // register window needs to start without its settings dialog.
    static void completeClassification()
    {
        DAL dal;
        const auto firstName = [](Recordset rows) { return rows.value(QStringLiteral("name")).toString(); };
        const QString section = firstName(dal.SectionList());
        setClassification(firstName(dal.ManagerList()), section, firstName(dal.SubSectionList(section)),
                          firstName(dal.TargetList()), firstName(dal.TypeList()));
    }

    // A plot of `formation` for insertPlot, with every field that the register's completeness
    // rules ask for; the status is stored as given.
    static QVariantHash completePlot(const QString& formation, const QVariant& status = 1)
    {
        return {{QStringLiteral("region"), QStringLiteral("Республика Татарстан (Татарстан)")},
                {QStringLiteral("formation"), formation},
                {QStringLiteral("reference"), QStringLiteral("ул. Ленина, д. 1")},
                {QStringLiteral("ul_fullname"), QStringLiteral("Государственное бюджетное учреждение")},
                {QStringLiteral("inn"), QStringLiteral("1655012345")},
                {QStringLiteral("kpp"), QStringLiteral("165501001")},
                {QStringLiteral("cadastral_number"), QStringLiteral("16:50:01 01 01:0001")},
                {QStringLiteral("cadastral_number_old_style"), QStringLiteral("")},
                {QStringLiteral("square"), 1234.5},
                {QStringLiteral("status_id"), status}};
    }

    // The number of plots in the register, read as the program reads it.
    static qint64 plotCount()
    {
        DAL dal;
        return Recordset::open(dal.Connect(), QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong();
    }

    // Inserts one plot row; `values` maps column names to stored values (others stay null,
    // status_id defaults to 1). Returns the new item_id.
    static qint64 insertPlot(const QVariantHash& values)
    {
        DAL dal;
        return insertPlot(dal.Connect(), values);
    }
    // The same on a connection the caller keeps for many rows.
    static qint64 insertPlot(Connection& connection, const QVariantHash& values)
    {
        QVariantHash row = values;
        if (!row.contains(QStringLiteral("status_id")))
            row.insert(QStringLiteral("status_id"), 1);
        QStringList columns, marks;
        QVariantList params;
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            columns << it.key();
            marks << QStringLiteral("?");
            params << it.value();
        }
        execOn(connection,
               QStringLiteral("INSERT INTO [item] (%1) VALUES (%2)")
                   .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
               params);
        return connection.lastInsertRowId();
    }

private:
    // A byte copy of this program's one prepared register file at `path`, with the
    // owner's rights alone, as a new file has.
    static void copyFileRegister(const QString& path)
    {
        static QTemporaryDir folder;
        static const QString prepared = [] {
            QString made = folder.filePath(QString::fromLatin1(DAL::FileName));
            if (!folder.isValid())
                return QString();
            Database::create(made, QString::fromLatin1(Password));
            return made;
        }();
        QVERIFY2(!prepared.isEmpty(), "no temporary folder for the prepared register");
        // The engine folds its log back into the file at the last connection's close; a log
        // left beside it would hold part of the register.
        QVERIFY2(!QFileInfo::exists(prepared + QStringLiteral("-wal")), "the prepared register has a log beside it");
        QVERIFY2(QFile::copy(prepared, path), qPrintable(QStringLiteral("cannot copy the register to ") + path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    // A new database on the server made from this program's one prepared register, with
    // the operators' rights on it; its name.
    static QString copyOfServerRegister(TestServer& server)
    {
        static const QString prepared = server.createRegister();
        static int copies = 0;
        QString name = QStringLiteral("%1_copy%2").arg(prepared).arg(++copies);
        // A template must have no session: the idle ones the program keeps for reuse from the
        // making of the register are ended first (the server waits for them to go).
        // One session of the administrator for both: each new session is a server process.
        Connection admin(
            ServerAddress::parse(server.uri(QStringLiteral("postgres"), QString::fromLatin1(TestServer::Admin))),
            QString());
        admin.server()->execNative(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                                  "WHERE datname = '%1' AND pid <> pg_backend_pid()")
                                       .arg(prepared)
                                       .toUtf8());
        admin.server()->execNative(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(name, prepared).toUtf8());
        // The rights on the database itself belong to the cluster, not to what the copy holds.
        server.grantOperator(name);
        return name;
    }

    // The databases of the fixtures that have ended. They go when a later fixture is made,
    // when nothing of the cases that used them is left, so that a program's cluster holds
    // a few databases instead of one for each case it ran. A client of its own drops them
    // while the cases go on: each drop waits for the server's checkpoint, and a DROP that
    // has to end the program's idle sessions on them itself looks again only every tenth
    // of a second. Should it fail, they stay until the cluster goes with the program.
    static QStringList& finished()
    {
        static QStringList names;
        return names;
    }
    static void dropFinished(TestServer& server)
    {
        if (finished().size() < 8)
            return;
        const QString names = QStringLiteral("'%1'").arg(finished().join(QStringLiteral("', '")));
        QStringList arguments{QStringLiteral("--no-psqlrc"),
                              QStringLiteral("--quiet"),
                              QStringLiteral("--dbname"),
                              server.uri(QStringLiteral("postgres"), QString::fromLatin1(TestServer::Admin)),
                              QStringLiteral("--command"),
                              QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                             "WHERE datname IN (%1)")
                                  .arg(names)};
        // One command each: a database is dropped only outside a transaction.
        for (const QString& name : std::as_const(finished()))
            arguments << QStringLiteral("--command")
                      << QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name);
        QProcess dropping;
        dropping.setProgram(TestServer::bin(QStringLiteral("psql")));
        dropping.setArguments(arguments);
        dropping.setStandardInputFile(QProcess::nullDevice());
        dropping.setStandardOutputFile(QProcess::nullDevice());
        dropping.setStandardErrorFile(QProcess::nullDevice());
        if (!dropping.startDetached())
            qWarning("the databases of ended cases not dropped: psql does not start");
        finished().clear();
    }

    static QString& currentDatabase()
    {
        static QString name;
        return name;
    }

    QString m_previous;
    QTemporaryDir m_dir;
    QString m_database;
};
