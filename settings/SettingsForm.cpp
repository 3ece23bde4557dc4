#include "SettingsForm.h"
#include "ui_SettingsForm.h"

#include "Check.h"
#include "DAL.h"
#include "FieldAdapters.h"
#include "Geometry.h"
#include "Guard.h"
#include "Recordset.h"
#include "Settings.h"

#include <QCloseEvent>

using Toolkit::guarded;
namespace List = Toolkit::List;

namespace {

// Adds the `name` of every row of `rows` to `list` and chooses the last entry whose name
// equals `chosen` exactly; each choice runs the list's change handler at once. A row
// without a name cannot be an entry and is left out.
void fillList(QComboBox* list, Recordset rows, const QString& chosen)
{
    const int nameColumn = rows.columnIndex(QStringLiteral("name"));
    for (; !rows.eof(); rows.moveNext()) {
        const QVariant name = rows.value(nameColumn);
        if (name.isNull())
            continue;
        const QString text = name.toString();
        List::addItem(list, text);
        if (text == chosen)
            List::choose(list, list->count() - 1);
    }
    rows.close();
}

} // namespace

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::SettingsForm>())
{
    ui->setupUi(this);
    Toolkit::makeFixedWindow(this);

    for (QComboBox* list : {ui->ddlManager, ui->ddlSection, ui->ddlSubSection, ui->ddlTarget, ui->ddlType}) {
        Toolkit::setBackColor(list, FieldColors::WindowBackground);
        Toolkit::setForeColor(list, FieldColors::WindowText);
        connect(list, &QComboBox::currentIndexChanged, this, [this, list] { guarded([&] { listChanged(list); }); });
    }
    connect(ui->butSave, &QPushButton::clicked, this, [this] { guarded([&] { save(); }); });
    connect(ui->butCancel, &QPushButton::clicked, this, [this] { guarded([&] { CloseForm(false); }); });
}

SettingsForm::~SettingsForm() = default;

Check& SettingsForm::check()
{
    if (!m_check)
        m_check = std::make_unique<Check>();
    return *m_check;
}

void SettingsForm::showForm()
{
    initialise();
    Toolkit::centerOnScreen(this);
    show();
    activateWindow();
}

void SettingsForm::initialise()
{
    m_dal = std::make_unique<DAL>();
    m_settings = std::make_unique<Settings>();
    ui->ddlSubSection->setEnabled(false);
    FillManagerList();
    FillSectionList();
    FillSubSectionList();
    FillTargetList();
    FillTypeList();
}

void SettingsForm::listChanged(QComboBox* list)
{
    Toolkit::ComboField field(list);
    check().CheckList(field);
    if (list == ui->ddlSection)
        FillSubSectionList();
}

void SettingsForm::FillManagerList()
{
    refill(
        ui->ddlManager, 400, [this] { return m_dal->ManagerList(); }, m_settings->ManagerName());
}

void SettingsForm::FillSectionList()
{
    refill(
        ui->ddlSection, 400, [this] { return m_dal->SectionList(); }, m_settings->SectionName());
}

void SettingsForm::FillSubSectionList()
{
    List::setDroppedWidth(ui->ddlSubSection, 600);
    List::clear(ui->ddlSubSection);
    Recordset rows = m_dal->SubSectionList(Toolkit::ComboField(ui->ddlSection).text());
    if (rows.isOpen()) {
        ui->ddlSubSection->setEnabled(true);
        fillList(ui->ddlSubSection, std::move(rows), m_settings->SubSectionName());
    }
    mark(ui->ddlSubSection);
}

void SettingsForm::refill(QComboBox* list, int droppedWidth, const std::function<Recordset()>& rows,
                          const QString& chosen)
{
    List::setDroppedWidth(list, droppedWidth);
    List::clear(list);
    fillList(list, rows(), chosen);
    mark(list);
}

void SettingsForm::mark(QComboBox* list)
{
    Toolkit::ComboField field(list);
    check().CheckList(field);
}

void SettingsForm::FillTargetList()
{
    refill(
        ui->ddlTarget, 600, [this] { return m_dal->TargetList(); }, m_settings->TargetName());
}

void SettingsForm::FillTypeList()
{
    refill(
        ui->ddlType, 600, [this] { return m_dal->TypeList(); }, m_settings->TypeName());
}

void SettingsForm::save()
{
    m_settings->ManagerName(Toolkit::ComboField(ui->ddlManager).text());
    m_settings->SectionName(Toolkit::ComboField(ui->ddlSection).text());
    m_settings->SubSectionName(Toolkit::ComboField(ui->ddlSubSection).text());
    m_settings->TargetName(Toolkit::ComboField(ui->ddlTarget).text());
    m_settings->TypeName(Toolkit::ComboField(ui->ddlType).text());
    // An incomplete choice is refused without a message: the marks show what is missing.
    if (!m_settings->IsFull())
        return;
    m_settings->Save();
    CloseForm(false);
}

void SettingsForm::CloseForm(bool unloading)
{
    hide();
    if (m_dal)
        m_dal->Kill();
    emit closed(unloading);
}

void SettingsForm::closeEvent(QCloseEvent* event)
{
    // The close routine hides the window itself; the register window may show it again
    // before the event is done with, which an accepted close would undo.
    event->ignore();
    guarded([&] { CloseForm(true); });
}
