#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace Toolkit {

// Every message box and file dialog of the program goes through here, so that there is
// one place that gives them the program's title and no icon, and one place where a test
// can answer them in advance.
class Prompts
{
public:
    static constexpr const char* Title = "Vordane";

    // A message with one OK button.
    static void message(QWidget* parent, const QString& text);
    // A question with the buttons Yes and No, No the default; true for Yes.
    static bool question(QWidget* parent, const QString& text);
    // The file of the XML export; the empty text when the operator cancels.
    static QString xmlFileName(QWidget* parent);
    // The file of the spreadsheet report; the empty text when the operator cancels.
    static QString reportFileName(QWidget* parent);
    // The existing files of registers to import (XML, xlsx, CSV); none when the operator
    // cancels.
    static QStringList importFileNames(QWidget* parent);
    // The database password, masked, with `label` as the question (the password of the
    // database when none is given); nothing when the operator cancels.
    static std::optional<QString> password(QWidget* parent, const QString& label = {});
    // A question with one button per answer, `defaultAnswer` the default (the first when
    // not given); the index of the answer. Escape and the close box give the last answer.
    static int choice(QWidget* parent, const QString& text, const QStringList& answers, int defaultAnswer = 0);
    // A line of text typed in answer to `label`; nothing when the operator cancels.
    static std::optional<QString> entry(QWidget* parent, const QString& label);
    // A folder chosen in a folder dialog; the empty text when the operator cancels.
    static QString folder(QWidget* parent, const QString& title);
    // Opens a folder in the desktop's file manager; false when there is none to open it.
    static bool openFolder(const QString& path);

    // The dialogs themselves, as the functions above show them.
    static std::unique_ptr<QMessageBox> createMessageBox(QWidget* parent, const QString& text, bool yesNo);
    // An Open dialog that takes a new name as well as an existing file and overwrites
    // without asking; a name typed without an extension gets ".xml".
    static std::unique_ptr<QFileDialog> createXmlFileDialog(QWidget* parent);
    static std::unique_ptr<QFileDialog> createReportFileDialog(QWidget* parent);
    static std::unique_ptr<QFileDialog> createImportFileDialog(QWidget* parent);
    static std::unique_ptr<QFileDialog> createFolderDialog(QWidget* parent, const QString& title);

    // Answers given in advance. While a Script lives, the prompts show nothing: they take
    // their answers from it, in order, and it records the texts they would have shown.
    // A prompt that finds no answer queued takes No, Cancel or nothing, and is counted.
    class Script
    {
    public:
        Script();
        ~Script();
        Script(const Script&) = delete;
        Script& operator=(const Script&) = delete;

        void answer(bool yes);
        void fileName(const QString& path);       // the empty text cancels
        void fileNames(const QStringList& paths); // one dialog's answer; none cancels
        void password(const std::optional<QString>& password);
        void choose(int answer); // -1 closes the box without an answer
        void entry(const std::optional<QString>& text);
        // From here on, opening a folder fails as on a desktop without a file manager.
        void noFileManager() { m_fileManager = false; }
        // From here on, messages with one OK button are shown for real (and still recorded).
        void showRealMessages() { m_realMessages = true; }

        // The texts of every message and question, in the order they came.
        QStringList messages() const { return m_messages; }
        // The titles of the file dialogs that were asked for.
        QStringList fileDialogs() const { return m_fileDialogs; }
        // The folders that would have been opened in the file manager.
        QStringList openedFolders() const { return m_openedFolders; }
        int unanswered() const { return m_unanswered; }
        void clear();

    private:
        friend class Prompts;
        Script* m_previous;
        QList<bool> m_answers;
        QStringList m_fileNames;
        QList<std::optional<QString>> m_passwords;
        QList<int> m_choices;
        QList<std::optional<QString>> m_entries;
        QStringList m_messages;
        QStringList m_fileDialogs;
        QStringList m_openedFolders;
        int m_unanswered = 0;
        bool m_fileManager = true;
        bool m_realMessages = false;
    };

private:
    static QString fileName(QFileDialog& dialog);
};

} // namespace Toolkit
