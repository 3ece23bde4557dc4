// The register's file and the files beside it as vordane-cli's file commands meet them,
// each a real process: the side files (-wal, -shm, -journal) are never a target, whether
// they exist yet or not; a register reached through a symbolic link stays one register,
// its side files, copies and kept files those of the real file, the link still a link;
// the password rule's bound holds from below.

#include "CliProcess.h"
#include "FaultSupport.h"
#include "LegacyDatabase.h"

#include "Connection.h"
#include "DbError.h"
#include "Recordset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString Password = QStringLiteral("Pass-word-1");

QHash<QString, QString> passwordEnv(const QString& p)
{
    return {{QStringLiteral("VORDANE_DB_PASSWORD"), p}};
}

qint64 plotsWith(const QString& path, const QString& password)
{
    try {
        Connection connection(path, password);
        return Recordset::open(connection, QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong();
    } catch (const DbError&) {
        return -1;
    }
}

mode_t modeOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class TestRegisterFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    CliResult cli(const QString& folder, const QStringList& args, const QHash<QString, QString>& env)
    {
        return runCli(folder, args, env, {"VORDANE_DB_PASSWORD", "VORDANE_DB_NEW_PASSWORD"}, 60000);
    }
    QString work() const { return m_dir.filePath(QStringLiteral("work")); }
    QString share() const { return m_dir.filePath(QStringLiteral("share")); }
    QString real() const { return share() + QStringLiteral("/real.db"); }

    // A register with a few plots in `work`, or in share/real.db with work/Vordane.db a
    // link to it.
    void makeRegister(bool linked)
    {
        QVERIFY(QDir(work()).mkpath(QStringLiteral(".")));
        QVERIFY(QDir(share()).mkpath(QStringLiteral(".")));
        QVERIFY(QFile::copy(prepared(), work() + QStringLiteral("/Vordane.db")));
        if (linked) {
            QVERIFY(QFile::rename(work() + QStringLiteral("/Vordane.db"), real()));
            QVERIFY(QFile::link(QStringLiteral("../share/real.db"), work() + QStringLiteral("/Vordane.db")));
        }
    }

    QString prepared() const { return m_dir.filePath(QStringLiteral("prepared/Vordane.db")); }

private slots:
    // One register with the demonstration's plots, copied for each case.
    void initTestCase()
    {
        const QString folder = m_dir.filePath(QStringLiteral("prepared"));
        QVERIFY(QDir(folder).mkpath(QStringLiteral(".")));
        QCOMPARE(cli(folder, {QStringLiteral("init")}, passwordEnv(Password)).status, 0);
        QCOMPARE(cli(folder, {QStringLiteral("demo")}, passwordEnv(Password)).status, 0);
        QVERIFY(!QFileInfo::exists(prepared() + QStringLiteral("-wal")));
    }

    void init()
    {
        for (const QString& folder : {work(), share()})
            QDir(folder).removeRecursively();
    }

    // A side file given as the target of a backup or an output, or as the copy to
    // restore: refused by name, whether it exists or not; no copy written, none made
    // where there was none, and the register still opens.
    void sideFilesAreNeverTargets_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("linked");
        for (const char* command : {"backup", "restore", "export-xml", "report"}) {
            for (const char* suffix : {"-wal", "-shm", "-journal"}) {
                for (const bool exists : {false, true}) {
                    for (const bool linked : {false, true})
                        QTest::addRow("%s %s, %s%s", command, suffix, exists ? "there" : "not there yet",
                                      linked ? ", through a link" : "")
                            << QString::fromLatin1(command) << QString::fromLatin1(suffix) << exists << linked;
                }
            }
        }
    }
    void sideFilesAreNeverTargets()
    {
        QFETCH(QString, command);
        QFETCH(QString, suffix);
        QFETCH(bool, exists);
        QFETCH(bool, linked);
        makeRegister(linked);
        const QString database = linked ? real() : work() + QStringLiteral("/Vordane.db");
        const QString side = database + suffix;
        const QByteArray content("side file as it was");
        if (exists) {
            QFile file(side);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Named as the operator would: through the real folder for a linked register.
        const QString target =
            linked ? QStringLiteral("../share/real.db") + suffix : QStringLiteral("Vordane.db") + suffix;
        const CliResult r = cli(work(), {command, target}, passwordEnv(Password));
        QVERIFY2(r.status == 1, qPrintable(r.err));
        if (command == u"backup" || command == u"restore")
            QVERIFY2(r.err.contains(QStringLiteral("сама база данных")), qPrintable(r.err));
        else
            QVERIFY2(r.err.contains(QStringLiteral("служебный файл")), qPrintable(r.err));
        if (exists) {
            // The engine may fold in or remove a side file it finds (that is its own
            // affair), but no copy of the register is written there.
            QCOMPARE(plotsWith(side, Password), -1);
            QFile::remove(side);
        } else {
            QVERIFY2(!QFileInfo::exists(side), qPrintable(side));
        }
        QCOMPARE(plotsWith(database, Password), 8);
        QCOMPARE(
            QDir(linked ? share() : work()).entryList({QStringLiteral("*vordane-new*")}, QDir::Files | QDir::Hidden),
            QStringList());
    }

    // Every file command on a register reached through a link: the link stays a link to
    // the real file, which the command changed (or read); what is kept lies beside the
    // real file as a file of its own, mode 0600, and the real file stays 0600.
    void linkedRegisterStaysOneRegister_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("passwd") << QStringLiteral("passwd");
        QTest::newRow("backup") << QStringLiteral("backup");
        QTest::newRow("restore") << QStringLiteral("restore");
        QTest::newRow("migration by info") << QStringLiteral("info");
        QTest::newRow("export-xml") << QStringLiteral("export-xml");
    }
    void linkedRegisterStaysOneRegister()
    {
        QFETCH(QString, command);
        makeRegister(true);
        QString expectedPassword = Password;
        QHash<QString, QString> env = passwordEnv(Password);
        QStringList args{command};
        qint64 plots = 8;
        if (command == u"passwd") {
            expectedPassword = QStringLiteral("Другой пароль 9");
            env.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), expectedPassword);
        } else if (command == u"backup") {
            args << QStringLiteral("copy.db");
        } else if (command == u"restore") {
            QCOMPARE(cli(work(), {QStringLiteral("backup"), QStringLiteral("copy.db")}, env).status, 0);
            Connection connection(real(), Password);
            connection.exec(QStringLiteral("DELETE FROM [item] WHERE [item_id] > 2"));
            args << QStringLiteral("copy.db");
        } else if (command == u"info") {
            DatabaseKey::setPassword(Password);
            LegacyDatabase::convert(real(), Password);
        } else {
            args << QStringLiteral("out.xml");
        }
        QVERIFY(QFile::setPermissions(real(), QFile::ReadOwner | QFile::WriteOwner));
        const CliResult r = cli(work(), args, env);
        // The sample register holds an incomplete plot, which the outputs refuse.
        QCOMPARE(r.status, command == u"export-xml" ? 1 : 0);
        const QString link = work() + QStringLiteral("/Vordane.db");
        QVERIFY2(QFileInfo(link).isSymLink(), qPrintable(r.err));
        QCOMPARE(QFileInfo(link).canonicalFilePath(), QFileInfo(real()).canonicalFilePath());
        QCOMPARE(plotsWith(link, expectedPassword), plots);
        QCOMPARE(modeOf(real()) & 07777, mode_t(0600));
        for (const QString& kept : QDir(share()).entryList({QStringLiteral("real.db.*.bak")}, QDir::Files)) {
            QVERIFY(!QFileInfo(share() + u'/' + kept).isSymLink());
            QCOMPARE(modeOf(share() + u'/' + kept) & 07777, mode_t(0600));
        }
        const int expectedKept = command == u"restore" || command == u"info" ? 1 : 0;
        QCOMPARE(QDir(share()).entryList({QStringLiteral("real.db.*.bak")}, QDir::Files).size(), expectedKept);
        QCOMPARE(QDir(work()).entryList({QStringLiteral("*.bak"), QStringLiteral("*vordane-new*")},
                                        QDir::Files | QDir::Hidden),
                 QStringList());
        if (command == u"backup")
            QCOMPARE(plotsWith(work() + QStringLiteral("/copy.db"), Password), 8);
        if (command == u"passwd")
            QCOMPARE(plotsWith(real(), Password), -1); // the shared file has the new password too
    }

    // The rule's bound from below: eight characters are enough, seven are not (the
    // refusals are tst_cli's).
    void eightCharactersAreEnough_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("password");
        QTest::newRow("init, eight characters") << QStringLiteral("init") << QStringLiteral("Eight-88");
        QTest::newRow("init, eight Cyrillic letters") << QStringLiteral("init") << QStringLiteral("Парольок");
        QTest::newRow("passwd, eight characters") << QStringLiteral("passwd") << QStringLiteral("Eight-88");
    }
    void eightCharactersAreEnough()
    {
        QFETCH(QString, command);
        QFETCH(QString, password);
        QVERIFY(QDir(work()).mkpath(QStringLiteral(".")));
        QHash<QString, QString> env = passwordEnv(password);
        if (command == u"passwd") {
            QCOMPARE(cli(work(), {QStringLiteral("init")}, passwordEnv(Password)).status, 0);
            env = passwordEnv(Password);
            env.insert(QStringLiteral("VORDANE_DB_NEW_PASSWORD"), password);
        }
        const CliResult r = cli(work(), {command}, env);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(plotsWith(work() + QStringLiteral("/Vordane.db"), password) >= 0);
    }
};

QTEST_GUILESS_MAIN(TestRegisterFiles)
#include "tst_register_files.moc"
