// vordane-bench-register-list: how long the register window takes to load its list from
// a large register, as it does twice on every return from a child window. Printed, not
// a test; the exit status says whether the load (warm, the window's connection having
// read the register before) stayed within its budget.
//   vordane-bench-register-list [PLOTS]     (default 32742)

#include "../BenchSupport.h"

#include "Application.h"
#include "Command.h"
#include "DAL.h"
#include "DbError.h"
#include "MainForm.h"
#include "RegisterModel.h"

#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int DefaultPlots = 32742;
constexpr double BudgetMs = 150;
constexpr int Rounds = 15;

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    int plots = DefaultPlots;
    if (argc > 2 || (argc == 2 && (plots = std::atoi(argv[1])) <= 0)) {
        std::fprintf(stderr, "usage: vordane-bench-register-list [PLOTS]\n");
        return 2;
    }
    try {
        const Bench::Clock::time_point made = Bench::Clock::now();
        Bench::Register data(plots);
        std::printf("register of %d plots made in %.0f ms\n", plots, Bench::msSince(made));

        MainForm form;
        form.show();
        QCoreApplication::processEvents();

        Bench::resetPeakMemory();
        const Bench::Clock::time_point first = Bench::Clock::now();
        form.LoadList(); // opens the window's connection too
        QCoreApplication::processEvents();
        const double firstMs = Bench::msSince(first);
        if (form.model()->rowCount() != plots) {
            std::fprintf(stderr, "listed %d rows of %d\n", form.model()->rowCount(), plots);
            return 1;
        }

        // Each load as the window does it, with the repaint that follows.
        std::vector<double> loads;
        for (int i = 0; i < Rounds; ++i) {
            const Bench::Clock::time_point start = Bench::Clock::now();
            form.LoadList();
            form.findChild<QTableView*>(QStringLiteral("dg"))->viewport()->repaint();
            loads.push_back(Bench::msSince(start));
        }
        // A return from a child window: the activation (a load, a new parameters object
        // with its own connection) and the second load.
        std::vector<double> returns;
        for (int i = 0; i < 5; ++i) {
            const Bench::Clock::time_point start = Bench::Clock::now();
            form.activate();
            form.LoadList();
            QCoreApplication::processEvents();
            returns.push_back(Bench::msSince(start));
        }

        // A return after the editor saved a plot through its own connection: the engine
        // then discards the window's page cache, so the first of the two loads reads and
        // decrypts every page again.
        std::vector<double> afterSave, afterSaveFirst;
        for (int i = 0; i < 5; ++i) {
            {
                DAL editor;
                Command touch(editor.Connect(), QStringLiteral("UPDATE [item] SET [formation] = [formation] WHERE "
                                                               "[item_id] = 1"));
                touch.execute();
            }
            const Bench::Clock::time_point start = Bench::Clock::now();
            form.LoadList();
            afterSaveFirst.push_back(Bench::msSince(start));
            form.activate();
            QCoreApplication::processEvents();
            afterSave.push_back(Bench::msSince(start));
        }

        const double median = Bench::median(loads);
        const double worst = *std::max_element(loads.begin(), loads.end());
        std::printf("first load (with the connection): %.1f ms\n", firstMs);
        std::printf("load of %d plots: median %.1f ms, worst %.1f ms (budget %.0f ms)\n", plots, median, worst,
                    BudgetMs);
        std::printf("return from a child window (activation and second load): median %.1f ms\n",
                    Bench::median(returns));
        std::printf("return after a save elsewhere: first load %.1f ms (cold page cache), whole return %.1f ms\n",
                    Bench::median(afterSaveFirst), Bench::median(afterSave));
        std::printf("peak memory while loading: %.1f MiB\n", Bench::peakMemoryMiB());
        const bool within = median < BudgetMs;
        std::printf("%s\n", within ? "within budget" : "OVER BUDGET");
        return within ? 0 : 1;
    } catch (const DbError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
}
