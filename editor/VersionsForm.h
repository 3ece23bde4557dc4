#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

namespace Ui {
class VersionsForm;
}

// The two versions of a plot after a refused save: the fields in which the version another
// operator saved meanwhile and the values typed in the card differ, side by side, so that
// the operator can choose on purpose to save the typed values over the other version.
class VersionsForm : public QDialog
{
    Q_OBJECT

public:
    struct Difference
    {
        QString caption;
        QString theirs;
        QString typed;
    };

    explicit VersionsForm(const std::vector<Difference>& differences, QWidget* parent = nullptr);
    ~VersionsForm() override;
    Q_DISABLE_COPY_MOVE(VersionsForm)

private:
    const std::unique_ptr<Ui::VersionsForm> ui;
};
