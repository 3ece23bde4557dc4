#include "HistoryForm.h"
#include "ui_HistoryForm.h"

#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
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
    // One line a change: rows of the text's height, so that a screen shows many.
    ui->twHistory->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    ui->twHistory->resizeColumnsToContents();
    // A long text (the buildings, the benefit's ground) is read in its tooltip, not by
    // widening the window past the screen.
    const int character = fontMetrics().averageCharWidth();
    for (const auto& [column, characters] :
         {std::pair{int(FieldColumn), 48}, std::pair{int(OldColumn), 32}, std::pair{int(NewColumn), 32}})
        ui->twHistory->setColumnWidth(column, std::min(ui->twHistory->columnWidth(column), character * characters));
    // Wide enough for every column, as far as the screen has room.
    int width = 2 * ui->twHistory->frameWidth() + ui->twHistory->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < ColumnCount; ++column)
        width += ui->twHistory->columnWidth(column);
    const QMargins margins = layout()->contentsMargins();
    width += margins.left() + margins.right();
    if (const QScreen* shown = screen())
        width = std::min(width, shown->availableGeometry().width() * 9 / 10);
    resize(std::max(width, this->width()), height());
    connect(ui->butClose, &QPushButton::clicked, this, &QDialog::accept);
}

HistoryForm::~HistoryForm() = default;
