#include "HistoryForm.h"
#include "ui_HistoryForm.h"

#include <QHeaderView>
#include <QTableWidgetItem>

#include <algorithm>

HistoryForm::HistoryForm(qint64 plot, const QList<HistoryLines::Line>& lines, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::HistoryForm>())
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("История участка %1").arg(plot));
    ui->lblHistory->setText(lines.isEmpty()
                                ? QStringLiteral("В истории нет изменений участка %1.").arg(plot)
                                : QStringLiteral("Изменения участка %1, новые сверху: %2").arg(plot).arg(lines.size()));
    ui->twHistory->setColumnCount(ColumnCount);
    ui->twHistory->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("Оператор"),
                                              QStringLiteral("Действие"), QStringLiteral("Поле"),
                                              QStringLiteral("Было"), QStringLiteral("Стало")});
    ui->twHistory->setRowCount(int(lines.size()));
    for (int row = 0; row < int(lines.size()); ++row) {
        const HistoryLines::Line& l = lines.at(row);
        int column = 0;
        for (const QString& text : {l.time, l.operatorName, l.action, l.field, l.oldValue, l.newValue}) {
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(text);
            ui->twHistory->setItem(row, column++, item);
        }
        ui->twHistory->item(row, FieldColumn)->setToolTip(l.field + u'\n' + HistoryLines::fieldName(l.change));
    }
    ui->twHistory->resizeColumnsToContents();
    // A long text (the buildings, the benefit's ground) is read in its tooltip, not by
    // widening the window past the screen.
    const int widest = fontMetrics().averageCharWidth() * 40;
    for (const int column : {FieldColumn, OldColumn})
        ui->twHistory->setColumnWidth(column, std::min(ui->twHistory->columnWidth(column), widest));
    connect(ui->butClose, &QPushButton::clicked, this, &QDialog::accept);
}

HistoryForm::~HistoryForm() = default;
