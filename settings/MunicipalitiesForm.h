#pragma once

#include "TaxRules.h"

#include <QDialog>

#include <functional>
#include <memory>

class Connection;

namespace Ui {
class MunicipalitiesForm;
}

// The table of municipalities as the settings dialog shows it: every ОКТМО of the register
// with its name, the КБК of its type of territory and whether advances are due there; a
// row added or changed through the same dialog that the card asks for an unknown ОКТМО,
// and stored as soon as that dialog is saved.
class MunicipalitiesForm : public QDialog
{
    Q_OBJECT

public:
    MunicipalitiesForm(std::function<Connection&()> connection, QWidget* parent = nullptr);
    ~MunicipalitiesForm() override;
    Q_DISABLE_COPY_MOVE(MunicipalitiesForm)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(const QString& select = {});
    void add();
    void edit();
    void ask(const Tax::Municipality& start, bool fixedOktmo);

    const std::unique_ptr<Ui::MunicipalitiesForm> ui;
    std::function<Connection&()> m_connection;
    QList<Tax::Municipality> m_rows;
};
