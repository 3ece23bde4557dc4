#include "BenchSupport.h"

#include "Command.h"
#include "Connection.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "Recordset.h"
#include "SampleRegister.h"
#include "TestServer.h"

#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <cstdio>
#include <memory>

#include <malloc.h>

namespace Bench {

namespace {

// A value in the text form of PostgreSQL's COPY: \N for none, the escapes of a backslash,
// tab and line ends, a real in as many digits as make the same double again.
void appendCopyValue(QByteArray& line, sqlite3_stmt* row, int column)
{
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL:
        line += "\\N";
        return;
    case SQLITE_INTEGER:
        line += QByteArray::number(sqlite3_column_int64(row, column));
        return;
    case SQLITE_FLOAT: {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(row, column));
        line += text;
        return;
    }
    default:
        break;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    const int size = sqlite3_column_bytes(row, column);
    for (int i = 0; i < size; ++i) {
        switch (text[i]) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            line += text[i];
        }
    }
}

// The plots of the register file `file` as the rows of a COPY into `copy`; the names of
// their columns, in the file's order.
QStringList writeCopy(const QString& file, const QString& copy)
{
    sqlite3* opened = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &opened, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(opened, sqlite3_close);
    sqlite3_key(db.get(), Password, int(qstrlen(Password)));
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT * FROM [item] ORDER BY [item_id]", -1, &prepared, nullptr) != SQLITE_OK)
        throw DbError(ErrorCode::DataError,
                      QStringLiteral("%1: %2").arg(file, QString::fromUtf8(sqlite3_errmsg(db.get()))));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> rows(prepared, sqlite3_finalize);
    QStringList columns;
    for (int c = 0; c < sqlite3_column_count(rows.get()); ++c)
        columns << QString::fromUtf8(sqlite3_column_name(rows.get(), c));
    QSaveFile out(copy);
    if (!out.open(QIODevice::WriteOnly))
        throw DbError(ErrorCode::DataError, QStringLiteral("%1: %2").arg(copy, out.errorString()));
    QByteArray line;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        line.clear();
        for (int c = 0; c < columns.size(); ++c) {
            if (c > 0)
                line += '\t';
            appendCopyValue(line, rows.get(), c);
        }
        line += '\n';
        out.write(line);
    }
    if (step != SQLITE_DONE || !out.commit())
        throw DbError(ErrorCode::DataError, QStringLiteral("%1: the plots are not copied").arg(file));
    return columns;
}

// Runs `script` in psql on `uri`, stopping at the first error.
void runPsql(const QString& uri, const QString& script)
{
    QProcess psql;
    psql.setProcessChannelMode(QProcess::MergedChannels);
    psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                        QStringLiteral("ON_ERROR_STOP=1"), uri});
    psql.write(script.toUtf8());
    psql.closeWriteChannel();
    psql.waitForFinished(-1);
    if (psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0)
        throw DbError(ErrorCode::DataError, QStringLiteral("psql: %1").arg(QString::fromLocal8Bit(psql.readAll())));
}

// The plots made in the register file of the current folder, then copied to the server's
// register `database` in one transaction as one COPY by the operator's role, so that the
// history records them as the operator's insert, as the row-by-row inserts of the same
// session would have. The change log's triggers are off meanwhile (their owner turns them
// off) and the log is written as they would have left it: the last thousand plots, each at
// the position its insert took, the counters after the highest. The server then reads the
// tables' statistics, as its autovacuum would after such a load.
void copyToServer(TestServer& server, const QString& database, int plots, const QString& action)
{
    Database::create(DAL::DataFile(), QString::fromLatin1(Password));
    DatabaseKey::setPassword(QString::fromLatin1(Password));
    {
        // The file is only the source of the plots' values: what its triggers would write
        // beside them (its own log and history) is not copied, and not written.
        DAL dal;
        for (const char* trigger : {"item_inserted", "item_history_inserted"})
            Command(dal.Connect(), QStringLiteral("DROP TRIGGER [%1]").arg(QLatin1String(trigger))).execute();
        SampleRegister::addPlots(dal.Connect(), plots);
    }
    const QString copy = QDir::current().filePath(QStringLiteral("plots.copy"));
    const QStringList columns = writeCopy(DAL::DataFile(), copy);
    Database::removeWithSideFiles(DAL::DataFile());
    QStringList quoted;
    for (const QString& column : columns)
        quoted << u'"' + column + u'"';
    QString script = QStringLiteral("BEGIN;\n"
                                    "ALTER TABLE item DISABLE TRIGGER item_inserted;\n"
                                    "SET SESSION AUTHORIZATION %1;\n"
                                    "SELECT set_config('vordane.action', '%2', true) \\g /dev/null\n"
                                    "\\copy item (%3) FROM '%4'\n"
                                    "RESET SESSION AUTHORIZATION;\n"
                                    "ALTER TABLE item ENABLE TRIGGER item_inserted;\n"
                                    "INSERT INTO item_change (seq, item_id) SELECT item_id, item_id FROM item "
                                    "WHERE item_id > (SELECT max(item_id) FROM item) - 1000 ORDER BY item_id;\n"
                                    "SELECT setval(pg_get_serial_sequence('item', 'item_id'), max(item_id)), "
                                    "setval(pg_get_serial_sequence('item_change', 'seq'), max(item_id)) FROM item "
                                    "\\g /dev/null\n"
                                    "COMMIT;\n"
                                    "ANALYZE;\n")
                         .arg(QLatin1String(TestServer::Operator), action, quoted.join(QStringLiteral(", ")), copy);
    runPsql(server.uri(database, QString::fromLatin1(TestServer::Admin)), script);
    QFile::remove(copy);
}

} // namespace

Register::Register(int plots, bool onServer) : m_previous(QDir::currentPath()), m_onServer(onServer)
{
    QDir::setCurrent(m_dir.path());
    if (onServer) {
        QString reason;
        TestServer* server = TestServer::instance(&reason);
        if (!server)
            throw DbError(ErrorCode::DataError,
                          QStringLiteral("no PostgreSQL server for the benchmark: %1").arg(reason));
        const QString database = server->createRegister();
        qputenv(ServerAddress::EnvironmentVariable, server->uri(database).toUtf8());
        DatabaseKey::setPassword(password());
        QString action; // the one the program's own session names
        {
            DAL dal;
            SampleRegister::setClassification(dal.Connect());
            Recordset named =
                Recordset::open(dal.Connect(), QStringLiteral("SELECT current_setting('vordane.action', true)"));
            action = named.value(0).toString();
        }
        if (plots > 0) {
            qunsetenv(ServerAddress::EnvironmentVariable);
            copyToServer(*server, database, plots, action);
            qputenv(ServerAddress::EnvironmentVariable, server->uri(database).toUtf8());
            DatabaseKey::setPassword(password());
        }
        return;
    }
    Database::create(DAL::DataFile(), QString::fromLatin1(Password));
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
