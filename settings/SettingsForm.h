#pragma once

#include "ChildWindow.h"
#include "Lazy.h"

#include <memory>

class Check;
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
class SettingsForm : public Toolkit::ChildWindow
{
    Q_OBJECT

public:
    // The parameters of the register at `location`.
    explicit SettingsForm(const RegisterLocation& location, QWidget* parent = nullptr);
    ~SettingsForm() override;
    Q_DISABLE_COPY_MOVE(SettingsForm)

    // Initialises the dialog afresh (its own connection, the stored parameters re-read, the
    // lists refilled) and shows it without making it modal.
    void showForm();

private:
    void initialise();
    void FillManagerList();
    void FillSectionList();
    void FillSubSectionList();
    void FillTargetList();
    void FillTypeList();
    void save();

    void listChanged(QComboBox* list);
    // The pattern of the four plain fillers: the dropped width, the list refilled from
    // `rows` with `chosen` preselected, then marked.
    void refill(QComboBox* list, int droppedWidth, Recordset rows, const QString& chosen);
    void mark(QComboBox* list);

    const std::unique_ptr<Ui::SettingsForm> ui;
    std::unique_ptr<Settings> m_settings;
    Lazy<Check, RegisterLocation> m_check;
};
