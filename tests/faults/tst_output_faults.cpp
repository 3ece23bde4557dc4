// Outputs that cannot or must not be written, through the real command-line tool: the
// XML export and the report aimed at a path that is a folder, into a folder the user may
// not write to, onto a full disk (a file-size limit on the process), at the register's
// own files, at what is not a regular file, from a database folder that cannot be
// written, and with a disk whose sync fails (a preloaded fault). Each ends with a message
// that names the file and status 1; an existing file at the path stays as it was, and no
// temporary file is left behind. The temporary files themselves: private, named after
// their process, and removed by a later output once their process is gone.

#include "FaultSupport.h"
#include "TestDatabase.h"

#include "DAL.h"
#include "SampleRegister.h"

#include "ReportTemplate.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Fault { PathIsFolder, FullDisk, NoWritePermission };

// Large enough that both outputs are well above the size limit of the full-disk case,
// which must itself leave room for the engine's shared-memory file (32 KiB).
constexpr int Plots = 3000;
constexpr qint64 EngineFiles = qint64(64) * 1024;
constexpr uid_t Nobody = 65534;

const QByteArray EarlierOutput = "an earlier output, to be kept\n";

// In the child, between fork and exec: async-signal-safe calls only.
void becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        ::_exit(126);
}

// vordane-cli for a run as nobody: a copy open to all, made once for the program, since
// the build tree may be closed to other users (FaultSupport::RunnableCopy). Empty, with
// `reason` saying why, where no such copy can be made.
QString cliForNobody(QString& reason)
{
    static const FaultSupport::RunnableCopy copy(FaultSupport::program("VORDANE_CLI"));
    reason = copy.reason();
    return copy.path();
}

[[maybe_unused]] void chownTree(const QString& folder, uid_t uid)
{
    QVERIFY(::chown(QFile::encodeName(folder).constData(), uid, uid) == 0);
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        QVERIFY(::chown(QFile::encodeName(entry.filePath()).constData(), uid, uid) == 0);
}

const QString DatabaseName = QStringLiteral("Vordane.db");
const QString TemplateName = QStringLiteral("report.tpl");

// The table of a test that runs for each output command.
void addBothOutputs()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("export-xml") << QStringLiteral("export-xml");
    QTest::newRow("report") << QStringLiteral("report");
}

QString outputName(const QString& command)
{
    return command == u"report" ? QStringLiteral("register.xlsx") : QStringLiteral("register.xml");
}

// A register of its own for a case that may damage it: a copy of the shared one.
void copyRegister(const QString& from, const QString& to)
{
    for (const QString& name : {DatabaseName, TemplateName})
        QVERIFY(QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)));
}

// The command was refused as it must be: status 1 and one line that names `name` and
// says `reason`.
void verifyRefused(const FaultSupport::Result& result, const QString& name, const QString& reason = {})
{
    QVERIFY2(result.normalExit(1), qPrintable(result.describe()));
    const QString message = result.stderrText().trimmed();
    QVERIFY2(!message.isEmpty() && !message.contains(u'\n'),
             qPrintable(QStringLiteral("not one line: «%1»").arg(message)));
    QVERIFY2(message.contains(name),
             qPrintable(QStringLiteral("the message does not name %1: «%2»").arg(name, message)));
    QVERIFY2(message.contains(reason),
             qPrintable(QStringLiteral("the message does not say «%1»: «%2»").arg(reason, message)));
}

// The outputs' temporary files in `folder`.
QStringList temporaryFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".vordane-*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
}

// LD_PRELOAD for the sync fault; empty, with the reason in `why`, when it cannot be
// preloaded in this build. Under the sanitizers their runtime must come first.
QString faultPreload(QString& why)
{
    QString library = FaultSupport::program("VORDANE_FSYNC_FAULT_LIBRARY");
    if (library.isEmpty()) {
        why = QStringLiteral("VORDANE_FSYNC_FAULT_LIBRARY is not set");
        return {};
    }
    const QString runtime = FaultSupport::program("VORDANE_SANITIZER_RUNTIME");
    if (runtime.isEmpty())
        return library;
    if (!QFileInfo(runtime).isAbsolute() || !QFileInfo::exists(runtime)) {
        why = QStringLiteral("the sanitizers' runtime (%1) cannot be preloaded").arg(runtime);
        return {};
    }
    return runtime + u':' + library;
}

// The environment of a command whose temporary files' sync fails (`mode` "fail") or
// never returns ("stall"); skips the test where the fault cannot be preloaded.
std::optional<QProcessEnvironment> faultEnvironment(const QString& mode, const QString& stalled = {})
{
    QString why;
    const QString preload = faultPreload(why);
    const bool sanitized = !FaultSupport::program("VORDANE_SANITIZER_RUNTIME").isEmpty();
    if (preload.isEmpty()) {
        if (sanitized)
            QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
        else
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        return std::nullopt;
    }
    QProcessEnvironment env = FaultSupport::environment(QString::fromLatin1(TestDatabase::Password));
    env.insert(QStringLiteral("LD_PRELOAD"), preload);
    // The preload must let the program start at all: the usage line and status 2.
    const FaultSupport::Result probe =
        FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {}, QDir::tempPath(), env);
    if (!probe.normalExit(2)) {
        const QString failed =
            QStringLiteral("the program does not start with %1 preloaded: %2").arg(preload, probe.describe());
        if (sanitized)
            QTest::qSkip(qPrintable(failed), __FILE__, __LINE__);
        else
            QTest::qFail(qPrintable(failed), __FILE__, __LINE__);
        return std::nullopt;
    }
    env.insert(QStringLiteral("VORDANE_FSYNC_FAULT"), mode);
    if (!stalled.isEmpty())
        env.insert(QStringLiteral("VORDANE_FSYNC_STALLED"), stalled);
    return env;
}

mode_t modeOf(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

} // namespace

class tst_OutputFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unwritable_data();
    void unwritable();
    void registerFiles_data();
    void registerFiles();
    void notRegularFiles_data();
    void notRegularFiles();
    void readOnlyDatabaseFolder_data();
    void readOnlyDatabaseFolder();
    void templateReasons_data();
    void templateReasons();
    void permissions_data();
    void permissions();
    void failedSync_data();
    void failedSync();
    void abandonedTemporaryFiles();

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
    QString cli = FaultSupport::program("VORDANE_CLI");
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
        const qint64 limit = needed / 2;
        QVERIFY2(limit > EngineFiles,
                 qPrintable(QStringLiteral("the output (%1 bytes) is too small for the test").arg(needed)));
        modifier = FaultSupport::fileSizeLimit(limit);
        break;
    }
    case Fault::NoWritePermission:
        if (::geteuid() == 0) {
            // Permissions do not bind root: the program runs as nobody, who owns the
            // database's folder but may not write to the output folder.
            QString reason;
            cli = cliForNobody(reason);
            if (cli.isEmpty())
                QSKIP(qPrintable(reason));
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

namespace {

// What stands at the target of a registerFiles case.
enum class Aim {
    Database,
    DatabaseThroughSubfolder,
    DatabaseHardLink,
    DatabaseLink,
    WriteAheadLog,
    SharedMemory,
    Journal,
    LinkToJournal,
    Template,
    TemplateThroughLinkedFolder,
};

} // namespace

void tst_OutputFaults::registerFiles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("aim");
    const std::pair<Aim, const char*> aims[] = {
        {Aim::Database, "the database"},
        {Aim::DatabaseThroughSubfolder, "the database by a path through a subfolder"},
        {Aim::DatabaseHardLink, "a second name of the database"},
        {Aim::DatabaseLink, "a symbolic link to the database"},
        {Aim::WriteAheadLog, "the database's write-ahead log"},
        {Aim::SharedMemory, "the database's shared-memory file"},
        {Aim::Journal, "the database's rollback journal"},
        {Aim::LinkToJournal, "a link to the journal, which does not exist"},
        {Aim::Template, "the template"},
        {Aim::TemplateThroughLinkedFolder, "the template through a linked folder"},
    };
    for (const char* command : {"export-xml", "report"}) {
        for (const auto& [aim, name] : aims)
            QTest::addRow("%s, %s", command, name) << QString::fromLatin1(command) << int(aim);
    }
}

// The register's own files are never an output's target, whatever name reaches them.
void tst_OutputFaults::registerFiles()
{
    QFETCH(QString, command);
    QFETCH(int, aim);
    QTemporaryDir folder;
    QTemporaryDir outputs;
    copyRegister(m_db->path(), folder.path());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    const QDir db(folder.path());
    const QString database = db.filePath(DatabaseName);
    QString target;
    switch (Aim(aim)) {
    case Aim::Database:
        target = DatabaseName;
        break;
    case Aim::DatabaseThroughSubfolder:
        target = QStringLiteral("sub/../") + DatabaseName;
        break;
    case Aim::DatabaseHardLink:
        target = db.filePath(QStringLiteral("copy.xml"));
        QVERIFY(::link(QFile::encodeName(database).constData(), QFile::encodeName(target).constData()) == 0);
        break;
    case Aim::DatabaseLink:
        target = QDir(outputs.path()).filePath(outputName(command));
        QVERIFY(QFile::link(database, target));
        break;
    case Aim::WriteAheadLog:
        target = db.filePath(DatabaseName + QStringLiteral("-wal"));
        break;
    case Aim::SharedMemory:
        target = db.filePath(DatabaseName + QStringLiteral("-shm"));
        break;
    case Aim::Journal:
        target = DatabaseName + QStringLiteral("-journal");
        break;
    case Aim::LinkToJournal:
        target = QDir(outputs.path()).filePath(outputName(command));
        QVERIFY(QFile::link(database + QStringLiteral("-journal"), target));
        break;
    case Aim::Template:
        target = TemplateName;
        break;
    case Aim::TemplateThroughLinkedFolder:
        QVERIFY(QFile::link(folder.path(), QDir(outputs.path()).filePath(QStringLiteral("register"))));
        target = QDir(outputs.path()).filePath(QStringLiteral("register/") + TemplateName);
        break;
    }
    if (QTest::currentTestFailed())
        return;

    const QStringList registerBefore = FaultSupport::listing(folder.path());
    const QStringList outputsBefore = FaultSupport::listing(outputs.path());
    const FaultSupport::Result result =
        FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {command, target}, folder.path(),
                          FaultSupport::environment(QString::fromLatin1(TestDatabase::Password)));
    verifyRefused(result, target, QStringLiteral("Выберите другое имя файла"));
    QCOMPARE(FaultSupport::listing(folder.path()), registerBefore);
    QCOMPARE(FaultSupport::listing(outputs.path()), outputsBefore);
}

namespace {

enum class Odd { TargetPipe, TargetDevice, TemplatePipe, TemplateFolder, TemplateDevice, DatabasePipe };

} // namespace

void tst_OutputFaults::notRegularFiles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("odd");
    QTest::addColumn<QString>("reason");
    const QString pipe = QStringLiteral("именованный канал");
    const QString device = QStringLiteral("устройство");
    for (const char* command : {"export-xml", "report"}) {
        const QString c = QString::fromLatin1(command);
        QTest::addRow("%s, the target is a named pipe", command) << c << int(Odd::TargetPipe) << pipe;
        QTest::addRow("%s, the target is a link to a device", command) << c << int(Odd::TargetDevice) << device;
        QTest::addRow("%s, the database is a named pipe", command) << c << int(Odd::DatabasePipe) << pipe;
    }
    const QString report = QStringLiteral("report");
    QTest::newRow("report, the template is a named pipe") << report << int(Odd::TemplatePipe) << pipe;
    QTest::newRow("report, the template is a folder") << report << int(Odd::TemplateFolder) << QStringLiteral("папка");
    QTest::newRow("report, the template is a link to a device") << report << int(Odd::TemplateDevice) << device;
}

// What is not a regular file is refused at once, never opened for waiting.
void tst_OutputFaults::notRegularFiles()
{
    QFETCH(QString, command);
    QFETCH(int, odd);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QTemporaryDir outputs;
    copyRegister(m_db->path(), folder.path());
    const QDir db(folder.path());
    QString target = QDir(outputs.path()).filePath(outputName(command));
    QString named = target; // the file the message must name
    const auto makePipe = [](const QString& path) {
        QFile::remove(path);
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    };
    switch (Odd(odd)) {
    case Odd::TargetPipe:
        makePipe(target);
        break;
    case Odd::TargetDevice:
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), target));
        break;
    case Odd::TemplatePipe:
        named = db.filePath(TemplateName);
        makePipe(named);
        break;
    case Odd::TemplateFolder:
        named = db.filePath(TemplateName);
        QVERIFY(QFile::remove(named));
        QVERIFY(db.mkdir(TemplateName));
        break;
    case Odd::TemplateDevice:
        named = db.filePath(TemplateName);
        QVERIFY(QFile::remove(named));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), named));
        break;
    case Odd::DatabasePipe:
        named = db.filePath(DatabaseName);
        makePipe(named);
        break;
    }
    if (QTest::currentTestFailed())
        return;

    const QStringList registerBefore = FaultSupport::listing(folder.path());
    const QStringList outputsBefore = FaultSupport::listing(outputs.path());
    // A hang is a failure: the command gets far less time than a wait would need.
    const FaultSupport::Result result =
        FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {command, target}, folder.path(),
                          FaultSupport::environment(QString::fromLatin1(TestDatabase::Password)), {}, 30000);
    verifyRefused(result, named, reason);
    QCOMPARE(FaultSupport::listing(folder.path()), registerBefore);
    QCOMPARE(FaultSupport::listing(outputs.path()), outputsBefore);
}

void tst_OutputFaults::readOnlyDatabaseFolder_data()
{
    addBothOutputs();
}

// A register in a folder its user may read but not write: the engine needs its side
// files beside the database, and the message says that the folder must be writable.
void tst_OutputFaults::readOnlyDatabaseFolder()
{
    QFETCH(QString, command);
    QTemporaryDir folder;
    QTemporaryDir outputs;
    copyRegister(m_db->path(), folder.path());
    const QFile::Permissions readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const QFile::Permissions open = readOnly | QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    std::function<void()> modifier;
    QString cli = FaultSupport::program("VORDANE_CLI");
    if (::geteuid() == 0) {
        QString reason;
        cli = cliForNobody(reason);
        if (cli.isEmpty())
            QSKIP(qPrintable(reason));
        // Permissions do not bind root: the program runs as nobody, who owns the
        // database and the output folder but not the database's folder.
        QVERIFY(QFile::setPermissions(folder.path(), readOnly | QFile::WriteOwner));
        for (const QString& name : {DatabaseName, TemplateName})
            QVERIFY(::chown(QFile::encodeName(QDir(folder.path()).filePath(name)).constData(), Nobody, Nobody) == 0);
        QVERIFY(QFile::setPermissions(outputs.path(), open));
        modifier = becomeNobody;
    } else {
        QVERIFY(QFile::setPermissions(folder.path(), readOnly));
    }
    const QString target = QDir(outputs.path()).filePath(outputName(command));
    const QStringList registerBefore = FaultSupport::listing(folder.path());
    const FaultSupport::Result result =
        FaultSupport::run(cli, {command, target}, folder.path(),
                          FaultSupport::environment(QString::fromLatin1(TestDatabase::Password)), modifier);
    QFile::setPermissions(folder.path(), readOnly | QFile::WriteOwner);
    if (::geteuid() == 0 && (result.normalExit(126) || !result.started))
        QSKIP("the tests cannot run vordane-cli as user nobody here (is the build tree readable to all?)");

    verifyRefused(result, folder.path(), QStringLiteral("должна быть доступна для записи"));
    QCOMPARE(FaultSupport::listing(folder.path()), registerBefore);
    QCOMPARE(FaultSupport::listing(outputs.path()), QStringList());
}

void tst_OutputFaults::templateReasons_data()
{
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a zip archive") << false << QStringLiteral("не является архивом zip");
    QTest::newRow("no permission to read it") << true << QStringLiteral("нет доступа");
}

// The system's and the libraries' failures reach the operator in Russian, with the file.
void tst_OutputFaults::templateReasons()
{
    QFETCH(bool, unreadable);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QTemporaryDir outputs;
    copyRegister(m_db->path(), folder.path());
    const QString reportTemplate = QDir(folder.path()).filePath(TemplateName);
    std::function<void()> modifier;
    QString cli = FaultSupport::program("VORDANE_CLI");
    if (!unreadable) {
        QFile broken(reportTemplate);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("a text that is no workbook\n");
    } else if (::geteuid() == 0) {
        // Permissions do not bind root: nobody runs the command, owning all but the template.
        QString why;
        cli = cliForNobody(why);
        if (cli.isEmpty())
            QSKIP(qPrintable(why));
        chownTree(folder.path(), Nobody);
        QVERIFY(::chown(QFile::encodeName(reportTemplate).constData(), 0, 0) == 0);
        QVERIFY(::chown(QFile::encodeName(outputs.path()).constData(), Nobody, Nobody) == 0);
        QVERIFY(QFile::setPermissions(reportTemplate, QFile::ReadOwner | QFile::WriteOwner));
        modifier = becomeNobody;
    } else {
        QVERIFY(QFile::setPermissions(reportTemplate, QFile::WriteOwner));
    }
    if (QTest::currentTestFailed())
        return;
    const QString target = QDir(outputs.path()).filePath(outputName(QStringLiteral("report")));
    const FaultSupport::Result result =
        FaultSupport::run(cli, {QStringLiteral("report"), target}, folder.path(),
                          FaultSupport::environment(QString::fromLatin1(TestDatabase::Password)), modifier);
    if (unreadable && ::geteuid() == 0 && (result.normalExit(126) || !result.started))
        QSKIP("the tests cannot run vordane-cli as user nobody here (is the build tree readable to all?)");
    verifyRefused(result, reportTemplate, reason);
    QCOMPARE(FaultSupport::listing(outputs.path()), QStringList());
}

void tst_OutputFaults::permissions_data()
{
    addBothOutputs();
}

// A new output is private like the database; one that replaces a file keeps that file's
// permissions.
void tst_OutputFaults::permissions()
{
    QFETCH(QString, command);
    QTemporaryDir outputs;
    const QString cli = FaultSupport::program("VORDANE_CLI");
    const QProcessEnvironment env = FaultSupport::environment(QString::fromLatin1(TestDatabase::Password));
    const QString target = QDir(outputs.path()).filePath(outputName(command));

    const FaultSupport::Result made = FaultSupport::run(cli, {command, target}, m_db->path(), env);
    QVERIFY2(made.normalExit(0), qPrintable(made.describe()));
    QCOMPARE(modeOf(target), mode_t(0600));
    for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0600)}) {
        QVERIFY(::chmod(QFile::encodeName(target).constData(), mode) == 0);
        QFile earlier(target);
        QVERIFY(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
        earlier.write(EarlierOutput);
        earlier.close();
        const FaultSupport::Result again = FaultSupport::run(cli, {command, target}, m_db->path(), env);
        QVERIFY2(again.normalExit(0), qPrintable(again.describe()));
        QVERIFY(QFileInfo(target).size() > EarlierOutput.size());
        QCOMPARE(modeOf(target), mode);
    }
    QCOMPARE(temporaryFiles(outputs.path()), QStringList());
}

void tst_OutputFaults::failedSync_data()
{
    addBothOutputs();
}

// The disk reports a failure when the new output is synced: the command says so, and the
// earlier output is left byte for byte, with nothing beside it.
void tst_OutputFaults::failedSync()
{
    QFETCH(QString, command);
    const std::optional<QProcessEnvironment> env = faultEnvironment(QStringLiteral("fail"));
    if (!env)
        return;
    QTemporaryDir outputs;
    const QString target = QDir(outputs.path()).filePath(outputName(command));
    QFile earlier(target);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(EarlierOutput);
    earlier.close();
    const QStringList before = FaultSupport::listing(outputs.path());

    const FaultSupport::Result result =
        FaultSupport::run(FaultSupport::program("VORDANE_CLI"), {command, target}, m_db->path(), *env);
    verifyRefused(result, target, QStringLiteral("ошибка ввода-вывода"));
    QCOMPARE(FaultSupport::listing(outputs.path()), before);
}

// A process killed while it writes leaves its temporary file: private, named after the
// process, and removed by the next output into that folder, which leaves alone the
// temporary file of a process that still runs.
void tst_OutputFaults::abandonedTemporaryFiles()
{
    QTemporaryDir outputs;
    QTemporaryDir markers;
    const QString cli = FaultSupport::program("VORDANE_CLI");
    const QDir out(outputs.path());
    // A command stopped in the sync of its temporary file, everything written.
    const auto stalled = [&](QProcess& process, const QString& name) -> QString {
        const QString marker = QDir(markers.path()).filePath(name);
        const std::optional<QProcessEnvironment> env = faultEnvironment(QStringLiteral("stall"), marker);
        if (!env)
            return {};
        process.setProgram(cli);
        process.setArguments({QStringLiteral("export-xml"), out.filePath(name)});
        process.setWorkingDirectory(m_db->path());
        process.setProcessEnvironment(*env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted(30000)) {
            QTest::qFail("the command did not start", __FILE__, __LINE__);
            return {};
        }
        for (int waited = 0; !QFileInfo::exists(marker) && waited < 120000; waited += 20) {
            if (process.state() != QProcess::Running) {
                QTest::qFail(qPrintable(QString::fromUtf8(process.readAllStandardError())), __FILE__, __LINE__);
                return {};
            }
            QTest::qWait(20);
        }
        const QString pid = QString::number(process.processId());
        for (const QString& file : temporaryFiles(out.path())) {
            if (file.contains(u'-' + pid + u'-'))
                return file;
        }
        QTest::qFail(qPrintable(QStringLiteral("no temporary file of process %1 among %2")
                                    .arg(pid, temporaryFiles(out.path()).join(u' '))),
                     __FILE__, __LINE__);
        return {};
    };

    QProcess killed;
    const QString left = stalled(killed, QStringLiteral("killed.xml"));
    if (left.isEmpty())
        return;
    QCOMPARE(modeOf(out.filePath(left)), mode_t(0600));
    QVERIFY(QFileInfo(out.filePath(left)).size() > 0);
    killed.kill();
    QVERIFY(killed.waitForFinished(30000));
    QCOMPARE(temporaryFiles(out.path()), QStringList{left});

    // The next output removes what the killed process left.
    QProcess running;
    const QString live = stalled(running, QStringLiteral("running.xml"));
    if (live.isEmpty())
        return;
    QCOMPARE(temporaryFiles(out.path()), QStringList{live});

    // And one more leaves the live process's file alone.
    const QProcessEnvironment env = FaultSupport::environment(QString::fromLatin1(TestDatabase::Password));
    const QString done = out.filePath(QStringLiteral("done.xml"));
    FaultSupport::Result result = FaultSupport::run(cli, {QStringLiteral("export-xml"), done}, m_db->path(), env);
    QVERIFY2(result.normalExit(0), qPrintable(result.describe()));
    QCOMPARE(temporaryFiles(out.path()), QStringList{live});

    running.kill();
    QVERIFY(running.waitForFinished(30000));
    result = FaultSupport::run(cli, {QStringLiteral("export-xml"), done}, m_db->path(), env);
    QVERIFY2(result.normalExit(0), qPrintable(result.describe()));
    QCOMPARE(temporaryFiles(out.path()), QStringList());
    QCOMPARE(out.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("done.xml")});
}

QTEST_GUILESS_MAIN(tst_OutputFaults)
#include "tst_output_faults.moc"
