#pragma once

#include "TaxRules.h"

#include <QDialog>

#include <memory>
#include <optional>

namespace Ui {
class MunicipalityDialog;
}

// One row of the table of municipalities, entered or changed: its name, the КБК of its
// type of territory (only one of the reference table's) and whether it has set reporting
// periods. The plot editor asks it for an ОКТМО the table does not hold; the settings
// dialog uses it to change a row or add one. It stores nothing: the caller saves what it
// gives back, so that the one who asked decides the connection and the moment.
class MunicipalityDialog : public QDialog
{
    Q_OBJECT

public:
    // `fixedOktmo`: the ОКТМО is given and cannot be changed (the editor's question, an
    // existing row); otherwise the operator types it.
    explicit MunicipalityDialog(const Tax::Municipality& start, bool fixedOktmo, const QString& note = {},
                                QWidget* parent = nullptr);
    ~MunicipalityDialog() override;
    Q_DISABLE_COPY_MOVE(MunicipalityDialog)

    Tax::Municipality municipality() const;
    // The dialog shown modally; the row as entered, nothing when the operator cancels.
    static std::optional<Tax::Municipality> ask(QWidget* parent, const Tax::Municipality& start, bool fixedOktmo,
                                                const QString& note = {});

    void accept() override;

private:
    const std::unique_ptr<Ui::MunicipalityDialog> ui;
};
