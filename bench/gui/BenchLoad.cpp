#include "BenchLoad.h"

#include "../BenchSupport.h"

#include "DatabaseKey.h"
#include "Export.h"
#include "ItemForm.h"
#include "MainForm.h"
#include "RegisterModel.h"
#include "ReportTemplate.h"
#include "Values.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <cstdio>

namespace Bench {

namespace {

struct Figures
{
    int plots = 0;
    double startup = 0, firstList = 0, list = 0, listAfterSave = 0, editor = 0, save = 0, xml = 0, report = 0;
    double peak = 0, peakXml = 0, peakReport = 0;
};

void settle()
{
    QCoreApplication::processEvents();
}

Figures measure(int plots, bool onServer = false)
{
    Figures f;
    f.plots = plots;
    Register data(plots, onServer);
    ReportTemplate::install(currentDirectory());
    resetPeakMemory();

    // Start-up as the program does it: the key derived anew, the window created, shown and
    // activated (the list read whole, the parameters read), and painted.
    DatabaseKey::clear();
    DatabaseKey::setPassword(data.password());
    auto start = Clock::now();
    MainForm form;
    const WindowStart shown = startWindow(form, start);
    f.firstList = shown.firstList;
    f.startup = shown.startup;

    // A list load with nothing changed since the last, as the second load of every return.
    std::vector<double> loads;
    for (int i = 0; i < 7; ++i) {
        start = Clock::now();
        form.LoadList();
        loads.push_back(msSince(start));
    }
    f.list = median(loads);

    // The editor on a stored plot (the first row), then a save of one changed field, which
    // hides the editor; then the register window's return: activation and the second load.
    std::vector<double> saves, after;
    // The editor is opened the way the register window opens it: showForm with the tag.
    std::vector<double> editorOpens;
    ItemForm item(RegisterLocation::resolve());
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        item.showPlot(form.model()->itemId(0));
        settle();
        editorOpens.push_back(msSince(start));
        QLineEdit* use = item.findChild<QLineEdit*>(QStringLiteral("tUse"));
        use->setText(QStringLiteral("Для размещения объектов здравоохранения, правка %1").arg(i));
        start = Clock::now();
        item.findChild<QPushButton*>(QStringLiteral("butSave"))->click();
        settle();
        saves.push_back(msSince(start));
        start = Clock::now();
        form.activate(); // the register window's return: activation and the second load
        form.LoadList();
        after.push_back(msSince(start));
    }
    f.editor = median(editorOpens);
    f.save = median(saves);
    f.listAfterSave = median(after);

    f.peak = peakMemoryMiB();
    // Each output's own peak, over what the windows hold.
    resetPeakMemory();
    const double before = peakMemoryMiB();
    start = Clock::now();
    Export().ExportXml(data.path() + QStringLiteral("/register.xml"));
    f.xml = msSince(start);
    f.peakXml = peakMemoryMiB() - before;
    resetPeakMemory();
    start = Clock::now();
    Export().Save(data.path() + QStringLiteral("/report.xlsx"));
    f.report = msSince(start);
    f.peakReport = peakMemoryMiB() - before;
    f.peak = std::max(f.peak, before + std::max(f.peakXml, f.peakReport));
    return f;
}

} // namespace

int benchEngines(int plots)
{
    const Figures file = measure(plots);
    const Figures server = measure(plots, true);
    std::printf("%-28s %12s %12s\n", "", "file", "server");
    const auto row = [](const char* name, double a, double b) { std::printf("%-28s %10.1fms %10.1fms\n", name, a, b); };
    row("start-up", file.startup, server.startup);
    row("list load, first", file.firstList, server.firstList);
    row("list load, nothing changed", file.list, server.list);
    row("list load after a save", file.listAfterSave, server.listAfterSave);
    row("editor opening", file.editor, server.editor);
    row("editor save", file.save, server.save);
    row("XML export", file.xml, server.xml);
    row("report", file.report, server.report);
    std::printf("%d plots; the server is PostgreSQL 15 on a local socket, reached as an operator's role\n", plots);
    return 0;
}

int benchLoad(const QList<int>& sizes)
{
    std::vector<Figures> rows;
    for (const int n : sizes)
        rows.push_back(measure(n));
    std::printf("%-7s %9s %11s %9s %12s %8s %8s %8s %8s %9s %9s %9s\n", "plots", "start-up", "first list", "list",
                "return/save", "editor", "save", "xml", "report", "peak MiB", "+xml MiB", "+rep MiB");
    for (const Figures& f : rows)
        std::printf("%-7d %7.0fms %9.0fms %7.1fms %10.1fms %6.1fms %6.1fms %6.0fms %6.0fms %9.0f %9.0f %9.0f\n",
                    f.plots, f.startup, f.firstList, f.list, f.listAfterSave, f.editor, f.save, f.xml, f.report, f.peak,
                    f.peakXml, f.peakReport);
    std::printf("start-up: window created, shown, activated (whole list read, parameters read) and painted, the key "
                "derived anew; first list: the activation alone; list: a load with nothing changed; return/save: the "
                "register window's return after the editor saved one plot; editor: the editor opened on a stored "
                "plot; save: the editor's save of one changed field; +xml/+rep: each output's own peak over what "
                "the windows hold\n");
    return 0;
}

WindowStart startWindow(MainForm& form, Clock::time_point created)
{
    WindowStart times;
    form.show();
    const auto activation = Clock::now();
    form.activate();
    times.firstList = msSince(activation);
    form.findChild<QTableView*>(QStringLiteral("dg"))->viewport()->repaint();
    QCoreApplication::processEvents();
    times.startup = msSince(created);
    return times;
}

} // namespace Bench
