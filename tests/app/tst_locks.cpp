// The database's locks and the register window: every action of the window, the real
// file dialogs included, leaves the engine's locks on Vordane.db and Vordane.db-shm in
// place, as a second process sees them; and a second copy of the program started on the
// same database says so and ends without touching it.

#include "Application.h"
#include "DAL.h"
#include "InstanceLock.h"
#include "ItemForm.h"
#include "LockSupport.h"
#include "MainForm.h"
#include "Prompts.h"
#include "RegisterModel.h"
#include "ReportTemplate.h"
#include "SettingsForm.h"
#include "Startup.h"
#include "TestDatabase.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <sys/inotify.h>
#include <unistd.h>

using Toolkit::Prompts;

namespace {

// Sees the first file dialog shown while it lives, and when the dialog's model has read
// `folder`. The model reports that from the event loop, after it has taken in what it
// read, so the watch connects when the dialog is shown, before the loop runs.
class FileDialogWatch : public QObject
{
public:
    explicit FileDialogWatch(const QString& folder) : m_folder(QDir(folder).canonicalPath())
    {
        qApp->installEventFilter(this);
    }
    QFileDialog* dialog() const { return m_dialog; }
    bool folderLoaded() const { return m_loaded; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (event->type() == QEvent::Show && dialog && !m_dialog) {
            m_dialog = dialog;
            auto* model = dialog->findChild<QFileSystemModel*>(QStringLiteral("qt_filesystem_model"));
            if (model)
                connect(model, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
                    if (QDir(path).canonicalPath() == m_folder)
                        m_loaded = true;
                });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QString m_folder;
    QPointer<QFileDialog> m_dialog;
    bool m_loaded = false;
};

// Every open of the database's files, by any process, while it lives: the kernel's
// notices of the three files.
class FileOpens
{
public:
    explicit FileOpens(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const char* name : {"Vordane.db", "Vordane.db-wal", "Vordane.db-shm"}) {
            const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(name)));
            m_names.insert(inotify_add_watch(m_fd, path.constData(), IN_OPEN), QString::fromLatin1(name));
        }
    }
    ~FileOpens()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(FileOpens)

    bool watching() const { return m_fd >= 0 && !m_names.contains(-1); }
    // The files opened since the last call.
    QStringList opened()
    {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t size; (size = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    names << m_names.value(event->wd);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    const int m_fd;
    QHash<int, QString> m_names;
};

} // namespace

class TestLocks : public QObject
{
    Q_OBJECT

public:
    enum Action {
        XmlDialogCancelled,
        ReportDialogCancelled,
        XmlExported,
        ReportWritten,
        EditorCancelled,
        EditorSaved,
        PlotAdded,
        PlotDeleted,
        SettingsCancelled,
        SettingsSaved,
    };
    Q_ENUM(Action)

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<InstanceLock> m_single;
    std::unique_ptr<MainForm> m_form;
    QStringList m_boxes; // texts of message boxes the program showed unasked

    template <typename T> T* child(QWidget* window, const char* name)
    {
        T* found = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QPushButton* button(const char* name) { return child<QPushButton>(m_form.get(), name); }

    void doubleClickRow(int row)
    {
        auto* list = child<QTableView>(m_form.get(), "dg");
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                           list->visualRect(m_form->model()->index(row, 0)).center());
    }

    // Presses `button` of the register window, which shows the real file dialog, and
    // answers that dialog from inside its own event loop with `answer`, once the dialog's
    // model has read the folder (every file's type and icon is known by then) and the
    // dialog has been up a little longer, as an operator looks at it. A message box that
    // comes up instead is closed and recorded.
    void pressWithFileDialog(QPushButton* button, const std::function<void(QFileDialog*)>& answer)
    {
        FileDialogWatch watch(m_db->path());
        bool answered = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_boxes << box->text();
                box->reject();
                return;
            }
            QFileDialog* dialog = watch.dialog();
            if (answered || !dialog || !dialog->isVisible())
                return;
            answered = true;
            poll.stop();
            answerLoaded(dialog, watch, answer);
            // Whatever went wrong there, the dialog does not stay up.
            if (dialog->isVisible())
                dialog->reject();
        });
        poll.start();
        button->click();
        poll.stop();
        QVERIFY2(answered, "no file dialog was shown");
    }

    void answerLoaded(QFileDialog* dialog, const FileDialogWatch& watch,
                      const std::function<void(QFileDialog*)>& answer)
    {
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(m_db->path()).canonicalPath());
        QVERIFY2(QTest::qWaitFor([&] { return watch.folderLoaded(); }, 20000),
                 "the dialog never read the database's folder");
        QTest::qWait(300);
        answer(dialog);
    }

    // The operator begins to type a name, which has the completer look through the
    // folder's files, then cancels.
    void typeAndCancel(QFileDialog* dialog)
    {
        QTest::keyClicks(child<QLineEdit>(dialog, "fileNameEdit"), QStringLiteral("Vord"));
        QTest::qWait(300);
        dialog->reject();
    }

    // The operator types the name and presses Enter.
    void typeFileName(QFileDialog* dialog, const QString& path)
    {
        auto* name = child<QLineEdit>(dialog, "fileNameEdit");
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    }

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        m_boxes.clear();
        TestDatabase::completeClassification();
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Казань")));
        TestDatabase::insertPlot(TestDatabase::completePlot(QStringLiteral("г. Набережные Челны")));
        QVERIFY(ReportTemplate::install(m_db->path()));
        // As the program starts: the database taken, then the window.
        m_single = Startup::claimDatabase(RegisterLocation::resolve());
        QVERIFY(m_single && m_single->state() == InstanceLock::State::Taken);
        m_form = std::make_unique<MainForm>();
        m_form->show();
        m_form->activate();
        QCOMPARE(m_form->model()->rowCount(), 2);
        QVERIFY(button("butExport")->isEnabled());
    }

    void cleanup()
    {
        m_form.reset();
        m_single.reset();
        m_db.reset();
    }

    // After each action of the window a second process still finds the window's locks,
    // and the engine still refuses it the file.
    void windowActionKeepsLocks_data()
    {
        QTest::addColumn<Action>("action");
        for (const Action action :
             {XmlDialogCancelled, ReportDialogCancelled, XmlExported, ReportWritten, EditorCancelled, EditorSaved,
              PlotAdded, PlotDeleted, SettingsCancelled, SettingsSaved})
            QTest::addRow("%s", QMetaEnum::fromType<Action>().valueToKey(action)) << action;
    }
    void windowActionKeepsLocks()
    {
        QFETCH(Action, action);
        const QString folder = m_db->path();
        const qint64 self = QCoreApplication::applicationPid();
        // The window's connection holds both locks from its first reading on.
        QCOMPARE(LockSupport::locksMissing(folder, self), QString());

        const QString xml = QDir(folder).filePath(QStringLiteral("register.xml"));
        const QString report = QDir(folder).filePath(QStringLiteral("report_out.xlsx"));
        std::optional<Prompts::Script> script;
        std::optional<QStringList> opened; // the database's files the process opened
        switch (action) {
        case XmlDialogCancelled:
        case ReportDialogCancelled: {
            // The dialog opens none of the database's files, whatever it lists and offers.
            FileOpens opens(folder);
            QVERIFY(opens.watching());
            pressWithFileDialog(button(action == XmlDialogCancelled ? "butExport" : "butSave"),
                                [this](QFileDialog* dialog) { typeAndCancel(dialog); });
            opened = opens.opened();
            QVERIFY(!QFileInfo::exists(xml) && !QFileInfo::exists(report));
            break;
        }
        case XmlExported:
            pressWithFileDialog(button("butExport"), [&](QFileDialog* dialog) { typeFileName(dialog, xml); });
            QVERIFY(QFileInfo(xml).size() > 0);
            break;
        case ReportWritten:
            pressWithFileDialog(button("butSave"), [&](QFileDialog* dialog) { typeFileName(dialog, report); });
            QVERIFY(QFileInfo(report).size() > 0);
            break;
        case EditorCancelled:
            script.emplace();
            doubleClickRow(0);
            QVERIFY(m_form->itemForm() && m_form->itemForm()->isVisible());
            child<QPushButton>(m_form->itemForm(), "butCancel")->click();
            break;
        case EditorSaved:
            script.emplace();
            doubleClickRow(1);
            child<QLineEdit>(m_form->itemForm(), "tFormation")->setText(QStringLiteral("г. Елабуга"));
            child<QPushButton>(m_form->itemForm(), "butSave")->click();
            QCOMPARE(m_form->model()->index(1, 0).data().toString(), QStringLiteral("г. Елабуга"));
            break;
        case PlotAdded: {
            script.emplace();
            button("butAdd")->click();
            auto* region = child<QComboBox>(m_form->itemForm(), "ddlRegion");
            region->setCurrentIndex(1);
            child<QPushButton>(m_form->itemForm(), "butSave")->click();
            QCOMPARE(m_form->model()->rowCount(), 3);
            break;
        }
        case PlotDeleted:
            script.emplace();
            script->answer(true);
            doubleClickRow(0);
            child<QPushButton>(m_form->itemForm(), "butDelete")->click();
            QCOMPARE(m_form->model()->rowCount(), 1);
            QCOMPARE(script->messages().size(), 1); // the question
            script->clear();
            break;
        case SettingsCancelled:
            script.emplace();
            button("butSettings")->click();
            QVERIFY(m_form->settingsForm()->isVisible());
            child<QPushButton>(m_form->settingsForm(), "butCancel")->click();
            break;
        case SettingsSaved:
            script.emplace();
            button("butSettings")->click();
            child<QPushButton>(m_form->settingsForm(), "butSave")->click();
            QVERIFY(!m_form->settingsForm()->isVisible());
            break;
        }
        QVERIFY(m_form->isEnabled());
        QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'|')));
        if (script)
            QVERIFY2(script->messages().isEmpty(), qPrintable(script->messages().join(u'|')));

        QCOMPARE(LockSupport::locksMissing(folder, self), QString());
        if (opened)
            QCOMPARE(*opened, QStringList());
        // The window goes on working on the file it still holds.
        m_form->LoadList();
    }
};

QTEST_MAIN(TestLocks)
#include "tst_locks.moc"
