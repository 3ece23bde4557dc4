#include "AtomicFile.h"
#include "OutputError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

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

private slots:
    void replacesWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("отчёт.xlsx"));
        AtomicFile::writeFile(path, "first");
        AtomicFile::writeFile(path, "second, longer");
        QCOMPARE(read(path), QByteArray("second, longer"));
        QCOMPARE(entries(dir), QStringList{QStringLiteral("отчёт.xlsx")});
        // An ordinary document: the umask decides, not the temporary file's privacy.
        const mode_t mask = ::umask(022);
        AtomicFile::writeFile(path, "third");
        ::umask(mask);
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
                 QFile::ReadOther | QFile::ReadGroup);
    }

    void abandonedLeavesTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xlsx"));
        AtomicFile::writeFile(path, "old");
        {
            AtomicFile file(path);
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
            AtomicFile file(path);
            file.write("delivered");
            QVERIFY(file.commitIfAbsent());
        }
        {
            AtomicFile file(path);
            file.write("another");
            QVERIFY(!file.commitIfAbsent());
        }
        QCOMPARE(read(path), QByteArray("delivered"));
        QCOMPARE(entries(dir), QStringList{QStringLiteral("report.tpl")});
    }

    void failures()
    {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(OutputError, AtomicFile::writeFile(dir.filePath(QStringLiteral("нет/r.xlsx")), "x"));
        // A folder in the target's place is not replaced.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("папка")));
        QVERIFY_THROWS_EXCEPTION(OutputError, AtomicFile::writeFile(dir.filePath(QStringLiteral("папка")), "x"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("папка"))).isDir());
        QCOMPARE(entries(dir), QStringList());
        AtomicFile file(dir.filePath(QStringLiteral("r.xlsx")));
        file.commit();
        QVERIFY_THROWS_EXCEPTION(OutputError, file.write("late"));
        QVERIFY_THROWS_EXCEPTION(OutputError, file.commit());
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomic_file.moc"
