#include "MainForm.h"
#include "ui_MainForm.h"

#include "Amounts.h"
#include "Connection.h"
#include "DAL.h"
#include "DeletedPlotsForm.h"
#include "Geometry.h"
#include "Guard.h"
#include "ImportForm.h"
#include "Institutions.h"
#include "ItemChangeListener.h"
#include "ItemChanges.h"
#include "ItemForm.h"
#include "NoticeFiling.h"
#include "NoticeForm.h"
#include "PlotStore.h"
#include "Prompts.h"
#include "ReadSnapshot.h"
#include "Recordset.h"
#include "RegisterInstitutions.h"
#include "RegisterModel.h"
#include "Settings.h"
#include "SettingsForm.h"
#include "TaxCalendar.h"
#include "TaxFiling.h"
#include "TaxStore.h"
#include "TaxYearStatus.h"
#include "UserSettings.h"
#include "WholeText.h"

#include "Export.h"
#include "ImportError.h"
#include "OutputError.h"
#include "RegisterImport.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QWindow>

using Toolkit::guarded;

const QString MainForm::LeaveQuestion =
    QStringLiteral("Бюджетная классификация не выбрана, а без неё реестр не ведётся. Выйти из программы?");

namespace {

// A long output given up by the operator: the work stops where it is and no file is left.
struct OutputCancelled
{
};

// Column widths in twips, at the least; the others keep the list's default, 1440 twips.
constexpr int DefaultColumnTwips = 1440;
constexpr int NameColumnTwips = 2000;
constexpr int InnColumnTwips = 1100;
constexpr int KppColumnTwips = 1000;
constexpr int NumberColumnTwips = 700;
constexpr int ButtonTwips = 1575;

// Keeps a child window above the register window on desktops that stack windows.
void stayAbove(QWidget* child, QWidget* owner)
{
    child->winId();
    owner->winId();
    if (child->windowHandle() && owner->windowHandle())
        child->windowHandle()->setTransientParent(owner->windowHandle());
}

// Draws the selected row in a light colour, so that the dark red of an incomplete plot
// stays readable on it.
class RegisterDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QColor selection(204, 228, 247);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        const QColor text =
            foreground.isValid() ? foreground.value<QColor>() : option->palette.color(QPalette::Active, QPalette::Text);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            option->palette.setColor(group, QPalette::Highlight, selection);
            option->palette.setColor(group, QPalette::HighlightedText, text);
        }
    }
};

} // namespace

// Every control of the window set up once, in the order the form shows them: a long list
// that reads best whole.
MainForm::MainForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MainForm>()), m_model(new RegisterModel(this))
{
    ui->setupUi(this);
    ui->dg->setModel(m_model);
    ui->dg->setItemDelegate(new RegisterDelegate(ui->dg));
    // Rows of one height, so that a long register needs no measuring.
    ui->dg->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->dg->verticalHeader()->setDefaultSectionSize(ui->dg->fontMetrics().height() + Toolkit::pixels(4, this));
    QHeaderView* header = ui->dg->horizontalHeader();
    header->setDefaultSectionSize(Toolkit::twipsToPixels(DefaultColumnTwips, this));
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsClickable(true);
    header->setStretchLastSection(true);
    // The view sorts nothing itself (the model does, at a heading's click); turning its own
    // sorting off hides the heading's arrow, so the arrow is turned on after it.
    ui->dg->setSortingEnabled(false);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    ui->layout->setColumnStretch(0, 1);
    ui->layout->setRowStretch(1, 1);
    // At the least the usual width, and never narrower than the button's own text at this
    // screen's density and font.
    for (QPushButton* button : {ui->butAdd, ui->butCopy, ui->butImport, ui->butSettings, ui->butNextIncomplete,
                                ui->butDeleted, ui->butSave, ui->butExport, ui->butNotice})
        button->setMinimumWidth(std::max(Toolkit::twipsToPixels(ButtonTwips, this), button->sizeHint().width()));
    setDefaultColumnWidths();
    // The plot's number is shown on request, from the headings' menu.
    ui->dg->setColumnHidden(RegisterModel::NumberColumn, true);
    header->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_showNumber = new QAction(QStringLiteral("Показывать номер участка"), header);
    m_showNumber->setCheckable(true);
    header->addAction(m_showNumber);
    connect(m_showNumber, &QAction::toggled, this, [this](bool shown) {
        ui->dg->setColumnHidden(RegisterModel::NumberColumn, !shown);
        UserSettings::open()->setValue(QLatin1String(UserSettings::NumberShown), shown);
    });
    // The plot's institution, likewise on request; searched only while it is shown, since
    // an institution's name is often in every one of its plots' names.
    ui->dg->setColumnHidden(RegisterModel::InstitutionColumn, true);
    m_showInstitution = new QAction(QStringLiteral("Показывать учреждение"), header);
    m_showInstitution->setCheckable(true);
    header->addAction(m_showInstitution);
    connect(m_showInstitution, &QAction::toggled, this, [this](bool shown) {
        guarded([&] {
            const qint64 id = m_model->itemId(selectedRow());
            ui->dg->setColumnHidden(RegisterModel::InstitutionColumn, !shown);
            m_model->setInstitutionSearched(shown);
            keepSelected(id);
            showCounts();
            UserSettings::open()->setValue(QLatin1String(UserSettings::InstitutionShown), shown);
        });
    });
    // The tax year's figures, likewise on request; the year itself is chosen beside the search.
    m_showFigures = new QAction(QStringLiteral("Показывать налог за год"), header);
    m_showFigures->setCheckable(true);
    header->addAction(m_showFigures);
    connect(m_showFigures, &QAction::toggled, this, [this](bool shown) {
        const int row = selectedRow();
        m_model->setFiguresShown(shown);
        if (shown)
            setFiguresColumnWidths();
        // The selected row reaches over the columns just added.
        select(row);
        UserSettings::open()->setValue(QLatin1String(UserSettings::FiguresShown), shown);
    });
    ui->spnTaxYear->setValue(QDate::currentDate().year());
    connect(ui->spnTaxYear, &QSpinBox::valueChanged, this, [this] {
        guarded([&] {
            if (m_loaded)
                refreshFigures();
        });
    });

    // A double click anywhere in the list, not only on a cell, opens the selected plot;
    // so does Enter. Escape in the search field clears it.
    ui->dg->viewport()->installEventFilter(this);
    ui->dg->installEventFilter(this);
    ui->tSearch->installEventFilter(this);

    connect(ui->butAdd, &QPushButton::clicked, this, [this] { guarded([&] { butAddClick(); }); });
    connect(ui->butCopy, &QPushButton::clicked, this, [this] { guarded([&] { butCopyClick(); }); });
    connect(ui->butImport, &QPushButton::clicked, this, [this] { guarded([&] { butImportClick(); }); });
    connect(ui->butSettings, &QPushButton::clicked, this, [this] { guarded([&] { butSettingsClick(); }); });
    connect(ui->butSave, &QPushButton::clicked, this, [this] { guarded([&] { butSaveClick(); }); });
    connect(ui->butExport, &QPushButton::clicked, this, [this] { guarded([&] { butExportClick(); }); });
    connect(ui->butNotice, &QPushButton::clicked, this, [this] { guarded([&] { butNoticeClick(); }); });
    connect(ui->butNextIncomplete, &QPushButton::clicked, this, [this] { guarded([&] { nextIncomplete(); }); });
    connect(ui->butDeleted, &QPushButton::clicked, this, [this] { guarded([&] { butDeletedClick(); }); });
    connect(ui->butOpenFolder, &QPushButton::clicked, this, [this] { guarded([&] { openWrittenFolder(); }); });
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { guarded([&] { headerClicked(column); }); });
    connect(ui->tSearch, &QLineEdit::textChanged, this,
            [this](const QString& text) { guarded([&] { searchChanged(text); }); });
    ui->cmbInstitution->addItem(QStringLiteral("все"));
    connect(ui->cmbInstitution, &QComboBox::currentIndexChanged, this,
            [this] { guarded([&] { institutionChanged(); }); });
    auto* next = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(next, &QShortcut::activated, this, [this] { guarded([&] { nextIncomplete(); }); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        ui->tSearch->setFocus(Qt::ShortcutFocusReason);
        ui->tSearch->selectAll();
    });
    auto* goTo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this);
    connect(goTo, &QShortcut::activated, this, [this] { guarded([&] { goToNumber(); }); });

    // The default size shows every column whole beside the buttons, as far as the screen
    // has room for it.
    int listWidth = 2 * ui->dg->frameWidth() + ui->dg->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < RegisterModel::ColumnCount; ++column) {
        if (!ui->dg->isColumnHidden(column))
            listWidth += header->sectionSize(column);
    }
    const QMargins margins = ui->layout->contentsMargins();
    // The column of buttons is as wide as its widest button.
    resize(margins.left() + listWidth + ui->layout->horizontalSpacing() + ui->buttons->sizeHint().width() +
               margins.right(),
           std::max(height(), Toolkit::twipsToPixels(3960, this)));
    fitToScreen();
    Toolkit::centerOnScreen(this);
    restoreUserSettings();
    showCounts();
}

void MainForm::fitToScreen()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame the desktop adds is not known before the first showing: an allowance for it.
    const QRect room =
        screen->availableGeometry().adjusted(0, 0, -Toolkit::pixels(16, this), -Toolkit::pixels(40, this));
    const QSize fitted = size().boundedTo(room.size()).expandedTo(minimumSizeHint());
    if (fitted != size())
        resize(fitted);
    if (!room.contains(geometry()))
        move(std::clamp(x(), room.left(), std::max(room.left(), room.right() - width())),
             std::clamp(y(), room.top(), std::max(room.top(), room.bottom() - height())));
}

MainForm::~MainForm() = default;

void MainForm::setDefaultColumnWidths()
{
    // Wide enough for the heading with its sort mark, and for the INN, the KPP and a
    // cadastral number whole, at the font and density of this screen.
    QHeaderView* header = ui->dg->horizontalHeader();
    const QFontMetrics cells = ui->dg->fontMetrics();
    const QFontMetrics headings = header->fontMetrics();
    const int padding = Toolkit::pixels(12, this);
    const int mark = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + padding;
    const std::array<int, RegisterModel::ColumnCount> twips = {
        DefaultColumnTwips, DefaultColumnTwips, NameColumnTwips,   InnColumnTwips, KppColumnTwips,
        DefaultColumnTwips, DefaultColumnTwips, NumberColumnTwips, NameColumnTwips};
    const std::array<const char*, RegisterModel::ColumnCount> samples = {
        "", "", "", "0000000000", "000000000", "00:00:0000000:0000", "000000,0", "0000000", ""};
    for (int column = 0; column < RegisterModel::ColumnCount; ++column) {
        const int heading = headings.horizontalAdvance(RegisterModel::headers()[size_t(column)]) + mark;
        const int sample = cells.horizontalAdvance(QLatin1String(samples[size_t(column)])) + padding;
        header->resizeSection(column, std::max({Toolkit::twipsToPixels(twips[size_t(column)], this), heading, sample}));
    }
}

void MainForm::restoreUserSettings()
{
    const std::unique_ptr<QSettings> settings = UserSettings::open();
    const QByteArray geometry = settings->value(QLatin1String(UserSettings::WindowGeometry)).toByteArray();
    // A size saved on another screen or at another scale is fitted to this one.
    if (!geometry.isEmpty() && restoreGeometry(geometry) && !isMaximized())
        fitToScreen();
    m_showNumber->setChecked(settings->value(QLatin1String(UserSettings::NumberShown), false).toBool());
    m_showFigures->setChecked(settings->value(QLatin1String(UserSettings::FiguresShown), false).toBool());
    m_showInstitution->setChecked(settings->value(QLatin1String(UserSettings::InstitutionShown), false).toBool());
    // The widths saved before the number column was there are kept for the columns they name.
    const QList<QVariant> widths = settings->value(QLatin1String(UserSettings::ColumnWidths)).toList();
    if (widths.size() <= RegisterModel::ColumnCount) {
        for (int column = 0; column < int(widths.size()); ++column) {
            const int width = widths.at(column).toInt();
            if (width > 0)
                ui->dg->horizontalHeader()->resizeSection(column, width);
        }
    }
    bool ok = false;
    const int column = settings->value(QLatin1String(UserSettings::OrderColumn), -1).toInt(&ok);
    const Qt::SortOrder order =
        settings->value(QLatin1String(UserSettings::Descending)).toBool() ? Qt::DescendingOrder : Qt::AscendingOrder;
    if (ok && column >= 0 && column < RegisterModel::ColumnCount) {
        m_model->setOrder(column, order);
        ui->dg->horizontalHeader()->setSortIndicator(column, order);
    }
}

void MainForm::saveUserSettings() const
{
    const std::unique_ptr<QSettings> settings = UserSettings::open();
    settings->setValue(QLatin1String(UserSettings::WindowGeometry), saveGeometry());
    QList<QVariant> widths;
    for (int column = 0; column < RegisterModel::ColumnCount; ++column)
        widths << ui->dg->horizontalHeader()->sectionSize(column);
    settings->setValue(QLatin1String(UserSettings::ColumnWidths), widths);
    saveOrder(*settings);
    settings->setValue(QLatin1String(UserSettings::SelectedPlot), m_model->itemId(selectedRow()));
}

void MainForm::saveOrder(QSettings& settings) const
{
    settings.setValue(QLatin1String(UserSettings::OrderColumn), m_model->orderColumn());
    settings.setValue(QLatin1String(UserSettings::Descending), m_model->order() == Qt::DescendingOrder);
}

void MainForm::LoadList()
{
    // The operator's place: the selected plot and the scroll position.
    const int row = selectedRow();
    const qint64 id = m_model->itemId(row);
    const int scroll = ui->dg->verticalScrollBar()->value();

    // The list shows the register as it is now; when the database's log says which plots
    // changed since the last reading, only those are read again (a save in the editor is
    // one plot), otherwise every row.
    bool allComplete = false;
    bool unchanged = false;
    if (!m_changePosition || m_model->wantsFullLoad()) {
        allComplete = readWholeRegister();
    } else if (!ItemChanges::changedSince(dal().Connect(), m_dataVersion)) {
        allComplete = m_model->reuse();
        unchanged = !m_figuresStale;
    } else {
        allComplete = readChangedPlots();
    }
    if (!unchanged) {
        refreshFigures();
        refreshInstitutions();
    }
    ui->butExport->setEnabled(allComplete);
    ui->butSave->setEnabled(allComplete);

    if (!m_loaded) {
        // The plot selected when the program last ended, or the first one.
        m_loaded = true;
        const int last =
            m_model->rowOf(UserSettings::open()->value(QLatin1String(UserSettings::SelectedPlot)).toLongLong());
        select(std::max(last, 0));
        if (last > 0)
            ui->dg->scrollTo(m_model->index(last, 0), QAbstractItemView::PositionAtCenter);
    } else if (m_selectNewPlot && m_model->newestId() > m_newestBeforeAdd) {
        // The plot just added.
        m_selectNewPlot = false;
        const int added = m_model->rowOf(m_model->newestId());
        select(added >= 0 ? added : std::min(row, m_model->rowCount() - 1));
        if (added >= 0)
            ui->dg->scrollTo(m_model->index(added, 0));
    } else {
        // The same plot, or the one that took the place of a plot just deleted.
        const int same = m_model->rowOf(id);
        select(same >= 0 ? same : std::min(std::max(row, 0), m_model->rowCount() - 1));
        ui->dg->verticalScrollBar()->setValue(scroll);
    }
    showCounts();
}

bool MainForm::readWholeRegister()
{
    Connection& connection = dal().Connect();
    // Both before the rows: whatever is committed meanwhile counts as changed afterwards.
    ItemChanges::changedSince(connection, m_dataVersion);
    m_changePosition = ItemChanges::position(connection);
    // On a server the rows come through a cursor in batches, never the whole result at once.
    const ReadSnapshot snapshot(connection);
    const qint64 count = PlotStore::count(connection); // from the index, in a millisecond
    Recordset rows = Recordset::openStream(connection, RegisterModel::listQuery());
    const bool allComplete = m_model->load(rows, count);
    rows.close();
    return allComplete;
}

bool MainForm::readChangedPlots()
{
    constexpr int MostChangesPatched = 500;
    Connection& connection = dal().Connect();
    qint64 newest = *m_changePosition;
    const std::optional<QList<qint64>> changed =
        ItemChanges::since(connection, *m_changePosition, newest, MostChangesPatched);
    if (!changed)
        return readWholeRegister();
    m_model->reuse();
    m_model->beginChanges();
    for (const qint64 id : *changed) {
        Recordset row = PlotStore::one(connection, id);
        m_model->update(id, row);
    }
    m_model->endChanges();
    m_changePosition = newest;
    return m_model->allComplete();
}

// Another operator's change: the list is read again, the operator's place kept, unless a
// child window is open (its closing reloads the list anyway).
void MainForm::reloadForOthers()
{
    if (!isEnabled() || !isVisible())
        return;
    LoadList();
}

void MainForm::select(int row)
{
    if (row < 0 || row >= m_model->rowCount()) {
        ui->dg->selectionModel()->clear();
        return;
    }
    ui->dg->selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int MainForm::selectedRow() const
{
    const QModelIndex current = ui->dg->currentIndex();
    if (current.isValid())
        return current.row();
    return m_model->rowCount() > 0 ? 0 : -1;
}

void MainForm::showCounts()
{
    QString counts = QStringLiteral("Участков: %1, незаполненных: %2")
                         .arg(QLocale().toString(m_model->plotCount()), QLocale().toString(m_model->incompleteCount()));
    if (!m_model->search().isEmpty() || m_model->institutionChosen())
        counts += QStringLiteral("; найдено: %1").arg(QLocale().toString(m_model->rowCount()));
    ui->lCounts->setText(counts);
    ui->butCopy->setEnabled(m_model->rowCount() > 0);
    ui->butNextIncomplete->setEnabled(m_model->incompleteCount() > 0);
}

int MainForm::taxYear() const
{
    return ui->spnTaxYear->value();
}

void MainForm::refreshFigures()
{
    // Each plot's figures are kept as the list's cells and counted into the status line as
    // they are computed, never all of them at once.
    Connection& connection = dal().Connect();
    TaxYearStatus::Summary summary(taxYear(), QDate::currentDate());
    m_model->beginFigures(m_model->plotCount());
    try {
        const ReadSnapshot snapshot(connection);
        TaxStore::forEachFigures(connection, taxYear(), [&](Tax::PlotFigures&& f) {
            m_model->addFigures(f);
            summary.add(f);
        });
    } catch (...) {
        // A reading broken off shows no figures rather than some of them.
        m_model->beginFigures();
        m_model->endFigures();
        throw;
    }
    m_model->endFigures();
    const QString status = summary.text();
    ui->lTaxYearTotals->setFullText(status);
    ui->lTaxYearTotals->setToolTip(status);
    m_figuresStale = false;
}

void MainForm::setFiguresColumnWidths()
{
    QHeaderView* header = ui->dg->horizontalHeader();
    const int padding = Toolkit::pixels(12, this);
    const int mark = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + padding;
    for (int i = 0; i < RegisterModel::TaxColumnCount; ++i) {
        const int column = RegisterModel::ColumnCount + i;
        const int heading = header->fontMetrics().horizontalAdvance(RegisterModel::taxHeaders()[size_t(i)]) + mark;
        const int sample = ui->dg->fontMetrics().horizontalAdvance(QStringLiteral("00 000 000 000")) + padding;
        header->resizeSection(column, std::max(heading, sample));
    }
}

void MainForm::activate()
{
    LoadList();
    if (!m_listener) {
        m_listener = std::make_unique<ItemChangeListener>(location());
        connect(m_listener.get(), &ItemChangeListener::changed, this, [this] { guarded([&] { reloadForOthers(); }); });
    }
    m_settings = std::make_unique<Settings>(location());
    if (!m_settings->IsFull())
        butSettingsClick();
}

void MainForm::setLocation(const RegisterLocation& location)
{
    if (m_dal)
        m_dal->Kill();
    m_dal.reset();
    m_location = location;
}

const RegisterLocation& MainForm::location()
{
    if (!m_location)
        m_location = RegisterLocation::resolve();
    return *m_location;
}

DAL& MainForm::dal()
{
    if (!m_dal)
        m_dal = std::make_unique<DAL>(location());
    return *m_dal;
}

void MainForm::butAddClick()
{
    // The selected row's tag says "new plot" while the card is open.
    if (m_model->rowCount() > 0)
        m_model->setTag(selectedRow(), QStringLiteral("0"));
    showItemForm([](ItemForm& editor) { editor.showPlot(std::nullopt); });
}

void MainForm::butCopyClick()
{
    if (m_model->rowCount() == 0)
        return;
    const PlotId source = m_model->itemId(selectedRow());
    m_model->setTag(selectedRow(), QStringLiteral("0"));
    showItemForm([source](ItemForm& editor) { editor.showCopy(source); });
}

void MainForm::openSelectedPlot()
{
    if (m_model->rowCount() == 0)
        return;
    const PlotId plot = m_model->itemId(selectedRow());
    showItemForm([plot](ItemForm& editor) { editor.showPlot(plot); });
}

void MainForm::showItemForm(const std::function<void(ItemForm&)>& show)
{
    m_newestBeforeAdd = m_model->newestId();
    m_selectNewPlot = false;
    const int year = taxYear();
    showChild(
        m_itemForm,
        [&show, year](ItemForm& editor) {
            editor.setTaxYear(year);
            show(editor);
        },
        [this] {
            m_selectNewPlot = m_itemForm->savedNewPlot();
            return true;
        });
}

void MainForm::butSettingsClick()
{
    showChild(
        m_settingsForm, [](SettingsForm& dialog) { dialog.showForm(); }, [this] { return settingsClosing(); });
}

template <typename Window, typename Show, typename Closing>
void MainForm::showChild(std::unique_ptr<Window>& window, Show show, Closing closing)
{
    if (!window) {
        window = std::make_unique<Window>(location());
        connect(window.get(), &Toolkit::ChildWindow::closed, this, [this, &window, closing](bool unloaded) {
            guarded([&] {
                const bool carryOn = closing();
                if (unloaded)
                    retire(std::move(window));
                if (carryOn)
                    childClosed();
            });
        });
    }
    stayAbove(window.get(), this);
    show(*window);
    setEnabled(false);
}

bool MainForm::settingsClosing()
{
    // Without a complete classification the dialog comes straight back; the operator is
    // asked whether to leave the program instead.
    if (Settings(location()).IsFull() || !Toolkit::Prompts::question(this, LeaveQuestion))
        return true;
    end();
    return false;
}

void MainForm::retire(std::unique_ptr<QWidget> window)
{
    // The window is still running its close routine; it goes once that has returned.
    window.release()->deleteLater();
}

void MainForm::childClosed()
{
    // The child's close routine gives the register window the focus back, which is an
    // activation; then it reloads the list once more. The focus goes to the list, on the
    // plot just saved: in the search field an Enter would open a plot again, and keys meant
    // for the next plot would be typed over the last one.
    setEnabled(true);
    activateWindow();
    // The child may have changed a municipality or a plot's values, which the log of
    // plots does not name.
    m_figuresStale = true;
    activate();
    LoadList();
    if (isEnabled())
        ui->dg->setFocus(Qt::OtherFocusReason);
}

void MainForm::nextIncomplete()
{
    const int row = m_model->nextIncomplete(ui->dg->currentIndex().isValid() ? selectedRow() : -1);
    if (row < 0) {
        showStatus(m_model->search().isEmpty() ? QStringLiteral("Незаполненных участков нет")
                                               : QStringLiteral("Среди найденных участков незаполненных нет"));
        return;
    }
    select(row);
    ui->dg->scrollTo(m_model->index(row, 0));
    ui->dg->setFocus(Qt::ShortcutFocusReason);
}

void MainForm::headerClicked(int column)
{
    // A first click sorts by the column, a second reverses, a third gives back the order
    // of adding.
    int newColumn = column;
    Qt::SortOrder order = Qt::AscendingOrder;
    if (column == m_model->orderColumn()) {
        if (m_model->order() == Qt::AscendingOrder)
            order = Qt::DescendingOrder;
        else
            newColumn = -1;
    }
    const qint64 id = m_model->itemId(selectedRow());
    m_model->setOrder(newColumn, order);
    ui->dg->horizontalHeader()->setSortIndicator(newColumn, order);
    keepSelected(id);
    saveOrder(*UserSettings::open());
}

void MainForm::searchChanged(const QString& text)
{
    const qint64 id = m_model->itemId(selectedRow());
    m_model->setSearch(text);
    keepSelected(id);
    showCounts();
}

void MainForm::refreshInstitutions()
{
    const QStringList chosen = ui->cmbInstitution->currentData().toStringList();
    const QList<RegisterInstitutions::Institution> institutions = RegisterInstitutions::list(dal().Connect());
    m_model->setInstitutions(institutions);
    const QSignalBlocker quiet(ui->cmbInstitution);
    ui->cmbInstitution->clear();
    ui->cmbInstitution->addItem(QStringLiteral("все"));
    int keep = 0;
    for (const RegisterInstitutions::Institution& i : institutions) {
        const QString codes = i.inn.isEmpty() && i.kpp.isEmpty() ? QStringLiteral("без ИНН и КПП")
                                                                 : QStringLiteral("ИНН %1, КПП %2").arg(i.inn, i.kpp);
        ui->cmbInstitution->addItem(i.name.isEmpty() ? codes : QStringLiteral("%1 (%2)").arg(i.name, codes),
                                    QStringList{i.inn, i.kpp});
        if (chosen == QStringList{i.inn, i.kpp})
            keep = ui->cmbInstitution->count() - 1;
    }
    ui->cmbInstitution->setCurrentIndex(keep);
    if (keep == 0 && m_model->institutionChosen())
        institutionChanged();
}

void MainForm::institutionChanged()
{
    const QStringList chosen = ui->cmbInstitution->currentData().toStringList();
    const qint64 id = m_model->itemId(selectedRow());
    m_model->setInstitution(chosen.size() == 2 ? std::optional(std::pair(chosen.at(0), chosen.at(1))) : std::nullopt);
    keepSelected(id);
    showCounts();
}

void MainForm::keepSelected(qint64 id)
{
    const int row = m_model->rowOf(id);
    select(row >= 0 ? row : 0);
    if (ui->dg->currentIndex().isValid())
        ui->dg->scrollTo(ui->dg->currentIndex());
}

void MainForm::showStatus(const QString& text)
{
    static_cast<Toolkit::ElidedLabel*>(ui->lMessage)->setFullText(text);
    ui->butOpenFolder->hide();
}

void MainForm::showWritten(const QString& what, const QString& path)
{
    const QFileInfo file(path);
    m_writtenFolder = file.absolutePath();
    showStatus(QStringLiteral("%1 %2").arg(what, QDir::toNativeSeparators(file.absoluteFilePath())));
    ui->butOpenFolder->show();
}

void MainForm::openWrittenFolder()
{
    if (Toolkit::Prompts::openFolder(m_writtenFolder))
        return;
    Toolkit::Prompts::message(this, QStringLiteral("Не установлена программа, которая показывает папки. Файл записан "
                                                   "в папку %1")
                                        .arg(QDir::toNativeSeparators(m_writtenFolder)));
}

void MainForm::butSaveClick()
{
    // The status line speaks of this report from here on, not of the last file written.
    showStatus(QString());
    const QString path = Toolkit::Prompts::reportFileName(this);
    if (path.isEmpty())
        return;
    // The progress dialog appears only once the work has begun: a template, a target or a
    // register that is refused is said alone, with nothing over it. A long register takes
    // a while; the dialog then shows itself after half a second and can stop the report.
    std::unique_ptr<QProgressDialog> progress;
    const auto report = [&](int done, int total) {
        if (!progress) {
            progress = std::make_unique<QProgressDialog>(QStringLiteral("Формирование отчёта..."),
                                                         QStringLiteral("Отмена"), 0, total, this);
            progress->setWindowTitle(QString::fromLatin1(Toolkit::Prompts::Title));
            progress->setWindowModality(Qt::WindowModal);
            progress->setMinimumDuration(500);
            progress->setAutoClose(false);
            progress->setAutoReset(false);
        }
        progress->setMaximum(total);
        progress->setValue(done);
        // Until the dialog shows itself it runs no events of its own: its timer, and the
        // window's painting, need the events let through; the operator's keys and clicks
        // wait, as they do behind the modal dialog afterwards.
        if (!progress->isVisible())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (progress->wasCanceled())
            throw OutputCancelled{};
    };
    try {
        Export output(location());
        output.setRefuseIncomplete(true);
        output.Save(path, report);
    } catch (const OutputError& error) {
        progress.reset();
        showStatus(QStringLiteral("Отчёт не сохранён"));
        Toolkit::Prompts::message(this, error.message());
        return;
    } catch (const OutputCancelled&) {
        progress.reset();
        showStatus(QStringLiteral("Формирование отчёта отменено, файл не записан"));
        return;
    }
    progress.reset();
    showWritten(QStringLiteral("Отчёт сохранён в файл"), path);
}

void MainForm::butExportClick()
{
    showStatus(QString());
    const QString path = Toolkit::Prompts::xmlFileName(this);
    if (path.isEmpty())
        return;
    // The dialog takes an existing file as well as a new name: replacing one is asked.
    if ((QFileInfo::exists(path) || QFileInfo(path).isSymLink()) &&
        !Toolkit::Prompts::question(this, QStringLiteral("Файл %1 уже существует. Заменить его?").arg(path))) {
        showStatus(QStringLiteral("Реестр не выгружен: файл %1 оставлен как был").arg(QDir::toNativeSeparators(path)));
        return;
    }
    try {
        Export xml(location());
        xml.setRefuseIncomplete(true);
        xml.ExportXml(path);
    } catch (const OutputError& error) {
        showStatus(QStringLiteral("Реестр не выгружен"));
        Toolkit::Prompts::message(this, error.message());
        return;
    }
    showWritten(QStringLiteral("Реестр выгружен в файл"), path);
}

void MainForm::butNoticeClick()
{
    showStatus(QString());
    NoticeForm form(taxYear(), m_writtenFolder.isEmpty() ? QDir::homePath() : m_writtenFolder, this);
    if (form.exec() != QDialog::Accepted)
        return;
    const NoticePeriod period = form.period();
    const QString periodText =
        period.quarter == TaxCalendar::YearPeriod
            ? TaxCalendar::periodText(period.year, period.quarter)
            : TaxCalendar::periodText(period.year, period.quarter) + QStringLiteral(" %1 года").arg(period.year);
    Connection& connection = dal().Connect();
    // An institution that owes a sum and has never had a notification is asked for its
    // requisites once; they are kept for every later period. One whose ИНН or КПП is itself
    // wrong is not asked: the list of faults below names it.
    for (const NoticeInput& input : TaxFiling::prepare(connection, period).inputs) {
        if (NoticeFiling::lines(input).isEmpty() || !NoticeFiling::identityFaults(input.institution).isEmpty() ||
            Institutions::find(connection, input.institution.inn, input.institution.kpp))
            continue;
        RequisitesForm requisites(input.institution, this);
        if (requisites.exec() != QDialog::Accepted) {
            showStatus(QStringLiteral("Уведомления %1 не записаны: реквизиты учреждения ИНН %2, КПП %3 не заданы")
                           .arg(periodText, input.institution.inn, input.institution.kpp));
            return;
        }
        Institutions::save(connection, requisites.institution());
    }
    NoticeFiling::Result result;
    try {
        result = TaxFiling::writeNotices(connection, location(), period, form.folder());
    } catch (const OutputError& error) {
        showStatus(QStringLiteral("Уведомления %1 не записаны").arg(periodText));
        Toolkit::Prompts::message(this, error.message());
        return;
    }
    if (!result.faults.isEmpty()) {
        const QString heading =
            QStringLiteral("Уведомления %1 не записаны: найдено ошибок %2").arg(periodText).arg(result.faults.size());
        showStatus(heading);
        NoticeFaultsForm(heading, result.faults, this).exec();
        return;
    }
    if (result.files.isEmpty()) {
        showStatus(QStringLiteral("Сумм к уведомлению %1 нет: ни одного файла не записано").arg(periodText));
        return;
    }
    qint64 sum = 0;
    for (const NoticeFiling::Written& file : result.files)
        sum += file.sumRoubles;
    m_writtenFolder = QFileInfo(form.folder()).absoluteFilePath();
    showStatus(QStringLiteral("Записано уведомлений %1: %2, сумма %3 руб., в папку %4")
                   .arg(periodText)
                   .arg(result.files.size())
                   .arg(Amounts::formatRoubles(sum), QDir::toNativeSeparators(m_writtenFolder)));
    ui->butOpenFolder->show();
}

void MainForm::butImportClick()
{
    showStatus(QString());
    const QStringList paths = Toolkit::Prompts::importFileNames(this);
    if (paths.isEmpty())
        return;
    // The dry run reads and judges exactly as the import will, so that the operator
    // answers for what will happen; the import itself judges everything again, since
    // another operator may have changed the register meanwhile.
    QStringList lines;
    RegisterImport::Summary dryRun;
    try {
        dryRun =
            RegisterImport::run(dal(), paths, {.dryRun = true, .replace = false}, [&](const RegisterImport::Event& e) {
                const QString line = RegisterImport::eventLine(e, true);
                if (!line.isEmpty())
                    lines << line;
            });
    } catch (const ImportError& error) {
        showStatus(QStringLiteral("Реестр не импортирован"));
        Toolkit::Prompts::message(this, error.message());
        return;
    }
    ImportForm form(lines, dryRun, this);
    if (form.exec() != QDialog::Accepted || dryRun.rejectedRows > 0) {
        showStatus(dryRun.rejectedRows > 0 ? RegisterImport::summaryLine(dryRun, true)
                                           : QStringLiteral("Импорт отменён; в реестре ничего не изменено"));
        return;
    }
    RegisterImport::Summary done;
    try {
        done = RegisterImport::run(dal(), paths, {.dryRun = false, .replace = form.removeMissing()},
                                   [](const RegisterImport::Event&) {});
    } catch (const ImportError& error) {
        showStatus(QStringLiteral("Реестр не импортирован"));
        Toolkit::Prompts::message(this, error.message());
        return;
    }
    // The import wrote through this window's own connection, whose writes the engine's
    // data version does not count: the whole register is read again.
    m_changePosition.reset();
    m_figuresStale = true;
    LoadList();
    showStatus(RegisterImport::summaryLine(done, false));
}

void MainForm::butDeletedClick()
{
    showStatus(QString());
    auto* form = new DeletedPlotsForm(dal(), this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    connect(form, &DeletedPlotsForm::restored, this, [this](qint64 plot) {
        guarded([&] {
            // The restore wrote through this window's own connection, which the engine's
            // data version does not count: the whole register is read again.
            m_changePosition.reset();
            m_figuresStale = true;
            LoadList();
            keepSelected(plot);
            showStatus(QStringLiteral("Участок %1 восстановлен таким, каким был удалён").arg(plot));
        });
    });
    form->show();
}

void MainForm::goToNumber()
{
    const std::optional<QString> typed = Toolkit::Prompts::entry(this, QStringLiteral("Перейти к участку №:"));
    if (!typed || typed->trimmed().isEmpty())
        return;
    bool ok = false;
    const qint64 number = typed->trimmed().toLongLong(&ok);
    int row = ok && number > 0 ? m_model->rowOf(number) : -1;
    if (row < 0 && ok && number > 0 && (!m_model->search().isEmpty() || m_model->institutionChosen())) {
        // A plot that the search or the institution hides is shown again with the whole register.
        const QString search = ui->tSearch->text();
        const int institution = ui->cmbInstitution->currentIndex();
        ui->tSearch->clear();
        ui->cmbInstitution->setCurrentIndex(0);
        row = m_model->rowOf(number);
        if (row < 0) {
            ui->cmbInstitution->setCurrentIndex(institution);
            ui->tSearch->setText(search);
        }
    }
    if (row < 0) {
        Toolkit::Prompts::message(this, QStringLiteral("Участка № %1 в реестре нет").arg(typed->trimmed()));
        return;
    }
    select(row);
    ui->dg->scrollTo(m_model->index(row, 0));
    ui->dg->setFocus(Qt::ShortcutFocusReason);
}

bool MainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->dg->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A double click on a row also selects it.
        const QModelIndex row = ui->dg->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (row.isValid())
            ui->dg->setCurrentIndex(row);
        guarded([&] { openSelectedPlot(); });
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & ~Qt::KeypadModifier);
        if (watched == ui->dg && plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            guarded([&] { openSelectedPlot(); });
            return true;
        }
        // Ctrl+Home and Ctrl+End go to the first and the last plot, in the column where the
        // operator is, not to the first or last column.
        if (watched == ui->dg && key->modifiers() == Qt::ControlModifier &&
            (key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && m_model->rowCount() > 0) {
            const int row = key->key() == Qt::Key_Home ? 0 : m_model->rowCount() - 1;
            select(row);
            ui->dg->scrollTo(m_model->index(row, 0));
            return true;
        }
        if (watched == ui->tSearch && plain && key->key() == Qt::Key_Escape && !ui->tSearch->text().isEmpty()) {
            ui->tSearch->clear();
            return true;
        }
        // From the search field, the arrows and Enter go on to the list.
        if (watched == ui->tSearch && plain &&
            (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up || key->key() == Qt::Key_PageDown ||
             key->key() == Qt::Key_PageUp || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            ui->dg->setFocus(Qt::OtherFocusReason);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                guarded([&] { openSelectedPlot(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainForm::end()
{
    // The program ends at once; the other windows are discarded with the register window,
    // without running any handler of theirs.
    saveUserSettings();
    if (m_dal)
        m_dal->Kill();
    emit ended();
}

void MainForm::closeEvent(QCloseEvent* event)
{
    // While a child window is open the register window is disabled and cannot be closed,
    // whatever the desktop sends it.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
    end();
}
