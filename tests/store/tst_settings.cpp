#include "TestDatabase.h"

#include "Settings.h"

#include <QTest>

// The parameters: a snapshot taken at creation, five names written back by Save.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void newDatabase()
    {
        TestDatabase db;
        const Settings settings(RegisterLocation::resolve());
        QVERIFY(!settings.IsFull());
        QCOMPARE(settings.ManagerName(), QString());
        QVERIFY(settings.Xml().contains(QStringLiteral("$items$")));
        QVERIFY(settings.Xml().contains(QStringLiteral("windows-1251")));
        QVERIFY(settings.XmlItem().contains(QStringLiteral("$code_budget_recipient$")));
    }

    void saveAndSnapshots()
    {
        TestDatabase db;
        Settings before(RegisterLocation::resolve());
        Settings settings(RegisterLocation::resolve());
        settings.ManagerName(QStringLiteral("М"));
        settings.SectionName(QStringLiteral(" ")); // a blank counts as filled
        settings.SubSectionName(QStringLiteral("Подраздел чужого раздела"));
        settings.TargetName(QStringLiteral("Ц"));
        QVERIFY(!settings.IsFull());
        settings.TypeName(QStringLiteral("В"));
        QVERIFY(settings.IsFull());
        settings.Save();
        QCOMPARE(settings.SubSectionName(), QStringLiteral("Подраздел чужого раздела"));
        QCOMPARE(before.ManagerName(), QString()); // an older snapshot keeps its values
        const Settings after(RegisterLocation::resolve());
        QCOMPARE(after.ManagerName(), QStringLiteral("М"));
        QCOMPARE(after.SectionName(), QStringLiteral(" "));
        QCOMPARE(after.SubSectionName(), QStringLiteral("Подраздел чужого раздела"));
        QCOMPARE(after.TypeName(), QStringLiteral("В"));
        QVERIFY(after.IsFull());
    }

    void emptyNamesAreStoredAsEmptyTexts()
    {
        TestDatabase db;
        Settings settings(RegisterLocation::resolve());
        settings.Save();
        DAL dal;
        Recordset rows =
            Recordset::open(dal.Connect(), QStringLiteral("SELECT count(*) FROM [parameters] WHERE [value] IS NULL"));
        QCOMPARE(rows.value(0).toInt(), 0);
    }

    void rowsAsStored()
    {
        TestDatabase db;
        TestDatabase::exec(QStringLiteral("DELETE FROM [parameters]"));
        TestDatabase::exec(QStringLiteral("INSERT INTO [parameters] VALUES ('Manager', 'wrong case')"));
        TestDatabase::exec(QStringLiteral("INSERT INTO [parameters] VALUES ('manager', NULL)"));
        TestDatabase::exec(QStringLiteral("INSERT INTO [parameters] VALUES (NULL, 'nameless')"));
        TestDatabase::exec(QStringLiteral("INSERT INTO [parameters] VALUES ('xml', 'first')"));
        TestDatabase::exec(QStringLiteral("INSERT INTO [parameters] VALUES ('xml', 'last')"));
        const Settings settings(RegisterLocation::resolve());
        QCOMPARE(settings.ManagerName(), QString());
        QCOMPARE(settings.Xml(), QStringLiteral("last"));
        QCOMPARE(settings.XmlItem(), QString());
    }

    // A parameter is the row of exactly its name: a row named "Manager" beside "manager"
    // is neither read nor written as the parameter, whichever of the two comes first.
    void namesCompareWithLetterCase_data()
    {
        QTest::addColumn<bool>("otherCaseFirst");
        QTest::newRow("\"Manager\" before \"manager\"") << true;
        QTest::newRow("\"Manager\" after \"manager\"") << false;
    }
    void namesCompareWithLetterCase()
    {
        QFETCH(bool, otherCaseFirst);
        TestDatabase db;
        TestDatabase::exec(QStringLiteral("DELETE FROM [parameters] WHERE [name] = 'manager'"));
        const QString rows[] = {QStringLiteral("INSERT INTO [parameters] VALUES ('Manager', 'other case')"),
                                QStringLiteral("INSERT INTO [parameters] VALUES ('manager', 'the manager')")};
        TestDatabase::exec(rows[otherCaseFirst ? 0 : 1]);
        TestDatabase::exec(rows[otherCaseFirst ? 1 : 0]);
        Settings settings(RegisterLocation::resolve());
        QCOMPARE(settings.ManagerName(), QStringLiteral("the manager"));
        settings.ManagerName(QStringLiteral("saved"));
        settings.Save();
        DAL dal;
        const auto value = [&](const QString& name) {
            Recordset row =
                Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [parameters] WHERE [name] = ?"), {name});
            return row.value(QStringLiteral("value")).toString();
        };
        QCOMPARE(value(QStringLiteral("manager")), QStringLiteral("saved"));
        QCOMPARE(value(QStringLiteral("Manager")), QStringLiteral("other case"));
        QCOMPARE(Settings(RegisterLocation::resolve()).ManagerName(), QStringLiteral("saved"));
    }

    void emptyTable()
    {
        TestDatabase db;
        TestDatabase::exec(QStringLiteral("DELETE FROM [parameters]"));
        Settings settings(RegisterLocation::resolve());
        QVERIFY(!settings.IsFull());
        settings.ManagerName(QStringLiteral("x"));
        settings.Save(); // updates no row, creates none
        DAL dal;
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT count(*) FROM [parameters]"));
        QCOMPARE(rows.value(0).toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
