#include "BenchHistory.h"

#include "../BenchSupport.h"
#include "BenchLoad.h"
#include "BenchSearch.h"

#include "Command.h"
#include "Connection.h"
#include "DAL.h"
#include "MainForm.h"
#include "Recordset.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <ctime>

namespace Bench {

namespace {

constexpr int DefaultPlots = 32742;
constexpr int DefaultRows = 100000;
constexpr int ColdLoads = 5;
constexpr int Rounds = 5;
constexpr double Allowed = 0.10;

struct Figures
{
    std::vector<double> coldLoad, coldLoadCpu, keystroke, firstKeystroke, sort;
};

// The processor time of this process, ms: on a machine that others share, the work
// done, apart from the waiting for a processor.
double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

qint64 historyRows(Connection& connection)
{
    return Recordset::open(connection, QStringLiteral("SELECT count(*) FROM item_history")).value(0).toLongLong();
}

// The history emptied, then `rows` changes of one field each, made as the register makes
// them: every plot's area changed in turn, each change a row written by the triggers.
void prepareHistory(Connection& connection, int plots, int rows)
{
    connection.exec(QStringLiteral("DELETE FROM item_history"));
    for (int left = rows; left > 0; left -= plots) {
        Command change(connection, QStringLiteral("UPDATE item SET square = square + 1 WHERE item_id <= ?"));
        change.setParameter(0, std::min(left, plots));
        change.execute();
    }
    // The pages the statements left in the engine's log are folded into the file, as
    // they are long before any operator opens the register next.
    connection.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// A register window started afresh, its own connection reading the whole register, then
// the search and the sort in the last window.
void measure(int plots, Figures& into)
{
    for (int i = 0; i < ColdLoads; ++i) {
        MainForm form;
        form.resize(1000, 700);
        const double cpu = cpuMs();
        const WindowStart shown = startWindow(form, Clock::now());
        into.coldLoadCpu.push_back(cpuMs() - cpu);
        into.coldLoad.push_back(shown.firstList);
        if (i + 1 < ColdLoads)
            continue;
        const SearchFigures f = measureSearch(form);
        if (f.rowsAfter != plots)
            std::fprintf(stderr, "listed %d rows of %d after the search\n", f.rowsAfter, plots);
        into.keystroke.push_back(f.keystroke);
        into.firstKeystroke.push_back(f.firstKeystroke);
        into.sort.push_back(f.sort);
    }
}

} // namespace

int benchHistory(int plots, int rows)
{
    if (plots == 0)
        plots = DefaultPlots;
    if (rows == 0)
        rows = DefaultRows;
    Register data(plots);
    qputenv("XDG_CONFIG_HOME", QDir(data.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    DAL dal;
    Connection& connection = dal.Connect();
    std::printf("register of %d plots; the history as generated: %lld rows\n", plots,
                static_cast<long long>(historyRows(connection)));

    // In turn, so that neither state has the warmer machine.
    Figures without, with;
    for (int round = 0; round < Rounds; ++round) {
        prepareHistory(connection, plots, 0);
        measure(plots, without);
        prepareHistory(connection, plots, rows);
        if (historyRows(connection) != rows) {
            std::fprintf(stderr, "the history holds %lld rows, not %d\n",
                         static_cast<long long>(historyRows(connection)), rows);
            return 1;
        }
        measure(plots, with);
    }

    bool within = true;
    const auto line = [&](const char* what, const std::vector<double>& a, const std::vector<double>& b) {
        const double none = median(a), some = median(b);
        const double change = none > 0 ? (some - none) / none : 0;
        within = within && change <= Allowed;
        std::printf("%-34s %9.1f ms %9.1f ms %+7.1f %%   (least %.1f and %.1f ms)\n", what, none, some, change * 100,
                    *std::min_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()));
    };
    std::printf("%-34s %12s %12s %9s\n", "median", "no history", "with history", "change");
    line("cold list load (the activation)", without.coldLoad, with.coldLoad);
    line("the same, processor time", without.coldLoadCpu, with.coldLoadCpu);
    line("first search keystroke", without.firstKeystroke, with.firstKeystroke);
    line("search keystroke", without.keystroke, with.keystroke);
    line("sort by a heading", without.sort, with.sort);
    std::printf("history of %d rows; %s\n", rows, within ? "every figure within 10 %" : "OVER 10 %");
    return within ? 0 : 1;
}

} // namespace Bench
