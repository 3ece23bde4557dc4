// The register window's "Уведомление..." button over a real register of two institutions
// (and the server's, in the _server twin), driven by keys: the period and the folder, the
// requisites asked once for each institution that has none and kept, the files written one
// per institution and read back in windows-1251 by iconv, every fault listed with nothing
// written, and a cancel at any step that writes nothing.

#include "Application.h"
#include "DAL.h"
#include "Iconv.h"
#include "Institutions.h"
#include "KeyText.h"
#include "MainForm.h"
#include "NoticeForm.h"
#include "Prompts.h"
#include "TaxFiling.h"
#include "TaxStore.h"
#include "TestDatabase.h"
#include "UserSettings.h"
#include "WholeText.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <functional>
#include <memory>

using Toolkit::Prompts;

namespace {

const QString Oktmo = QStringLiteral("92701000");
const QString FirstInn = QStringLiteral("1655000010");
const QString FirstKpp = QStringLiteral("165501001");
const QString SecondInn = QStringLiteral("7707083893");
const QString SecondKpp = QStringLiteral("770701001");

// A plot of the institution `inn`, `kpp` valued at `value` from 2022 at 1,5 %; without a
// rate its figures cannot be computed.
qint64 plot(const QString& inn, const QString& kpp, const char* value, bool rated = true)
{
    QVariantHash fields = TestDatabase::completePlot(QStringLiteral("Первый"));
    fields.insert(QStringLiteral("inn"), inn);
    fields.insert(QStringLiteral("kpp"), kpp);
    if (rated)
        fields.insert(QStringLiteral("tax_rate"), 1.5);
    else
        fields.remove(QStringLiteral("tax_rate"));
    fields.insert(QStringLiteral("right_part"), 100.0);
    static int plots = 0;
    fields.insert(QStringLiteral("cadastral_number"), QStringLiteral("16:50:010101:%1").arg(++plots));
    const qint64 id = TestDatabase::insertPlot(fields);
    DAL dal;
    TaxStore::addValue(
        dal.Connect(), id,
        {0, *Exact::fromDecimal(QString::fromLatin1(value)), QDate(2022, 1, 1), Tax::ValueGround::Valuation});
    TaxStore::PlotFields tax;
    tax.oktmo = Oktmo;
    TaxStore::savePlotFields(dal.Connect(), id, tax);
    return id;
}

void altKey(QWidget* widget, char16_t letter)
{
    const QChar upper = QChar(letter).toUpper();
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key(upper.unicode()), QString(QChar(letter)), Qt::AltModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key(upper.unicode()), QString(QChar(letter)), Qt::AltModifier);
}

// What a notification file says, as read back.
struct Notice
{
    QString inn, kpp, office, period, quarter, year, role, surname, document;
    qint64 sum = 0;
};

} // namespace

class TestNoticeWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<MainForm> m_form;
    std::unique_ptr<Prompts::Script> m_script;
    std::unique_ptr<QTemporaryDir> m_out;
    // The answers to the dialogs, in the order they are expected; a dialog that comes when
    // none is left is closed and counted, so that a wrong turn fails instead of hanging.
    QList<std::function<void(QDialog*)>> m_answers;
    QStringList m_dialogs;
    int m_unexpected = 0;
    QTimer m_watch;

    QString status() const { return m_form->findChild<Toolkit::ElidedLabel*>(QStringLiteral("lMessage"))->fullText(); }
    QPushButton* openFolder() const { return m_form->findChild<QPushButton*>(QStringLiteral("butOpenFolder")); }
    QStringList written() const { return QDir(m_out->path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    void watchDialogs()
    {
        QDialog* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The mnemonics work only once the dialog is the active window.
        if (!dialog || !dialog->isVisible() || !dialog->isActiveWindow())
            return;
        if (dialog->property("answered").isValid()) {
            // An answer that left its dialog open has gone wrong: closed, so that the case fails.
            if (dialog->property("answered").toDateTime().msecsTo(QDateTime::currentDateTime()) > 5000) {
                ++m_unexpected;
                dialog->reject();
            }
            return;
        }
        dialog->setProperty("answered", QDateTime::currentDateTime());
        m_dialogs << dialog->metaObject()->className();
        if (m_answers.isEmpty()) {
            ++m_unexpected;
            dialog->reject();
            return;
        }
        m_answers.takeFirst()(dialog);
    }

    // The button pressed by its mnemonic, over the period and the folder typed.
    void fileNotice(int periodsDown)
    {
        m_answers.prepend([this, periodsDown](QDialog* d) {
            auto* period = d->findChild<QComboBox*>(QStringLiteral("cmbPeriod"));
            period->setFocus();
            for (int i = 0; i < periodsDown; ++i)
                QTest::keyClick(period, Qt::Key_Down);
            altKey(d, u'п');
            QLineEdit* folder = d->findChild<QLineEdit*>(QStringLiteral("tFolder"));
            QTest::keyClick(folder, Qt::Key_A, Qt::ControlModifier);
            keyText(folder, QDir::toNativeSeparators(m_out->path()));
            QTest::keyClick(folder, Qt::Key_Return);
        });
        pressNotice();
    }

    void pressNotice()
    {
        // The desktop gives the activation back once a dialog has closed; the offscreen
        // platform leaves that to the program.
        m_form->activateWindow();
        QTRY_VERIFY(m_form->isActiveWindow());
        altKey(m_form.get(), u'у');
    }

    static std::function<void(QDialog*)> requisites(const QString& office, const QString& signer,
                                                    const QString& document = {})
    {
        return [=](QDialog* d) {
            keyText(d->findChild<QLineEdit*>(QStringLiteral("tTaxOffice")), office);
            auto* role = d->findChild<QComboBox*>(QStringLiteral("cmbRole"));
            if (!document.isEmpty())
                QTest::keyClick(role, Qt::Key_Down);
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("tSigner"));
            keyText(name, signer);
            auto* proof = d->findChild<QLineEdit*>(QStringLiteral("tDocument"));
            if (!document.isEmpty())
                keyText(proof, document);
            QTest::keyClick(document.isEmpty() ? name : proof, Qt::Key_Return);
        };
    }

    QList<Notice> readNotices()
    {
        QList<Notice> notices;
        for (const QString& name : written()) {
            if (!name.endsWith(u".xml"))
                continue;
            QFile file(m_out->filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                return {};
            const QByteArray bytes = file.readAll();
            if (!bytes.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"))
                return {};
            QXmlStreamReader reader(Iconv::decoded(bytes));
            Notice n;
            while (!reader.atEnd()) {
                if (reader.readNext() != QXmlStreamReader::StartElement)
                    continue;
                const QXmlStreamAttributes a = reader.attributes();
                if (reader.name() == u"Документ")
                    n.office = a.value(QStringLiteral("КодНО")).toString();
                else if (reader.name() == u"НПЮЛ")
                    n.inn = a.value(QStringLiteral("ИННЮЛ")).toString(),
                    n.kpp = a.value(QStringLiteral("КПП")).toString();
                else if (reader.name() == u"Подписант")
                    n.role = a.value(QStringLiteral("ПрПодп")).toString();
                else if (reader.name() == u"ФИО")
                    n.surname = a.value(QStringLiteral("Фамилия")).toString();
                else if (reader.name() == u"СвПред")
                    n.document = a.value(QStringLiteral("НаимДок")).toString();
                else if (reader.name() == u"УвИсчСумНалог") {
                    n.period = a.value(QStringLiteral("Период")).toString();
                    n.quarter = a.value(QStringLiteral("НомерМесКварт")).toString();
                    n.year = a.value(QStringLiteral("Год")).toString();
                    n.sum += a.value(QStringLiteral("СумНалогАванс")).toLongLong();
                }
            }
            if (reader.hasError())
                return {};
            notices << n;
        }
        return notices;
    }

private slots:
    void initTestCase()
    {
        Application::useProgramStyle();
        QVERIFY2(!qEnvironmentVariable("ICONV").isEmpty(), "iconv is needed to read the notification back");
        connect(&m_watch, &QTimer::timeout, this, &TestNoticeWindow::watchDialogs);
        m_watch.start(20);
    }

    void init()
    {
        UserSettings::open()->clear();
        m_db = std::make_unique<TestDatabase>();
        m_script = std::make_unique<Prompts::Script>();
        m_out = std::make_unique<QTemporaryDir>();
        m_answers.clear();
        m_dialogs.clear();
        m_unexpected = 0;
        TestDatabase::completeClassification();
        TestDatabase::exec(
            QStringLiteral("INSERT INTO [municipality] (oktmo, name, kbk, advances) VALUES (?, ?, ?, ?)"),
            {Oktmo, QStringLiteral("г. Казань"), QStringLiteral("18210606032041000110"), qint64(1)});
        plot(FirstInn, FirstKpp, "1000000");
        plot(FirstInn, FirstKpp, "2000000");
        plot(SecondInn, SecondKpp, "400000");
        m_form = std::make_unique<MainForm>();
        m_form->show();
        m_form->activate();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        m_form->findChild<QSpinBox*>(QStringLiteral("spnTaxYear"))->setValue(2027);
    }

    void cleanup()
    {
        m_form.reset();
        m_script.reset();
        m_out.reset();
        m_db.reset();
    }

    // The first notification asks each institution's requisites (a refused tax office
    // is said and asked again) and keeps them; the next period asks nothing. One file per
    // institution, the quarter's advance of its plots.
    void requisitesAskedOnceAndKept_data()
    {
        QTest::addColumn<int>("periodsDown");
        QTest::addColumn<QString>("quarter");
        QTest::addColumn<qint64>("firstSum");
        QTest::addColumn<qint64>("secondSum");
        // 3 000 000 × 1,5 % = 45 000 a year, 11 250 a quarter; 400 000 → 6 000, 1 500.
        QTest::newRow("I quarter") << 0 << QStringLiteral("01") << qint64(11250) << qint64(1500);
        QTest::newRow("III quarter") << 2 << QStringLiteral("03") << qint64(11250) << qint64(1500);
        QTest::newRow("the year, less the advances") << 3 << QStringLiteral("04") << qint64(11250) << qint64(1500);
    }
    void requisitesAskedOnceAndKept()
    {
        QFETCH(int, periodsDown);
        QFETCH(QString, quarter);
        QFETCH(qint64, firstSum);
        QFETCH(qint64, secondSum);

        m_answers << [](QDialog* d) {
            // Three digits are refused as the notification would refuse them.
            keyText(d->findChild<QLineEdit*>(QStringLiteral("tTaxOffice")), QStringLiteral("165"));
            keyText(d->findChild<QLineEdit*>(QStringLiteral("tSigner")), QStringLiteral("Иванова Мария Петровна"));
            QTest::keyClick(d->findChild<QLineEdit*>(QStringLiteral("tSigner")), Qt::Key_Return);
            QVERIFY(d->isVisible());
            QLineEdit* office = d->findChild<QLineEdit*>(QStringLiteral("tTaxOffice"));
            office->setFocus();
            QTest::keyClick(office, Qt::Key_A, Qt::ControlModifier);
            keyText(office, QStringLiteral("1655"));
            QTest::keyClick(office, Qt::Key_Return);
        };
        m_answers << requisites(QStringLiteral("7707"), QStringLiteral("Петров Пётр"),
                                QStringLiteral("Доверенность № 5 от 10.01.2027"));
        fileNotice(periodsDown);
        QTRY_VERIFY(m_answers.isEmpty());
        QTRY_VERIFY(openFolder()->isVisible());

        QCOMPARE(m_dialogs, (QStringList{"NoticeForm", "RequisitesForm", "RequisitesForm"}));
        QCOMPARE(m_unexpected, 0);
        QCOMPARE(m_script->messages().size(), 1);
        QVERIFY2(m_script->messages().first().contains(u"налогового органа"), qPrintable(m_script->messages().first()));

        DAL dal;
        const std::optional<NoticeInstitution> first = Institutions::find(dal.Connect(), FirstInn, FirstKpp);
        QVERIFY(first);
        QCOMPARE(first->taxOffice, QStringLiteral("1655"));
        QCOMPARE(first->signer.role, NoticeSigner::Role::Head);
        QCOMPARE(Institutions::fullName(first->signer), QStringLiteral("Иванова Мария Петровна"));
        const std::optional<NoticeInstitution> second = Institutions::find(dal.Connect(), SecondInn, SecondKpp);
        QVERIFY(second);
        QCOMPARE(second->signer.role, NoticeSigner::Role::Representative);
        QCOMPARE(second->signer.representativeDocument, QStringLiteral("Доверенность № 5 от 10.01.2027"));

        const QList<Notice> notices = readNotices();
        QCOMPARE(notices.size(), 2);
        QCOMPARE(written().size(), 4); // each with its summary
        for (const Notice& n : notices) {
            QCOMPARE(n.period, QStringLiteral("34"));
            QCOMPARE(n.quarter, quarter);
            QCOMPARE(n.year, QStringLiteral("2027"));
            if (n.inn == FirstInn) {
                QCOMPARE(n.kpp, FirstKpp);
                QCOMPARE(n.office, QStringLiteral("1655"));
                QCOMPARE(n.role, QStringLiteral("1"));
                QCOMPARE(n.surname, QStringLiteral("Иванова"));
                QCOMPARE(n.sum, firstSum);
            } else {
                QCOMPARE(n.inn, SecondInn);
                QCOMPARE(n.office, QStringLiteral("7707"));
                QCOMPARE(n.role, QStringLiteral("2"));
                QCOMPARE(n.document, QStringLiteral("Доверенность № 5 от 10.01.2027"));
                QCOMPARE(n.sum, secondSum);
            }
        }
        QVERIFY2(status().contains(QDir::toNativeSeparators(m_out->path())), qPrintable(status()));
        QVERIFY2(status().contains(u"Записано уведомлений"), qPrintable(status()));
        openFolder()->click();
        QCOMPARE(m_script->openedFolders(), QStringList{QFileInfo(m_out->path()).absoluteFilePath()});

        // Kept: the next notification asks nothing more.
        QVERIFY(QDir(m_out->path()).removeRecursively() && QDir().mkpath(m_out->path()));
        fileNotice(1);
        QTRY_VERIFY(m_answers.isEmpty());
        QTRY_COMPARE(readNotices().size(), 2);
        QCOMPARE(m_dialogs.size(), 4);
        QCOMPARE(m_unexpected, 0);
    }

    // The folder through the folder dialog: the "Обзор..." button's choice is where the
    // files go.
    void folderChosenInTheDialog()
    {
        DAL dal;
        Institutions::save(dal.Connect(),
                           {FirstInn,
                            FirstKpp,
                            {},
                            QStringLiteral("1655"),
                            {NoticeSigner::Role::Head, QStringLiteral("Иванова"), QStringLiteral("Мария"), {}, {}}});
        Institutions::save(dal.Connect(),
                           {SecondInn,
                            SecondKpp,
                            {},
                            QStringLiteral("7707"),
                            {NoticeSigner::Role::Head, QStringLiteral("Петров"), QStringLiteral("Пётр"), {}, {}}});
        m_script->fileName(m_out->path());
        m_answers << [this](QDialog* d) {
            altKey(d, u'о');
            QLineEdit* folder = d->findChild<QLineEdit*>(QStringLiteral("tFolder"));
            QTRY_COMPARE(folder->text(), QDir::toNativeSeparators(m_out->path()));
            QTest::keyClick(d, Qt::Key_Return);
        };
        pressNotice();
        QTRY_VERIFY(openFolder()->isVisible());
        QCOMPARE(m_script->fileDialogs().size(), 1);
        QCOMPARE(readNotices().size(), 2);
        QCOMPARE(m_dialogs, QStringList{"NoticeForm"});
    }

    // Faults stop every file: a plot whose figures cannot be computed and an institution
    // whose ИНН fails its control digit are both listed, and the folder stays empty.
    void faultsListedNothingWritten()
    {
        plot(FirstInn, FirstKpp, "500000", false);
        plot(QStringLiteral("1655012345"), FirstKpp, "500000");
        DAL dal;
        // The institution of the wrong ИНН has no requisites: it is not asked for them, since
        // none could make its notification valid.
        for (const auto& [inn, kpp] : {std::pair{FirstInn, FirstKpp}, std::pair{SecondInn, SecondKpp}})
            Institutions::save(
                dal.Connect(),
                {inn,
                 kpp,
                 {},
                 QStringLiteral("1655"),
                 {NoticeSigner::Role::Head, QStringLiteral("Иванова"), QStringLiteral("Мария"), {}, {}}});
        const QStringList expected = TaxFiling::prepare(dal.Connect(), {2027, 1}).faults;
        QVERIFY(expected.size() >= 2);
        m_form->LoadList();

        QStringList shown;
        m_answers << [&shown](QDialog* d) {
            auto* list = d->findChild<QListWidget*>(QStringLiteral("lstFaults"));
            for (int i = 0; i < list->count(); ++i)
                shown << list->item(i)->text();
            QTest::keyClick(d, Qt::Key_Escape);
        };
        fileNotice(0);
        QTRY_VERIFY(m_answers.isEmpty());
        QTRY_VERIFY(!qobject_cast<QDialog*>(QApplication::activeModalWidget()));
        QCOMPARE(m_dialogs, (QStringList{"NoticeForm", "NoticeFaultsForm"}));
        QCOMPARE(shown, expected);
        QVERIFY(std::any_of(shown.begin(), shown.end(), [](const QString& f) { return f.contains(u"1655012345"); }));
        QVERIFY(written().isEmpty());
        QVERIFY(!openFolder()->isVisible());
        QVERIFY2(status().contains(u"не записаны"), qPrintable(status()));
    }

    // Escape in either dialog leaves the folder empty and keeps no requisites.
    void cancelWritesNothing_data()
    {
        QTest::addColumn<bool>("atRequisites");
        QTest::newRow("the period") << false;
        QTest::newRow("the requisites") << true;
    }
    void cancelWritesNothing()
    {
        QFETCH(bool, atRequisites);
        if (atRequisites) {
            m_answers << [](QDialog* d) {
                keyText(d->findChild<QLineEdit*>(QStringLiteral("tTaxOffice")), QStringLiteral("1655"));
                QTest::keyClick(d->findChild<QLineEdit*>(QStringLiteral("tTaxOffice")), Qt::Key_Escape);
            };
            fileNotice(0);
        } else {
            m_answers << [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); };
            pressNotice();
        }
        QTRY_VERIFY(m_answers.isEmpty());
        QTRY_VERIFY(!qobject_cast<QDialog*>(QApplication::activeModalWidget()));
        QCOMPARE(m_unexpected, 0);
        QCOMPARE(m_dialogs, (atRequisites ? QStringList{"NoticeForm", "RequisitesForm"} : QStringList{"NoticeForm"}));
        QVERIFY(written().isEmpty());
        DAL dal;
        QVERIFY(Institutions::list(dal.Connect()).isEmpty());
        QVERIFY(!openFolder()->isVisible());
    }
};

QTEST_MAIN(TestNoticeWindow)
#include "tst_notice_window.moc"
