// Outputs that cannot be written: the XML export and the report aimed at a path that is
// a folder, into a folder the user may not write to, and onto a full disk (a file-size
// limit on the process). Each ends with a message that names the file and status 1; an
// existing file at the path stays as it was, and no temporary file is left behind.

#include "FaultSupport.h"
#include "TestDatabase.h"

#include "DAL.h"
#include "SampleRegister.h"

#include "ReportTemplate.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

enum class Fault { PathIsFolder, FullDisk, NoWritePermission };

// Large enough that both outputs are well above the size limit of the full-disk case,
// which must itself leave room for the engine's shared-memory file (32 KiB).
constexpr int Plots = 3000;
constexpr qint64 EngineFiles = 64 * 1024;
constexpr uid_t Nobody = 65534;

const QByteArray EarlierOutput = "an earlier output, to be kept\n";

// In the child, between fork and exec: async-signal-safe calls only.
rlim_t g_sizeLimit = 0;

void limitFileSize()
{
    // A write past the limit then fails with EFBIG instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{g_sizeLimit, g_sizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ::_exit(126);
}

void becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        ::_exit(126);
}

[[maybe_unused]] void chownTree(const QString& folder, uid_t uid)
{
    QVERIFY(::chown(QFile::encodeName(folder).constData(), uid, uid) == 0);
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        QVERIFY(::chown(QFile::encodeName(entry.filePath()).constData(), uid, uid) == 0);
}

} // namespace

class tst_OutputFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unwritable_data();
    void unwritable();

private:
    std::unique_ptr<TestDatabase> m_db;
};

void tst_OutputFaults::initTestCase()
{
    QVERIFY2(!FaultSupport::program("VORDANE_CLI").isEmpty(), "VORDANE_CLI is not set");
    m_db = std::make_unique<TestDatabase>();
    DAL dal;
    SampleRegister::setClassification(dal.Connect());
    SampleRegister::addPlots(dal.Connect(), Plots);
    QVERIFY(ReportTemplate::install(m_db->path()));
}

void tst_OutputFaults::unwritable_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("fault");
    for (const char* command : {"export-xml", "report"}) {
        QTest::addRow("%s, path is a folder", command) << QString::fromLatin1(command) << int(Fault::PathIsFolder);
        QTest::addRow("%s, full disk", command) << QString::fromLatin1(command) << int(Fault::FullDisk);
        QTest::addRow("%s, no write permission", command)
            << QString::fromLatin1(command) << int(Fault::NoWritePermission);
    }
}

void tst_OutputFaults::unwritable()
{
    QFETCH(QString, command);
    QFETCH(int, fault);
    const QString cli = FaultSupport::program("VORDANE_CLI");
    const QProcessEnvironment env = FaultSupport::environment(QString::fromLatin1(TestDatabase::Password));
    const QString dbFolder = m_db->path();

    QTemporaryDir outputs;
    QVERIFY(outputs.isValid());
    QVERIFY(QFile::setPermissions(outputs.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QString target =
        outputs.filePath(command == u"report" ? QStringLiteral("register.xlsx") : QStringLiteral("register.xml"));
    std::function<void()> modifier;
    switch (Fault(fault)) {
    case Fault::PathIsFolder: {
        QVERIFY(QDir().mkpath(target));
        QFile inside(target + QStringLiteral("/kept.txt"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write(EarlierOutput);
        break;
    }
    case Fault::FullDisk: {
        // The size the output needs, from a run without the limit; the limit is half of it.
        QTemporaryDir probeDir;
        const QString probe = probeDir.filePath(QFileInfo(target).fileName());
        const FaultSupport::Result made = FaultSupport::run(cli, {command, probe}, dbFolder, env);
        QVERIFY2(made.normalExit(0), qPrintable(made.describe()));
        const qint64 needed = QFileInfo(probe).size();
        g_sizeLimit = rlim_t(needed / 2);
        QVERIFY2(qint64(g_sizeLimit) > EngineFiles,
                 qPrintable(QStringLiteral("the output (%1 bytes) is too small for the test").arg(needed)));
        modifier = limitFileSize;
        break;
    }
    case Fault::NoWritePermission:
        if (::geteuid() == 0) {
            // Permissions do not bind root: the program runs as nobody, who owns the
            // database's folder but may not write to the output folder.
            chownTree(dbFolder, Nobody);
            modifier = becomeNobody;
        } else {
            QVERIFY(QFile::setPermissions(outputs.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        break;
    }
    if (Fault(fault) != Fault::PathIsFolder) {
        QFile earlier(target);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(EarlierOutput);
    }
    if (QTest::currentTestFailed())
        return;

    const QStringList before = FaultSupport::listing(outputs.path());
    const QByteArray databaseBefore = FaultSupport::fileHash(m_db->file());
    const FaultSupport::Result result = FaultSupport::run(cli, {command, target}, dbFolder, env, modifier);
    if (Fault(fault) == Fault::NoWritePermission) {
        QFile::setPermissions(outputs.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (::geteuid() == 0)
            chownTree(dbFolder, 0);
        if (result.normalExit(126) || !result.started)
            QSKIP("the tests cannot run vordane-cli as user nobody here (is the build tree readable to all?)");
    }

    QVERIFY2(result.normalExit(1), qPrintable(result.describe()));
    const QString message = result.stderrText().trimmed();
    QVERIFY2(!message.isEmpty() && !message.contains(u'\n'),
             qPrintable(QStringLiteral("not one line: «%1»").arg(message)));
    QVERIFY2(message.contains(QFileInfo(target).fileName()),
             qPrintable(QStringLiteral("the message does not name the file: «%1»").arg(message)));
    // The earlier file (or the folder) as it was, nothing added beside it.
    QCOMPARE(FaultSupport::listing(outputs.path()), before);
    QCOMPARE(FaultSupport::fileHash(m_db->file()), databaseBefore);
}

QTEST_GUILESS_MAIN(tst_OutputFaults)
#include "tst_output_faults.moc"
