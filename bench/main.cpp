// vordane-bench: the program's figures on this machine, printed (not a test).

#include "BenchImport.h"
#include "BenchOperators.h"
#include "BenchReport.h"
#include "BenchScale.h"
#include "BenchStore.h"
#include "BenchXml.h"

#include "Application.h"
#include "gui/BenchHistory.h"
#include "gui/BenchLoad.h"
#include "gui/BenchSearch.h"

#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "SampleRegister.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(
        stderr,
        "usage: vordane-bench connections | register N | formats N | xml N | report N | load [N...] | "
        "search [N [file|server]] | history [N] [--rows R] | engines N | operators [SECONDS] | "
        "generate N | scale N [--runs K] | import [N...] [--runs K] [--file | --server] [--only XML|xlsx|CSV]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything is loaded, so that the child's peak counts nothing of this process.
    if (argc > 3 && std::strcmp(argv[1], "--peak-of") == 0)
        return Bench::peakOf(argv + 2);
    // The windows' figures are taken on Qt's offscreen platform unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString& command = args.first();
    if (command == u"import") {
        // Sizes and options in any order.
        QList<int> plots;
        int rounds = 3;
        bool file = true, server = true;
        QString only;
        for (qsizetype i = 1; i < args.size(); ++i) {
            bool valid = false;
            if (args.at(i) == u"--only" && i + 1 < args.size()) {
                only = args.at(++i);
                valid = only == u"XML" || only == u"xlsx" || only == u"CSV";
            } else if (args.at(i) == u"--runs" && i + 1 < args.size()) {
                rounds = args.at(++i).toInt(&valid);
            } else if (args.at(i) == u"--file" || args.at(i) == u"--server") {
                (args.at(i) == u"--file" ? server : file) = false;
                valid = true;
            } else {
                plots << args.at(i).toInt(&valid);
            }
            if (!valid || rounds < 1 || (!plots.isEmpty() && plots.last() < 1))
                return usage();
        }
        if (plots.isEmpty())
            plots = {10000, 32742};
        try {
            return Bench::benchImport(plots, rounds, file, server, only);
        } catch (const DbError& error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message()));
            return 1;
        }
    }
    bool ok = true;
    const int n = args.size() > 1 ? args.at(1).toInt(&ok) : 0;
    if (!ok || n < 0)
        return usage();
    try {
        if (command == u"connections" && args.size() == 1)
            return Bench::connections();
        if (command == u"register" && args.size() == 2)
            return Bench::registerRead(n);
        if (command == u"formats" && args.size() == 2)
            return Bench::formats(n);
        if (command == u"load") {
            QList<int> sizes;
            for (const QString& arg : args.mid(1))
                sizes << arg.toInt();
            if (sizes.isEmpty())
                sizes = {1000, 32742, 100000};
            return Bench::benchLoad(sizes);
        }
        if (command == u"search" && args.size() <= 2)
            return Bench::benchSearch(n);
        if (command == u"history" && (args.size() <= 2 || (args.size() == 4 && args.at(2) == u"--rows"))) {
            const int rows = args.size() == 4 ? args.at(3).toInt(&ok) : 0;
            if (!ok || rows < 0)
                return usage();
            return Bench::benchHistory(n, rows);
        }
        if (command == u"search" && args.size() == 3 && (args.at(2) == u"file" || args.at(2) == u"server"))
            return Bench::benchSearch(n, args.at(2) == u"server");
        if (command == u"engines" && args.size() == 2)
            return Bench::benchEngines(n);
        if (command == u"operators" && args.size() <= 2)
            return Bench::benchOperators(args.size() == 2 ? n : 10);
        if (command == u"xml" && args.size() == 2)
            return Bench::benchXml(n);
        if (command == u"scale" && (args.size() == 2 || (args.size() == 4 && args.at(2) == u"--runs"))) {
            const int runs = args.size() == 4 ? args.at(3).toInt() : 5;
            // Fewer than five rounds only where each round takes minutes.
            if (runs < 1 || (runs < 5 && n < 300000))
                return usage();
            return Bench::benchScale(n, runs);
        }
        if (command == u"report" && args.size() == 2)
            return Bench::benchReport(n);
        if (command == u"generate" && args.size() == 2) {
            // A new Vordane.db of N generated plots in the current directory, for trying things by hand.
            if (!DatabaseKey::loadFromEnvironment()) {
                std::fprintf(stderr, "set VORDANE_DB_PASSWORD\n");
                return 2;
            }
            Database::create(DAL::DataFile(), DatabaseKey::password());
            DAL dal;
            SampleRegister::setClassification(dal.Connect());
            SampleRegister::addPlots(dal.Connect(), n);
            return 0;
        }
    } catch (const DbError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return usage();
}
