#include "SessionPool.h"

#include "PgSession.h"

#include <QMutex>

#include <deque>
#include <utility>

namespace {

constexpr std::size_t MostKept = 4;

struct Pool
{
    QMutex mutex;
    std::deque<std::pair<QByteArray, std::unique_ptr<PgSession>>> idle; // the oldest first
};

Pool& pool()
{
    static Pool instance;
    return instance;
}

} // namespace

namespace SessionPool {

std::unique_ptr<PgSession> take(const QByteArray& key)
{
    Pool& p = pool();
    for (;;) {
        std::unique_ptr<PgSession> session;
        {
            const QMutexLocker lock(&p.mutex);
            for (auto it = p.idle.rbegin(); it != p.idle.rend(); ++it) {
                if (it->first == key) {
                    session = std::move(it->second);
                    p.idle.erase(std::next(it).base());
                    break;
                }
            }
        }
        if (!session)
            return nullptr;
        // A server that ended the connection meanwhile (a restart, an administrator) is
        // found out here rather than at the caller's first statement.
        if (session->reusable(true))
            return session;
    }
}

void give(const QByteArray& key, std::unique_ptr<PgSession> session) noexcept
{
    if (!session || !session->reusable())
        return;
    std::unique_ptr<PgSession> evicted;
    Pool& p = pool();
    const QMutexLocker lock(&p.mutex);
    p.idle.emplace_back(key, std::move(session));
    if (p.idle.size() > MostKept) {
        evicted = std::move(p.idle.front().second);
        p.idle.pop_front();
    }
}

} // namespace SessionPool
