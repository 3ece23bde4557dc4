#include "MainForm.h"

#include "ItemChanges.h"
#include "ui_MainForm.h"

#include "DAL.h"
#include "Geometry.h"
#include "Guard.h"
#include "ItemForm.h"
#include "Prompts.h"
#include "Recordset.h"
#include "RegisterModel.h"
#include "Settings.h"
#include "SettingsForm.h"

#include "Export.h"
#include "OutputError.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QWindow>

using Toolkit::guarded;

namespace {

// Column widths in twips; the others keep the list's default, 1440 twips.
constexpr int DefaultColumnTwips = 1440;
constexpr int NameColumnTwips = 2000;
constexpr int InnColumnTwips = 1100;
constexpr int KppColumnTwips = 1000;

// Keeps a child window above the register window on desktops that stack windows.
void stayAbove(QWidget* child, QWidget* owner)
{
    child->winId();
    owner->winId();
    if (child->windowHandle() && owner->windowHandle())
        child->windowHandle()->setTransientParent(owner->windowHandle());
}

} // namespace

MainForm::MainForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MainForm>()), m_model(new RegisterModel(this))
{
    ui->setupUi(this);
    Toolkit::makeFixedWindow(this);
    ui->dg->setModel(m_model);
    // Rows of one height, so that a long register needs no measuring.
    ui->dg->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->dg->verticalHeader()->setDefaultSectionSize(ui->dg->fontMetrics().height() + Toolkit::pixels(4, this));
    ui->dg->horizontalHeader()->setDefaultSectionSize(Toolkit::twipsToPixels(DefaultColumnTwips, this));
    ui->dg->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui->dg->horizontalHeader()->setSectionsClickable(false);
    ui->dg->setSortingEnabled(false);
    setColumnWidths();
    // A double click anywhere in the list, not only on a cell, opens the selected plot;
    // so does Enter.
    ui->dg->viewport()->installEventFilter(this);
    ui->dg->installEventFilter(this);

    connect(ui->butAdd, &QPushButton::clicked, this, [this] { guarded([&] { butAddClick(); }); });
    connect(ui->butSettings, &QPushButton::clicked, this, [this] { guarded([&] { butSettingsClick(); }); });
    connect(ui->butSave, &QPushButton::clicked, this, [this] { guarded([&] { butSaveClick(); }); });
    connect(ui->butExport, &QPushButton::clicked, this, [this] { guarded([&] { butExportClick(); }); });
    Toolkit::centerOnScreen(this);
}

MainForm::~MainForm() = default;

void MainForm::setColumnWidths()
{
    QHeaderView* header = ui->dg->horizontalHeader();
    for (int column = 0; column < RegisterModel::ColumnCount; ++column)
        header->resizeSection(column, Toolkit::twipsToPixels(DefaultColumnTwips, this));
    header->resizeSection(2, Toolkit::twipsToPixels(NameColumnTwips, this));
    header->resizeSection(3, Toolkit::twipsToPixels(InnColumnTwips, this));
    header->resizeSection(4, Toolkit::twipsToPixels(KppColumnTwips, this));
}

void MainForm::LoadList()
{
    // The list shows the register as it is now; when the database's log says which plots
    // changed since the last reading, only those are read again (a save in the editor is
    // one plot), otherwise every row.
    bool allComplete = false;
    if (!m_changePosition || m_model->wantsFullLoad()) {
        allComplete = readWholeRegister();
    } else if (!ItemChanges::changedSince(m_dal->Connect(), m_dataVersion)) {
        allComplete = m_model->reuse();
    } else {
        allComplete = readChangedPlots();
    }
    setColumnWidths();
    selectFirstRow();
    ui->butExport->setEnabled(allComplete);
    ui->butSave->setEnabled(allComplete);
}

bool MainForm::readWholeRegister()
{
    Connection& connection = m_dal->Connect();
    // Both before the rows: whatever is committed meanwhile counts as changed afterwards.
    ItemChanges::changedSince(connection, m_dataVersion);
    m_changePosition = ItemChanges::position(connection);
    Recordset rows = Recordset::open(connection, QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
    const bool allComplete = m_model->load(rows);
    rows.close();
    return allComplete;
}

bool MainForm::readChangedPlots()
{
    constexpr int MostChangesPatched = 500;
    Connection& connection = m_dal->Connect();
    qint64 newest = *m_changePosition;
    const std::optional<QList<qint64>> changed =
        ItemChanges::since(connection, *m_changePosition, newest, MostChangesPatched);
    if (!changed)
        return readWholeRegister();
    m_model->reuse();
    for (const qint64 id : *changed) {
        Recordset row = Recordset::open(connection, QStringLiteral("SELECT * FROM [item] WHERE [item_id] = ?"), {id});
        m_model->update(id, row);
    }
    m_changePosition = newest;
    return m_model->allComplete();
}

void MainForm::selectFirstRow()
{
    if (m_model->rowCount() > 0)
        ui->dg->setCurrentIndex(m_model->index(0, 0));
}

int MainForm::selectedRow() const
{
    const QModelIndex current = ui->dg->currentIndex();
    if (current.isValid())
        return current.row();
    return m_model->rowCount() > 0 ? 0 : -1;
}

void MainForm::activate()
{
    LoadList();
    m_settings = std::make_unique<Settings>();
    if (!m_settings->IsFull())
        butSettingsClick();
}

void MainForm::butAddClick()
{
    if (m_model->rowCount() > 0)
        m_model->setTag(selectedRow(), QStringLiteral("0"));
    showItemForm();
}

void MainForm::dgDblClick()
{
    if (m_model->rowCount() == 0)
        return;
    showItemForm();
}

void MainForm::showItemForm()
{
    std::optional<QString> tag;
    if (m_model->rowCount() > 0)
        tag = m_model->tag(selectedRow());
    showChild(m_itemForm, [&tag](ItemForm& editor) { editor.showForm(tag); });
}

void MainForm::butSettingsClick()
{
    showChild(m_settingsForm, [](SettingsForm& dialog) { dialog.showForm(); });
}

template <typename Window, typename Show> void MainForm::showChild(std::unique_ptr<Window>& window, Show show)
{
    if (!window) {
        window = std::make_unique<Window>();
        connect(window.get(), &Toolkit::ChildWindow::closed, this, [this, &window](bool unloaded) {
            guarded([&] {
                if (unloaded)
                    retire(std::move(window));
                childClosed();
            });
        });
    }
    stayAbove(window.get(), this);
    show(*window);
    setEnabled(false);
}

void MainForm::retire(std::unique_ptr<QWidget> window)
{
    // The window is still running its close routine; it goes once that has returned.
    window.release()->deleteLater();
}

void MainForm::childClosed()
{
    // The child's close routine gives the register window the focus back, which is an
    // activation; then it reloads the list once more.
    setEnabled(true);
    activateWindow();
    activate();
    LoadList();
}

void MainForm::butSaveClick()
{
    const QString path = Toolkit::Prompts::reportFileName(this);
    if (path.isEmpty())
        return;
    // A long register takes a while; the dialog shows itself only after half a second.
    QProgressDialog progress(QStringLiteral("Формирование отчёта..."), QString(), 0, 0, this);
    progress.setWindowTitle(QString::fromLatin1(Toolkit::Prompts::Title));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    try {
        Export().Save(path, [&progress](int done, int total) {
            progress.setMaximum(total);
            progress.setValue(done);
        });
    } catch (const OutputError& error) {
        progress.hide();
        Toolkit::Prompts::message(this, error.message());
    }
}

void MainForm::butExportClick()
{
    const QString path = Toolkit::Prompts::xmlFileName(this);
    if (path.isEmpty())
        return;
    try {
        Export().ExportXml(path);
    } catch (const OutputError& error) {
        Toolkit::Prompts::message(this, error.message());
    }
}

bool MainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->dg->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A double click on a row also selects it.
        const QModelIndex row = ui->dg->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (row.isValid())
            ui->dg->setCurrentIndex(row);
        guarded([&] { dgDblClick(); });
        return true;
    }
    if (watched == ui->dg && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & ~Qt::KeypadModifier)) {
            guarded([&] { dgDblClick(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainForm::closeEvent(QCloseEvent* event)
{
    // While a child window is open the register window is disabled and cannot be closed,
    // whatever the desktop sends it.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    // The close box ends the program at once; the other windows are discarded with the
    // register window, without running any handler of theirs.
    if (m_dal)
        m_dal->Kill();
    event->accept();
    emit ended();
}
