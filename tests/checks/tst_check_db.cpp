#include "Check.h"
#include "DbError.h"
#include "TestDatabase.h"

#include <QFile>
#include <QTest>

namespace {
constexpr Validity Valid = Validity::Valid;
constexpr Validity Invalid = Validity::Invalid;
} // namespace

// The two checks that read reference data, against a new encrypted database in a
// temporary folder (and, in the _server run, a database on the tests' own server): the
// delivered abbreviation and region lists, rows added by the test, and the Check object's
// own connection.
class TestCheckDatabase : public QObject
{
    Q_OBJECT

private:
    static Validity fullNameValidity(Check& check, const QString& text)
    {
        return check.withoutForbiddenAbbreviation(text);
    }
    static Validity regionCodeValidity(Check& check, const QString& text, const QString& region)
    {
        return check.beginsWithRegionCode(text, region);
    }

private slots:
    // Against the delivered list (ФГБУ, ГУ, ГУП, МУ ... in capitals).
    void ulFullName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::newRow("no abbreviation") << "Федеральное государственное бюджетное учреждение «Рассвет»" << false;
        QTest::newRow("abbreviation in the same case") << "ФГБУ «Рассвет»" << true;
        QTest::newRow("abbreviation at the end") << "Учреждение «Рассвет» МУ" << true;
        QTest::newRow("same letters in lower case") << "фгбу «Рассвет»" << false;
        QTest::newRow("same letters in mixed case") << "Фгбу «Рассвет»" << false;
        // Whole words only: the capitals of an extract of the state register are no abbreviation.
        QTest::newRow("inside a longer word") << "Учреждение ПРОФГУПОВ" << false;
        QTest::newRow("a name in capitals") << "МУНИЦИПАЛЬНОЕ БЮДЖЕТНОЕ УЧРЕЖДЕНИЕ «ШКОЛА № 5»" << false;
        QTest::newRow("at the start, before a quote") << "МУ «Школа»" << true;
        QTest::newRow("after a quote") << "Учреждение «МУ»" << true;
        QTest::newRow("before a digit") << "МУ1" << true;
        QTest::newRow("before a hyphen") << "ГУП-Центр" << true;
        QTest::newRow("the whole text") << "МУ" << true;
        QTest::newRow("the first of two occurrences inside a word") << "МУМУ МУ" << true;
        QTest::newRow("only inside words") << "МУМУ ЗАМУ" << false;
        QTest::newRow("capitals of another word") << "ГОСУДАРСТВЕННОЕ УЧРЕЖДЕНИЕ" << false;
        QTest::newRow("latin look-alikes") << "MY" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("a blank") << " " << false;
    }
    void ulFullName()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        TestDatabase db;
        Check check(RegisterLocation::resolve());
        QCOMPARE(fullNameValidity(check, text), error ? Invalid : Valid);
    }

    // Nothing is cached: a row added or removed counts at the next call of the same object.
    void abbreviationsReadAtEveryCall()
    {
        TestDatabase db;
        Check check(RegisterLocation::resolve());
        const QString name = QStringLiteral("Учреждение «Альфа-Центр»");
        QCOMPARE(fullNameValidity(check, name), Valid);
        TestDatabase::exec(QStringLiteral("INSERT INTO [r$abbreviation] (code, name) VALUES (?, ?)"),
                           {QStringLiteral("99"), QStringLiteral("Альфа")});
        QCOMPARE(fullNameValidity(check, name), Invalid);
        TestDatabase::exec(QStringLiteral("DELETE FROM [r$abbreviation] WHERE [name] = ?"), {QStringLiteral("Альфа")});
        QCOMPARE(fullNameValidity(check, name), Valid);
    }

    // A null name matches nothing, and neither does an empty one: it is no word.
    void nullAndEmptyNames()
    {
        TestDatabase db;
        Check check(RegisterLocation::resolve());
        TestDatabase::exec(QStringLiteral("INSERT INTO [r$abbreviation] (code, name) VALUES (?, ?)"),
                           {QStringLiteral("98"), QVariant()});
        QCOMPARE(fullNameValidity(check, QStringLiteral("Учреждение")), Valid);
        TestDatabase::exec(QStringLiteral("INSERT INTO [r$abbreviation] (code, name) VALUES (?, ?)"),
                           {QStringLiteral("97"), QString(QLatin1String(""))});
        QCOMPARE(fullNameValidity(check, QStringLiteral("Учреждение")), Valid);
        QCOMPARE(fullNameValidity(check, QStringLiteral(" ")), Valid);
        QCOMPARE(fullNameValidity(check, QString()), Valid);
    }

    void beginsWithRegionCode_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        const QString adygea = QStringLiteral("Республика Адыгея (Адыгея)"); // code 01
        const QString moscow = QStringLiteral("г. Москва");                  // code 77
        QTest::newRow("begins with the code") << adygea << "0123456789" << false;
        QTest::newRow("the code alone") << adygea << "01" << false;
        QTest::newRow("another code") << adygea << "7712345678" << true;
        QTest::newRow("the code later in the text") << adygea << "1012345678" << true;
        QTest::newRow("the code after a blank") << adygea << " 01" << true;
        QTest::newRow("half the code") << adygea << "0" << true;
        QTest::newRow("empty text") << adygea << "" << true;
        QTest::newRow("Moscow") << moscow << "7701234567" << false;
        QTest::newRow("Moscow, another code") << moscow << "0177012345" << true;
        QTest::newRow("region not in the list") << "Атлантида"
                                                << "123" << false;
        QTest::newRow("region not in the list, letters") << "Атлантида"
                                                         << "abc" << false;
        QTest::newRow("region not in the list, empty text") << "Атлантида"
                                                            << "" << true;
        QTest::newRow("no region") << ""
                                   << "0123456789" << false;
        QTest::newRow("no region, empty text") << ""
                                               << "" << true;
    }
    void beginsWithRegionCode()
    {
        QFETCH(QString, region);
        QFETCH(QString, text);
        QFETCH(bool, error);
        TestDatabase db;
        Check check(RegisterLocation::resolve());
        QCOMPARE(regionCodeValidity(check, text, region), error ? Invalid : Valid);
    }

    // Codes are compared exactly, letter case included.
    void innCodeLetterCase()
    {
        TestDatabase db;
        TestDatabase::exec(QStringLiteral("INSERT INTO [r$region] (code, name) VALUES (?, ?)"),
                           {QStringLiteral("AB"), QStringLiteral("Тестовый край")});
        Check check(RegisterLocation::resolve());
        QCOMPARE(regionCodeValidity(check, QStringLiteral("AB123"), QStringLiteral("Тестовый край")), Valid);
        QCOMPARE(regionCodeValidity(check, QStringLiteral("ab123"), QStringLiteral("Тестовый край")), Invalid);
    }

    // The object opens its connection at the first check that reads the database and keeps
    // it: the other checks need no file, a missing file is not caught, and once open the
    // object goes on reading through its own connection.
    void ownConnectionOnFirstUse()
    {
        if (TestDatabase::onServer())
            QSKIP("a file's own case: the file made and moved while the connection is open");
        TestDatabase db(false);
        Check check(RegisterLocation::resolve());
        const QString inn = QStringLiteral("0123456789");
        QCOMPARE(check.digitsOfLength(inn, 10), Valid);
        QCOMPARE(check.presence(inn), Presence::Filled);
        QVERIFY_THROWS_EXCEPTION(DbError, check.withoutForbiddenAbbreviation(inn));
        QVERIFY_THROWS_EXCEPTION(DbError, check.beginsWithRegionCode(inn, QStringLiteral("г. Москва")));

        Database::create(DAL::DataFile(), QString::fromLatin1(TestDatabase::Password));
        QCOMPARE(fullNameValidity(check, QStringLiteral("ФГБУ «Рассвет»")), Invalid);

        // With the file gone from the folder, the open connection still reads it; a new
        // object cannot open one.
        QVERIFY(QFile::rename(db.file(), db.file() + QStringLiteral(".moved")));
        QCOMPARE(fullNameValidity(check, QStringLiteral("ФГБУ «Рассвет»")), Invalid);
        QCOMPARE(regionCodeValidity(check, QStringLiteral("0123456789"), QStringLiteral("Республика Адыгея (Адыгея)")),
                 Valid);
        Check other(RegisterLocation::resolve());
        QVERIFY_THROWS_EXCEPTION(DbError, other.withoutForbiddenAbbreviation(QStringLiteral("ФГБУ «Рассвет»")));
    }
};

QTEST_GUILESS_MAIN(TestCheckDatabase)
#include "tst_check_db.moc"
