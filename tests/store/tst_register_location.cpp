#include "TestDatabase.h"

#include "Check.h"
#include "DAL.h"
#include "DbError.h"
#include "Export.h"
#include "ItemForm.h"
#include "MainForm.h"
#include "PlotItem.h"
#include "Recordset.h"
#include "RegisterLocation.h"
#include "RegisterModel.h"
#include "Settings.h"
#include "SettingsForm.h"
#include "pg/ServerAddress.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

// Where the register lives, decided once: from the environment and the current folder when
// it is resolved, and then kept, whatever the folder becomes, by the location and by every
// record, checker, window and output made from it.
class TestRegisterLocation : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { qunsetenv(ServerAddress::EnvironmentVariable); }

    void resolved_data()
    {
        QTest::addColumn<QByteArray>("environment"); // VORDANE_DB_URL; empty for none
        QTest::addColumn<QByteArray>("urlFile");     // Vordane.url in the folder; empty for none
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("named"); // what the location shows: the file's name or the server's database
        QTest::newRow("nothing configured") << QByteArray() << QByteArray() << false << "Vordane.db";
        QTest::newRow("the environment") << QByteArrayLiteral("postgresql:///school12?host=/run/postgresql")
                                         << QByteArray() << true << "school12";
        QTest::newRow("the folder's file")
            << QByteArray() << QByteArrayLiteral("postgresql:///school7?host=/tmp\n") << true << "school7";
        QTest::newRow("the environment before the file")
            << QByteArrayLiteral("postgresql:///school12?host=/run/postgresql")
            << QByteArrayLiteral("postgresql:///school7?host=/tmp\n") << true << "school12";
    }
    void resolved()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, urlFile);
        QFETCH(bool, server);
        QFETCH(QString, named);
        const TestDatabase db(false);
        if (!environment.isEmpty())
            qputenv(ServerAddress::EnvironmentVariable, environment);
        if (!urlFile.isEmpty()) {
            QFile file(QString::fromLatin1(ServerAddress::FileName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(urlFile);
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        const RegisterLocation location = RegisterLocation::resolve();
        QCOMPARE(location.isServer(), server);
        QCOMPARE(location.isFile(), !server);
        if (server) {
            QVERIFY(location.file().isEmpty());
            QVERIFY2(location.server().display().contains(named), qPrintable(location.server().display()));
        } else {
            QCOMPARE(location.file(), db.file());
            QCOMPARE(location.realFile(), DAL::realPath(db.file()));
        }
    }

    // An address that is refused still names a server: the refusal comes with the first
    // question to it, in the words the address itself is refused with.
    void refusedAddressIsAServers()
    {
        const TestDatabase db(false);
        qputenv(ServerAddress::EnvironmentVariable, "postgresql://ivanova:secret@db.example.ru/school12");
        QString refusal;
        try {
            ServerAddress::configured();
            QFAIL("the address was not refused");
        } catch (const DbError& error) {
            refusal = error.message();
        }
        const RegisterLocation location = RegisterLocation::resolve();
        QVERIFY(location.isServer());
        QVERIFY(location.file().isEmpty());
        try {
            location.server();
            QFAIL("the refused address was given");
        } catch (const DbError& error) {
            QCOMPARE(error.message(), refusal);
            QVERIFY(!error.message().contains(u"secret"));
        }
        try {
            DAL dal(location);
            QFAIL("a connection was opened");
        } catch (const DbError& error) {
            QCOMPARE(error.message(), refusal);
        }
    }

    // The location resolved once keeps its register when the current folder changes after:
    // a connection made from it opens that register, not the folder's.
    void keptWhenTheFolderChanges()
    {
        const TestDatabase db;
        TestDatabase::insertPlot({});
        const RegisterLocation location = RegisterLocation::resolve();
        const QTemporaryDir elsewhere;
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        QCOMPARE(location.file(), db.file());
        DAL dal(location);
        QVERIFY(dal.isOpen());
        QVERIFY(!Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item]")).eof());
        // The folder itself has no register.
        QVERIFY_THROWS_EXCEPTION(DbError, DAL());
    }

    // What is made from a location works on that register after the folder and the
    // environment name another one: a second register in the current folder, and an
    // address that is refused, so that anything that looked for its register again would
    // read the wrong plots or fail. Each object is made before the change and used after.
    void objectsKeepTheirRegister()
    {
        const TestDatabase db(true, false);
        TestDatabase::completeClassification();
        const qint64 id = TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Тверь")));
        const RegisterLocation location = RegisterLocation::resolve();

        PlotItem item(location);
        Check check(location);
        Export output(location);
        ItemForm card(location);
        SettingsForm settingsForm(location);
        MainForm registerWindow;
        registerWindow.setLocation(location);

        const TestDatabase other(true, false); // now the current folder, with no plots
        qputenv(ServerAddress::EnvironmentVariable, "postgresql://ivanova:secret@db.example.ru/school12");
        QVERIFY_THROWS_EXCEPTION(DbError, DAL());

        item.Load(QString::number(id));
        QCOMPARE(item.row(), std::optional<PlotId>(id));
        QCOMPARE(item.property(PlotItem::Formation), QStringLiteral("г. Казань"));
        item.setProperty(PlotItem::Reference, QStringLiteral("ул. Баумана, д. 2"));
        item.Save();
        QVERIFY(Settings(location).IsFull());
        QVERIFY(!check.regionCode(item.property(PlotItem::Region)).isEmpty());

        card.showPlot(id);
        QCOMPARE(card.findChild<QLineEdit*>(QStringLiteral("tReference"))->text(), QStringLiteral("ул. Баумана, д. 2"));
        card.hide();
        settingsForm.showForm();
        QVERIFY(settingsForm.findChild<QComboBox*>(QStringLiteral("ddlManager"))->currentIndex() >= 0);
        settingsForm.hide();
        registerWindow.activate();
        QCOMPARE(registerWindow.model()->rowCount(), 2);

        const QString xml = other.path() + QStringLiteral("/register.xml");
        output.ExportXml(xml);
        QVERIFY(QFileInfo(xml).size() > 0);
        qunsetenv(ServerAddress::EnvironmentVariable);
        QCOMPARE(TestDatabase::plotCount(), 0); // the folder's own register is untouched
    }
};

QTEST_MAIN(TestRegisterLocation)
#include "tst_register_location.moc"
