#include "TestDatabase.h"

#include "DAL.h"
#include "DbError.h"
#include "Recordset.h"

#include <QTest>

// The reference lists and the name-to-code lookups, over a database whose section,
// manager and region tables the test fills itself.
class TestReference : public QObject
{
    Q_OBJECT

    static QStringList names(Recordset rows, const char* column = "name")
    {
        QStringList result;
        for (; !rows.eof(); rows.moveNext())
            result << rows.value(QLatin1String(column)).toString();
        return result;
    }

    static void replaceTable(const QString& table, const QList<std::pair<QVariant, QVariant>>& rows)
    {
        TestDatabase::exec(QStringLiteral("DELETE FROM [%1]").arg(table));
        for (const auto& [code, name] : rows)
            TestDatabase::exec(QStringLiteral("INSERT INTO [%1] (code, name) VALUES (?, ?)").arg(table), {code, name});
    }

private slots:
    void deliveredListsAreComplete_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("rows");
        QTest::newRow("regions") << "region" << 90;
        QTest::newRow("categories") << "category" << 7;
        QTest::newRow("kinds of right") << "right_type" << 8;
        QTest::newRow("abbreviations") << "abbreviation" << 60;
        QTest::newRow("managers") << "manager" << 20;
        QTest::newRow("sections") << "section" << 14;
        QTest::newRow("targets") << "target" << 13;
        QTest::newRow("kinds of expenditure") << "type" << 53;
    }
    void deliveredListsAreComplete()
    {
        QFETCH(QString, list);
        QFETCH(int, rows);
        TestDatabase db;
        DAL dal;
        const QHash<QString, Recordset (DAL::*)()> lists = {
            {QStringLiteral("region"), &DAL::RegionList},
            {QStringLiteral("category"), &DAL::CategoryList},
            {QStringLiteral("right_type"), &DAL::RightTypeList},
            {QStringLiteral("abbreviation"), &DAL::AbbreviationList},
            {QStringLiteral("manager"), &DAL::ManagerList},
            {QStringLiteral("section"), &DAL::SectionList},
            {QStringLiteral("target"), &DAL::TargetList},
            {QStringLiteral("type"), &DAL::TypeList},
        };
        QCOMPARE(names((dal.*lists.value(list))()).size(), rows);
    }

    // Alphabetical as a Russian reader expects: case ignored, Ё beside Е.
    void russianOrder()
    {
        TestDatabase db;
        replaceTable(QStringLiteral("r$category"), {{1, QStringLiteral("ёлка")},
                                                    {2, QStringLiteral("Яблоко")},
                                                    {3, QStringLiteral("ель")},
                                                    {4, QStringLiteral("Жёлудь")},
                                                    {5, QStringLiteral("арбуз")},
                                                    {6, QStringLiteral("Ежевика")},
                                                    {7, QStringLiteral("Ель")}});
        DAL dal;
        QCOMPARE(names(dal.CategoryList()),
                 QStringList({QStringLiteral("арбуз"), QStringLiteral("Ежевика"), QStringLiteral("ёлка"),
                              QStringLiteral("Ель"), QStringLiteral("ель"), QStringLiteral("Жёлудь"),
                              QStringLiteral("Яблоко")}));
        // Ordering never makes different names equal.
        replaceTable(QStringLiteral("r$manager"), {{QStringLiteral("1"), QStringLiteral("Ель")}});
        QCOMPARE(dal.ManagerCode(QStringLiteral("ель")), QVariant(QString()));
        QCOMPARE(dal.ManagerCode(QStringLiteral("Ёль")), QVariant(QString()));
        QCOMPARE(dal.ManagerCode(QStringLiteral("Ель")), QVariant(QStringLiteral("1")));
    }

    void sections()
    {
        TestDatabase db;
        replaceTable(QStringLiteral("r$section"), {{QStringLiteral("0100"), QStringLiteral("Раздел один")},
                                                   {QStringLiteral("0102"), QStringLiteral("Второй")},
                                                   {QStringLiteral("0101"), QStringLiteral("Первый")},
                                                   {QStringLiteral("0200"), QStringLiteral("Раздел два")},
                                                   {QStringLiteral("0201"), QStringLiteral("Только во втором")},
                                                   {QStringLiteral("0202"), QStringLiteral("Раздел один")},
                                                   {QStringLiteral("5"), QStringLiteral("Короткий")},
                                                   {QStringLiteral("5_1"), QStringLiteral("Под коротким")},
                                                   {QStringLiteral("_%00"), QStringLiteral("Знаки")},
                                                   {QStringLiteral("0300"), QStringLiteral("O'Brien's")}});
        DAL dal;
        QCOMPARE(names(dal.SectionList()), QStringList({QStringLiteral("O'Brien's"), QStringLiteral("Знаки"),
                                                        QStringLiteral("Раздел два"), QStringLiteral("Раздел один")}));
        QCOMPARE(names(dal.SubSectionList(QStringLiteral("Раздел один"))),
                 QStringList({QStringLiteral("Второй"), QStringLiteral("Первый")}));
        QCOMPARE(names(dal.SubSectionList(QStringLiteral("Раздел два")), "code"),
                 QStringList({QStringLiteral("0202"), QStringLiteral("0201")}));
        QVERIFY(!dal.SubSectionList(QString()).isOpen());
        QVERIFY(!dal.SubSectionList(QStringLiteral("Нет такого")).isOpen());
        // A one-character code is its own prefix (and its row differs from prefix + "00", so it
        // is listed too); wildcard characters match only themselves.
        QCOMPARE(names(dal.SubSectionList(QStringLiteral("Короткий"))),
                 QStringList({QStringLiteral("Короткий"), QStringLiteral("Под коротким")}));
        QCOMPARE(names(dal.SubSectionList(QStringLiteral("Знаки"))), QStringList());
        // An apostrophe is matched literally.
        QCOMPARE(dal.SectionCode(QStringLiteral("O'Brien's")), QVariant(QStringLiteral("0300")));

        QCOMPARE(dal.SectionCode(QStringLiteral("Первый")), QVariant(QStringLiteral("0101")));
        QCOMPARE(dal.SectionCode(QString()), QVariant(QString()));
        QCOMPARE(dal.SubSectionCode(QStringLiteral("Первый"), QStringLiteral("Раздел один")),
                 QVariant(QStringLiteral("0101")));
        QCOMPARE(dal.SubSectionCode(QStringLiteral("Только во втором"), QStringLiteral("Раздел один")),
                 QVariant(QString()));
        // The section's own row is not excluded by the code lookup.
        QCOMPARE(dal.SubSectionCode(QStringLiteral("Раздел один"), QStringLiteral("Раздел один")),
                 QVariant(QStringLiteral("0100")));
        QCOMPARE(dal.SubSectionCode(QString(), QStringLiteral("Раздел один")), QVariant(QString()));
        QCOMPARE(dal.SubSectionCode(QStringLiteral("Первый"), QString()), QVariant(QString()));
    }

    void sectionWithoutCodeFails()
    {
        TestDatabase db;
        replaceTable(QStringLiteral("r$section"), {{QVariant(), QStringLiteral("Без кода")}});
        DAL dal;
        QVERIFY_THROWS_EXCEPTION(DbError, dal.SubSectionList(QStringLiteral("Без кода")));
        QVERIFY_THROWS_EXCEPTION(DbError, dal.SubSectionCode(QStringLiteral("x"), QStringLiteral("Без кода")));
    }

    void codeLookups()
    {
        TestDatabase db;
        replaceTable(QStringLiteral("r$manager"), {{QStringLiteral("073"), QStringLiteral("Дважды")},
                                                   {QStringLiteral("075"), QStringLiteral("Дважды")},
                                                   {QVariant(), QStringLiteral("Без кода")}});
        replaceTable(QStringLiteral("r$type"), {{QStringLiteral("999"), QStringLiteral("")}});
        DAL dal;
        QCOMPARE(dal.ManagerCode(QStringLiteral("Дважды")), QVariant(QStringLiteral("073"))); // the first row
        QVERIFY(!dal.ManagerCode(QStringLiteral("Без кода")).isValid());                      // null code
        QCOMPARE(dal.ManagerCode(QString()), QVariant(QString()));
        // The kind of expenditure has no shortcut for the empty name.
        QCOMPARE(dal.TypeCode(QStringLiteral("")), QVariant(QStringLiteral("999")));
        QCOMPARE(dal.TypeCode(QStringLiteral("нет")), QVariant(QString()));
        QCOMPARE(dal.RegionCode(QString()), QVariant(QString()));
        QCOMPARE(dal.RegionCode(QStringLiteral("Республика Адыгея (Адыгея)")), QVariant(QStringLiteral("01")));
        QCOMPARE(dal.RegionCode(QStringLiteral("Иные территории, включая город и космодром Байконур")),
                 QVariant(QStringLiteral("99")));
        QCOMPARE(dal.TargetCode(QString()), QVariant(QString()));
    }
};

QTEST_GUILESS_MAIN(TestReference)
#include "tst_reference.moc"
