#include "BenchOperators.h"

#include "BenchSupport.h"

#include "Command.h"
#include "DAL.h"
#include "DbError.h"
#include "PlotItem.h"
#include "Recordset.h"

#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <atomic>
#include <cstdio>
#include <thread>

namespace Bench {

namespace {

constexpr int Operators = 20;
constexpr int Plots = 2000;     // the register
constexpr int SharedPlots = 60; // the plots the operators work on

// One acknowledged save: the text the operator read and the one it wrote in its place.
struct Save
{
    qint64 id;
    QString read, written;
};

struct Tally
{
    QMutex mutex;
    QList<Save> saves;
    std::vector<double> saveTimes;
    std::atomic<int> refused{0}, failed{0};
};

void work(int number, Clock::time_point end, Tally& tally)
{
    QRandomGenerator random(quint32(number) * 7919u + 1u);
    QList<Save> saves;
    std::vector<double> times;
    for (int n = 0; Clock::now() < end; ++n) {
        const qint64 id = 1 + random.bounded(SharedPlots);
        try {
            PlotItem item(RegisterLocation::resolve());
            item.Load(id);
            const QString read = item.formation();
            const QString written = QStringLiteral("оператор %1, правка %2").arg(number).arg(n);
            item.formation(written);
            // The operator's typing: a few milliseconds in which others may save the plot.
            std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(10)));
            const auto start = Clock::now();
            try {
                item.Save();
                times.push_back(msSince(start));
                saves.append({id, read, written});
            } catch (const PlotConflict&) {
                times.push_back(msSince(start));
                ++tally.refused;
            }
        } catch (const DbError& error) {
            std::fprintf(stderr, "operator %d: %s\n", number, qPrintable(error.message()));
            ++tally.failed;
        }
    }
    QMutexLocker lock(&tally.mutex);
    tally.saves += saves;
    tally.saveTimes.insert(tally.saveTimes.end(), times.begin(), times.end());
}

// Each plot's acknowledged saves must form one chain from its first text to its stored
// one: every save read the text of the save before it (nothing acknowledged was lost),
// and no two saves read the same text (none overwrote another without a refusal).
int check(const Tally& tally)
{
    QHash<qint64, QHash<QString, QString>> next; // plot → text read → text written
    QHash<qint64, int> count;
    int problems = 0;
    for (const Save& save : tally.saves) {
        QHash<QString, QString>& chain = next[save.id];
        if (chain.contains(save.read)) {
            std::fprintf(stderr, "plot %lld: two acknowledged saves over the same version\n", save.id);
            ++problems;
        }
        chain.insert(save.read, save.written);
        ++count[save.id];
    }
    DAL dal;
    for (Recordset rows = Recordset::open(
             dal.Connect(), QStringLiteral("SELECT item_id, formation, row_version FROM [item] WHERE item_id <= ?"),
             {SharedPlots});
         !rows.eof(); rows.moveNext()) {
        const qint64 id = rows.value(0).toLongLong();
        const QString stored = rows.value(1).toString();
        const qint64 version = rows.value(2).toLongLong();
        const QHash<QString, QString>& chain = next.value(id);
        // Follow the chain from the text no save wrote.
        QSet<QString> written;
        for (const QString& text : chain)
            written.insert(text);
        QString text;
        for (auto it = chain.cbegin(); it != chain.cend(); ++it) {
            if (!written.contains(it.key()))
                text = it.key();
        }
        int steps = 0;
        while (chain.contains(text) && steps <= chain.size()) {
            text = chain.value(text);
            ++steps;
        }
        if (!chain.isEmpty() && (steps != count.value(id) || text != stored)) {
            std::fprintf(stderr, "plot %lld: %d of %d acknowledged saves in its history\n", id, steps, count.value(id));
            ++problems;
        }
        if (version != 1 + count.value(id)) {
            std::fprintf(stderr, "plot %lld: version %lld after %d saves\n", id, version, count.value(id));
            ++problems;
        }
    }
    return problems;
}

} // namespace

int benchOperators(int seconds)
{
    Register data(Plots, true);
    {
        // Each plot starts from a text of its own, so that every version is told apart (a
        // statement of the benchmark's own: the row versions stay at 1).
        DAL dal;
        Command mark(dal.Connect(), QStringLiteral("UPDATE [item] SET formation = 'начало ' || item_id"));
        mark.execute();
    }
    Tally tally;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> operators;
    operators.reserve(Operators);
    for (int i = 0; i < Operators; ++i)
        operators.emplace_back(work, i + 1, end, std::ref(tally));
    for (std::thread& t : operators)
        t.join();
    const double elapsed = msSince(start) / 1000.0;
    const int problems = check(tally);
    const double slowest =
        tally.saveTimes.empty() ? 0 : *std::max_element(tally.saveTimes.begin(), tally.saveTimes.end());
    std::printf("%d operators, %.1f s, %d plots shared of %d\n", Operators, elapsed, SharedPlots, Plots);
    std::printf("acknowledged saves %lld (%.1f per second), refused as stale %d, failed %d\n",
                qint64(tally.saves.size()), double(tally.saves.size()) / elapsed, tally.refused.load(),
                tally.failed.load());
    std::printf("save: median %.1f ms, slowest %.1f ms\n", median(tally.saveTimes), slowest);
    std::printf(problems == 0 && tally.failed == 0 ? "check: every acknowledged save is in the history, none "
                                                     "overwrote another\n"
                                                   : "check FAILED: %d problems\n",
                problems);
    return problems == 0 && tally.failed == 0 ? 0 : 1;
}

} // namespace Bench
