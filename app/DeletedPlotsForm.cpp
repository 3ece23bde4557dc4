#include "DeletedPlotsForm.h"
#include "ui_DeletedPlotsForm.h"

#include "DAL.h"
#include "DbError.h"
#include "Guard.h"
#include "History.h"
#include "Prompts.h"

#include <QHeaderView>
#include <QTableWidgetItem>

using Toolkit::guarded;

DeletedPlotsForm::DeletedPlotsForm(DAL& dal, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::DeletedPlotsForm>()), m_dal(dal)
{
    ui->setupUi(this);
    ui->twDeleted->setColumnCount(ColumnCount);
    ui->twDeleted->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Кадастровый номер"),
                                              QStringLiteral("Почтовый ориентир"), QStringLiteral("Удалён"),
                                              QStringLiteral("Кем")});
    connect(ui->butRestore, &QPushButton::clicked, this, [this] { guarded([&] { restoreSelected(); }); });
    connect(ui->butClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->twDeleted, &QTableWidget::itemSelectionChanged, this,
            [this] { ui->butRestore->setEnabled(!ui->twDeleted->selectedItems().isEmpty()); });
    connect(ui->twDeleted, &QTableWidget::cellDoubleClicked, this, [this] { guarded([&] { restoreSelected(); }); });
    fill();
}

DeletedPlotsForm::~DeletedPlotsForm() = default;

void DeletedPlotsForm::fill()
{
    const QList<History::DeletedPlot> plots = History::deleted(m_dal.Connect());
    ui->twDeleted->clearContents();
    ui->twDeleted->setRowCount(int(plots.size()));
    for (int row = 0; row < int(plots.size()); ++row) {
        const History::DeletedPlot& p = plots.at(row);
        const QString who = (p.operatorName.isEmpty() ? QStringLiteral("неизвестен") : p.operatorName) +
                            QStringLiteral(" (") + History::actionText(p.action) + u')';
        int column = 0;
        for (const QString& text : {QString::number(p.id), p.cadastralNumber, p.address,
                                    p.at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), who}) {
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(text);
            item->setData(Qt::UserRole, p.id);
            ui->twDeleted->setItem(row, column++, item);
        }
    }
    ui->twDeleted->resizeColumnsToContents();
    ui->lblDeleted->setText(plots.isEmpty()
                                ? QStringLiteral("Удалённых участков в истории реестра нет.")
                                : QStringLiteral("Удалённые участки, последние сверху: %1. Восстановленный участок "
                                                 "возвращается таким, каким был удалён, с налоговыми данными.")
                                      .arg(plots.size()));
    if (!plots.isEmpty())
        ui->twDeleted->selectRow(0);
    ui->butRestore->setEnabled(!plots.isEmpty());
}

void DeletedPlotsForm::restoreSelected()
{
    const QList<QTableWidgetItem*> selected = ui->twDeleted->selectedItems();
    if (selected.isEmpty())
        return;
    const qint64 plot = selected.first()->data(Qt::UserRole).toLongLong();
    try {
        History::restore(m_dal.Connect(), plot);
    } catch (const DbError& error) {
        // Another operator may have restored it meanwhile, or the server may be out of
        // reach: the list is read again and says how the register stands.
        if (!error.passing() && !dynamic_cast<const History::NotRestorable*>(&error))
            throw;
        Toolkit::Prompts::message(this,
                                  QStringLiteral("Участок %1 не восстановлен: %2").arg(plot).arg(error.message()));
        fill();
        return;
    }
    fill();
    ui->lblDeleted->setText(QStringLiteral("Участок %1 восстановлен таким, каким был удалён.").arg(plot));
    emit restored(plot);
}
