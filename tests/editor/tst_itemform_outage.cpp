// The card while its database is out of reach: a real server restarted, or stopped and
// started again, under an open card, a save cut off by the server after it was sent, and
// a file held by a second real process. In every case the card stays open with what was
// typed, the message is Russian, the program goes on, and a plot is stored once.

#include "Application.h"
#include "DAL.h"
#include "Guard.h"
#include "ItemForm.h"
#include "KeyText.h"
#include "Prompts.h"
#include "Recordset.h"
#include "TestDatabase.h"
#include "TestServer.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using Toolkit::Prompts;

namespace {

enum class Outage { Restart, StopThenStart, CutOffStored, CutOffLost };

const QString Typed = QStringLiteral("г. Набережные Челны");

struct Stored
{
    qint64 count = 0;
    qint64 withTyped = 0;
    qint64 version = 0; // of the plot opened, 0 for a new one
};

Stored stored(qint64 id)
{
    DAL dal;
    Stored s;
    s.count = Recordset::open(dal.Connect(), QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong();
    s.withTyped =
        Recordset::open(dal.Connect(), QStringLiteral("SELECT count(*) FROM [item] WHERE formation = ?"), {Typed})
            .value(0)
            .toLongLong();
    if (id > 0)
        s.version =
            Recordset::open(dal.Connect(), QStringLiteral("SELECT row_version FROM [item] WHERE item_id = ?"), {id})
                .value(0)
                .toLongLong();
    return s;
}

// The server's own words, which the operator is never shown.
void verifyRussian(const QString& message)
{
    static const QRegularExpression english(
        QStringLiteral("FATAL|terminat|closed|connection|running|refused|locked|No such|administrator|server"),
        QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!message.contains(english), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Сервер базы данных")) || message.contains(QStringLiteral("занята")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("остались в карточке")), qPrintable(message));
}

} // namespace

class TestItemFormOutage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ItemForm> m_form;

    QLineEdit* edit(const char* name) const { return m_form->findChild<QLineEdit*>(QString::fromLatin1(name)); }

    void openCard(qint64 id)
    {
        m_form = std::make_unique<ItemForm>(RegisterLocation::resolve());
        m_form->showPlot(id > 0 ? std::optional<PlotId>(id) : std::nullopt);
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QLineEdit* formation = edit("tFormation");
        formation->setFocus(Qt::TabFocusReason);
        formation->selectAll();
        QTest::keyClick(formation, Qt::Key_Delete);
        keyText(formation, Typed);
    }
    void pressSave() { QTest::mouseClick(m_form->findChild<QPushButton*>(QStringLiteral("butSave")), Qt::LeftButton); }
    void verifyKept()
    {
        QVERIFY(m_form->isVisible());
        QCOMPARE(edit("tFormation")->text(), Typed);
        QVERIFY(!Toolkit::programEnding());
    }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    void cleanup() { m_form.reset(); }

    void serverOutage_data()
    {
        QTest::addColumn<bool>("newPlot");
        QTest::addColumn<Outage>("outage");
        for (const bool newPlot : {true, false}) {
            const char* plot = newPlot ? "new plot" : "changed plot";
            QTest::addRow("%s, restart", plot) << newPlot << Outage::Restart;
            QTest::addRow("%s, stop then start", plot) << newPlot << Outage::StopThenStart;
            QTest::addRow("%s, cut off after the commit", plot) << newPlot << Outage::CutOffStored;
            QTest::addRow("%s, cut off before the commit", plot) << newPlot << Outage::CutOffLost;
        }
    }
    void serverOutage()
    {
        QFETCH(bool, newPlot);
        QFETCH(Outage, outage);
        TestDatabase db(true, true);
        TestServer* server = TestServer::instance();
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        const qint64 id =
            newPlot ? 0 : TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Елабуга")));
        const Stored before = stored(id);
        Prompts::Script script;
        openCard(id);
        const QString cutFile =
            server->socketDir() + QStringLiteral("/cut-key-%1").arg(QTest::currentDataTag()).replace(u' ', u'-');

        switch (outage) {
        case Outage::Restart:
            // Restarted while the card is open: the save goes to a new connection.
            QCOMPARE(server->restart(), QString());
            pressSave();
            QCOMPARE(script.messages().join(u'|'), QString());
            QVERIFY(!m_form->isVisible());
            break;
        case Outage::StopThenStart: {
            QCOMPARE(server->stop(), QString());
            pressSave();
            QCOMPARE(script.messages().size(), 1);
            verifyRussian(script.messages().constFirst());
            verifyKept();
            // Pressed again while the server is still down: the same, nothing lost.
            pressSave();
            QCOMPARE(script.messages().size(), 2);
            verifyKept();
            QCOMPARE(server->startAgain(), QString());
            QCOMPARE(stored(id).count, before.count); // nothing written while it was down
            pressSave();
            QCOMPARE(script.messages().size(), 2);
            QVERIFY(!m_form->isVisible());
            break;
        }
        case Outage::CutOffStored:
        case Outage::CutOffLost: {
            // The server ends the save's connection in the middle of the statement, after
            // noting the save's key where the test can read it: the program cannot know
            // whether the plot was stored.
            server->adminExec(
                db.database(),
                QStringLiteral("CREATE FUNCTION cut_off() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ "
                               "BEGIN EXECUTE format('COPY (SELECT %L) TO %L', NEW.save_key, '%1'); "
                               "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN NULL; END "
                               "$$; CREATE TRIGGER cut_off AFTER INSERT OR UPDATE ON item FOR EACH ROW EXECUTE "
                               "FUNCTION cut_off()")
                    .arg(cutFile));
            pressSave();
            QCOMPARE(script.messages().size(), 1);
            verifyRussian(script.messages().constFirst());
            verifyKept();
            server->adminExec(db.database(), QStringLiteral("DROP TRIGGER cut_off ON item"));
            QFile cut(cutFile);
            QVERIFY2(cut.open(QIODevice::ReadOnly), "the save never reached the server");
            const QString key = QString::fromUtf8(cut.readAll()).trimmed();
            QVERIFY(!key.isEmpty());
            QCOMPARE(stored(id).count, before.count);
            if (outage == Outage::CutOffStored) {
                // As if the commit had gone through and only its answer was lost.
                server->adminExec(
                    db.database(),
                    newPlot ? QStringLiteral("INSERT INTO item (formation, status_id, save_key) VALUES ('%1', 0, '%2')")
                                  .arg(Typed, key)
                            : QStringLiteral("UPDATE item SET formation = '%1', row_version = row_version + 1, "
                                             "save_key = '%2' WHERE item_id = %3")
                                  .arg(Typed, key)
                                  .arg(id));
            }
            pressSave();
            QCOMPARE(script.messages().size(), 1);
            QVERIFY(!m_form->isVisible());
            break;
        }
        }

        // Stored once: one plot more for a new one, the same count and one version on for a
        // changed one.
        const Stored after = stored(id);
        QCOMPARE(after.count, before.count + (newPlot ? 1 : 0));
        QCOMPARE(after.withTyped, 1);
        if (!newPlot)
            QCOMPARE(after.version, before.version + 1);
        QVERIFY(!Toolkit::programEnding());
    }

    // Another program holds the register file for itself longer than a save waits.
    void busyFile_data()
    {
        QTest::addColumn<bool>("newPlot");
        QTest::addRow("new plot") << true;
        QTest::addRow("changed plot") << false;
    }
    void busyFile()
    {
        QFETCH(bool, newPlot);
        // The wait for a held file is the operator's setting, read when the card opens the
        // register: a second is as good a proof as the default ten.
        qputenv("VORDANE_BUSY_TIMEOUT", "1");
        const auto defaultWait = qScopeGuard([] { qunsetenv("VORDANE_BUSY_TIMEOUT"); });
        TestDatabase db(true, false);
        const qint64 id =
            newPlot ? 0 : TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Елабуга")));
        const Stored before = stored(id);
        Prompts::Script script;
        openCard(id);

        QProcess holder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(TestDatabase::Password));
        holder.setProcessEnvironment(environment);
        holder.start(qEnvironmentVariable("VORDANE_BUSY_HOLDER"), {db.path()});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        pressSave();
        QCOMPARE(script.messages().size(), 1);
        verifyRussian(script.messages().constFirst());
        QVERIFY2(script.messages().constFirst().contains(QStringLiteral("дольше 1 с")),
                 qPrintable(script.messages().constFirst()));
        verifyKept();

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);
        pressSave();
        QCOMPARE(script.messages().size(), 1);
        QVERIFY(!m_form->isVisible());
        const Stored after = stored(id);
        QCOMPARE(after.count, before.count + (newPlot ? 1 : 0));
        QCOMPARE(after.withTyped, 1);
        if (!newPlot)
            QCOMPARE(after.version, before.version + 1);
    }
};

QTEST_MAIN(TestItemFormOutage)
#include "tst_itemform_outage.moc"
