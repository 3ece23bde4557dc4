#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class Check;
class DAL;
class QComboBox;
class Recordset;
class Settings;

namespace Ui {
class SettingsForm;
}

// The dialog in which the operator chooses the institution's budget classification: the
// chief manager of budget funds, the section and its subsection, the target article and
// the kind of expenditure, each by name from its reference list.
//
// It does not know the register window: it is shown with showForm and reports its end
// with `closed`, which the register window answers by enabling itself and reloading.
class SettingsForm : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);
    ~SettingsForm() override;
    Q_DISABLE_COPY_MOVE(SettingsForm)

    // Initialises the dialog afresh (its own connection, the stored parameters re-read, the
    // lists refilled) and shows it without making it modal.
    void showForm();

signals:
    // The dialog has hidden itself and closed its connection; `unloaded` when the
    // operator used the close box, after which the window is not shown again.
    void closed(bool unloaded);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void initialise();
    void FillManagerList();
    void FillSectionList();
    void FillSubSectionList();
    void FillTargetList();
    void FillTypeList();
    void save();
    void CloseForm(bool unloading);

    void listChanged(QComboBox* list);
    Check& check();
    // The pattern of the four plain fillers: the dropped width, the list cleared, filled from
    // `rows` with `chosen` preselected, then marked.
    void refill(QComboBox* list, int droppedWidth, const std::function<Recordset()>& rows, const QString& chosen);
    void mark(QComboBox* list);

    const std::unique_ptr<Ui::SettingsForm> ui;
    std::unique_ptr<DAL> m_dal;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<Check> m_check;
};
