// Two processes on one Vordane.db at once: a writer saving plots in a loop while
// vordane-cli makes both outputs a hundred times. No process fails, no save is lost, and
// every output is whole: each XML file well-formed, each report a sound workbook; an
// export never holds fewer plots than the one before it.

#include "FaultPlot.h"
#include "FaultSupport.h"
#include "TestDatabase.h"

#include "DAL.h"
#include "Recordset.h"
#include "SampleRegister.h"

#include "ReportTemplate.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Rounds = 100;
constexpr int PlotsBefore = 20;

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

    QStringList xmlFiles, reports;
    for (int round = 0; round < Rounds; ++round) {
        const QString xml = outputs.filePath(QStringLiteral("export-%1.xml").arg(round, 3, 10, QChar(u'0')));
        const QString report = outputs.filePath(QStringLiteral("report-%1.xlsx").arg(round, 3, 10, QChar(u'0')));
        const FaultSupport::Result exported =
            FaultSupport::run(cli, {QStringLiteral("export-xml"), xml}, db.path(), env);
        QVERIFY2(exported.normalExit(0),
                 qPrintable(QStringLiteral("export %1: %2").arg(round).arg(exported.describe())));
        const FaultSupport::Result saved = FaultSupport::run(cli, {QStringLiteral("report"), report}, db.path(), env);
        QVERIFY2(saved.normalExit(0), qPrintable(QStringLiteral("report %1: %2").arg(round).arg(saved.describe())));
        xmlFiles << xml;
        reports << report;
        // Keep the writer's pipe drained, and stop early if it failed.
        QCoreApplication::processEvents();
        written += writer.readAllStandardOutput();
        QVERIFY2(writer.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the writer ended during round %1: %2")
                                .arg(round)
                                .arg(QString::fromUtf8(writer.readAllStandardError()))));
    }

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

    // Each export saw a whole register: at least as many plots as the one before.
    qint64 previous = PlotsBefore;
    for (const QString& xml : std::as_const(xmlFiles)) {
        const qint64 plots = plotsInExport(xml);
        QVERIFY2(
            plots >= previous,
            qPrintable(QStringLiteral("%1 holds %2 plots, the export before it %3").arg(xml).arg(plots).arg(previous)));
        previous = plots;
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
