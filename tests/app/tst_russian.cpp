// Qt's own texts under the Russian locale: the program's application object loads Qt's
// translation, so that the standard buttons of the delete question, the file dialogs with
// their overwrite question, the password dialog and the context menu of a text field speak
// Russian. The real dialogs are shown and read.

#include "Application.h"
#include "ItemForm.h"
#include "Prompts.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>

using Toolkit::Prompts;

namespace {

QString plain(QString text)
{
    return text.remove(u'&');
}

QStringList buttonTexts(const QWidget* window)
{
    QStringList texts;
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->text().isEmpty())
            texts << plain(button->text());
    }
    texts.sort();
    return texts;
}

// Runs `look` on the modal dialog that `open` brings up, then closes that dialog.
template <typename Look> void onModal(Look look)
{
    QTimer::singleShot(0, [look] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        look(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
}

} // namespace

class TestRussian : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QLocale::system().language(), QLocale::Russian);
        QVERIFY(static_cast<Application*>(QCoreApplication::instance())->qtTranslated());
    }

    // The delete question: "Да" and "Нет", and Enter answers "Нет".
    void deleteQuestion()
    {
        const std::unique_ptr<QMessageBox> box = Prompts::createMessageBox(nullptr, ItemForm::DeleteQuestion, true);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QCOMPARE(plain(box->button(QMessageBox::Yes)->text()), QStringLiteral("Да"));
        QCOMPARE(plain(box->button(QMessageBox::No)->text()), QStringLiteral("Нет"));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QTest::keyClick(box.get(), Qt::Key_Return);
        QCOMPARE(box->clickedButton(), box->button(QMessageBox::No));
    }

    // Both file dialogs: their buttons, labels and columns; the report's dialog also asks
    // in Russian before it replaces a file.
    void fileDialogs()
    {
        QTemporaryDir dir;
        QFile existing(dir.filePath(QStringLiteral("report_out.xlsx")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());

        const std::unique_ptr<QFileDialog> report = Prompts::createReportFileDialog(nullptr);
        report->show();
        QVERIFY(QTest::qWaitForWindowExposed(report.get()));
        auto* buttons = report->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        QCOMPARE(plain(buttons->button(QDialogButtonBox::Save)->text()), QStringLiteral("Сохранить"));
        QCOMPARE(plain(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Отмена"));
        QCOMPARE(report->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(), QStringLiteral("Перейти к:"));
        QCOMPARE(plain(report->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text()),
                 QStringLiteral("Имя файла:"));
        QCOMPARE(report->findChild<QLabel*>(QStringLiteral("fileTypeLabel"))->text(), QStringLiteral("Типы файлов:"));
        auto* details = report->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(details);
        QCOMPARE(details->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Имя"));
        QCOMPARE(details->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Дата изменения"));

        QString overwrite;
        QStringList overwriteButtons;
        onModal([&](QWidget* box) {
            overwrite = static_cast<QMessageBox*>(box)->text();
            overwriteButtons = buttonTexts(box);
        });
        QTest::keyClick(report->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
        QCOMPARE(overwrite, QStringLiteral("report_out.xlsx уже существует.\nЗаменить его?"));
        QCOMPARE(overwriteButtons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
        report->reject();

        const std::unique_ptr<QFileDialog> xml = Prompts::createXmlFileDialog(nullptr);
        xml->show();
        QVERIFY(QTest::qWaitForWindowExposed(xml.get()));
        buttons = xml->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QCOMPARE(plain(buttons->button(QDialogButtonBox::Open)->text()), QStringLiteral("Открыть"));
        QCOMPARE(plain(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Отмена"));
        xml->reject();

        // The folder dialog of the first start: folders only, and the Russian buttons.
        const std::unique_ptr<QFileDialog> folder =
            Prompts::createFolderDialog(nullptr, QStringLiteral("Папка реестра"));
        folder->show();
        QVERIFY(QTest::qWaitForWindowExposed(folder.get()));
        QCOMPARE(folder->fileMode(), QFileDialog::Directory);
        QVERIFY(folder->testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(QDir(folder->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        buttons = folder->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QCOMPARE(plain(buttons->button(QDialogButtonBox::Open)->text()), QStringLiteral("Выбрать"));
        QCOMPARE(plain(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Отмена"));
        folder->reject();
        QDir::setCurrent(previous);
    }

    void passwordDialog()
    {
        QStringList texts;
        onModal([&](QWidget* dialog) {
            QVERIFY(qobject_cast<QInputDialog*>(dialog));
            texts = buttonTexts(dialog);
        });
        QCOMPARE(Prompts::password(nullptr), std::nullopt);
        QCOMPARE(texts, (QStringList{QStringLiteral("OK"), QStringLiteral("Отмена")}));
    }

    void textFieldContextMenu()
    {
        QLineEdit edit(QStringLiteral("текст"));
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions())
            texts << plain(action->text()).section(u'\t', 0, 0);
        QVERIFY2(texts.contains(QStringLiteral("Копировать")), qPrintable(texts.join(u'|')));
        QVERIFY2(texts.contains(QStringLiteral("Вставить")), qPrintable(texts.join(u'|')));
        QVERIFY2(texts.contains(QStringLiteral("Выделить всё")), qPrintable(texts.join(u'|')));
    }
};

int main(int argc, char* argv[])
{
    Application app(argc, argv);
    TestRussian test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_russian.moc"
