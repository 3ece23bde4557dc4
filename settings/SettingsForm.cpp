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
    List::setDroppedWidth(ui->ddlManager, 400);
    List::clear(ui->ddlManager);
    fillList(ui->ddlManager, m_dal->ManagerList(), m_settings->ManagerName());
    Toolkit::ComboField field(ui->ddlManager);
    check().CheckList(field);
}

void SettingsForm::FillSectionList()
{
    List::setDroppedWidth(ui->ddlSection, 400);
    List::clear(ui->ddlSection);
    fillList(ui->ddlSection, m_dal->SectionList(), m_settings->SectionName());
    Toolkit::ComboField field(ui->ddlSection);
    check().CheckList(field);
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
    Toolkit::ComboField field(ui->ddlSubSection);
    check().CheckList(field);
}

void SettingsForm::FillTargetList()
{
    List::setDroppedWidth(ui->ddlTarget, 600);
    List::clear(ui->ddlTarget);
    fillList(ui->ddlTarget, m_dal->TargetList(), m_settings->TargetName());
    Toolkit::ComboField field(ui->ddlTarget);
    check().CheckList(field);
}

void SettingsForm::FillTypeList()
{
    List::setDroppedWidth(ui->ddlType, 600);
    List::clear(ui->ddlType);
    fillList(ui->ddlType, m_dal->TypeList(), m_settings->TypeName());
    Toolkit::ComboField field(ui->ddlType);
    check().CheckList(field);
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
