// A writer killed with SIGKILL in the middle of a stream of plot saves: the database it
// leaves behind is intact, holds every save the writer had acknowledged, and takes new
// saves.

#include "FaultPlot.h"
#include "FaultSupport.h"
#include "TestDatabase.h"

#include "DAL.h"
#include "PlotItem.h"
#include "Recordset.h"

#include <QProcess>
#include <QTest>

namespace {

struct Acknowledged
{
    qint64 id;
    qint64 sequence;
};

// Takes the complete lines from `buffer`; a line cut off by the kill stays unacknowledged.
void takeLines(QByteArray& buffer, QList<Acknowledged>& saves, const QString& prefix)
{
    qsizetype end;
    while ((end = buffer.indexOf('\n')) >= 0) {
        const QList<QByteArray> fields = buffer.left(end).split(' ');
        buffer.remove(0, end + 1);
        QVERIFY2(fields.size() == 2, "a line of the writer is not \"id marker\"");
        const QString marker = QString::fromUtf8(fields.at(1));
        QVERIFY2(marker.startsWith(prefix + u'-'), qPrintable(marker));
        saves.append({fields.at(0).toLongLong(), marker.mid(prefix.size() + 1).toLongLong()});
    }
}

QStringList integrityCheck()
{
    DAL dal;
    QStringList lines;
    for (Recordset r = Recordset::open(dal.Connect(), QStringLiteral("PRAGMA integrity_check")); !r.eof(); r.moveNext())
        lines << r.value(0).toString();
    return lines;
}

// The stored plot `save` is, field by field, the plot the writer meant to save.
void verifyStored(const Acknowledged& save, const QString& prefix)
{
    PlotItem expected(RegisterLocation::resolve());
    FaultPlot::fill(expected, prefix, save.sequence);
    PlotItem stored(RegisterLocation::resolve());
    stored.Load(QString::number(save.id));
    for (int p = 0; p < PlotItem::PropertyCount; ++p) {
        const auto property = PlotItem::Property(p);
        QVERIFY2(stored.property(property) == expected.property(property),
                 qPrintable(QStringLiteral("plot %1, %2: stored «%3», saved «%4»")
                                .arg(save.id)
                                .arg(QLatin1String(PlotItem::columns()[p].name), stored.property(property),
                                     expected.property(property))));
    }
}

} // namespace

class tst_Kill : public QObject
{
    Q_OBJECT

private slots:
    void killDuringSaves_data();
    void killDuringSaves();
};

void tst_Kill::killDuringSaves_data()
{
    QTest::addColumn<int>("acknowledged");
    // The first save, a run of them, and enough to pass the engine's automatic
    // checkpoints of its write-ahead log, so that a kill may land inside one.
    QTest::newRow("after the first save") << 1;
    QTest::newRow("after 40 saves") << 40;
    QTest::newRow("after 1500 saves") << 1500;
}

void tst_Kill::killDuringSaves()
{
    QFETCH(int, acknowledged);
    const QString writerProgram = FaultSupport::program("VORDANE_PLOT_WRITER");
    QVERIFY2(!writerProgram.isEmpty(), "VORDANE_PLOT_WRITER is not set");
    TestDatabase db;
    const QString password = QString::fromLatin1(TestDatabase::Password);
    const QString prefix = QStringLiteral("kill");

    QProcess writer;
    writer.setProgram(writerProgram);
    writer.setArguments({prefix});
    writer.setWorkingDirectory(db.path());
    writer.setProcessEnvironment(FaultSupport::environment(password));
    writer.start();
    QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));

    QByteArray buffer;
    QList<Acknowledged> saves;
    while (saves.size() < acknowledged) {
        if (!writer.waitForReadyRead(60000))
            QFAIL(qPrintable(QStringLiteral("the writer stopped after %1 saves: %2")
                                 .arg(saves.size())
                                 .arg(QString::fromUtf8(writer.readAllStandardError()))));
        buffer += writer.readAllStandardOutput();
        takeLines(buffer, saves, prefix);
    }
    // Still saving: the kill lands in the middle of a save, or between two.
    QCOMPARE(writer.state(), QProcess::Running);
    writer.kill();
    QVERIFY(writer.waitForFinished());
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    buffer += writer.readAllStandardOutput();
    takeLines(buffer, saves, prefix);
    QVERIFY2(writer.readAllStandardError().isEmpty(), "the writer reported a failure before the kill");

    QCOMPARE(integrityCheck(), QStringList{QStringLiteral("ok")});
    // Every acknowledged save is there, whole; at most the one save in flight is more.
    const qint64 stored = TestDatabase::plotCount();
    QVERIFY2(stored >= saves.size() && stored <= saves.size() + 1,
             qPrintable(QStringLiteral("%1 plots stored, %2 acknowledged").arg(stored).arg(saves.size())));
    for (qsizetype i = 0; i < saves.size(); ++i) {
        QCOMPARE(saves.at(i).sequence, qint64(i + 1));
        verifyStored(saves.at(i), prefix);
        if (QTest::currentTestFailed())
            return;
    }

    // The file takes new saves after the kill.
    const FaultSupport::Result after = FaultSupport::run(writerProgram, {QStringLiteral("after"), QStringLiteral("3")},
                                                         db.path(), FaultSupport::environment(password));
    QVERIFY2(after.normalExit(0), qPrintable(after.describe()));
    QCOMPARE(after.out.count('\n'), 3);
    QCOMPARE(TestDatabase::plotCount(), stored + 3);
    QCOMPARE(integrityCheck(), QStringList{QStringLiteral("ok")});
}

QTEST_GUILESS_MAIN(tst_Kill)
#include "tst_kill.moc"
