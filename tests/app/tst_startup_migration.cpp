// The window's start on a file of an earlier version: the file is migrated before the
// register reads it, the operator is told once where the old file is kept, and the
// register window shows every plot.

#include "DAL.h"
#include "DatabaseKey.h"
#include "Guard.h"
#include "InstanceLock.h"
#include "LegacyDatabase.h"
#include "LockSupport.h"
#include "MainForm.h"
#include "Prompts.h"
#include "RegisterModel.h"
#include "Startup.h"
#include "TestDatabase.h"

#include <QDir>
#include <QTest>

class TestStartupMigration : public QObject
{
    Q_OBJECT

private slots:
    void oldFileIsMigratedAndTheOperatorTold()
    {
        TestDatabase db;
        TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("7701234567")}});
        TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("7701234568")}});
        LegacyDatabase::convert(db.file(), QString::fromLatin1(TestDatabase::Password));
        DatabaseKey::clear();

        const std::unique_ptr<InstanceLock> single = Startup::claimDatabase(RegisterLocation::resolve());
        QVERIFY(single);
        Toolkit::Prompts::Script script;
        script.password(QString::fromLatin1(TestDatabase::Password));
        QVERIFY(Startup::obtainPassword(RegisterLocation::resolve()));
        {
            MainForm form;
            Startup::showRegister(form, RegisterLocation::resolve(), single.get());
            QCoreApplication::processEvents();
            QVERIFY(!Toolkit::programEnding());
            const QStringList kept = QDir(db.path()).entryList({QStringLiteral("Vordane.db.*.bak")});
            QCOMPARE(kept.size(), 1);
            QCOMPARE(script.messages().size(), 1);
            QVERIFY2(script.messages().first().contains(kept.first()), qPrintable(script.messages().first()));
            QCOMPARE(form.model()->rowCount(), 2);
            // The window's instance lock went with the new file: another process finds
            // the register held.
            const QHash<QString, QString> seen = LockSupport::probe(db.path());
            QCOMPARE(seen.value(QStringLiteral("probe")), QString()); // the probe ran to its end
            QCOMPARE(seen.value(QStringLiteral("register")), QStringLiteral("held"));
        }
        {
            // The next start has nothing to tell.
            MainForm again;
            Startup::showRegister(again, RegisterLocation::resolve(), single.get());
            QCoreApplication::processEvents();
            QCOMPARE(script.messages().size(), 1);
        }
        Connection migrated(db.file(), QString::fromLatin1(TestDatabase::Password));
        QCOMPARE(migrated.format(), DatabaseKey::Format::Current);
    }
};

QTEST_MAIN(TestStartupMigration)
#include "tst_startup_migration.moc"
