#include "XmlTemplate.h"

#include <QTest>

// Filling, escaping and encoding of the XML export, without a database.
class TestXmlTemplate : public QObject
{
    Q_OBJECT

    const QStringList placeholders = {QStringLiteral("$inn$"), QStringLiteral("$kpp$"),
                                      QStringLiteral("$cadastral_number$"),
                                      QStringLiteral("$cadastral_number_old_style$"), QStringLiteral("$items$")};

private slots:
    void fill_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // values: $inn$ → "I", $kpp$ → "K", the cadastral pair → "N" and "O", $items$ → "X"
        QTest::newRow("plain") << "<a>$inn$</a>"
                               << "<a>I</a>";
        QTest::newRow("every occurrence") << "$inn$-$inn$"
                                          << "I-I";
        QTest::newRow("items twice") << "$items$$items$"
                                     << "XX";
        QTest::newRow("letter case counts") << "$INN$ $Inn$"
                                            << "$INN$ $Inn$";
        QTest::newRow("no placeholder") << "<x/>"
                                        << "<x/>";
        QTest::newRow("empty template") << ""
                                        << "";
        QTest::newRow("adjacent") << "$inn$$kpp$"
                                  << "IK";
        QTest::newRow("shared dollar is not reused") << "$inn$kpp$"
                                                     << "Ikpp$";
        QTest::newRow("lone dollars") << "$ $$inn$ $"
                                      << "$ $I $";
        QTest::newRow("longer name with common start") << "$cadastral_number$|$cadastral_number_old_style$"
                                                       << "N|O";
        QTest::newRow("unfinished placeholder") << "$inn"
                                                << "$inn";
    }
    void fill()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const XmlTemplate t(text, placeholders);
        QCOMPARE(t.fill({QStringLiteral("I"), QStringLiteral("K"), QStringLiteral("N"), QStringLiteral("O"),
                         QStringLiteral("X")}),
                 expected);
    }

    // A value is never scanned again: a placeholder inside it is written as typed.
    void valuesAreNotRescanned()
    {
        const XmlTemplate t(QStringLiteral("$inn$/$kpp$"), placeholders);
        QCOMPARE(t.fill({QStringLiteral("$kpp$"), QStringLiteral("$inn$"), {}, {}, {}}), QStringLiteral("$kpp$/$inn$"));
    }

    void escape_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("markup") << "<a & b>"
                                << "&lt;a &amp; b&gt;";
        QTest::newRow("quotes") << "\"O'Neil\""
                                << "&quot;O&apos;Neil&quot;";
        // A raw CR would reach the reader as LF: it is written as a reference.
        QTest::newRow("line feed and tab stay, CR as a reference") << "a\r\nb\tc"
                                                                   << "a&#13;\nb\tc";
        QTest::newRow("a lone CR as a reference") << "a\rb"
                                                  << "a&#13;b";
        QTest::newRow("forbidden controls dropped") << QString::fromUtf16(u"a\u0001b\u001Fc\u0000d", 7) << "abcd";
        QTest::newRow("non-characters dropped") << QString::fromUtf16(u"a\uFFFEb\uFFFF") << "ab";
        QTest::newRow("emoji kept") << QString::fromUtf16(u"\U0001F600") << QString::fromUtf16(u"\U0001F600");
        QTest::newRow("lone surrogate dropped") << QString(QChar(0xD800)) + u'x' << "x";
        QTest::newRow("cyrillic") << "Школа №5"
                                  << "Школа №5";
    }
    void escape()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(XmlTemplate::escape(value), expected);
    }

    void windows1251_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ascii") << "abc" << QByteArray("abc");
        QTest::newRow("cyrillic") << "Ёж я" << QByteArray("\xA8\xE6 \xFF");
        QTest::newRow("number sign") << "№" << QByteArray("\xB9");
        QTest::newRow("outside the code page") << "a\u4E2Db" << QByteArray("a&#20013;b");
        QTest::newRow("outside the basic plane") << QString::fromUtf16(u"\U0001F600!") << QByteArray("&#128512;!");
        QTest::newRow("line breaks as stored") << "a\r\nb" << QByteArray("a\r\nb");
    }
    void windows1251()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(XmlTemplate::toWindows1251(text), expected);
    }

    // The export's path: UTF-8 from the database escaped and encoded in one pass, appended
    // after what the buffer holds.
    void escapedUtf8_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("markup") << QByteArray("<a & \"b\" 'c'>")
                                << QByteArray("&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;");
        QTest::newRow("line breaks") << QByteArray("a\r\nb\tc") << QByteArray("a&#13;\nb\tc");
        QTest::newRow("controls dropped") << QByteArray("a\x01"
                                                        "b\x1f",
                                                        4) +
                                                 QByteArray(1, '\0') + "c"
                                          << QByteArray("abc");
        QTest::newRow("cyrillic") << QStringLiteral("Ёж №5").toUtf8()
                                  << QByteArray("\xA8\xE6 \xB9"
                                                "5");
        QTest::newRow("outside the code page") << QStringLiteral("a\u4E2Db").toUtf8() << QByteArray("a&#20013;b");
        QTest::newRow("outside the basic plane") << QByteArray("\xF0\x9F\x98\x80") << QByteArray("&#128512;");
        QTest::newRow("non-character dropped") << QByteArray("a\xEF\xBF\xBE"
                                                             "b")
                                               << QByteArray("ab");
        QTest::newRow("invalid byte") << QByteArray("a\xFF"
                                                    "b")
                                      << QByteArray("a&#65533;b");
        QTest::newRow("cut sequence") << QByteArray("a\xD0") << QByteArray("a&#65533;");
        QTest::newRow("lead without its second byte") << QByteArray("\xD0"
                                                                    "A")
                                                      << QByteArray("&#65533;A");
        QTest::newRow("two bytes outside the code page")
            << QStringLiteral("\u0100\u07FF\u00A0").toUtf8() << QByteArray("&#256;&#2047;\xA0");
        QTest::newRow("Cyrillic letters of the code page")
            << QStringLiteral("АаЯяЁёЇїЎўҐґ").toUtf8()
            << QByteArray("\xC0\xE0\xDF\xFF\xA8\xB8\xAF\xBF\xA1\xA2\xA5\xB4");
        QTest::newRow("overlong") << QByteArray("\xC0\x80") << QByteArray("&#65533;&#65533;");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << QByteArray("&#65533;&#65533;&#65533;");
        // The most a byte can become, for a whole text.
        QTest::newRow("all invalid") << QByteArray(5000, '\xFF') << QByteArray("&#65533;").repeated(5000);
        QTest::newRow("all quotes") << QByteArray(5000, '"') << QByteArray("&quot;").repeated(5000);
    }
    void escapedUtf8()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QByteArray, expected);
        QByteArray out("<x>");
        XmlTemplate::appendEscapedWindows1251(out, utf8);
        QCOMPARE(out, "<x>" + expected);
    }

    void largeText()
    {
        const QString text = QString(200000, QChar(0x0416)) + QString(1000, QChar(0x4E2D));
        const QByteArray bytes = XmlTemplate::toWindows1251(text);
        QCOMPARE(bytes.size(), 200000 + 1000 * qsizetype(qstrlen("&#20013;")));
        QVERIFY(bytes.startsWith("\xC6\xC6"));
    }
};

QTEST_GUILESS_MAIN(TestXmlTemplate)
#include "tst_xml_template.moc"
