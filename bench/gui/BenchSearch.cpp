#include "BenchSearch.h"

#include "../BenchSupport.h"

#include "MainForm.h"
#include "RegisterModel.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include <cstdio>

#include <malloc.h>

namespace Bench {

namespace {

constexpr int DefaultPlots = 32742;

// A key typed into a widget as the operator types it: press and release.
void type(QWidget* widget, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

} // namespace

SearchFigures measureSearch(MainForm& form)
{
    auto* search = form.findChild<QLineEdit*>(QStringLiteral("tSearch"));
    auto* list = form.findChild<QTableView*>(QStringLiteral("dg"));
    search->setFocus();

    // What an operator looks for: a name, an INN, a cadastral number, an address; typed
    // key by key, then taken back key by key.
    const QStringList texts = {QStringLiteral("больница № 12"), QStringLiteral("16550"), QStringLiteral("16:5"),
                               QStringLiteral("ленина, д. 7"), QStringLiteral("музей")};
    std::vector<double> keystrokes;
    SearchFigures f;
    for (const QString& text : texts) {
        for (const QChar c : text) {
            const auto start = Clock::now();
            type(search, Qt::Key_unknown, QString(c));
            list->viewport()->repaint();
            keystrokes.push_back(msSince(start));
            if (keystrokes.size() == 1)
                f.firstKeystroke = keystrokes.back();
        }
        for (qsizetype i = 0; i < text.size(); ++i) {
            const auto start = Clock::now();
            type(search, Qt::Key_Backspace, QString());
            list->viewport()->repaint();
            keystrokes.push_back(msSince(start));
        }
    }
    f.rowsAfter = form.model()->rowCount();

    // A click on each heading: ascending, descending, back to the order of adding; the
    // first click on a heading is counted apart, since it works out the column's order.
    std::vector<double> sorts, firstClicks;
    QHeaderView* header = list->horizontalHeader();
    for (int round = 0; round < 2; ++round) {
        for (int column = 0; column < RegisterModel::ColumnCount; ++column) {
            for (int click = 0; click < 3; ++click) {
                const auto start = Clock::now();
                emit header->sectionClicked(column);
                list->viewport()->repaint();
                if (click < 2) // the third click only gives back the order of adding
                    (round == 0 && click == 0 ? firstClicks : sorts).push_back(msSince(start));
            }
        }
    }
    f.keystroke = median(keystrokes);
    f.worstKeystroke = *std::max_element(keystrokes.begin(), keystrokes.end());
    f.sort = median(sorts);
    f.worstSort = *std::max_element(sorts.begin(), sorts.end());
    f.firstClick = median(firstClicks);
    f.worstFirstClick = *std::max_element(firstClicks.begin(), firstClicks.end());
    return f;
}

int benchSearch(int plots, bool onServer)
{
    if (plots == 0)
        plots = DefaultPlots;
    const auto made = Clock::now();
    Register data(plots, onServer);
    std::printf("search and sort in the register window, %d plots, %s (register made in %.0f s)\n", plots,
                onServer ? "server" : "file", msSince(made) / 1000);
    // The sorts are remembered for the user: here in the benchmark's own folder.
    qputenv("XDG_CONFIG_HOME", QDir(data.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    // The window's own memory: what making the register took and freed is not counted.
    malloc_trim(0);
    resetPeakMemory();
    const auto opened = Clock::now();
    MainForm form;
    form.resize(1000, 700);
    form.show();
    form.activate();
    QCoreApplication::processEvents();
    const double startup = msSince(opened);
    const double startupPeak = peakMemoryMiB();
    const SearchFigures f = measureSearch(form);
    if (f.rowsAfter != plots) {
        std::fprintf(stderr, "listed %d rows of %d after the search\n", f.rowsAfter, plots);
        return 1;
    }
    std::printf("  window start-up: %.0f ms, peak memory %.0f MiB\n", startup, startupPeak);
    std::printf("  keystroke in the search field: median %.1f ms, first %.1f ms, worst %.1f ms (target under 50 ms)\n",
                f.keystroke, f.firstKeystroke, f.worstKeystroke);
    std::printf("  sort by a heading: median %.1f ms, worst %.1f ms (target under 150 ms)\n", f.sort, f.worstSort);
    std::printf("  first click on a heading (its order worked out): median %.1f ms, worst %.1f ms\n", f.firstClick,
                f.worstFirstClick);
    std::printf("  window peak memory over all of it: %.0f MiB\n", peakMemoryMiB());
    return 0;
}

int benchSearch(int plots)
{
    return benchSearch(plots, false) || benchSearch(plots, true);
}

} // namespace Bench
