#pragma once

#include "HistoryLines.h"

#include <QDialog>

#include <memory>

namespace Ui {
class HistoryForm;
}

// The changes of one plot as the history recorded them, newest first, one line per field:
// when (local time), who, by what, which field and its values before and after. It only
// shows what it is given; the editor reads it through HistoryLines, as the command line does.
class HistoryForm : public QDialog
{
    Q_OBJECT

public:
    HistoryForm(qint64 plot, const QList<HistoryLines::Line>& lines, QWidget* parent = nullptr);
    ~HistoryForm() override;
    Q_DISABLE_COPY_MOVE(HistoryForm)

    // The columns of the table, in their order.
    enum Column { TimeColumn, OperatorColumn, ActionColumn, FieldColumn, OldColumn, NewColumn, ColumnCount };

private:
    const std::unique_ptr<Ui::HistoryForm> ui;
};
