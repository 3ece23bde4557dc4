#pragma once

#include <QDialog>

#include <memory>

class DAL;

namespace Ui {
class DeletedPlotsForm;
}

// The plots deleted from the register, as the history recorded their deletion: number,
// cadastral number, address, when and by whom. One is put back as it was deleted, with its
// tax data and cadastral values, by the same code as `vordane-cli history restore`; the
// restoring is itself a change in the history. The register window hears of it by
// `restored` and reads its list again.
class DeletedPlotsForm : public QDialog
{
    Q_OBJECT

public:
    DeletedPlotsForm(DAL& dal, QWidget* parent = nullptr);
    ~DeletedPlotsForm() override;
    Q_DISABLE_COPY_MOVE(DeletedPlotsForm)

    enum Column { NumberColumn, CadastralColumn, AddressColumn, DeletedColumn, OperatorColumn, ColumnCount };

signals:
    void restored(qint64 plot);

private:
    void fill();
    void restoreSelected();

    const std::unique_ptr<Ui::DeletedPlotsForm> ui;
    DAL& m_dal;
};
