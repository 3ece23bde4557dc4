#include "ImportForm.h"
#include "ui_ImportForm.h"

#include "Geometry.h"
#include "Prompts.h"
#include "RegisterImport.h"

#include <QPushButton>

ImportForm::ImportForm(const QStringList& lines, const RegisterImport::Summary& dryRun, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::ImportForm>())
{
    ui->setupUi(this);
    setWindowTitle(QString::fromLatin1(Toolkit::Prompts::Title));
    ui->lSummary->setText(RegisterImport::summaryLine(dryRun, true));
    ui->tLines->setPlainText(lines.isEmpty() ? QStringLiteral("Все участки файлов уже есть в реестре такими же")
                                             : lines.join(u'\n'));
    ui->chkRemove->setVisible(dryRun.rejectedRows == 0 && dryRun.kept > 0);
    if (dryRun.rejectedRows > 0) {
        ui->lQuestion->setText(QStringLiteral("Исправьте отклонённые строки и импортируйте файлы снова."));
        ui->buttons->setStandardButtons(QDialogButtonBox::Close);
        connect(ui->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    } else {
        // No is the default, as in every question that guards a change of the register.
        ui->buttons->button(QDialogButtonBox::Yes)->setAutoDefault(false);
        ui->buttons->button(QDialogButtonBox::No)->setDefault(true);
        connect(ui->buttons->button(QDialogButtonBox::Yes), &QPushButton::clicked, this, &QDialog::accept);
        connect(ui->buttons->button(QDialogButtonBox::No), &QPushButton::clicked, this, &QDialog::reject);
    }
    resize(std::max(width(), Toolkit::twipsToPixels(9000, this)),
           std::max(height(), Toolkit::twipsToPixels(5000, this)));
}

ImportForm::~ImportForm() = default;

bool ImportForm::removeMissing() const
{
    return !ui->chkRemove->isHidden() && ui->chkRemove->isChecked();
}

QString ImportForm::text() const
{
    return ui->lSummary->text() + u'\n' + ui->tLines->toPlainText() + u'\n' + ui->lQuestion->text();
}
