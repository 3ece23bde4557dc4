#include "AtomicFile.h"
#include "OutputError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The whole-file writer both outputs use: a reader sees the old file or the new one,
// and a failure leaves nothing behind.
class TestAtomicFile : public QObject
{
    Q_OBJECT

    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static QStringList entries(const QTemporaryDir& dir)
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // An output's file, checked against the register in the current folder.
    static OutputTarget::Target target(const QString& path) { return {path, RegisterLocation::resolve()}; }
    static mode_t modeOf(const QString& path)
    {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    }

private slots:
    void replacesWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("отчёт.xlsx"));
        AtomicFile::writeFile(target(path), "first");
        AtomicFile::writeFile(target(path), "second, longer");
        QCOMPARE(read(path), QByteArray("second, longer"));
        QCOMPARE(entries(dir), QStringList{QStringLiteral("отчёт.xlsx")});
    }

    // A new file holds the register in clear text and is private whatever the umask; a
    // file that replaces another takes the other's permissions.
    void permissions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xml"));
        const mode_t mask = ::umask(002);
        AtomicFile::writeFile(target(path), "new");
        QCOMPARE(modeOf(path), mode_t(0600));
        for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0604)}) {
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
            AtomicFile::writeFile(target(path), "replaced");
            QCOMPARE(modeOf(path), mode);
        }
        ::umask(mask);
        QCOMPARE(read(path), QByteArray("replaced"));
    }

    // The temporary file: beside the target, private from the start even where the target
    // is not, and named after this process.
    void temporaryFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xml"));
        AtomicFile::writeFile(target(path), "old");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        AtomicFile file(target(path));
        file.write("new");
        const QStringList temporary = entries(dir).filter(QStringLiteral(".tmp"));
        QCOMPARE(temporary.size(), 1);
        const QString& name = temporary.first();
        QVERIFY2(name.startsWith(QStringLiteral(".vordane-")) &&
                     name.contains(QStringLiteral("-%1-").arg(QCoreApplication::applicationPid())),
                 qPrintable(name));
        QCOMPARE(modeOf(dir.filePath(name)), mode_t(0600));
        file.commit();
        QCOMPARE(modeOf(path), mode_t(0644));
        QCOMPARE(entries(dir), QStringList{QStringLiteral("r.xml")});
    }

    // What a process that is gone left is removed by the next file written into the
    // folder; a live process's temporary file, and what only looks like one, are not.
    void abandonedTemporaryFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xml"));
        // A child that waits keeps its temporary file; another that dies with its file
        // open leaves a real temporary file of a process that is gone.
        int release[2];
        QVERIFY(::pipe(release) == 0);
        const auto ofProcess = [&](pid_t pid) {
            return entries(dir).filter(QRegularExpression(QStringLiteral("^\\.vordane-.*-%1-.{6}\\.tmp$").arg(pid)));
        };
        const pid_t live = ::fork();
        QVERIFY(live >= 0);
        if (live == 0) {
            ::close(release[1]);
            AtomicFile file(target(path));
            file.write("in progress");
            char byte;
            [[maybe_unused]] const ssize_t got = ::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(release[0]);
        QTRY_COMPARE(ofProcess(live).size(), 1);
        const pid_t dead = ::fork();
        QVERIFY(dead >= 0);
        if (dead == 0) {
            AtomicFile file(target(path));
            file.write("abandoned");
            ::_exit(0); // no destructor: the file stays
        }
        int status = 0;
        QCOMPARE(::waitpid(dead, &status, 0), dead);
        const QString abandoned = ofProcess(dead).value(0);
        QVERIFY2(!abandoned.isEmpty(), qPrintable(entries(dir).join(u' ')));
        QCOMPARE(ofProcess(live).size(), 1);

        // Look-alikes of the abandoned file: another machine's, a folder, a name of
        // another shape. None is the program's to remove.
        QString otherHost = abandoned;
        otherHost.replace(QStringLiteral(".vordane-"), QStringLiteral(".vordane-another_machine"));
        QVERIFY(QFile::copy(dir.filePath(abandoned), dir.filePath(otherHost)));
        QString folder = abandoned;
        folder.replace(QStringLiteral(".tmp"), QStringLiteral("x.tmp"));
        folder.remove(folder.size() - 11, 1); // the random part keeps its six characters
        QVERIFY(QDir(dir.path()).mkdir(folder));
        const QString shape = QStringLiteral(".vordane-%1.tmp").arg(dead);
        QVERIFY(QFile::copy(dir.filePath(abandoned), dir.filePath(shape)));

        AtomicFile::writeFile(target(path), "next");
        QCOMPARE(read(path), QByteArray("next"));
        QVERIFY2(!entries(dir).contains(abandoned), qPrintable(entries(dir).join(u' ')));
        QCOMPARE(ofProcess(live).size(), 1);
        for (const QString& kept : {otherHost, shape})
            QVERIFY2(entries(dir).contains(kept), qPrintable(kept));
        QVERIFY(QFileInfo(dir.filePath(folder)).isDir());

        ::close(release[1]);
        QCOMPARE(::waitpid(live, &status, 0), live);
        QCOMPARE(AtomicFile::removeAbandoned(dir.path()), 1);
        QCOMPARE(ofProcess(live).size(), 0);
    }

    // A name that turns into one of the register's files while the output is written is
    // refused at the rename, the register's file untouched.
    void registerFileAtTheRename()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        const QString database = dir.filePath(QStringLiteral("Vordane.db"));
        {
            QFile file(database);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the register");
        }
        const QString path = dir.filePath(QStringLiteral("r.xml"));
        bool refused = false;
        {
            AtomicFile file(target(path));
            file.write("the output");
            QVERIFY(QFile::link(database, path));
            try {
                file.commit();
            } catch (const OutputError& error) {
                refused = error.message().contains(path);
            }
        }
        QDir::setCurrent(previous);
        QVERIFY(refused);
        QCOMPARE(read(database), QByteArray("the register"));
        QCOMPARE(entries(dir), (QStringList{QStringLiteral("r.xml"), QStringLiteral("Vordane.db")}));
    }

    void abandonedLeavesTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xlsx"));
        AtomicFile::writeFile(target(path), "old");
        {
            AtomicFile file(target(path));
            file.write("half of the new");
            QCOMPARE(entries(dir).size(), 2); // the temporary file lies beside the target
        }
        QCOMPARE(read(path), QByteArray("old"));
        QCOMPARE(entries(dir), QStringList{QStringLiteral("r.xlsx")});
    }

    void commitIfAbsent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.tpl"));
        {
            AtomicFile file(target(path));
            file.write("delivered");
            QVERIFY(file.commitIfAbsent());
        }
        {
            AtomicFile file(target(path));
            file.write("another");
            QVERIFY(!file.commitIfAbsent());
        }
        QCOMPARE(read(path), QByteArray("delivered"));
        QCOMPARE(entries(dir), QStringList{QStringLiteral("report.tpl")});
    }

    void failures()
    {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(OutputError,
                                 AtomicFile::writeFile(target(dir.filePath(QStringLiteral("нет/r.xlsx"))), "x"));
        // A folder in the target's place is not replaced.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("папка")));
        QVERIFY_THROWS_EXCEPTION(OutputError,
                                 AtomicFile::writeFile(target(dir.filePath(QStringLiteral("папка"))), "x"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("папка"))).isDir());
        QCOMPARE(entries(dir), QStringList());
        AtomicFile file(target(dir.filePath(QStringLiteral("r.xlsx"))));
        file.commit();
        QVERIFY_THROWS_EXCEPTION(OutputError, file.write("late"));
        QVERIFY_THROWS_EXCEPTION(OutputError, file.commit());
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomic_file.moc"
