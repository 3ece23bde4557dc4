// Processes on one Vordane.db at once: a writer saving plots in a loop while vordane-cli
// makes both outputs fifty times, four at a time. No process fails, no save is
// lost, and every output is whole: each XML file well-formed, each report a sound
// workbook; an export never holds fewer plots than one that ended before it began.

#include "FaultPlot.h"
#include "FaultSupport.h"
#include "TestDatabase.h"

#include "DAL.h"
#include "Recordset.h"
#include "SampleRegister.h"

#include "ReportTemplate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// What is proved holds for each output on its own: it ran while the writer committed
// (each output lasts about a third of a second and the writer commits every 25 ms or so,
// so every one of them spans a dozen commits), it is whole, and it holds no fewer plots
// than any export that ended before it began. Fifty of each kind make each such trial
// fifty times over, and give the snapshot rule about twelve hundred ordered pairs of
// exports; a hundred of each doubled the time without proving anything these do not.
constexpr int Rounds = 50;
constexpr int PlotsBefore = 20;
// How many outputs run at once: each derives its key, so four keep four processors busy
// (what the test asks ctest for); more would only queue behind each other on a small
// machine and change nothing of the proof.
constexpr std::size_t Streams = 4;

[[maybe_unused]] qint64 plotsInExport(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count("<plot>");
}

} // namespace

class tst_Concurrent : public QObject
{
    Q_OBJECT

private slots:
    void outputsBesideWriter();
};

void tst_Concurrent::outputsBesideWriter()
{
    const QString cli = FaultSupport::program("VORDANE_CLI");
    const QString writerProgram = FaultSupport::program("VORDANE_PLOT_WRITER");
    QVERIFY2(!cli.isEmpty() && !writerProgram.isEmpty(), "VORDANE_CLI or VORDANE_PLOT_WRITER is not set");
    TestDatabase db;
    {
        DAL dal;
        SampleRegister::setClassification(dal.Connect());
        SampleRegister::addPlots(dal.Connect(), PlotsBefore);
    }
    QVERIFY(ReportTemplate::install(db.path()));
    const QProcessEnvironment env = FaultSupport::environment(QString::fromLatin1(TestDatabase::Password));
    QTemporaryDir outputs;
    QVERIFY(outputs.isValid());

    // The writer saves every 20 ms or so until told to stop.
    const QString prefix = QStringLiteral("beside");
    const QString stopFile = outputs.filePath(QStringLiteral("stop"));
    QProcess writer;
    writer.setProgram(writerProgram);
    writer.setArguments({prefix, QStringLiteral("0"), stopFile, QStringLiteral("20")});
    writer.setWorkingDirectory(db.path());
    writer.setProcessEnvironment(env);
    writer.start();
    QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
    QVERIFY2(writer.waitForReadyRead(30000), "the writer saved nothing");
    QByteArray written = writer.readAllStandardOutput();

    // The outputs run several at a time, each started as soon as one ends: the fifty of
    // each kind overlap the writer one by one, and each other too. Times are
    // taken before the start and after the end is seen, so an output counted as ending
    // before another began surely did.
    struct Output
    {
        QString path;
        bool xml = false;
        qint64 started = -1, ended = -1;
    };
    std::vector<Output> jobs;
    for (int round = 0; round < Rounds; ++round) {
        const QString number = QStringLiteral("%1").arg(round, 3, 10, QChar(u'0'));
        jobs.push_back({outputs.filePath(QStringLiteral("export-%1.xml").arg(number)), true});
        jobs.push_back({outputs.filePath(QStringLiteral("report-%1.xlsx").arg(number)), false});
    }
    QElapsedTimer clock;
    clock.start();
    std::array<QProcess, Streams> streams;
    std::array<std::size_t, Streams> running{};
    std::size_t next = 0, ended = 0;
    QStringList failures;
    const auto launch = [&](std::size_t slot) {
        if (next == jobs.size())
            return;
        Output& job = jobs[next];
        running[slot] = next++;
        QProcess& process = streams[slot];
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(db.path());
        process.setStandardInputFile(QProcess::nullDevice());
        job.started = clock.nsecsElapsed();
        process.start(cli, {job.xml ? QStringLiteral("export-xml") : QStringLiteral("report"), job.path});
    };
    for (std::size_t slot = 0; slot < Streams; ++slot) {
        QProcess& process = streams[slot];
        connect(&process, &QProcess::finished, this, [&, slot](int code, QProcess::ExitStatus status) {
            Output& job = jobs[running[slot]];
            job.ended = clock.nsecsElapsed();
            ++ended;
            if (status != QProcess::NormalExit || code != 0)
                failures << QStringLiteral("%1: %2 %3; stderr: %4")
                                .arg(job.path)
                                .arg(status == QProcess::NormalExit ? QStringLiteral("exit") : QStringLiteral("crash"))
                                .arg(code)
                                .arg(QString::fromUtf8(streams[slot].readAllStandardError()));
            streams[slot].readAllStandardOutput();
            launch(slot);
        });
        connect(&process, &QProcess::errorOccurred, this, [&, slot](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            failures
                << QStringLiteral("%1 did not start: %2").arg(jobs[running[slot]].path, streams[slot].errorString());
            ++ended;
            launch(slot);
        });
        launch(slot);
    }
    // Keep the writer's pipe drained while the outputs run, and stop early if it failed.
    bool writerRan = true;
    const bool finished = QTest::qWaitFor(
        [&] {
            written += writer.readAllStandardOutput();
            writerRan = writer.state() == QProcess::Running;
            return ended == jobs.size() || !writerRan;
        },
        int(jobs.size() / Streams + 1) * 60000);
    next = jobs.size(); // what is still running is stopped, and nothing more starts
    for (QProcess& process : streams) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QVERIFY2(writerRan, qPrintable(QStringLiteral("the writer ended after %1 of %2 outputs: %3")
                                       .arg(ended)
                                       .arg(jobs.size())
                                       .arg(QString::fromUtf8(writer.readAllStandardError()))));
    QVERIFY2(finished, qPrintable(QStringLiteral("%1 of %2 outputs ended in time").arg(ended).arg(jobs.size())));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    QStringList xmlFiles, reports;
    for (const Output& job : jobs)
        (job.xml ? xmlFiles : reports) << job.path;

    QFile stop(stopFile);
    QVERIFY(stop.open(QIODevice::WriteOnly));
    stop.close();
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    written += writer.readAllStandardOutput();
    QVERIFY2(writer.readAllStandardError().isEmpty(), "the writer reported a failure");
    QVERIFY(written.endsWith('\n'));
    const QList<QByteArray> lines = written.trimmed().split('\n');

    // No lost write: the register holds every acknowledged save, and the export made
    // after the writer stopped lists each of them.
    QCOMPARE(TestDatabase::plotCount(), qint64(PlotsBefore + lines.size()));
    const QString last = outputs.filePath(QStringLiteral("export-last.xml"));
    const FaultSupport::Result exported = FaultSupport::run(cli, {QStringLiteral("export-xml"), last}, db.path(), env);
    QVERIFY2(exported.normalExit(0), qPrintable(exported.describe()));
    QFile lastFile(last);
    QVERIFY(lastFile.open(QIODevice::ReadOnly));
    const QByteArray lastXml = lastFile.readAll();
    for (const QByteArray& line : lines) {
        const QByteArray marker = line.mid(line.indexOf(' ') + 1);
        QVERIFY2(lastXml.contains("<document_number>" + marker + "</document_number>"), marker.constData());
    }
    QCOMPARE(plotsInExport(last), qint64(PlotsBefore + lines.size()));

    // Each export saw a whole register: at least as many plots as any export that had
    // ended before it began.
    std::vector<std::pair<const Output*, qint64>> exports;
    for (const Output& job : jobs) {
        if (job.xml)
            exports.emplace_back(&job, plotsInExport(job.path));
    }
    for (const auto& [later, plots] : exports) {
        qint64 floor = PlotsBefore;
        QString floorFile = QStringLiteral("the register before the writer");
        for (const auto& [earlier, before] : exports) {
            if (earlier->ended < later->started && before > floor) {
                floor = before;
                floorFile = earlier->path;
            }
        }
        QVERIFY2(plots >= floor, qPrintable(QStringLiteral("%1 holds %2 plots, %3, which ended before it began, %4")
                                                .arg(later->path)
                                                .arg(plots)
                                                .arg(floorFile)
                                                .arg(floor)));
    }
    // The writer did save while the outputs were being made.
    QVERIFY2(plotsInExport(xmlFiles.last()) > plotsInExport(xmlFiles.first()),
             "no plot was saved between the first and the last export");

    const QString xmlProblems = FaultSupport::xmlProblems(xmlFiles << last);
    QVERIFY2(xmlProblems.isEmpty(), qPrintable(xmlProblems));
    const QString workbookProblems = FaultSupport::workbookProblems(reports);
    QVERIFY2(workbookProblems.isEmpty(), qPrintable(workbookProblems));
}

QTEST_GUILESS_MAIN(tst_Concurrent)
#include "tst_concurrent.moc"
