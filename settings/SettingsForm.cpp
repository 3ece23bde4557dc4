#include "SettingsForm.h"
#include "WholeText.h"
#include "ui_SettingsForm.h"

#include "Check.h"
#include "DAL.h"
#include "FieldAdapters.h"
#include "Geometry.h"
#include "Guard.h"
#include "MunicipalitiesForm.h"
#include "Recordset.h"
#include "Settings.h"

using Toolkit::guarded;
namespace List = Toolkit::List;

SettingsForm::SettingsForm(const RegisterLocation& location, QWidget* parent)
    : ChildWindow(location, parent), ui(std::make_unique<Ui::SettingsForm>()), m_check(location)
{
    ui->setupUi(this);
    Toolkit::makeFixedWindow(this);
    setCancelButton(ui->butCancel);

    for (QComboBox* list : {ui->ddlManager, ui->ddlSection, ui->ddlSubSection, ui->ddlTarget, ui->ddlType}) {
        Toolkit::setBackColor(list, FieldColors::WindowBackground);
        Toolkit::setForeColor(list, FieldColors::WindowText);
        connect(list, &QComboBox::currentIndexChanged, this, [this, list] { guarded([&] { listChanged(list); }); });
        // A chosen name longer than the list is read whole in its tooltip.
        Toolkit::showWholeValue(list);
    }
    connect(ui->butSave, &QPushButton::clicked, this, [this] { guarded([&] { save(); }); });
    connect(ui->butCancel, &QPushButton::clicked, this, [this] { guarded([&] { CloseForm(false); }); });
    connect(ui->butMunicipalities, &QPushButton::clicked, this, [this] {
        guarded([&] {
            auto* table = new MunicipalitiesForm([this]() -> Connection& { return dal().Connect(); }, this);
            table->setAttribute(Qt::WA_DeleteOnClose);
            table->open();
        });
    });
}

SettingsForm::~SettingsForm() = default;

void SettingsForm::showForm()
{
    initialise();
    ui->ddlManager->setFocus(Qt::OtherFocusReason);
    showInPlace();
}

void SettingsForm::initialise()
{
    openConnection();
    m_settings = std::make_unique<Settings>(location());
    ui->ddlSubSection->setEnabled(false);
    FillManagerList();
    FillSectionList();
    FillSubSectionList();
    FillTargetList();
    FillTypeList();
}

void SettingsForm::listChanged(QComboBox* list)
{
    mark(list);
    if (list == ui->ddlSection)
        FillSubSectionList();
}

void SettingsForm::FillManagerList()
{
    refill(ui->ddlManager, 400, dal().ManagerList(), m_settings->ManagerName());
}

void SettingsForm::FillSectionList()
{
    refill(ui->ddlSection, 400, dal().SectionList(), m_settings->SectionName());
}

void SettingsForm::FillSubSectionList()
{
    List::setDroppedWidth(ui->ddlSubSection, 600);
    List::clear(ui->ddlSubSection);
    Recordset rows = dal().SubSectionList(Toolkit::ComboField(ui->ddlSection).text());
    if (rows.isOpen()) {
        ui->ddlSubSection->setEnabled(true);
        List::fill(ui->ddlSubSection, std::move(rows), m_settings->SubSectionName());
    }
    Toolkit::fitPopup(ui->ddlSubSection);
    mark(ui->ddlSubSection);
}

void SettingsForm::FillTargetList()
{
    refill(ui->ddlTarget, 600, dal().TargetList(), m_settings->TargetName());
}

void SettingsForm::FillTypeList()
{
    refill(ui->ddlType, 600, dal().TypeList(), m_settings->TypeName());
}

void SettingsForm::refill(QComboBox* list, int droppedWidth, Recordset rows, const QString& chosen)
{
    List::setDroppedWidth(list, droppedWidth);
    List::fill(list, std::move(rows), chosen);
    Toolkit::fitPopup(list);
    mark(list);
}

void SettingsForm::mark(QComboBox* list)
{
    Toolkit::ComboField field(list);
    field.setPresence(m_check->presence(field.text()));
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
