#include "Migration.h"

#include "Connection.h"
#include "DAL.h"
#include "DatabaseCopy.h"
#include "DbError.h"
#include "InstanceLock.h"
#include "Owners.h"
#include "Recordset.h"

#include <sqlcipher/sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <sys/stat.h>

namespace {

constexpr int PollMs = 50;
// A reader that takes the mark and then finds the register held lets the mark go at once.
constexpr int MarkWaitMs = 3000;

// Whether the owner may not write the file: a file made read-only on purpose.
bool writeProtected(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

QString underWay(const QString& path)
{
    return QStringLiteral("База данных %1 переводится в новый формат другой копией программы").arg(path);
}

// Waits until the file at `path` is another than `before` or `stillWaiting` is false, but
// not past `waitMs` on `timer`.
void waitForChange(const QString& path, const std::optional<FileIdentity>& before, const QElapsedTimer& timer,
                   int waitMs, const std::function<bool()>& stillWaiting)
{
    while (timer.elapsed() < waitMs && FileIdentity::of(path) == before && stillWaiting())
        QThread::msleep(PollMs);
}

} // namespace

namespace Migration {

bool needed(const QString& path, const QString& password)
{
    Connection connection(path, password);
    return needed(connection);
}

bool needed(Connection& connection)
{
    if (connection.format() != DatabaseKey::Format::Current)
        return true;
    Recordset declared = Recordset::open(
        connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%COLLATE%RUSSIAN%'"));
    return declared.value(0).toLongLong() > 0;
}

std::optional<QString> run(const QString& path, const QString& password, InstanceLock* windowLock)
{
    const QString real = DAL::realPath(path);
    if (!needed(real, password))
        return std::nullopt;
    // The mark first, then the register: a process that finds the register held can
    // tell a migration from a window by the mark.
    std::optional<InstanceLock> mark;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        mark.emplace(real, InstanceLock::Kind::Migration);
        if (mark->state() != InstanceLock::State::HeldByAnother)
            break;
        // Only the window, which holds the register, waits: whoever else has the mark
        // finds the register held and lets it go.
        if (!windowLock || timer.elapsed() > MarkWaitMs)
            throw DbError(ErrorCode::Busy, underWay(real));
        mark.reset();
        QThread::msleep(PollMs);
    }
    const InstanceLock single(real);
    if (single.state() == InstanceLock::State::HeldByAnother)
        throw DbError(ErrorCode::Busy,
                      InstanceLock::heldMessage(real) +
                          QStringLiteral(" Перевести её в новый формат можно, только когда она закрыта."));
    // Another process may have migrated the file between the first look and the locks.
    if (!mark->onFileAtPath() || !single.onFileAtPath())
        throw DbError(ErrorCode::Busy, underWay(real));
    // Alone on the file from here to the rename: nobody writes what is being copied.
    Connection source(real, password, Connection::Mode::OpenExclusive);
    if (!needed(source))
        return std::nullopt; // another process migrated it meanwhile
    const QString kept = DatabaseCopy::migrate(source, real, password, windowLock);
    source.close();
    return QStringLiteral("База данных %1 переведена в новый формат; прежний файл сохранён как %2").arg(real, kept);
}

std::optional<QString> forReading(const QString& path, const QString& password,
                                  const std::function<void(const QString&)>& tell, int waitMs)
{
    QElapsedTimer timer;
    timer.start();
    bool told = false;
    const auto wait = [&](const QString& why) {
        if (!told && tell)
            tell(QStringLiteral("%1; ожидание (не дольше %2 с)…").arg(why).arg(waitMs / 1000));
        told = true;
    };
    for (;;) {
        const QString real = DAL::realPath(path);
        const auto before = FileIdentity::of(real);
        if (InstanceLock::migrationUnderWay(real)) {
            if (timer.elapsed() >= waitMs)
                throw DbError(ErrorCode::Busy,
                              underWay(real) + QStringLiteral(" слишком долго; повторите команду позже"));
            wait(underWay(real));
            waitForChange(real, before, timer, waitMs, [&] { return InstanceLock::migrationUnderWay(real); });
            continue;
        }
        if (!needed(real, password) || writeProtected(real))
            return std::nullopt;
        {
            const InstanceLock probe(real);
            if (probe.state() != InstanceLock::State::HeldByAnother) {
                try {
                    return run(real, password);
                } catch (const DbError& error) {
                    // Someone else began meanwhile, or has the file open for a moment.
                    if (error.number() != SQLITE_BUSY || timer.elapsed() >= waitMs)
                        throw;
                }
                QThread::msleep(PollMs);
                continue;
            }
        }
        // A window holds an old file: it migrates it itself at its start.
        if (timer.elapsed() >= waitMs)
            throw DbError(ErrorCode::Busy,
                          QStringLiteral("База данных %1 записана прежней версией программы и открыта в окне Vordane, "
                                         "которое ещё не перевело её в новый формат; закройте окно и откройте его "
                                         "снова (перевод делается один раз), затем повторите команду")
                              .arg(real));
        wait(QStringLiteral("База данных %1 открыта в окне Vordane и ещё не переведена им в новый формат").arg(real));
        waitForChange(real, before, timer, waitMs, [] { return true; });
    }
}

bool awaitMigration(const QString& path, const std::function<void(const QString&)>& tell, int waitMs)
{
    QElapsedTimer timer;
    timer.start();
    bool told = false;
    for (;;) {
        const QString real = DAL::realPath(path);
        if (!InstanceLock::migrationUnderWay(real))
            return true;
        if (timer.elapsed() >= waitMs)
            return false;
        if (!told && tell)
            tell(QStringLiteral("%1; ожидание (не дольше %2 с)…").arg(underWay(real)).arg(waitMs / 1000));
        told = true;
        QThread::msleep(PollMs);
    }
}

} // namespace Migration
