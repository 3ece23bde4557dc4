#include "VersionsForm.h"
#include "ui_VersionsForm.h"

#include "Prompts.h"

#include <QHeaderView>
#include <QTableWidgetItem>

VersionsForm::VersionsForm(const std::vector<Difference>& differences, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::VersionsForm>())
{
    ui->setupUi(this);
    setWindowTitle(QString::fromLatin1(Toolkit::Prompts::Title));
    ui->twVersions->setColumnCount(3);
    ui->twVersions->setHorizontalHeaderLabels(
        {QStringLiteral("Поле"), QStringLiteral("Сохранено другим оператором"), QStringLiteral("Введено в карточке")});
    ui->twVersions->setRowCount(int(differences.size()));
    for (int row = 0; row < int(differences.size()); ++row) {
        const Difference& each = differences[size_t(row)];
        int column = 0;
        for (const QString& text : {each.caption, each.theirs, each.typed}) {
            auto* item = new QTableWidgetItem(text.isEmpty() ? QStringLiteral("—") : text);
            item->setToolTip(text);
            ui->twVersions->setItem(row, column++, item);
        }
    }
    ui->twVersions->resizeColumnsToContents();
    ui->twVersions->resizeRowsToContents();
    connect(ui->butOverwrite, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->butBack, &QPushButton::clicked, this, &QDialog::reject);
}

VersionsForm::~VersionsForm() = default;
