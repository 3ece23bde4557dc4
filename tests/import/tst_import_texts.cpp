// The numbers and dates of an imported file: the Russian forms the program writes, the
// forms an older export wrote under other locales where they cannot be mistaken, and
// nothing else; and the editor's length of each field against its form.

#include "FieldRules.h"
#include "ImportTexts.h"

#include <QFile>
#include <QTest>
#include <QXmlStreamReader>

class TestImportTexts : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<double>("value");
        QTest::newRow("comma") << QStringLiteral("1234,5") << true << 1234.5;
        QTest::newRow("point of an older export") << QStringLiteral("1234.5") << true << 1234.5;
        QTest::newRow("whole") << QStringLiteral("100") << true << 100.0;
        QTest::newRow("grouped by a blank") << QStringLiteral("1 234 567,25") << true << 1234567.25;
        QTest::newRow("grouped by a no-break space") << QStringLiteral("1\u00A0234,5") << true << 1234.5;
        QTest::newRow("blanks around") << QStringLiteral(" 12,5 ") << true << 12.5;
        QTest::newRow("two separators") << QStringLiteral("1.234,5") << false << 0.0;
        QTest::newRow("blank before the comma") << QStringLiteral("12 ,5") << false << 0.0;
        QTest::newRow("exponent") << QStringLiteral("1e5") << false << 0.0;
        QTest::newRow("formula") << QStringLiteral("=1+1") << false << 0.0;
        QTest::newRow("empty") << QString() << false << 0.0;
    }
    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, reads);
        QFETCH(double, value);
        const std::optional<double> read = ImportTexts::number(text);
        QCOMPARE(read.has_value(), reads);
        if (reads)
            QCOMPARE(*read, value);
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::newRow("Russian") << QStringLiteral("05.03.2007") << QDate(2007, 3, 5);
        QTest::newRow("without leading zeros") << QStringLiteral("5.3.2007") << QDate(2007, 3, 5);
        QTest::newRow("ISO") << QStringLiteral("2007-03-05") << QDate(2007, 3, 5);
        QTest::newRow("slashes are ambiguous") << QStringLiteral("03/05/2007") << QDate();
        QTest::newRow("two-digit year") << QStringLiteral("05.03.07") << QDate();
        QTest::newRow("no such day") << QStringLiteral("30.02.2007") << QDate();
        QTest::newRow("text") << QStringLiteral("вчера") << QDate();
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QCOMPARE(ImportTexts::date(text).value_or(QDate()), date);
    }

    // The register holds the value in the user's locale, whatever the file wrote.
    void writtenInTheLocale()
    {
        QCOMPARE(ImportTexts::numberInLocale(QStringLiteral("1234.5")), QStringLiteral("1234,5"));
        QCOMPARE(ImportTexts::dateInLocale(QStringLiteral("2007-03-05")), QStringLiteral("05.03.2007"));
        QCOMPARE(ImportTexts::numberInLocale(QStringLiteral("много")), QStringLiteral("много"));
    }

    // An import refuses what typing could not give: the limits are the editor form's own.
    void typedLimitsAreTheForm()
    {
        QFile ui(QStringLiteral(VORDANE_SOURCE_DIR "/editor/ItemForm.ui"));
        QVERIFY(ui.open(QIODevice::ReadOnly));
        const QHash<QString, PlotItem::Property> widgets = {
            {QStringLiteral("tINN"), PlotItem::Inn},
            {QStringLiteral("tKPP"), PlotItem::Kpp},
            {QStringLiteral("tOGRN"), PlotItem::Ogrn},
            {QStringLiteral("tOKVED"), PlotItem::OkvedP},
            {QStringLiteral("tOKOPF"), PlotItem::Okopf},
            {QStringLiteral("tOKPO"), PlotItem::Okpo},
            {QStringLiteral("tOKATO"), PlotItem::Okato},
            {QStringLiteral("tCadastralNumber"), PlotItem::CadastralNumberP},
            {QStringLiteral("tCadastralNumberOldStyle"), PlotItem::CadastralNumberOldStyleP},
            {QStringLiteral("tRightPart"), PlotItem::RightPartP},
            {QStringLiteral("tDocumentDate"), PlotItem::DocumentDateP},
            {QStringLiteral("tDocumentNumber"), PlotItem::DocumentNumberP},
            {QStringLiteral("tCodeBudgetRecipient"), PlotItem::CodeBudgetRecipientP},
            {QStringLiteral("tSquare"), PlotItem::Square},
            {QStringLiteral("tFormation"), PlotItem::Formation},
            {QStringLiteral("tULFullName"), PlotItem::ULFullNameP},
        };
        QXmlStreamReader xml(&ui);
        QString widget;
        QHash<QString, int> limits;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == u"widget")
                widget = xml.attributes().value(QStringLiteral("name")).toString();
            else if (xml.name() == u"property" && xml.attributes().value(QStringLiteral("name")) == u"maxLength") {
                xml.readNextStartElement();
                limits.insert(widget, xml.readElementText().toInt());
            }
        }
        for (auto it = widgets.cbegin(); it != widgets.cend(); ++it)
            QVERIFY2(FieldRules::typedLimit(it.value()) == limits.value(it.key(), 32767), qPrintable(it.key()));
    }
};

QTEST_GUILESS_MAIN(TestImportTexts)
#include "tst_import_texts.moc"
