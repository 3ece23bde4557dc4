#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace RegisterImport {
struct Summary;
}
namespace Ui {
class ImportForm;
}

// What an import would do, read from its dry run, and the question whether to do it.
// The lines and the counts are those the command line prints. A file with a rejected row
// cannot be imported: the dialog then only shows why and closes. The removal of the
// imported institutions' plots that the files no longer have is offered only when there
// are such plots, and is off unless the operator ticks it.
class ImportForm : public QDialog
{
    Q_OBJECT

public:
    ImportForm(const QStringList& lines, const RegisterImport::Summary& dryRun, QWidget* parent = nullptr);
    ~ImportForm() override;
    Q_DISABLE_COPY_MOVE(ImportForm)

    // The operator asked for the plots missing from the files to be removed.
    bool removeMissing() const;
    // Everything the dialog says, for the tests.
    QString text() const;

private:
    const std::unique_ptr<Ui::ImportForm> ui;
};
