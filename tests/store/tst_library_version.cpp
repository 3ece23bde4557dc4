// The start-up check of the SQLCipher library: version texts compared part by part, and
// both programs, given an older library by a preloaded stand-in, refusing to start with a
// message that names both versions, before they touch any file.

#include "LibraryVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

class tst_LibraryVersion : public QObject
{
    Q_OBJECT

private slots:
    void atLeast_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("required");
        QTest::addColumn<bool>("enough");
        QTest::newRow("the same release") << QStringLiteral("4.6.0 community") << QStringLiteral("4.6") << true;
        QTest::newRow("a later patch") << QStringLiteral("4.6.1 community") << QStringLiteral("4.6") << true;
        QTest::newRow("an earlier minor") << QStringLiteral("4.5.6 community") << QStringLiteral("4.6") << false;
        QTest::newRow("minor compared as a number") << QStringLiteral("4.10.0") << QStringLiteral("4.6") << true;
        QTest::newRow("an earlier major") << QStringLiteral("3.4.2") << QStringLiteral("4.6") << false;
        QTest::newRow("a later major") << QStringLiteral("5.0.0 community") << QStringLiteral("4.6") << true;
        QTest::newRow("major alone") << QStringLiteral("4") << QStringLiteral("4.6") << false;
        QTest::newRow("leading blanks") << QStringLiteral("  4.6.1") << QStringLiteral("4.6") << true;
        QTest::newRow("no number") << QStringLiteral("community") << QStringLiteral("4.6") << false;
        QTest::newRow("empty") << QString() << QStringLiteral("4.6") << false;
    }
    void atLeast()
    {
        QFETCH(QString, version);
        QFETCH(QString, required);
        QFETCH(bool, enough);
        QCOMPARE(LibraryVersion::atLeast(version, required), enough);
    }

    // The library this build runs with passes, and says what it is.
    void theInstalledLibraryPasses()
    {
        QVERIFY2(LibraryVersion::atLeast(LibraryVersion::sqlcipher(), LibraryVersion::minimum()),
                 qPrintable(LibraryVersion::sqlcipher()));
        QCOMPARE(LibraryVersion::refusal(), QString());
        QCOMPARE(LibraryVersion::minimum(), QStringLiteral("4.6"));
    }

    void programsRefuseAnOlderLibrary_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("fake");
        QTest::addColumn<QString>("message");
        const QString old = QStringLiteral("Установлена библиотека SQLCipher 4.5.6 community, нужна 4.6 или новее");
        const QString silent = QStringLiteral("Библиотека SQLCipher не сообщает свою версию");
        QTest::newRow("vordane-cli, 4.5.6")
            << QStringLiteral("VORDANE_CLI") << QStringLiteral("4.5.6 community") << old;
        QTest::newRow("vordane-cli, no version") << QStringLiteral("VORDANE_CLI") << QString() << silent;
        QTest::newRow("the window, 4.5.6") << QStringLiteral("VORDANE_APP") << QStringLiteral("4.5.6 community") << old;
    }
    void programsRefuseAnOlderLibrary()
    {
        QFETCH(QString, variable);
        QFETCH(QString, fake);
        QFETCH(QString, message);
        const QString program = qEnvironmentVariable(qPrintable(variable));
        const QString shim = qEnvironmentVariable("VORDANE_OLD_SQLCIPHER_LIBRARY");
        QVERIFY2(!program.isEmpty() && !shim.isEmpty(), "the program or the stand-in library is not set");
        QString preload = shim;
        if (const QString runtime = qEnvironmentVariable("VORDANE_SANITIZER_RUNTIME"); !runtime.isEmpty()) {
            if (!QFileInfo(runtime).isAbsolute())
                QSKIP("the sanitizers' runtime cannot be preloaded in this build");
            preload = runtime + u':' + shim; // their runtime must come first
        }
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), preload);
        env.insert(QStringLiteral("VORDANE_FAKE_SQLCIPHER"), fake);
        env.insert(QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("Some-pass 12"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder.path());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, {QStringLiteral("init")});
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        // The window shows the message in a box after writing it to standard error; the
        // box waits for an operator, so it is closed from here.
        QByteArray err;
        const bool said = QTest::qWaitFor(
            [&] {
                err += process.readAllStandardError();
                return err.contains(message.toUtf8()) || process.state() == QProcess::NotRunning;
            },
            60000);
        err += process.readAllStandardError();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        } else {
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 1);
        }
        QVERIFY(said);
        // One line of its own (Qt may have warned of its runtime folder before it).
        const QString text = QString::fromUtf8(err);
        const QStringList lines = text.split(u'\n');
        QVERIFY2(
            std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(message); }),
            qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("Some-pass")), qPrintable(text));
        // Nothing was made in the folder: the check comes before any file is touched.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_LibraryVersion)
#include "tst_library_version.moc"
