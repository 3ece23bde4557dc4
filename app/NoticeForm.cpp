#include "NoticeForm.h"

#include "Institutions.h"
#include "Prompts.h"

#include "ui_NoticeFaultsForm.h"
#include "ui_NoticeForm.h"
#include "ui_RequisitesForm.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

using Toolkit::Prompts;

NoticeForm::NoticeForm(int year, const QString& folder, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::NoticeForm>()), m_year(year)
{
    ui->setupUi(this);
    ui->lblYear->setText(QString::number(year));
    ui->tFolder->setText(QDir::toNativeSeparators(folder));
    ui->buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Записать"));
    connect(ui->buttons, &QDialogButtonBox::accepted, this, &NoticeForm::accept);
    connect(ui->buttons, &QDialogButtonBox::rejected, this, &NoticeForm::reject);
    connect(ui->butBrowse, &QPushButton::clicked, this, &NoticeForm::browse);
}

NoticeForm::~NoticeForm() = default;

NoticePeriod NoticeForm::period() const
{
    return {m_year, ui->cmbPeriod->currentIndex() + 1};
}

QString NoticeForm::folder() const
{
    return QDir::fromNativeSeparators(ui->tFolder->text().trimmed());
}

void NoticeForm::browse()
{
    const QString chosen = Prompts::folder(this, QStringLiteral("Папка для уведомлений"));
    if (!chosen.isEmpty())
        ui->tFolder->setText(QDir::toNativeSeparators(chosen));
}

void NoticeForm::accept()
{
    // Files go only into a folder that is there: a mistyped name is said, not created.
    if (folder().isEmpty() || !QFileInfo(folder()).isDir()) {
        Prompts::message(this, QStringLiteral("Папка для уведомлений не найдена: %1").arg(ui->tFolder->text()));
        ui->tFolder->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

RequisitesForm::RequisitesForm(const NoticeInstitution& institution, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::RequisitesForm>()), m_institution(institution)
{
    ui->setupUi(this);
    ui->lblInstitution->setText(
        QStringLiteral("Для уведомления нужны реквизиты учреждения ИНН %1, КПП %2%3. "
                       "Они сохраняются и больше не спрашиваются.")
            .arg(institution.inn, institution.kpp,
                 institution.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(institution.name)));
    ui->tTaxOffice->setText(institution.taxOffice);
    ui->tSigner->setText(Institutions::fullName(institution.signer).trimmed());
    ui->cmbRole->setCurrentIndex(institution.signer.role == NoticeSigner::Role::Representative ? 1 : 0);
    ui->tDocument->setText(institution.signer.representativeDocument);
    roleChanged();
    connect(ui->cmbRole, &QComboBox::currentIndexChanged, this, &RequisitesForm::roleChanged);
    connect(ui->buttons, &QDialogButtonBox::accepted, this, &RequisitesForm::accept);
    connect(ui->buttons, &QDialogButtonBox::rejected, this, &RequisitesForm::reject);
}

RequisitesForm::~RequisitesForm() = default;

void RequisitesForm::roleChanged()
{
    // The head signs by his office; only a representative names his document.
    const bool representative = ui->cmbRole->currentIndex() == 1;
    ui->tDocument->setEnabled(representative);
    ui->lblDocument->setEnabled(representative);
}

void RequisitesForm::accept()
{
    const QString fullName = ui->tSigner->text();
    const std::optional<NoticeSigner> names = Institutions::signerFromFullName(fullName);
    if (!names) {
        Prompts::message(this, QStringLiteral("Подписант «%1»: нужны фамилия, имя и, если есть, отчество через пробел")
                                   .arg(fullName.trimmed()));
        ui->tSigner->setFocus(Qt::OtherFocusReason);
        return;
    }
    NoticeInstitution typed = m_institution;
    typed.taxOffice = ui->tTaxOffice->text().trimmed();
    typed.signer = *names;
    if (ui->cmbRole->currentIndex() == 1) {
        typed.signer.role = NoticeSigner::Role::Representative;
        typed.signer.representativeDocument = ui->tDocument->text().trimmed();
    } else {
        typed.signer.role = NoticeSigner::Role::Head;
    }
    const QStringList faults = Institutions::faults(typed);
    if (!faults.isEmpty()) {
        Prompts::message(this, faults.join(u'\n'));
        return;
    }
    m_institution = typed;
    QDialog::accept();
}

NoticeFaultsForm::NoticeFaultsForm(const QString& heading, const QStringList& faults, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::NoticeFaultsForm>())
{
    ui->setupUi(this);
    ui->lblFaults->setText(heading);
    ui->lstFaults->addItems(faults);
    ui->lstFaults->setCurrentRow(0);
    connect(ui->buttons, &QDialogButtonBox::rejected, this, &NoticeFaultsForm::reject);
}

NoticeFaultsForm::~NoticeFaultsForm() = default;
