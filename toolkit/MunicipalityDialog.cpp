#include "MunicipalityDialog.h"
#include "ui_MunicipalityDialog.h"

#include "TaxFields.h"
#include "WholeText.h"

#include <QPushButton>

MunicipalityDialog::MunicipalityDialog(const Tax::Municipality& start, bool fixedOktmo, const QString& note,
                                       QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::MunicipalityDialog>())
{
    ui->setupUi(this);
    ui->boxMunicipality->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    ui->boxMunicipality->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отменить"));
    ui->lblMunicipalityNote->setText(note);
    ui->lblMunicipalityNote->setVisible(!note.isEmpty());
    ui->tMunicipalityOktmo->setText(start.oktmo);
    ui->tMunicipalityOktmo->setReadOnly(fixedOktmo);
    if (fixedOktmo)
        ui->tMunicipalityOktmo->setFocusPolicy(Qt::NoFocus);
    ui->tMunicipalityName->setText(start.name);
    // The type of territory is chosen from the reference table only, shown with its name,
    // the code kept as the entry's data.
    for (const TaxFields::KbkEntry& entry : TaxFields::kbkTable())
        ui->ddlMunicipalityKbk->addItem(entry.code + QStringLiteral(" — ") + entry.name, entry.code);
    ui->ddlMunicipalityKbk->setCurrentIndex(ui->ddlMunicipalityKbk->findData(start.kbk));
    Toolkit::showWholeValue(ui->ddlMunicipalityKbk);
    ui->chkMunicipalityAdvances->setChecked(start.advances);
    connect(ui->boxMunicipality, &QDialogButtonBox::accepted, this, &MunicipalityDialog::accept);
    connect(ui->boxMunicipality, &QDialogButtonBox::rejected, this, &MunicipalityDialog::reject);
    // The long names of the КБК are read whole in the opened list and the tooltip; the
    // dialog keeps the width of a readable line.
    Toolkit::fitPopup(ui->ddlMunicipalityKbk);
    setFixedWidth(fontMetrics().averageCharWidth() * 100);
    (fixedOktmo ? static_cast<QWidget*>(ui->tMunicipalityName) : ui->tMunicipalityOktmo)->setFocus();
}

MunicipalityDialog::~MunicipalityDialog() = default;

Tax::Municipality MunicipalityDialog::municipality() const
{
    return {ui->tMunicipalityOktmo->text().trimmed(), ui->tMunicipalityName->text().trimmed(),
            ui->ddlMunicipalityKbk->currentData().toString(), ui->chkMunicipalityAdvances->isChecked()};
}

void MunicipalityDialog::accept()
{
    const Tax::Municipality m = municipality();
    QString fault;
    QWidget* where = nullptr;
    if (const TaxFields::Finding f = TaxFields::checkOktmo(m.oktmo); f.state != TaxFields::State::Valid) {
        fault = f.state == TaxFields::State::Empty ? QStringLiteral("Укажите ОКТМО") : f.message;
        where = ui->tMunicipalityOktmo;
    } else if (m.name.isEmpty()) {
        fault = QStringLiteral("Укажите наименование муниципального образования");
        where = ui->tMunicipalityName;
    } else if (m.kbk.isEmpty()) {
        fault = QStringLiteral("Выберите КБК типа территории");
        where = ui->ddlMunicipalityKbk;
    }
    if (where) {
        // Refused, and said why: the operator goes on where the fault is.
        ui->lblMunicipalityError->setText(QStringLiteral("Сохранить нельзя — %1.").arg(fault));
        where->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

std::optional<Tax::Municipality> MunicipalityDialog::ask(QWidget* parent, const Tax::Municipality& start,
                                                         bool fixedOktmo, const QString& note)
{
    MunicipalityDialog dialog(start, fixedOktmo, note, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.municipality();
}
