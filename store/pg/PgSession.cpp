#include "PgSession.h"

#include "DbError.h"
#include "PgDialect.h"
#include "ServerAddress.h"

#include <libpq-fe.h>

#include <QDate>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <vector>

#include <cerrno>
#include <poll.h>

namespace {

// The store's error numbers are the file engine's; the server's errors take the nearest.

// Type identifiers of the server's built-in types (pg_type.dat).
constexpr Oid BoolOid = 16, ByteaOid = 17, NameOid = 19, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, TextOid = 25,
              OidOid = 26, Float4Oid = 700, Float8Oid = 701, UnknownOid = 705, BpcharOid = 1042, VarcharOid = 1043,
              DateOid = 1082, NumericOid = 1700;

void ignoreNotice(void*, const char*) {}

ErrorCode errorCode(const PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (!state)
        return ErrorCode::DataError;
    const QByteArray code(state);
    if (code.startsWith("23"))
        return ErrorCode::MissingValue;
    if (code == "40001" || code == "40P01")
        return ErrorCode::Conflict;
    if (code == "55P03")
        return ErrorCode::Busy;
    if (code == "42501")
        return ErrorCode::Permission;
    if (code.startsWith("08"))
        return ErrorCode::ConnectionLost;
    return ErrorCode::DataError;
}

// Whether a failed statement failed because the connection is gone or going: the socket
// closed, a connection failure (class 08), the server shut down or crashed by its
// administrator (57P01, 57P02) or not accepting connections yet (57P03).
bool connectionLost(const PGresult* result, const PGconn* conn)
{
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return true;
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (!state)
        return false;
    const QByteArray code(state);
    return code.startsWith("08") || code == "57P01" || code == "57P02" || code == "57P03";
}

// The server's failure to let the program in or on, in the operator's words: the server's
// own text (often English) goes to the details only.
DbError unreachable(const QString& display, const QString& details)
{
    return DbError(ErrorCode::ConnectionLost,
                   QStringLiteral("Сервер базы данных (%1) недоступен: соединение с ним потеряно или не "
                                  "устанавливается. Возможно, сервер перезапускается; повторите позже")
                       .arg(display),
                   DbError::Kind::Unreachable, details);
}

QString serverMessage(const PGresult* result, const PGconn* conn)
{
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    QString text = QString::fromUtf8(primary ? primary : PQerrorMessage(conn)).trimmed();
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state)
        text += QStringLiteral(" (код %1)").arg(QLatin1String(state));
    return text;
}

// The value of `keyword` among the settings a started connection actually uses (the
// URI's, libpq's environment variables and service file's), or an empty text.
QByteArray setting(const PGconn* conn, const char* keyword)
{
    QByteArray value;
    PQconninfoOption* options = PQconninfo(const_cast<PGconn*>(conn));
    for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (qstrcmp(o->keyword, keyword) == 0 && o->val)
            value = o->val;
    }
    PQconninfoFree(options);
    return value;
}

// A host other than a local socket or the loopback address, whatever named it (the URI,
// PGHOST, a service file), is reached only with the server's certificate verified. Judged
// on the started connection, before the server has been answered with any password.
void refuseUnverified(const PGconn* conn, const QString& display)
{
    const QByteArray hostaddr = setting(conn, "hostaddr");
    const QByteArray hosts = hostaddr.isEmpty() ? setting(conn, "host") : hostaddr;
    if (ServerAddress::unverifiedRemote(QString::fromUtf8(hosts), QString::fromUtf8(setting(conn, "sslmode"))))
        throw DbError(ErrorCode::Refused,
                      QStringLiteral("Соединение с сервером базы данных (%1) допускается только по TLS с "
                                     "проверкой сертификата сервера (sslmode=verify-full); соединение не "
                                     "установлено")
                          .arg(display));
}

// Completes a started connection as PQconnectdbParams would, waiting on its socket.
void complete(PGconn* conn)
{
    if (PQstatus(conn) == CONNECTION_BAD)
        return;
    const int timeout = setting(conn, "connect_timeout").toInt();
    // libpq's own rule: a timeout, where given, is at least two seconds.
    const int waitMs = timeout <= 0 ? -1 : std::max(timeout, 2) * 1000;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status == PGRES_POLLING_READING || status == PGRES_POLLING_WRITING) {
        pollfd fd{PQsocket(conn), short(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (fd.fd < 0)
            return; // the connection failed; its status says why
        const int ready = ::poll(&fd, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            throw DbError(ErrorCode::CantOpen,
                          QStringLiteral("Сервер базы данных не ответил за %1 с").arg(waitMs / 1000));
        status = PQconnectPoll(conn);
    }
}

PgSession::Conn connectTo(const ServerAddress& address, const QString& password)
{
    QList<QPair<QByteArray, QByteArray>> keywords = address.keywords();
    const qsizetype own = keywords.size();
    if (!password.isEmpty())
        keywords.append(qMakePair(QByteArray("password"), password.toUtf8()));
    std::vector<const char*> names, values;
    for (const auto& [name, value] : keywords) {
        names.push_back(name.constData());
        values.push_back(value.constData());
    }
    names.push_back(nullptr);
    values.push_back(nullptr);
    PgSession::Conn conn(PQconnectStartParams(names.data(), values.data(), 1));
    if (keywords.size() > own)
        keywords.last().second.fill('\0');
    if (!conn)
        throw DbError(ErrorCode::CantOpen, QStringLiteral("Недостаточно памяти для соединения с сервером базы данных"));
    refuseUnverified(conn.get(), address.display());
    complete(conn.get());
    return conn;
}

} // namespace

void PgSession::ResultDeleter::operator()(pg_result* result) const noexcept
{
    PQclear(result);
}

void PgSession::ConnDeleter::operator()(pg_conn* conn) const noexcept
{
    PQfinish(conn);
}

PgSession::PgSession(const ServerAddress& address, const QString& password) : m_display(address.display())
{
    Conn conn = connectTo(address, password);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(conn.get())).trimmed();
        if (PQconnectionNeedsPassword(conn.get()))
            throw DbError(ErrorCode::Authorization,
                          QStringLiteral("Сервер базы данных (%1) требует пароль, а он не задан").arg(m_display));
        // The server's words, in English or in its Russian translation (the server's own
        // language decides; a refused login gives no code of its own to the client).
        if (PQconnectionUsedPassword(conn.get()) &&
            (message.contains(QLatin1String("password authentication failed")) ||
             message.contains(QStringLiteral("не прошёл проверку подлинности (по паролю)"))))
            throw DbError(
                ErrorCode::Authorization,
                QStringLiteral("Неверный пароль или имя пользователя на сервере базы данных (%1)").arg(m_display));
        // A server that answered and refused (no such database, no right to connect) is
        // not a passing state; one that is starting up or shutting down (57P03), or none
        // answering at all, is.
        const bool refused =
            (message.contains(QLatin1String("FATAL:")) || message.contains(QStringLiteral("ВАЖНО:"))) &&
            !message.contains(QLatin1String("the database system is")) &&
            !message.contains(QStringLiteral("система баз данных"));
        if (refused)
            throw DbError(
                ErrorCode::CantOpen,
                QStringLiteral("Не удаётся соединиться с сервером базы данных (%1): %2").arg(m_display, message));
        throw unreachable(m_display, message);
    }
    checkProtected(conn.get());
    PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
    m_conn = std::move(conn);
    prepare(); // a failure ends the connection with the object
}

void PgSession::checkProtected(const PGconn* conn) const
{
    // The host the connection reached, checked once more now that it is known.
    const char* host = PQhost(conn);
    if (!ServerAddress::isLocalHost(QString::fromUtf8(host ? host : "")) && !PQsslInUse(const_cast<PGconn*>(conn)))
        throw DbError(ErrorCode::Refused,
                      QStringLiteral("Соединение с сервером базы данных (%1) не защищено проверенным TLS "
                                     "(sslmode=verify-full); оно закрыто")
                          .arg(m_display));
}

void PgSession::prepare()
{
    {
        // Dates in ISO form, floating-point numbers in their shortest exact form.
        execNative("SET DateStyle = ISO; SET extra_float_digits = 1; SET client_min_messages = warning");
        // No statement of the program waits without end: a session of anyone that holds a
        // lock (a forgotten transaction, a LOCK TABLE) makes a save fail with a message
        // after a while instead of freezing every window. A limit the administrator set
        // for the role, the database or in the URI's options is kept; none at all is not.
        const Result limits(PQexec(m_conn.get(),
                                   "SELECT set_config('lock_timeout', CASE current_setting('lock_timeout') "
                                   "WHEN '0' THEN '15s' ELSE current_setting('lock_timeout') END, "
                                   "false), set_config('statement_timeout', CASE "
                                   "current_setting('statement_timeout') WHEN '0' THEN '10min' ELSE "
                                   "current_setting('statement_timeout') END, false)"));
        if (!limits || PQresultStatus(limits.get()) != PGRES_TUPLES_OK)
            fail(limits.get(), QStringLiteral("Команда базы данных не выполнена"));
        m_lockWait = QString::fromUtf8(PQgetvalue(limits.get(), 0, 0));
        m_statementWait = QString::fromUtf8(PQgetvalue(limits.get(), 0, 1));
    }
}

bool PgSession::recover(const QByteArray& text)
{
    // A server that ended the connection while it was idle (a restart, an administrator)
    // has said so and closed it: read without waiting, that is found before anything is
    // sent, and the statement goes to a new connection instead of being lost with the old.
    // The server's last message and the end of the connection may come in two reads.
    for (int read = 0; read < 2 && PQstatus(m_conn.get()) == CONNECTION_OK &&
                       PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE && !PQisBusy(m_conn.get());
         ++read)
        PQconsumeInput(m_conn.get());
    if (PQstatus(m_conn.get()) == CONNECTION_OK)
        return false;
    if (m_lostInTransaction) {
        // The server rolled the lost transaction back: its end is the one statement that
        // may follow, and the work of a COMMIT is gone, which its caller must hear.
        const QByteArray end = text.trimmed().toUpper();
        if (end.startsWith("ROLLBACK") || end.startsWith("COMMIT") || end.startsWith("END"))
            m_lostInTransaction = false;
        if (end.startsWith("ROLLBACK"))
            return true;
        throw unreachable(m_display, QStringLiteral("the transaction was ended with the connection"));
    }
    if (m_listening)
        throw unreachable(m_display, QString::fromUtf8(PQerrorMessage(m_conn.get())).trimmed());
    // Outside a transaction nothing of the session is lost with it but its settings: the
    // same address and password are tried again, and the settings made anew.
    PQreset(m_conn.get());
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        throw unreachable(m_display, QString::fromUtf8(PQerrorMessage(m_conn.get())).trimmed());
    PQsetNoticeProcessor(m_conn.get(), ignoreNotice, nullptr);
    checkProtected(m_conn.get());
    prepare();
    return false;
}

PgSession::~PgSession() = default;

bool PgSession::needsPassword(const ServerAddress& address)
{
    const Conn conn = connectTo(address, QString());
    return PQstatus(conn.get()) != CONNECTION_OK && PQconnectionNeedsPassword(conn.get());
}

void PgSession::fail(const PGresult* result, const QString& what, bool inTransaction)
{
    if (connectionLost(result, m_conn.get())) {
        m_lostInTransaction = inTransaction;
        const DbError lost = unreachable(m_display, serverMessage(result, m_conn.get()));
        throw DbError(lost.number(), QStringLiteral("%1: %2").arg(what, lost.description()), lost.kind(),
                      lost.details());
    }
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state && qstrcmp(state, "55P03") == 0)
        throw DbError(ErrorCode::Busy,
                      QStringLiteral("%1 (%2): данные заняты другим сеансом на сервере дольше %3; ничего не "
                                     "изменено, повторите позже")
                          .arg(what, m_display, m_lockWait));
    if (state && qstrcmp(state, "57014") == 0)
        throw DbError(ErrorCode::Busy,
                      QStringLiteral("%1 (%2): команда выполнялась дольше %3 и прервана; ничего не изменено, "
                                     "повторите позже")
                          .arg(what, m_display, m_statementWait));
    throw DbError(errorCode(result),
                  QStringLiteral("%1 (%2): %3").arg(what, m_display, serverMessage(result, m_conn.get())));
}

void PgSession::execNative(const QByteArray& script)
{
    if (script.trimmed().toUpper().startsWith("ROLLBACK")) {
        // The work is being undone: what the answers of its last statements said (a
        // refusal, a row changed meanwhile) is no longer anyone's to hear.
        try {
            drain();
        } catch (...) {
        }
    } else {
        drain();
    }
    if (recover(script))
        return;
    const bool inTransaction = startsTransaction(script);
    const Result result(PQexec(m_conn.get(), script.constData()));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result.get(), QStringLiteral("Команда базы данных не выполнена"), inTransaction);
}

bool PgSession::startsTransaction(const QByteArray& text) const
{
    // A loss in the middle of a transaction ends it; one begun by this very text counts.
    return PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE || text.toUpper().contains("BEGIN");
}

void PgSession::exec(const QString& sql)
{
    const PgDialect::Statement statement = PgDialect::translate(sql);
    if (statement.parameters > 0)
        throw DbError(ErrorCode::Misuse, QStringLiteral("Команде базы данных с параметрами не переданы их значения"));
    execNative(statement.text);
}

namespace {

// Statement parameters as libpq takes them: texts, and bytes in the binary format.
class Parameters
{
public:
    explicit Parameters(const QVariantList& params)
        : m_storage(params.size()), m_values(params.size(), nullptr), m_lengths(params.size(), 0),
          m_formats(params.size(), 0)
    {
        for (qsizetype i = 0; i < params.size(); ++i) {
            const QVariant& value = params.at(i);
            if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
                continue;
            switch (value.typeId()) {
            case QMetaType::Double:
            case QMetaType::Float: {
                const double number = value.toDouble();
                if (std::isnan(number))
                    continue; // the file's engine stores a NaN as NULL, and so does this
                m_storage[i] = std::isinf(number) ? QByteArray(number > 0 ? "Infinity" : "-Infinity")
                                                  : QByteArray::number(number, 'g', 17);
                break;
            }
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::Bool:
                m_storage[i] = QByteArray::number(value.toLongLong());
                break;
            case QMetaType::QDate:
                m_storage[i] = value.toDate().toString(Qt::ISODate).toLatin1();
                break;
            case QMetaType::QByteArray:
                m_storage[i] = value.toByteArray();
                m_formats[i] = 1;
                break;
            default: {
                // The server's texts cannot hold U+0000: it is left out (both outputs leave it
                // out as well), where sending it would cut the text short at that character.
                QString plain = value.toString();
                plain.remove(QChar(u'\0'));
                m_storage[i] = plain.toUtf8();
                break;
            }
            }
            m_values[i] = m_storage[i].constData();
            m_lengths[i] = int(m_storage[i].size());
        }
    }

    int count() const { return int(m_values.size()); }
    const char* const* values() const { return m_values.constData(); }
    const int* lengths() const { return m_lengths.constData(); }
    const int* formats() const { return m_formats.constData(); }

private:
    QVector<QByteArray> m_storage;
    QVector<const char*> m_values;
    QVector<int> m_lengths, m_formats;
};

// Statements queued before their answers are read: few enough that the answers (a few
// dozen bytes each) never fill the socket's buffer while the program is still sending,
// which would stop both sides.
constexpr size_t QueueDepth = 500;

} // namespace

PgSession::Result PgSession::execute(const QByteArray& text, const QVariantList& params, const QString& what)
{
    drain();
    const Parameters parameters(params);
    if (recover(text))
        return Result(PQmakeEmptyPGresult(m_conn.get(), PGRES_COMMAND_OK));
    const bool inTransaction = startsTransaction(text);
    Result result(PQexecParams(m_conn.get(), text.constData(), parameters.count(), nullptr, parameters.values(),
                               parameters.lengths(), parameters.formats(), 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result.get(), what, inTransaction);
    return result;
}

PgSession::Result PgSession::query(const QString& sql, const QVariantList& params)
{
    const PgDialect::Statement statement = PgDialect::translate(sql);
    if (statement.parameters != params.size())
        throw DbError(ErrorCode::Range, QStringLiteral("Запрос к базе данных ожидает %1 параметров, передано %2")
                                            .arg(statement.parameters)
                                            .arg(params.size()));
    return execute(statement.text, params, QStringLiteral("Запрос к базе данных не выполнен"));
}

QByteArray PgSession::declareCursor(const QString& sql, const QVariantList& params)
{
    const PgDialect::Statement statement = PgDialect::translate(sql);
    if (statement.parameters != params.size())
        throw DbError(ErrorCode::Range, QStringLiteral("Запрос к базе данных ожидает %1 параметров, передано %2")
                                            .arg(statement.parameters)
                                            .arg(params.size()));
    QByteArray name = "vordane_rows_" + QByteArray::number(++m_cursors);
    execute("DECLARE " + name + " NO SCROLL CURSOR FOR " + statement.text, params,
            QStringLiteral("Запрос к базе данных не выполнен"));
    return name;
}

PgSession::Result PgSession::fetch(const QByteArray& cursor, int rows)
{
    return execute("FETCH FORWARD " + QByteArray::number(rows) + " FROM " + cursor, {},
                   QStringLiteral("Запрос к базе данных не выполнен"));
}

void PgSession::closeCursor(const QByteArray& cursor) noexcept
{
    // The transaction's end closes it anyway; an aborted or lost one has nothing to close.
    if (PQstatus(m_conn.get()) != CONNECTION_OK || PQtransactionStatus(m_conn.get()) != PQTRANS_INTRANS)
        return;
    PQclear(PQexec(m_conn.get(), ("CLOSE " + cursor).constData()));
}

int PgSession::run(const QByteArray& text, const QVariantList& params)
{
    // An insert gives back its row, so that the new row's identifier (the first column,
    // when it is a whole number) is known as the file engine's last inserted row id is:
    // the change log's own inserts do not count.
    QByteArray statement = text.trimmed();
    const bool insert = statement.left(6).toUpper() == "INSERT" && !statement.toUpper().contains("RETURNING");
    if (insert) {
        while (statement.endsWith(';'))
            statement = statement.chopped(1).trimmed();
        statement += " RETURNING *";
    }
    const Result result = execute(statement, params, QStringLiteral("Команда базы данных не выполнена"));
    if (insert && PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0) {
        const QVariant first = value(result.get(), 0, 0);
        if (first.typeId() == QMetaType::LongLong)
            m_lastInsertId = first.toLongLong();
    }
    return QByteArray(PQcmdTuples(result.get())).toInt();
}

void PgSession::queue(const QByteArray& text, const QVariantList& params, std::function<void(int)> done,
                      const QString& label)
{
    const QString what = QStringLiteral("%1: Команда базы данных не выполнена").arg(label);
    if (!m_pipeline) {
        if (recover(text))
            return;
        m_queuedInTransaction = PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE;
        if (!PQenterPipelineMode(m_conn.get()))
            fail(nullptr, what, m_queuedInTransaction);
        m_pipeline = true;
    }
    const Parameters parameters(params);
    if (!PQsendQueryParams(m_conn.get(), text.constData(), parameters.count(), nullptr, parameters.values(),
                           parameters.lengths(), parameters.formats(), 0)) {
        drain(); // the answers of those before, which may name the cause
        fail(nullptr, what, m_queuedInTransaction);
    }
    m_queued.push_back({std::move(done), label});
    if (m_queued.size() >= QueueDepth)
        drain();
}

void PgSession::drain()
{
    if (!m_pipeline)
        return;
    m_pipeline = false;
    std::vector<Queued> queued;
    queued.swap(m_queued);
    // The first failure: the server's refusal, the connection's loss, or what a `done` threw.
    std::exception_ptr failure;
    const auto failed = [&](const PGresult* result, size_t index) {
        if (failure)
            return;
        const QString label = index < queued.size() ? queued[index].label : QString();
        try {
            fail(result, QStringLiteral("%1: Команда базы данных не выполнена").arg(label), m_queuedInTransaction);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (PQstatus(m_conn.get()) != CONNECTION_OK || !PQpipelineSync(m_conn.get())) {
        failed(nullptr, 0);
    } else {
        // Each statement's answer ends with a null result; the batch's end is its sync.
        size_t index = 0;
        for (;;) {
            const Result result(PQgetResult(m_conn.get()));
            if (!result) {
                if (PQstatus(m_conn.get()) != CONNECTION_OK) {
                    failed(nullptr, index);
                    break;
                }
                ++index;
                continue;
            }
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_PIPELINE_SYNC)
                break;
            if (index >= queued.size() || status == PGRES_PIPELINE_ABORTED)
                continue;
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                failed(result.get(), index);
            } else if (!failure && queued[index].done) {
                try {
                    queued[index].done(QByteArray(PQcmdTuples(result.get())).toInt());
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        }
        PQexitPipelineMode(m_conn.get());
    }
    if (failure)
        std::rethrow_exception(failure);
}

bool PgSession::inTransaction() const
{
    // A lost connection's status is unknown: what counts is whether a transaction was lost with it.
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        return m_lostInTransaction;
    return PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE;
}

qint64 PgSession::lastInsertRowId()
{
    return m_lastInsertId;
}

void PgSession::listen(const char* channel)
{
    m_listening = true;
    execNative(QByteArray("LISTEN ") + channel);
}

bool PgSession::reusable(bool ask) noexcept
{
    if (m_listening || !m_conn || PQstatus(m_conn.get()) != CONNECTION_OK ||
        PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE)
        return false;
    // Reads what the server may have sent meanwhile without waiting: a closed connection
    // shows here.
    if (!PQconsumeInput(m_conn.get()) || PQstatus(m_conn.get()) != CONNECTION_OK || PQisBusy(m_conn.get()))
        return false;
    if (PGnotify* notify = PQnotifies(m_conn.get())) {
        PQfreemem(notify);
        return false;
    }
    if (!ask)
        return true;
    const Result answer(PQexec(m_conn.get(), ""));
    return answer && PQresultStatus(answer.get()) == PGRES_EMPTY_QUERY && PQstatus(m_conn.get()) == CONNECTION_OK;
}

int PgSession::socket() const
{
    return PQsocket(m_conn.get());
}

bool PgSession::takeNotifications()
{
    if (!PQconsumeInput(m_conn.get()))
        fail(nullptr, QStringLiteral("Соединение с сервером базы данных потеряно"), false);
    bool any = false;
    while (PGnotify* notify = PQnotifies(m_conn.get())) {
        any = true;
        PQfreemem(notify);
    }
    return any;
}

QVariant PgSession::value(const PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return {};
    const char* text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    switch (PQftype(result, column)) {
    case BoolOid:
        return QVariant(qint64(text[0] == 't' ? 1 : 0));
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        return QVariant(QByteArray::fromRawData(text, length).toLongLong());
    case Float4Oid:
    case Float8Oid:
    case NumericOid: {
        // The server spells the special values out; a NaN reads as the file's NULL.
        const QByteArray number = QByteArray::fromRawData(text, length);
        if (number == "Infinity")
            return QVariant(std::numeric_limits<double>::infinity());
        if (number == "-Infinity")
            return QVariant(-std::numeric_limits<double>::infinity());
        if (number == "NaN")
            return {};
        return QVariant(number.toDouble());
    }
    case DateOid: {
        const QDate date = QDate::fromString(QString::fromLatin1(text, length), Qt::ISODate);
        if (date.isValid())
            return QVariant(date);
        return QVariant(QString::fromLatin1(text, length));
    }
    case ByteaOid: {
        size_t size = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
        const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
        PQfreemem(bytes);
        return QVariant(data);
    }
    default:
        return QVariant(QString::fromUtf8(text, length));
    }
}

std::optional<QByteArrayView> PgSession::utf8(const PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return std::nullopt;
    switch (PQftype(result, column)) {
    case TextOid:
    case VarcharOid:
    case BpcharOid:
    case NameOid:
    case UnknownOid:
        return QByteArrayView(PQgetvalue(result, row, column), PQgetlength(result, row, column));
    default:
        return std::nullopt;
    }
}
