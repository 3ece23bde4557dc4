/*
 * Builds small zip archives in memory, hands each to the constructor of xlsx::Package and judges
 * the message of the OutputError that comes out. refusal() reduces this to one string, where empty
 * means the archive was taken. The tests look for fragments of the message, not its full text.
 */
#include "OutputError.h"
#include "WorkbookFiles.h"
#include "xlsx/Package.h"

#include <QTest>

using WorkbookFiles::makeZip;
using WorkbookFiles::Parts;

// The zip layer of the workbooks: what it refuses to take as a template's archive, in
// the operator's words.
class TestPackage : public QObject
{
    Q_OBJECT

    static QString refusal(const QByteArray& bytes)
    {
        // Constructing the package is the whole check, so a bad archive has to be refused there
        // and not at a later read. Only OutputError is caught; another exception type would fail
        // the test.
        try {
            xlsx::Package package(bytes);
        } catch (const OutputError& error) {
            return error.message();
        }
        return {};
    }

private slots:
    void entryNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message"); // empty: taken
        const QString bad = QStringLiteral("недопустимое имя части");
        const QString letterCase = QStringLiteral("различаются только регистром букв");
        QTest::newRow("an absolute name") << QStringList{QStringLiteral("/xl/workbook.xml")} << bad;
        QTest::newRow("a backslash at the root") << QStringList{QStringLiteral("\\xl\\workbook.xml")} << bad;
        QTest::newRow("a drive letter") << QStringList{QStringLiteral("C:/xl/workbook.xml")} << bad;
        // The first ".." cancels "xl" and the second leaves the archive's root.
        QTest::newRow("a climb out of the archive") << QStringList{QStringLiteral("xl/../../evil.xml")} << bad;
        QTest::newRow("a climb with backslashes") << QStringList{QStringLiteral("xl\\..\\..\\evil.xml")} << bad;
        QTest::newRow("a name that is only ..") << QStringList{QStringLiteral("..")} << bad;
        QTest::newRow("two names that differ only in letter case")
            << QStringList{QStringLiteral("xl/workbook.xml"), QStringLiteral("XL/Workbook.XML")} << letterCase;
        // Folding only ASCII letters would miss this pair.
        QTest::newRow("Cyrillic names that differ only in letter case")
            << QStringList{QStringLiteral("xl/media/лист.bin"), QStringLiteral("xl/media/ЛИСТ.bin")} << letterCase;
        // Two dots inside a longer segment are ordinary characters, and a "." segment stays where
        // it is; only a segment that is exactly ".." climbs.
        QTest::newRow("dots that do not climb")
            << QStringList{QStringLiteral("xl/a..b.xml"), QStringLiteral("..x/y.xml"), QStringLiteral("xl/./c.xml")}
            << QString();
    }

    void entryNames()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, message);
        Parts parts;
        // Every part gets the same tiny body, so only the names can decide the outcome.
        for (const QString& name : names)
            parts << qMakePair(name, QByteArray("<x/>"));
        const QString refused = refusal(makeZip(parts));
        if (message.isEmpty()) {
            QVERIFY2(refused.isEmpty(), qPrintable(refused));
            return;
        }
        QVERIFY2(refused.contains(message), qPrintable(refused));
        // Beside the specific reason, each refusal must also say that the report template is
        // damaged.
        QVERIFY2(refused.contains(QStringLiteral("Шаблон отчёта повреждён")), qPrintable(refused));
    }

    // libzip's own English never reaches the operator.
    void libraryErrorsInRussian()
    {
        const QString notZip = refusal(QByteArray("plain text, not an archive"));
        QVERIFY2(notZip.contains(QStringLiteral("не является архивом zip")), qPrintable(notZip));
        QByteArray cut = makeZip({{QStringLiteral("xl/workbook.xml"), QByteArray(4096, 'x')}});
        // A zip's directory lies at its end, closed by a record of 22 bytes when there is no
        // comment; dropping 30 takes that record and the tail of the directory.
        cut.chop(30);
        const QString truncated = refusal(cut);
        QVERIFY2(!truncated.isEmpty(), "a cut archive was taken");
        // The search is case-sensitive and uses "Not a zip" rather than "zip", since the Russian
        // message itself contains that word.
        for (const QString& english : {QStringLiteral("Not a zip"), QStringLiteral("archive"), QStringLiteral("error")})
            QVERIFY2(!notZip.contains(english) && !truncated.contains(english), qPrintable(notZip + u'|' + truncated));
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
