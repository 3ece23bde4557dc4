#include "TestDatabase.h"

#include "XmlExport.h"

#include "PlotItem.h"

#include "DbError.h"
#include "OutputError.h"

#include <QFile>
#include <QProcess>
#include <QTest>

// The XML export over real databases; the files are read back with xmllint and iconv,
// not with the code that wrote them.
class TestXmlExport : public QObject
{
    Q_OBJECT

    static void setTemplates(const QString& xml, const QString& item)
    {
        TestDatabase::exec(QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = 'xml'"), {xml});
        TestDatabase::exec(QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = 'xml_item'"), {item});
    }

    static QByteArray exportBytes(const QString& path)
    {
        DAL dal;
        XmlExport::write(dal, path);
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    // The file decoded by iconv, an independent reader of the code page.
    static QString decoded(const QString& path)
    {
        const QString iconv = qEnvironmentVariable("ICONV");
        QProcess p;
        p.start(iconv.isEmpty() ? QStringLiteral("iconv") : iconv,
                {QStringLiteral("-f"), QStringLiteral("WINDOWS-1251"), QStringLiteral("-t"), QStringLiteral("UTF-8"),
                 path});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return QStringLiteral("<iconv failed>");
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // xmllint's verdict and its reading of one XPath expression.
    static bool wellFormed(const QString& path, QString* text = nullptr, const QString& xpath = {})
    {
        const QString xmllint = qEnvironmentVariable("XMLLINT");
        if (xmllint.isEmpty())
            QTest::qSkip("xmllint is not installed", __FILE__, __LINE__);
        QProcess p;
        QStringList args = {QStringLiteral("--noout"), path};
        if (!xpath.isEmpty())
            args = {QStringLiteral("--xpath"), xpath, path};
        p.start(xmllint, args);
        p.waitForFinished(30000);
        if (text) {
            *text = QString::fromUtf8(p.readAllStandardOutput());
            if (text->endsWith(u'\n'))
                text->chop(1); // xmllint ends its answer with a line break
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void threeInnsInAscendingOrder()
    {
        TestDatabase db;
        setTemplates(QStringLiteral("[$items$]"), QStringLiteral("$inn$"));
        const qint64 a = TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("111")}});
        TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("222")}});
        TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("333")}});
        // Deleting and re-adding puts the newest last, whatever its values.
        TestDatabase::exec(QStringLiteral("DELETE FROM [item] WHERE item_id = ?"), {a});
        TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("000")}});
        QCOMPARE(exportBytes(db.path() + QStringLiteral("/out.xml")), QByteArray("[222333000]"));
    }

    void values_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QVariantHash>("row");
        QTest::addColumn<QString>("expected"); // the file's text as iconv reads it
        QTest::newRow("area and date in the locale's form")
            << "$square$|$document_date$|$right_part$"
            << QVariantHash{{QStringLiteral("square"), 1234.5},
                            {QStringLiteral("document_date"), QDate(2007, 3, 5)},
                            {QStringLiteral("right_part"), 100.0}}
            << "1234,5|05.03.2007|100";
        QTest::newRow("null square") << "[$square$]" << QVariantHash{} << "[]";
        QTest::newRow("markup escaped") << "$ul_fullname$"
                                        << QVariantHash{{QStringLiteral("ul_fullname"), QStringLiteral("A & B <C>")}}
                                        << "A &amp; B &lt;C&gt;";
        QTest::newRow("placeholder inside a value")
            << "$ul_fullname$/$inn$"
            << QVariantHash{{QStringLiteral("ul_fullname"), QStringLiteral("$inn$ $manager$")},
                            {QStringLiteral("inn"), QStringLiteral("7701")}}
            << "$inn$ $manager$/7701";
        QTest::newRow("line breaks of realty as stored")
            << "$realty$" << QVariantHash{{QStringLiteral("realty"), QStringLiteral("Дом\r\nГараж")}}
            << "Дом&#13;\nГараж";
        QTest::newRow("outside windows-1251")
            << "$use$" << QVariantHash{{QStringLiteral("use"), QString::fromUtf16(u"Сад \u4E2D \U0001F333")}}
            << "Сад &#20013; &#127795;";
        QTest::newRow("placeholders' letter case")
            << "$INN$" << QVariantHash{{QStringLiteral("inn"), QStringLiteral("1")}} << "$INN$";
    }
    void values()
    {
        QFETCH(QString, item);
        QFETCH(QVariantHash, row);
        QFETCH(QString, expected);
        TestDatabase db;
        setTemplates(QStringLiteral("$items$"), item);
        TestDatabase::insertPlot(row);
        const QString path = db.path() + QStringLiteral("/out.xml");
        exportBytes(path);
        QCOMPARE(decoded(path), expected);
    }

    void documentPlaceholders()
    {
        TestDatabase db;
        TestDatabase::setClassification(QStringLiteral("М & Ко"), QStringLiteral("Р"), QString(), QStringLiteral("Ц"),
                                        QStringLiteral("В"));
        setTemplates(QStringLiteral("$manager$;$section$;$subsection$;$target$;$type$;$items$;$items$;$inn$"),
                     QStringLiteral("<$inn$>"));
        TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("$type$")}});
        const QString path = db.path() + QStringLiteral("/out.xml");
        exportBytes(path);
        // The item placeholders are not document placeholders; a document placeholder in a value stays.
        QCOMPARE(decoded(path), QStringLiteral("М &amp; Ко;Р;;Ц;В;<$type$>;<$type$>;$inn$"));
    }

    void emptyRegister()
    {
        TestDatabase db;
        setTemplates(QStringLiteral("<r>$items$</r>"), QStringLiteral("<p/>"));
        QCOMPARE(exportBytes(db.path() + QStringLiteral("/a.xml")), QByteArray("<r></r>"));
    }

    // A template the register lacks would make an empty file or a document without its
    // plots: the export is refused, saying which, and no file is made.
    void missingTemplateRefused_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("named");
        QTest::newRow("document row missing") << "DELETE FROM [parameters] WHERE [name] = 'xml'"
                                              << "XML-документа";
        QTest::newRow("document empty") << "UPDATE [parameters] SET [value] = '' WHERE [name] = 'xml'"
                                        << "XML-документа";
        QTest::newRow("document null") << "UPDATE [parameters] SET [value] = NULL WHERE [name] = 'xml'"
                                       << "XML-документа";
        QTest::newRow("item row missing") << "DELETE FROM [parameters] WHERE [name] = 'xml_item'"
                                          << "участка XML";
        QTest::newRow("item empty") << "UPDATE [parameters] SET [value] = '' WHERE [name] = 'xml_item'"
                                    << "участка XML";
    }
    void missingTemplateRefused()
    {
        QFETCH(QString, statement);
        QFETCH(QString, named);
        TestDatabase db;
        TestDatabase::insertPlot({});
        TestDatabase::exec(statement, {});
        const QString path = db.path() + QStringLiteral("/b.xml");
        DAL dal;
        try {
            XmlExport::write(dal, path);
            QFAIL("the export was not refused");
        } catch (const OutputError& error) {
            QVERIFY2(error.message().contains(named), qPrintable(error.message()));
        }
        QVERIFY(!QFile::exists(path));
    }

    // The delivered templates give a well-formed file whatever the operator typed.
    void deliveredTemplatesAreWellFormed()
    {
        TestDatabase db;
        TestDatabase::setClassification(QStringLiteral("Министерство <здравоохранения>"), QStringLiteral("Р"),
                                        QStringLiteral("П"), QStringLiteral("Ц"), QStringLiteral("В"));
        for (int i = 0; i < PlotItem::PropertyCount; ++i) {
            if (i == PlotItem::RightPartP || i == PlotItem::Square || i == PlotItem::CostSpecificP ||
                i == PlotItem::TaxRateP || i == PlotItem::DocumentDateP)
                continue;
            TestDatabase::insertPlot({{QLatin1String(PlotItem::columns()[i].name),
                                       QString::fromUtf16(u"<&>\"' \u0001 $items$ ]]> \U0001F600 Ё\r\n")}});
        }
        TestDatabase::insertPlot(
            {{QStringLiteral("square"), 12.5}, {QStringLiteral("document_date"), QDate(2020, 1, 31)}});
        const QString path = db.path() + QStringLiteral("/register.xml");
        exportBytes(path);
        QString text;
        QVERIFY(wellFormed(path));
        QVERIFY(wellFormed(path, &text, QStringLiteral("count(/register/plots/plot)")));
        QCOMPARE(text.trimmed(), QStringLiteral("21"));
        QVERIFY(wellFormed(path, &text, QStringLiteral("string(/register/plots/plot[1]/region)")));
        // The stored CR LF reads back as it was stored, the CR written as a reference.
        QCOMPARE(text, QString::fromUtf16(u"<&>\"'  $items$ ]]> \U0001F600 Ё\r\n"));
        QVERIFY(wellFormed(path, &text, QStringLiteral("string(/register/plots/plot[21]/square)")));
        QCOMPARE(text, QStringLiteral("12,5"));
        QVERIFY(wellFormed(path, &text, QStringLiteral("string(/register/classification/manager)")));
        QCOMPARE(text, QStringLiteral("Министерство <здравоохранения>"));
    }

    void existingFileIsReplaced()
    {
        TestDatabase db;
        setTemplates(QStringLiteral("new"), QStringLiteral("<p/>"));
        const QString path = db.path() + QStringLiteral("/out.xml");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
        old.close();
        QCOMPARE(exportBytes(path), QByteArray("new"));
        // Vordane.db (on a file) and out.xml
        QCOMPARE(QDir(db.path()).entryList(QDir::Files | QDir::Hidden).size(), TestDatabase::onServer() ? 1 : 2);
    }

    void unwritablePaths_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing folder") << "no/such/folder/out.xml";
        QTest::newRow("a folder") << "folder";
    }
    void unwritablePaths()
    {
        QFETCH(QString, relative);
        TestDatabase db;
        QDir(db.path()).mkdir(QStringLiteral("folder"));
        DAL dal;
        const QStringList before = QDir(db.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        try {
            XmlExport::write(dal, db.path() + u'/' + relative);
            QFAIL("the export wrote to an impossible path");
        } catch (const OutputError& error) {
            QVERIFY(error.message().contains(relative.section(u'/', -1)));
        }
        QCOMPARE(QDir(db.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
};

QTEST_GUILESS_MAIN(TestXmlExport)
#include "tst_xml_export.moc"
