#include "Prompts.h"

#include "NameOnlyIconProvider.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace Toolkit {

namespace {
// The script of the test that is running, if any; the only state of this seam.
Prompts::Script* activeScript = nullptr;
// Holds the dialog's icon provider, as a base that is built before the dialog and
// destroyed after it: the dialog's model uses the provider to its end.
struct IconProviderHolder
{
    NameOnlyIconProvider m_nameOnlyIcons;
};

// Qt's own file dialog, whatever the desktop offers, that never opens a file of the
// folder it lists. Qt would read a file's first bytes for its icon and its type; that
// descriptor's close would drop the engine's locks on the database and its shared
// memory, which lie in the folder the dialog opens on. The provider is in place before
// the dialog reads any folder's contents: the directory given to the constructor is only
// walked down to (each step a folder), and its files come in through the event loop.
class FileDialog : private IconProviderHolder, public QFileDialog
{
public:
    FileDialog(QWidget* parent, const QString& caption, const QString& filter)
        : QFileDialog(parent, caption, QDir::currentPath(), filter)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setIconProvider(&m_nameOnlyIcons);
        setOption(QFileDialog::DontUseCustomDirectoryIcons);
        setOption(QFileDialog::DontResolveSymlinks);
    }
};

} // namespace

Prompts::Script::Script() : m_previous(activeScript)
{
    activeScript = this;
}

Prompts::Script::~Script()
{
    activeScript = m_previous;
}

void Prompts::Script::answer(bool yes)
{
    m_answers.append(yes);
}

void Prompts::Script::fileName(const QString& path)
{
    m_fileNames.append(path);
}

void Prompts::Script::fileNames(const QStringList& paths)
{
    // A line break is the one character no path of the dialog holds.
    m_fileNames.append(paths.join(u'\n'));
}

void Prompts::Script::password(const std::optional<QString>& password)
{
    m_passwords.append(password);
}

void Prompts::Script::choose(int answer)
{
    m_choices.append(answer);
}

void Prompts::Script::entry(const std::optional<QString>& text)
{
    m_entries.append(text);
}

void Prompts::Script::clear()
{
    m_entries.clear();
    m_choices.clear();
    m_answers.clear();
    m_fileNames.clear();
    m_passwords.clear();
    m_messages.clear();
    m_fileDialogs.clear();
    m_openedFolders.clear();
    m_unanswered = 0;
}

std::unique_ptr<QMessageBox> Prompts::createMessageBox(QWidget* parent, const QString& text, bool yesNo)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, QString::fromLatin1(Title), text,
                                             yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    // An Enter pressed by habit answers No: a question here always guards something
    // that cannot be undone.
    box->setDefaultButton(yesNo ? QMessageBox::No : QMessageBox::Ok);
    return box;
}

void Prompts::message(QWidget* parent, const QString& text)
{
    if (activeScript) {
        activeScript->m_messages.append(text);
        if (!activeScript->m_realMessages)
            return;
    }
    createMessageBox(parent, text, false)->exec();
}

bool Prompts::question(QWidget* parent, const QString& text)
{
    if (activeScript) {
        activeScript->m_messages.append(text);
        if (activeScript->m_answers.isEmpty()) {
            ++activeScript->m_unanswered;
            return false;
        }
        return activeScript->m_answers.takeFirst();
    }
    return createMessageBox(parent, text, true)->exec() == QMessageBox::Yes;
}

std::unique_ptr<QFileDialog> Prompts::createXmlFileDialog(QWidget* parent)
{
    auto dialog = std::make_unique<FileDialog>(parent, QStringLiteral("Сохранить/загрузить..."),
                                               QStringLiteral("Файлы XML (*.xml)"));
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("xml"));
    return dialog;
}

std::unique_ptr<QFileDialog> Prompts::createReportFileDialog(QWidget* parent)
{
    auto dialog =
        std::make_unique<FileDialog>(parent, QStringLiteral("Сохранить как"), QStringLiteral("Книги Excel (*.xlsx)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("xlsx"));
    dialog->selectFile(QStringLiteral("report_out.xlsx"));
    return dialog;
}

std::unique_ptr<QFileDialog> Prompts::createImportFileDialog(QWidget* parent)
{
    auto dialog = std::make_unique<FileDialog>(
        parent, QStringLiteral("Импорт реестров"),
        QStringLiteral("Реестры (*.xml *.xlsx *.csv);;Файлы XML (*.xml);;Книги Excel (*.xlsx);;Файлы CSV (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    return dialog;
}

QStringList Prompts::importFileNames(QWidget* parent)
{
    const std::unique_ptr<QFileDialog> dialog = createImportFileDialog(parent);
    if (activeScript) {
        const QString answer = fileName(*dialog);
        return answer.isEmpty() ? QStringList() : answer.split(u'\n');
    }
    const QString current = QDir::currentPath();
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (QDir::currentPath() != current)
        QDir::setCurrent(current);
    return accepted ? dialog->selectedFiles() : QStringList();
}

QString Prompts::fileName(QFileDialog& dialog)
{
    if (activeScript) {
        activeScript->m_fileDialogs.append(dialog.windowTitle());
        if (activeScript->m_fileNames.isEmpty()) {
            ++activeScript->m_unanswered;
            return {};
        }
        return activeScript->m_fileNames.takeFirst();
    }
    // The data file is found in the current directory, which the dialog must not move.
    const QString current = QDir::currentPath();
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (QDir::currentPath() != current)
        QDir::setCurrent(current);
    return accepted ? dialog.selectedFiles().value(0) : QString();
}

std::unique_ptr<QFileDialog> Prompts::createFolderDialog(QWidget* parent, const QString& title)
{
    // The folder it opens on may hold a database in use: like the other file dialogs, it
    // judges files by name only.
    auto dialog = std::make_unique<FileDialog>(parent, title, QString());
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return dialog;
}

QString Prompts::folder(QWidget* parent, const QString& title)
{
    return fileName(*createFolderDialog(parent, title));
}

int Prompts::choice(QWidget* parent, const QString& text, const QStringList& answers, int defaultAnswer)
{
    if (activeScript) {
        activeScript->m_messages.append(text);
        if (activeScript->m_choices.isEmpty()) {
            ++activeScript->m_unanswered;
            return -1;
        }
        return activeScript->m_choices.takeFirst();
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(Title), text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> buttons;
    for (const QString& answer : answers)
        buttons << box.addButton(answer, QMessageBox::AcceptRole);
    if (!buttons.isEmpty()) {
        box.setDefaultButton(static_cast<QPushButton*>(buttons.value(defaultAnswer, buttons.first())));
        box.setEscapeButton(buttons.last());
    }
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}

QString Prompts::xmlFileName(QWidget* parent)
{
    return fileName(*createXmlFileDialog(parent));
}

QString Prompts::reportFileName(QWidget* parent)
{
    return fileName(*createReportFileDialog(parent));
}

std::optional<QString> Prompts::entry(QWidget* parent, const QString& label)
{
    if (activeScript) {
        activeScript->m_messages.append(label);
        if (activeScript->m_entries.isEmpty()) {
            ++activeScript->m_unanswered;
            return std::nullopt;
        }
        return activeScript->m_entries.takeFirst();
    }
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QString::fromLatin1(Title));
    dialog.setLabelText(label);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> Prompts::password(QWidget* parent, const QString& label)
{
    if (activeScript) {
        if (activeScript->m_passwords.isEmpty()) {
            ++activeScript->m_unanswered;
            return std::nullopt;
        }
        return activeScript->m_passwords.takeFirst();
    }
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QString::fromLatin1(Title));
    dialog.setLabelText(label.isEmpty() ? QStringLiteral("Пароль базы данных:") : label);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace Toolkit

namespace Toolkit {

bool Prompts::openFolder(const QString& path)
{
    if (activeScript) {
        activeScript->m_openedFolders.append(path);
        return activeScript->m_fileManager;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace Toolkit
