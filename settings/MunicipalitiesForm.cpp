#include "MunicipalitiesForm.h"
#include "ui_MunicipalitiesForm.h"

#include "Guard.h"
#include "MunicipalityDialog.h"
#include "TaxFields.h"
#include "TaxStore.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableWidgetItem>

using Toolkit::guarded;

MunicipalitiesForm::MunicipalitiesForm(std::function<Connection&()> connection, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::MunicipalitiesForm>()), m_connection(std::move(connection))
{
    ui->setupUi(this);
    ui->tblMunicipalities->setColumnCount(4);
    ui->tblMunicipalities->setHorizontalHeaderLabels(
        {QStringLiteral("ОКТМО"), QStringLiteral("Наименование"), QStringLiteral("КБК"), QStringLiteral("Авансы")});
    ui->tblMunicipalities->verticalHeader()->hide();
    ui->tblMunicipalities->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    ui->tblMunicipalities->installEventFilter(this);
    connect(ui->tblMunicipalities, &QTableWidget::cellDoubleClicked, this, [this] { guarded([&] { edit(); }); });
    connect(ui->butAddMunicipality, &QPushButton::clicked, this, [this] { guarded([&] { add(); }); });
    connect(ui->butEditMunicipality, &QPushButton::clicked, this, [this] { guarded([&] { edit(); }); });
    connect(ui->butCloseMunicipalities, &QPushButton::clicked, this, &QDialog::accept);
    fill();
}

MunicipalitiesForm::~MunicipalitiesForm() = default;

void MunicipalitiesForm::fill(const QString& select)
{
    m_rows = TaxStore::municipalities(m_connection());
    QHash<QString, QString> kbkNames;
    for (const TaxFields::KbkEntry& entry : TaxFields::kbkTable())
        kbkNames.insert(entry.code, entry.name);
    ui->tblMunicipalities->setRowCount(int(m_rows.size()));
    int chosen = m_rows.isEmpty() ? -1 : 0;
    for (int row = 0; row < m_rows.size(); ++row) {
        const Tax::Municipality& m = m_rows.at(row);
        const QStringList texts = {m.oktmo, m.name, m.kbk, m.advances ? QStringLiteral("да") : QStringLiteral("нет")};
        for (int column = 0; column < texts.size(); ++column) {
            auto* item = new QTableWidgetItem(texts.at(column));
            // A КБК outside the reference table (loaded by hand) is named as such.
            item->setToolTip(column == 2 ? kbkNames.value(m.kbk, QStringLiteral("КБК не из перечня"))
                                         : texts.at(column));
            ui->tblMunicipalities->setItem(row, column, item);
        }
        if (m.oktmo == select)
            chosen = row;
    }
    ui->tblMunicipalities->resizeColumnToContents(0);
    ui->tblMunicipalities->resizeColumnToContents(2);
    if (chosen >= 0)
        ui->tblMunicipalities->selectRow(chosen);
    ui->butEditMunicipality->setEnabled(!m_rows.isEmpty());
}

void MunicipalitiesForm::add()
{
    ask({}, false);
}

void MunicipalitiesForm::edit()
{
    const int row = ui->tblMunicipalities->currentRow();
    if (row < 0 || row >= m_rows.size())
        return;
    ask(m_rows.at(row), true);
}

void MunicipalitiesForm::ask(const Tax::Municipality& start, bool fixedOktmo)
{
    auto* dialog = new MunicipalityDialog(start, fixedOktmo, {}, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        guarded([&] {
            const Tax::Municipality m = dialog->municipality();
            TaxStore::saveMunicipality(m_connection(), m);
            fill(m.oktmo);
            ui->tblMunicipalities->setFocus(Qt::OtherFocusReason);
        });
    });
    dialog->open();
}

bool MunicipalitiesForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->tblMunicipalities && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guarded([&] { edit(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
