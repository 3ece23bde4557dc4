/*
 * Drives PlotItem through its whole life against a new TestDatabase per test, and reads the rows
 * back over a separate DAL, so that what is compared is what reached the database and not what the
 * record still holds. A record is used in a fixed order: Load settles which row it stands for, "0"
 * meaning a new one, the setters change its texts, and Save or Delete then acts on that row. Typed
 * texts become numbers and dates only in Save, which throws DbError when one can't be converted.
 * Later tests set two records or two connections against each other, for the write lock and for
 * PlotConflict.
 */
#include "TestDatabase.h"

#include "Connection.h"
#include "DbError.h"
#include "PlotItem.h"
#include "Recordset.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <thread>

// The plot record against a real database: load, insert, update, delete, and the
// conversions at the database boundary under the Russian locale.
class TestPlotItem : public QObject
{
    Q_OBJECT

    static QVariant stored(qint64 id, const char* column)
    {
        // Opens its own DAL on each call, so it sees only what has been committed. A missing row
        // gives a text and not an invalid QVariant, since the tests take an invalid one to mean
        // NULL.
        DAL dal;
        Recordset row = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] WHERE item_id = ?"), {id});
        if (row.eof())
            return QStringLiteral("<no row>");
        return row.value(QLatin1String(column));
    }

    static qint64 lastId()
    {
        // The newest row, as identifiers grow. On an empty table max() is NULL, which toLongLong
        // turns into 0, so a caller can tell by id > 0 that something was inserted.
        DAL dal;
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT max(item_id) FROM [item]"));
        return rows.value(0).toLongLong();
    }

private slots:
    void newPlotWithARegionOnly()
    {
        TestDatabase db;
        PlotItem plot(RegisterLocation::resolve());
        // "0" is the identifier of a plot not yet stored: nothing is read, and Save inserts.
        plot.Load(QStringLiteral("0"));
        QCOMPARE(plot.Identifier(), QStringLiteral("0"));
        for (int p = 0; p < PlotItem::PropertyCount; ++p)
            QCOMPARE(plot.property(PlotItem::Property(p)), QString());
        plot.region(QStringLiteral("Республика Адыгея (Адыгея)"));
        plot.Status(0);
        plot.Save();
        const qint64 id = lastId();
        QVERIFY(id > 0);
        QCOMPARE(plot.Identifier(), QStringLiteral("0")); // the record does not learn its new identifier
        QCOMPARE(stored(id, "region").toString(), QStringLiteral("Республика Адыгея (Адыгея)"));
        // Text columns left empty are stored as empty texts. The type is checked as well, because
        // a NULL would also give an empty toString().
        for (const char* text : {"formation", "reference", "ul_fullname", "inn", "kpp", "ogrn", "okopf", "okved",
                                 "okpo", "okato", "cadastral_number", "cadastral_number_old_style", "category", "use",
                                 "right_type", "document_name", "document_number", "realty", "code_budget_recipient"}) {
            const QVariant v = stored(id, text);
            QVERIFY2(v.typeId() == QMetaType::QString && v.toString().isEmpty(), text);
        }
        // Numbers and dates have no empty value, so an empty text is stored as NULL.
        for (const char* numberOrDate : {"right_part", "document_date", "square", "cost_specific", "tax_rate"})
            QVERIFY2(!stored(id, numberOrDate).isValid(), numberOrDate);
        QCOMPARE(stored(id, "status_id"), QVariant(qint64(0)));
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("property");
        QTest::addColumn<QString>("typed");
        // The value expected in the column, between the text that was typed and the text that a
        // fresh record loads.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("area") << int(PlotItem::Square) << "1234,5" << QVariant(1234.5) << "1234,5";
        QTest::newRow("share") << int(PlotItem::RightPartP) << "33,333" << QVariant(33.333) << "33,333";
        // A whole number comes back without a decimal comma.
        QTest::newRow("whole share") << int(PlotItem::RightPartP) << "100" << QVariant(100.0) << "100";
        QTest::newRow("rate") << int(PlotItem::TaxRateP) << "1,5" << QVariant(1.5) << "1,5";
        QTest::newRow("value") << int(PlotItem::CostSpecificP) << "250,55" << QVariant(250.55) << "250,55";
        QTest::newRow("date") << int(PlotItem::DocumentDateP) << "05.03.2007" << QVariant(QDate(2007, 3, 5))
                              << "05.03.2007";
        // The codes are texts: read as a number, this one would lose its two zeros.
        QTest::newRow("INN with leading zero")
            << int(PlotItem::Inn) << "0012345678" << QVariant(QStringLiteral("0012345678")) << "0012345678";
        // Blanks are neither trimmed nor taken for an empty field.
        QTest::newRow("blanks are a text")
            << int(PlotItem::Formation) << "  " << QVariant(QStringLiteral("  ")) << "  ";
        QTest::newRow("multi-line realty") << int(PlotItem::Realty) << "Здание\r\nСклад"
                                           << QVariant(QStringLiteral("Здание\r\nСклад")) << "Здание\r\nСклад";
        // The quotes must not end a text within the statement, and $inn$ must come back as typed,
        // not replaced by the plot's INN.
        QTest::newRow("quote and placeholder")
            << int(PlotItem::ULFullNameP) << "O'Neil $inn$ \"x\"" << QVariant(QStringLiteral("O'Neil $inn$ \"x\""))
            << "O'Neil $inn$ \"x\"";
    }
    void roundTrip()
    {
        QFETCH(int, property);
        QFETCH(QString, typed);
        QFETCH(QVariant, stored);
        QFETCH(QString, readBack);
        TestDatabase db;
        {
            // The record that writes goes out of scope before the reading, and a second one loads
            // the row, so readBack can't come from texts kept in memory.
            PlotItem plot(RegisterLocation::resolve());
            plot.Load(QStringLiteral("0"));
            plot.setProperty(PlotItem::Property(property), typed);
            plot.Status(1);
            plot.Save();
        }
        const qint64 id = lastId();
        // The class name is needed: the local variable that QFETCH made hides the function of the
        // same name. The columns are indexed by property, like the record's texts.
        QCOMPARE(TestPlotItem::stored(id, PlotItem::columns()[property].name), stored);
        PlotItem again(RegisterLocation::resolve());
        again.Load(QString::number(id));
        QCOMPARE(again.property(PlotItem::Property(property)), readBack);
        QCOMPARE(again.Identifier(), QString::number(id));
    }

    void updateRewritesTheRow()
    {
        TestDatabase db;
        const qint64 id = TestDatabase::insertPlot(
            {{QStringLiteral("inn"), QStringLiteral("1234567890")}, {QStringLiteral("square"), 10.0}});
        PlotItem plot(RegisterLocation::resolve());
        plot.Load(QString::number(id));
        QCOMPARE(plot.square(), QStringLiteral("10"));
        // Emptying a number that was stored must write NULL over it, not leave the 10 in place.
        plot.square(QStringLiteral(""));
        plot.kpp(QStringLiteral("770101001"));
        plot.Status(1);
        plot.Save();
        QCOMPARE(TestDatabase::plotCount(), 1);
        QVERIFY(!stored(id, "square").isValid());
        QCOMPARE(stored(id, "kpp").toString(), QStringLiteral("770101001"));
        // A field that was loaded but not touched is kept by the update.
        QCOMPARE(stored(id, "inn").toString(), QStringLiteral("1234567890"));
    }

    void twoSavesOfANewRecordInsertTwice()
    {
        TestDatabase db;
        PlotItem plot(RegisterLocation::resolve());
        // Save does not give the record its new identifier, so it still stands for a new plot at
        // the second call and inserts again.
        plot.Load(0);
        plot.Status(1);
        plot.Save();
        plot.Save();
        QCOMPARE(TestDatabase::plotCount(), 2);
    }

    // One rule reads the identifier for Load, Save and Delete: a text that is not the
    // register's own text of a row's identifier names no row, and a record whose load
    // found nothing neither overwrites nor deletes one, not even the row that a looser
    // reading of its text would name (19 here).
    void identifiersThatNameNoRow_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::newRow("deleted") << "999";
        // Read as a number this would be 0, and Save would insert a new plot; the count of 1 in
        // the test rules that out.
        QTest::newRow("two zeros") << "00";
        QTest::newRow("statement text") << "19 OR 1=1";
        QTest::newRow("letters") << "abc";
        QTest::newRow("empty") << "";
        QTest::newRow("leading blank") << " 19";
        QTest::newRow("trailing blank") << "19 ";
        QTest::newRow("plus sign") << "+19";
        QTest::newRow("decimal zero") << "19,0";
        // Rounded to a whole number, this would name row 19.
        QTest::newRow("fraction") << "19,4";
        QTest::newRow("leading zero") << "019";
        QTest::newRow("negative") << "-19";
        // 2^64 + 19: a reading that wraps at 64 bits would arrive at 19.
        QTest::newRow("beyond 64 bits") << "18446744073709551635";
    }
    void identifiersThatNameNoRow()
    {
        QFETCH(QString, identifier);
        TestDatabase db;
        const qint64 id = TestDatabase::insertPlot(
            {{QStringLiteral("item_id"), 19}, {QStringLiteral("inn"), QStringLiteral("1111111111")}});
        QCOMPARE(id, 19);
        PlotItem plot(RegisterLocation::resolve());
        // Set before the load, to show that a load that finds nothing leaves the fields as they
        // were.
        plot.inn(QStringLiteral("kept"));
        plot.Load(identifier);
        QCOMPARE(plot.Identifier(), identifier);
        QCOMPARE(plot.inn(), QStringLiteral("kept"));
        plot.Delete(); // deletes nothing
        QCOMPARE(TestDatabase::plotCount(), 1);
        plot.Status(1);
        plot.Save(); // updates nothing
        QCOMPARE(TestDatabase::plotCount(), 1);
        QCOMPARE(stored(id, "inn").toString(), QStringLiteral("1111111111"));
        QCOMPARE(stored(id, "status_id"), QVariant(qint64(1)));
    }

    // After a load that found nothing, the row an earlier load found is not written either.
    void aLoadThatFindsNothingForgetsTheEarlierRow()
    {
        TestDatabase db;
        const qint64 id = TestDatabase::insertPlot({{QStringLiteral("inn"), QStringLiteral("1111111111")}});
        PlotItem plot(RegisterLocation::resolve());
        plot.Load(QString::number(id));
        // The leading blank makes the text name no row. The record still shows the first row's
        // values, but it must have dropped its hold on that row, or Save and Delete below would
        // hit it.
        plot.Load(QStringLiteral(" %1").arg(id));
        plot.inn(QStringLiteral("2222222222"));
        plot.Status(1);
        plot.Save();
        plot.Delete();
        QCOMPARE(stored(id, "inn").toString(), QStringLiteral("1111111111"));
    }

    // The identifier is a 64-bit integer for load, save and delete alike.
    void identifiersBeyond32Bits()
    {
        TestDatabase db;
        // Above 2^32: cut to 32 bits it would become 705032704 and name another row.
        const qint64 big = 5000000000;
        const qint64 id = TestDatabase::insertPlot(
            {{QStringLiteral("item_id"), big}, {QStringLiteral("inn"), QStringLiteral("1111111111")}});
        QCOMPARE(id, big);
        PlotItem plot(RegisterLocation::resolve());
        plot.Load(QString::number(big));
        QCOMPARE(plot.inn(), QStringLiteral("1111111111"));
        plot.inn(QStringLiteral("2222222222"));
        plot.Status(0);
        plot.Save();
        QCOMPARE(stored(big, "inn").toString(), QStringLiteral("2222222222"));
        QCOMPARE(stored(big, "status_id"), QVariant(qint64(0)));
        plot.Delete();
        QCOMPARE(TestDatabase::plotCount(), 0);
    }

    // Another connection holds the write lock for about a second: the save waits for it
    // and succeeds instead of failing with "database is locked".
    void saveWaitsWhileAnotherConnectionWrites()
    {
        if (TestDatabase::onServer())
            QSKIP("the file engine's write lock: a server locks the rows written, not the register");
        TestDatabase db;
        std::promise<void> locked;
        std::atomic<bool> committing = false;
        std::exception_ptr holderFailure;
        // The holder works on a connection of its own, since the lock has to be held by someone
        // other than the connection that saves.
        std::thread holder([&] {
            try {
                Connection other(DAL::DataFile(), QString::fromLatin1(TestDatabase::Password));
                // IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the
                // first write, and the save could slip in before.
                other.exec(QStringLiteral("BEGIN IMMEDIATE"));
                // Only now may the main thread start its save, as the lock is certainly held.
                locked.set_value();
                std::this_thread::sleep_for(std::chrono::seconds(1));
                // Set before the COMMIT and not after it: the save may succeed the moment the lock
                // is gone, and would then find the flag still false.
                committing = true;
                other.exec(QStringLiteral("COMMIT"));
            } catch (...) {
                holderFailure = std::current_exception();
                locked.set_value();
            }
        });
        locked.get_future().wait();
        bool saved = false;
        QString failure;
        // The failure is kept as a text and judged after the join, since leaving the function
        // earlier would destroy a running thread.
        try {
            PlotItem plot(RegisterLocation::resolve());
            plot.Load(QStringLiteral("0"));
            plot.inn(QStringLiteral("1234567890"));
            plot.Status(1);
            plot.Save();
            saved = true;
        } catch (const DbError& error) {
            failure = error.message();
        }
        // The save cannot have been written before the other connection let go.
        const bool afterTheLock = committing;
        // Comes before the checks: a failed QVERIFY returns, and destroying a thread not yet
        // joined ends the process. The join also makes it right to read holderFailure here.
        holder.join();
        QVERIFY(!holderFailure);
        QVERIFY2(saved, qPrintable(failure));
        QVERIFY(afterTheLock);
        QCOMPARE(TestDatabase::plotCount(), 1);
        QCOMPARE(stored(lastId(), "inn").toString(), QStringLiteral("1234567890"));
    }

    void deleteRemovesOnlyThatRow()
    {
        TestDatabase db;
        const qint64 first = TestDatabase::insertPlot({});
        const qint64 second = TestDatabase::insertPlot({});
        PlotItem plot(RegisterLocation::resolve());
        plot.Load(QString::number(first));
        plot.Delete();
        QCOMPARE(TestDatabase::plotCount(), 1);
        // insertPlot gives a plot the status 1 unless told otherwise, so this shows that the
        // remaining row is the second one, unchanged.
        QCOMPARE(stored(second, "status_id"), QVariant(qint64(1)));
        // Identifiers are never reused.
        TestDatabase::insertPlot({});
        QVERIFY(lastId() > second);
    }

    void nullColumnsReadAsEmptyTexts()
    {
        TestDatabase db;
        DAL dal;
        // Written past PlotItem, which stores empty texts and not NULL in text columns.
        Command insert(dal.Connect(), QStringLiteral("INSERT INTO [item] (region) VALUES (NULL)"));
        insert.execute();
        PlotItem plot(RegisterLocation::resolve());
        plot.Load(QString::number(lastId()));
        for (int p = 0; p < PlotItem::PropertyCount; ++p)
            QCOMPARE(plot.property(PlotItem::Property(p)), QString());
    }

    void failedConversionWritesNothing_data()
    {
        QTest::addColumn<int>("property");
        QTest::addColumn<QString>("text");
        // The locale's decimal sign is the comma, so the full stop makes the text no number.
        QTest::newRow("area with full stop") << int(PlotItem::Square) << "12.5";
        QTest::newRow("impossible date") << int(PlotItem::DocumentDateP) << "31.02.2007";
        QTest::newRow("date with commas") << int(PlotItem::DocumentDateP) << "05,03,2007";
        QTest::newRow("letters in rate") << int(PlotItem::TaxRateP) << "один";
    }
    void failedConversionWritesNothing()
    {
        QFETCH(int, property);
        QFETCH(QString, text);
        TestDatabase db;
        PlotItem plot(RegisterLocation::resolve());
        plot.Load(QStringLiteral("0"));
        plot.setProperty(PlotItem::Property(property), text);
        plot.Status(1);
        // The text is accepted when it is set and refused only here, and the refusal must leave no
        // row behind, not even one without the bad value.
        QVERIFY_THROWS_EXCEPTION(DbError, plot.Save());
        QCOMPARE(TestDatabase::plotCount(), 0);
    }

    void statusOutOfRange()
    {
        TestDatabase db;
        PlotItem plot(RegisterLocation::resolve());
        plot.Load(QStringLiteral("0"));
        // 2^31, one more than the largest signed 32-bit integer.
        plot.Status(QStringLiteral("2147483648"));
        QVERIFY_THROWS_EXCEPTION(DbError, plot.Save());
        // A half goes to the even neighbour: 2,5 becomes 2, where rounding half up would give 3.
        // The same record saves after the refusal above.
        plot.Status(QStringLiteral("2,5")); // to the even integer
        plot.Save();
        QCOMPARE(stored(lastId(), "status_id"), QVariant(qint64(2)));
    }

    // Two operators on one plot: the save or delete of a plot changed or deleted since it
    // was read is refused and writes nothing; the record keeps the operator's values.
    void otherOperatorFirst_data()
    {
        QTest::addColumn<bool>("deleted");  // whether the other operator deleted the plot, or saved it
        QTest::addColumn<bool>("deleting"); // whether this operator deletes rather than saves
        QTest::newRow("changed, save") << false << false;
        QTest::newRow("deleted, save") << true << false;
        QTest::newRow("changed, delete") << false << true;
        QTest::newRow("deleted, delete") << true << true;
    }

    void otherOperatorFirst()
    {
        QFETCH(bool, deleted);
        QFETCH(bool, deleting);
        TestDatabase db;
        const qint64 id = TestDatabase::insertPlot({{QStringLiteral("region"), QStringLiteral("Своё")}});
        // Must be loaded before the other operator's record writes: the version read here is what
        // makes the later save or delete stale.
        PlotItem mine(RegisterLocation::resolve());
        mine.Load(id);
        mine.region(QStringLiteral("Моё"));
        {
            // The other operator's own record, saved through the program.
            PlotItem theirs(RegisterLocation::resolve());
            theirs.Load(id);
            if (deleted) {
                theirs.Delete();
            } else {
                theirs.region(QStringLiteral("Чужое"));
                theirs.Save();
            }
        }
        if (deleting) {
            if (deleted) {
                // The wanted result is already there, so no PlotConflict is thrown, unlike in a
                // save of a deleted plot.
                mine.Delete(); // nothing left to delete: no question
                QCOMPARE(TestDatabase::plotCount(), 0);
                return;
            }
            try {
                mine.Delete();
                // Reached only if Delete did not throw; QFAIL records the failure and returns from
                // the test.
                QFAIL("the delete of a changed plot went through");
            } catch (const PlotConflict& conflict) {
                QCOMPARE(conflict.kind(), PlotConflict::Kind::Changed);
            }
            QCOMPARE(TestDatabase::plotCount(), 1);
            // The argument overrides the conflict: the plot is deleted although it has changed
            // since it was loaded.
            mine.Delete(true); // asked again and confirmed
            QCOMPARE(TestDatabase::plotCount(), 0);
            return;
        }
        try {
            mine.Save();
            QFAIL("a stale save went through");
        } catch (const PlotConflict& conflict) {
            // The kind tells the caller which choice to offer, and the message has to fit it: save
            // as a new plot when the row is gone, look at both versions when it was changed.
            QCOMPARE(conflict.kind(), deleted ? PlotConflict::Kind::Deleted : PlotConflict::Kind::Changed);
            QVERIFY(conflict.message().contains(deleted ? QStringLiteral("удалил") : QStringLiteral("изменил")));
            const QString message = conflict.message();
            QVERIFY2(message.contains(QStringLiteral("остались в карточке")), qPrintable(message));
            // The card keeps the typed values and offers its choices there: closing it
            // would lose them, so the message must not advise it.
            QVERIFY2(!message.contains(QStringLiteral("закройте")), qPrintable(message));
            QVERIFY2(message.contains(deleted ? QStringLiteral("как новый участок") : QStringLiteral("обе версии")),
                     qPrintable(message));
        }
        // The refused save changed neither side: the record has its own region, and the database
        // holds what the other operator left.
        QCOMPARE(mine.region(), QStringLiteral("Моё"));
        QCOMPARE(TestDatabase::plotCount(), deleted ? 0 : 1);
        if (!deleted) {
            QCOMPARE(stored(id, "region").toString(), QStringLiteral("Чужое"));
            // Read again, the plot saves.
            PlotItem again(RegisterLocation::resolve());
            // A fresh load takes up the current version along with the values, which is what lets
            // this save through.
            again.Load(id);
            again.region(QStringLiteral("Моё"));
            again.Save();
            QCOMPARE(stored(id, "region").toString(), QStringLiteral("Моё"));
        }
    }

    // One record saved several times keeps its own version in step.
    void repeatedSaves()
    {
        TestDatabase db;
        const qint64 id = TestDatabase::insertPlot({{QStringLiteral("region"), QStringLiteral("0")}});
        PlotItem item(RegisterLocation::resolve());
        item.Load(id);
        // Each save raises the stored version by one, and the record must follow: with the version
        // from its load, the second save would throw PlotConflict.
        for (int i = 1; i <= 3; ++i) {
            item.region(QString::number(i));
            item.Save();
        }
        QCOMPARE(stored(id, "region").toString(), QStringLiteral("3"));
        // The plot starts at version 1, and three saves make it 4.
        QCOMPARE(stored(id, "row_version").toLongLong(), 4);
    }

    // A file made before the row version gets it at its first opening, every plot at 1;
    // the plots and their change log are as they were.
    void fileWithoutRowVersion()
    {
        if (TestDatabase::onServer())
            QSKIP("a server database is made with the row version");
        TestDatabase db;
        {
            // Works on the file directly, and the block closes the connection before stored()
            // opens the file through DAL.
            Connection raw(db.file(), QString::fromLatin1(TestDatabase::Password));
            raw.exec(QStringLiteral("INSERT INTO [item] (region, status_id) VALUES ('Старый', 1)"));
            // Dropped after the insert, so the file holds a plot but no version, as an older file
            // would.
            raw.exec(QStringLiteral("ALTER TABLE [item] DROP COLUMN row_version"));
        }
        // This first opening through DAL adds the column. The plot has identifier 1 as the first
        // row of a new file.
        QCOMPARE(stored(1, "region").toString(), QStringLiteral("Старый"));
        QCOMPARE(stored(1, "row_version").toLongLong(), 1);
        PlotItem item(RegisterLocation::resolve());
        item.Load(1);
        item.region(QStringLiteral("Новый"));
        item.Save();
        // The added version works like any other: the save finds 1, as loaded, and makes it 2.
        QCOMPARE(stored(1, "row_version").toLongLong(), 2);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below belongs
// to it, as the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPlotItem)
#include "tst_plotitem.moc"
