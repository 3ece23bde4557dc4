// The Debian package as a user gets it: built by CPack from this build tree, unpacked
// with dpkg-deb into a scratch root, its programs run from there. It must carry the
// programs, the data, the desktop entry, the icon, the manual pages, the copyright and the
// changelog, depend on Debian packages only (SQLCipher 4.6 or later), pass lintian
// without an error or a warning, and its vordane-cli must create and read a database with
// nothing from the build tree.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

constexpr const char* Password = "Install-pw 7";

struct Result
{
    bool ok = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString describe() const
    {
        return QStringLiteral("exit %1; stdout: %2; stderr: %3")
            .arg(exitCode)
            .arg(QString::fromUtf8(out.left(3000)), QString::fromUtf8(err.left(3000)));
    }
};

Result run(const QString& program, const QStringList& arguments, const QString& folder = QDir::tempPath(),
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 120000)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    Result result;
    if (!process.waitForStarted(timeoutMs) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = process.errorString().toUtf8();
        return result;
    }
    result.exitCode = process.exitCode();
    result.ok = process.exitStatus() == QProcess::NormalExit && result.exitCode == 0;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void control();
    void dependenciesAreDebianPackages();
    void sqlcipherFromVersion46();
    void lintianFindsNothing();
    void manualPages_data();
    void manualPages();
    void files_data();
    void files();
    void programsNeedNothingFromTheBuildTree();
    void cliRunsFromPackage();
    void desktopEntry();
    void icon();

private:
    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
};

void tst_Install::initTestCase()
{
    if (tool("dpkg-deb").isEmpty())
        QSKIP("dpkg-deb is not installed: the package cannot be unpacked");
    const QString cpack = QString::fromLocal8Bit(qgetenv("VORDANE_CPACK"));
    const QString config = QString::fromLocal8Bit(qgetenv("VORDANE_BINARY_DIR")) + QStringLiteral("/CPackConfig.cmake");
    QVERIFY2(!cpack.isEmpty() && QFileInfo::exists(config), "VORDANE_CPACK or VORDANE_BINARY_DIR is not set");
    QVERIFY(m_work.isValid());

    const QString packageDir = m_work.filePath(QStringLiteral("package"));
    const Result built = run(cpack, {QStringLiteral("--config"), config, QStringLiteral("-B"), packageDir});
    QVERIFY2(built.ok, qPrintable(built.describe()));
    const QStringList debs = QDir(packageDir).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QVERIFY2(debs.size() == 1, qPrintable(debs.join(u' ')));
    m_deb = QDir(packageDir).filePath(debs.first());

    m_root = m_work.filePath(QStringLiteral("root"));
    const Result unpacked = run(tool("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
    QVERIFY2(unpacked.ok, qPrintable(unpacked.describe()));
}

void tst_Install::control()
{
    const Result fields = run(tool("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Package"),
                                                 QStringLiteral("Version"), QStringLiteral("Architecture")});
    QVERIFY2(fields.ok, qPrintable(fields.describe()));
    const QString text = QString::fromUtf8(fields.out);
    QVERIFY2(text.contains(QStringLiteral("Package: vordane\n")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Version: \\d+\\.\\d+\\.\\d+"))), qPrintable(text));
    const Result arch = run(tool("dpkg"), {QStringLiteral("--print-architecture")});
    QVERIFY2(text.contains(QStringLiteral("Architecture: ") + QString::fromUtf8(arch.out.trimmed())), qPrintable(text));
}

void tst_Install::dependenciesAreDebianPackages()
{
    const Result depends = run(tool("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
    QVERIFY2(depends.ok, qPrintable(depends.describe()));
    const QString text = QString::fromUtf8(depends.out).trimmed();
    QVERIFY2(!text.isEmpty(), "the package declares no dependencies");
    QStringList names;
    for (const QString& entry : text.split(u',')) {
        // "libqt6core6 (>= 6.4.0)", or alternatives "a | b": each must be a package that
        // this Debian system knows and has installed, since the programs were linked here.
        for (const QString& alternative : entry.split(u'|'))
            names << alternative.trimmed().section(u' ', 0, 0);
    }
    for (const char* expected : {"libqt6core6", "libsqlcipher1", "libpq5", "libzip4", "qt6-translations-l10n"})
        QVERIFY2(names.contains(QLatin1String(expected)), qPrintable(text));
    for (const QString& name : std::as_const(names)) {
        const Result status = run(tool("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), name});
        QVERIFY2(status.ok && status.out.contains("install ok installed"),
                 qPrintable(QStringLiteral("%1 is not an installed Debian package: %2").arg(name, status.describe())));
    }
}

// The library's own package says any SQLCipher from 2.1.1 will do; the programs refuse
// anything before 4.6 at start, and the package must not let such a library in.
void tst_Install::sqlcipherFromVersion46()
{
    const Result depends = run(tool("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
    QVERIFY2(depends.ok, qPrintable(depends.describe()));
    QStringList sqlcipher;
    for (const QString& entry : QString::fromUtf8(depends.out).trimmed().split(u','))
        if (entry.trimmed().startsWith(QStringLiteral("libsqlcipher1")))
            sqlcipher << entry.trimmed();
    QCOMPARE(sqlcipher, QStringList{QStringLiteral("libsqlcipher1 (>= 4.6)")});
}

// Debian's own checker of packages: no error and no warning (its notes are allowed).
void tst_Install::lintianFindsNothing()
{
    const QString lintian = tool("lintian");
    QVERIFY2(!lintian.isEmpty(), "lintian is not installed (scripts/install-deps --test installs it)");
    const Result checked = run(lintian, {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), m_deb},
                               QDir::tempPath(), QProcessEnvironment::systemEnvironment(), 300000);
    QVERIFY2(checked.ok, qPrintable(checked.describe()));
    const QRegularExpression tag(QStringLiteral("^[EW]: "), QRegularExpression::MultilineOption);
    QVERIFY2(!QString::fromUtf8(checked.out).contains(tag), qPrintable(checked.describe()));
}

void tst_Install::manualPages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("own");   // a text only this page has
    QTest::addColumn<QString>("other"); // a text only the other page has
    QTest::newRow("vordane") << QStringLiteral("vordane") << QStringLiteral("--last-folder")
                             << QStringLiteral("VORDANE_DB_NEW_PASSWORD");
    QTest::newRow("vordane-cli") << QStringLiteral("vordane-cli") << QStringLiteral("VORDANE_DB_NEW_PASSWORD")
                                 << QStringLiteral("--last-folder");
}

// Each page as man shows it, in Russian, without a complaint from the formatter; the
// parts the programs share (the password, the environment, the files) in both.
void tst_Install::manualPages()
{
    QFETCH(QString, page);
    QFETCH(QString, own);
    QFETCH(QString, other);
    const QString man = tool("man");
    if (man.isEmpty())
        QSKIP("man is not installed (Debian package man-db)");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const QString file = QDir(m_root).filePath(QStringLiteral("usr/share/man/man1/%1.1.gz").arg(page));
    const Result shown = run(man,
                             {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                              QStringLiteral("-l"), QStringLiteral("-Tutf8"), file},
                             QDir::tempPath(), env);
    QVERIFY2(shown.ok && shown.err.isEmpty(), qPrintable(shown.describe()));
    // Without the terminal's overstrikes for bold and underlined text, the hyphens the
    // formatter may break a long word with and the blanks it justifies lines with.
    const QString text = QString::fromUtf8(shown.out)
                             .remove(QRegularExpression(QStringLiteral(".\\x{0008}")))
                             .remove(QChar(0x2010))
                             .remove(QChar(0x00AD))
                             .simplified();
    for (const QString& expected :
         {QStringLiteral("ИМЯ"), page + QStringLiteral(" - "), QStringLiteral("ПАРОЛЬ"),
          QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("VORDANE_DB_URL"), QStringLiteral("Vordane.db"), own})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" is not in\n") + text));
    QVERIFY2(!text.contains(other), qPrintable(other + QStringLiteral(" is in\n") + text));
}

void tst_Install::files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("vordane-cli") << QStringLiteral("usr/bin/vordane-cli") << true;
    QTest::newRow("vordane") << QStringLiteral("usr/bin/vordane") << true;
    QTest::newRow("desktop entry") << QStringLiteral("usr/share/applications/vordane.desktop") << false;
    QTest::newRow("scalable icon") << QStringLiteral("usr/share/icons/hicolor/scalable/apps/vordane.svg") << false;
    QTest::newRow("48 px icon") << QStringLiteral("usr/share/icons/hicolor/48x48/apps/vordane.png") << false;
    QTest::newRow("manual of vordane") << QStringLiteral("usr/share/man/man1/vordane.1.gz") << false;
    QTest::newRow("manual of vordane-cli") << QStringLiteral("usr/share/man/man1/vordane-cli.1.gz") << false;
    QTest::newRow("copyright") << QStringLiteral("usr/share/doc/vordane/copyright") << false;
    QTest::newRow("changelog") << QStringLiteral("usr/share/doc/vordane/changelog.gz") << false;
}

void tst_Install::files()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(QDir(m_root).filePath(path));
    QVERIFY2(info.isFile(), qPrintable(path + QStringLiteral(" is not in the package")));
    QVERIFY(info.size() > 0);
    QCOMPARE(info.isExecutable(), executable);
}

void tst_Install::programsNeedNothingFromTheBuildTree()
{
    const QString ldd = tool("ldd");
    if (ldd.isEmpty())
        QSKIP("ldd is not installed");
    const QString buildDir = QString::fromLocal8Bit(qgetenv("VORDANE_BINARY_DIR"));
    const QDir bin(QDir(m_root).filePath(QStringLiteral("usr/bin")));
    const QStringList programs = bin.entryList(QDir::Files);
    QVERIFY(!programs.isEmpty());
    for (const QString& program : programs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        const Result libs = run(ldd, {bin.filePath(program)}, QDir::tempPath(), env);
        QVERIFY2(libs.ok, qPrintable(libs.describe()));
        const QString text = QString::fromUtf8(libs.out);
        QVERIFY2(!text.contains(QStringLiteral("not found")), qPrintable(program + u'\n' + text));
        QVERIFY2(!text.contains(buildDir), qPrintable(program + u'\n' + text));
    }
}

void tst_Install::cliRunsFromPackage()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.insert(QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(Password));
    const QString cli = QDir(m_root).filePath(QStringLiteral("usr/bin/vordane-cli"));

    const Result init = run(cli, {QStringLiteral("init")}, folder.path(), env);
    QVERIFY2(init.ok, qPrintable(init.describe()));
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Vordane.db"))).size() > 0);
    const Result info = run(cli, {QStringLiteral("info")}, folder.path(), env);
    QVERIFY2(info.ok, qPrintable(info.describe()));
    const QString text = QString::fromUtf8(info.out);
    QVERIFY2(text.contains(QStringLiteral("Участков: 0")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Справочник r\\$region: [1-9]\\d* строк"))),
             qPrintable(text));
    for (const Result* r : {&init, &info})
        QVERIFY2(!r->out.contains(Password) && !r->err.contains(Password), "the password appears in the output");

    // A wrong password is refused by the installed program as by the built one.
    env.insert(QStringLiteral("VORDANE_DB_PASSWORD"), QStringLiteral("Wrong-pw 99"));
    const Result refused = run(cli, {QStringLiteral("info")}, folder.path(), env);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(QString::fromUtf8(refused.err).startsWith(QStringLiteral("Ошибка 26: ")), qPrintable(refused.describe()));
}

void tst_Install::desktopEntry()
{
    QFile file(QDir(m_root).filePath(QStringLiteral("usr/share/applications/vordane.desktop")));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QHash<QString, QString> entry;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            entry.insert(line.left(eq), line.mid(eq + 1));
    }
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Vordane"));
    QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("vordane --last-folder"));
    QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("vordane"));
    QCOMPARE(entry.value(QStringLiteral("Categories")), QStringLiteral("Office;"));
    QVERIFY2(entry.value(QStringLiteral("Comment")).contains(QRegularExpression(QStringLiteral("[а-яА-ЯёЁ]"))),
             "the comment is not in Russian");

    const QString validate = tool("desktop-file-validate");
    if (validate.isEmpty())
        QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");
    const Result valid = run(validate, {file.fileName()});
    QVERIFY2(valid.ok && valid.out.trimmed().isEmpty(), qPrintable(valid.describe()));
}

void tst_Install::icon()
{
    QFile file(QDir(m_root).filePath(QStringLiteral("usr/share/icons/hicolor/scalable/apps/vordane.svg")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    QVERIFY(svg.readNextStartElement());
    QCOMPARE(svg.name().toString(), QStringLiteral("svg"));
    QCOMPARE(svg.namespaceUri().toString(), QStringLiteral("http://www.w3.org/2000/svg"));
    QVERIFY(!svg.attributes().value(QStringLiteral("viewBox")).isEmpty());
    while (!svg.atEnd())
        svg.readNext();
    QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
}

QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
