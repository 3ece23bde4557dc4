#include "BenchSearch.h"

#include "../BenchSupport.h"

#include "DAL.h"
#include "MainForm.h"
#include "TestServer.h"
#include "pg/ServerAddress.h"

#include "RegisterModel.h"
#include <sqlcipher/sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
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

namespace {

// The columns the list reads, in the order of adding, as the list reads them.
const char* const ListColumns = "SELECT formation, reference, ul_fullname, inn, kpp, cadastral_number, "
                                "cadastral_number_old_style, square, item_id, ogrn, okpo, okato, status_id "
                                "FROM item ORDER BY item_id";

// The engine alone reading the list's columns of every plot, as text: on the file through
// SQLCipher's own interface without the key's derivation (the window has the key derived
// already), on the server psql copying them to nowhere.
double listRead(bool onServer)
{
    if (onServer) {
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(TestServer::OperatorPassword));
        psql.setProcessEnvironment(env);
        const auto start = Clock::now();
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"),
                    qEnvironmentVariable(ServerAddress::EnvironmentVariable), QStringLiteral("-c"),
                    QStringLiteral("\\copy (%1) TO '/dev/null'").arg(QLatin1String(ListColumns))});
        psql.waitForFinished(-1);
        const double ms = msSince(start);
        if (psql.exitCode() != 0)
            std::fprintf(stderr, "psql: %s\n", psql.readAllStandardError().constData());
        return ms;
    }
    const QByteArray file = QFile::encodeName(DAL::DataFile());
    const auto open = [&file] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_key(db, Password, int(qstrlen(Password)));
        return db;
    };
    auto start = Clock::now();
    sqlite3* db = open();
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const double derivation = msSince(start);
    start = Clock::now();
    db = open();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ListColumns, -1, &stmt, nullptr);
    const int n = sqlite3_column_count(stmt);
    volatile long long bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        for (int c = 0; c < n; ++c) {
            sqlite3_column_text(stmt, c);
            bytes = bytes + sqlite3_column_bytes(stmt, c);
        }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return msSince(start) - derivation;
}

double startWindow(MainForm& form)
{
    const auto opened = Clock::now();
    form.resize(1000, 700);
    form.show();
    form.activate();
    form.findChild<QTableView*>(QStringLiteral("dg"))->viewport()->repaint();
    QCoreApplication::processEvents();
    return msSince(opened);
}

} // namespace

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
    // Start-up, window after window, each beside the engine's own read of the list's columns.
    constexpr int Rounds = 5;
    std::vector<double> startups, reads;
    double startupPeak = 0;
    for (int round = 0; round < Rounds - 1; ++round) {
        reads.push_back(listRead(onServer));
        MainForm form;
        startups.push_back(startWindow(form));
        startupPeak = std::max(startupPeak, peakMemoryMiB());
    }
    reads.push_back(listRead(onServer));
    MainForm form;
    startups.push_back(startWindow(form));
    startupPeak = std::max(startupPeak, peakMemoryMiB());

    // A click on a heading of distinct texts (the addresses) at once, while the window's
    // other thread may still be working the columns' orders out; then back to the order
    // of adding, and how long the thread still took.
    auto* list = form.findChild<QTableView*>(QStringLiteral("dg"));
    QHeaderView* header = list->horizontalHeader();
    auto start = Clock::now();
    emit header->sectionClicked(1);
    list->viewport()->repaint();
    const double clickAtOnce = msSince(start);
    emit header->sectionClicked(1);
    emit header->sectionClicked(1);
    start = Clock::now();
    form.model()->finishOrders();
    const double ordersLeft = msSince(start);

    const SearchFigures f = measureSearch(form);
    if (f.rowsAfter != plots) {
        std::fprintf(stderr, "listed %d rows of %d after the search\n", f.rowsAfter, plots);
        return 1;
    }
    const double startup = median(startups), read = median(reads);
    std::printf("  window start-up: median %.0f ms of %d, peak memory %.0f MiB\n", startup, Rounds, startupPeak);
    std::printf("  the engine's read of the list's columns (%s): median %.0f ms; start-up / read %.2fx (target 1.2x)\n",
                onServer ? "psql \\copy" : "SQLCipher, no key derivation", read, startup / read);
    std::printf("  keystroke in the search field: median %.1f ms, first %.1f ms, worst %.1f ms (target under 50 ms)\n",
                f.keystroke, f.firstKeystroke, f.worstKeystroke);
    std::printf("  sort by a heading: median %.1f ms, worst %.1f ms (target under 150 ms)\n", f.sort, f.worstSort);
    std::printf("  first click on a heading: median %.1f ms, worst %.1f ms; on the addresses at once after start-up "
                "%.1f ms, the orders' thread done %.0f ms after that\n",
                f.firstClick, f.worstFirstClick, clickAtOnce, ordersLeft);
    std::printf("  window peak memory over all of it: %.0f MiB\n", peakMemoryMiB());
    return 0;
}

int benchSearch(int plots)
{
    return benchSearch(plots, false) || benchSearch(plots, true);
}

} // namespace Bench
