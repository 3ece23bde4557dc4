#pragma once

#include "RegisterLocation.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DAL;
class ItemForm;
class QSettings;
class RegisterModel;
class Settings;
class SettingsForm;

namespace Ui {
class MainForm;
}

// The register window: the program's start-up window and its only permanent one. It
// lists every stored plot and leads to the plot editor, the settings dialog and the two
// outputs. It keeps two rules: while the stored budget classification is incomplete,
// every activation sends the operator to the settings dialog; while any stored plot is
// incomplete, neither output can be started.
//
// Activation is the program's own event, not the platform's: it happens at start-up
// and whenever a child window's close routine gives the window the focus back, never
// when the operator merely returns from another application.
//
// The list keeps the operator's place: every reload keeps the selected plot (or the one
// just added, or the neighbour of the one just deleted) and the scroll position. It can
// be searched and sorted; its size, place, column widths and order are remembered for the
// user between runs.
class MainForm : public QWidget
{
    Q_OBJECT

public:
    explicit MainForm(QWidget* parent = nullptr);
    ~MainForm() override;
    Q_DISABLE_COPY_MOVE(MainForm)

    // Rebuilds the list from the `item` table and enables the outputs exactly when no
    // stored plot is incomplete.
    void LoadList();
    // The activation: LoadList, a new parameters object, and the settings dialog while
    // the classification is incomplete.
    void activate();
    // The register the window shows from now on, as the start resolved it: every window,
    // record and output the window makes works there. A window never handed one (made by
    // a test or a tool) takes the current folder's at its first reading, and keeps it.
    void setLocation(const RegisterLocation& location);

    RegisterModel* model() const { return m_model; }
    // The tax year chosen in the window, the current year at start.
    int taxYear() const;
    ItemForm* itemForm() const { return m_itemForm.get(); }
    SettingsForm* settingsForm() const { return m_settingsForm.get(); }

    static const QString LeaveQuestion;

signals:
    // The operator closed the window: the program ends.
    void ended();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void butAddClick();
    void butCopyClick();
    // The import of other registers: the dry run shown, then the import on the operator's yes.
    void butImportClick();
    // The plots deleted from the register, one of which the operator may restore.
    void butDeletedClick();
    void openSelectedPlot();
    void butSettingsClick();
    void butSaveClick();
    void butExportClick();
    void butNoticeClick();
    void nextIncomplete();
    void headerClicked(int column);
    void searchChanged(const QString& text);
    // The drop-down of institutions filled again from the register, the chosen one kept
    // while it still has plots or an import of its own.
    void refreshInstitutions();
    void institutionChanged();
    // Ctrl+G: the plot of the number the operator types, selected.
    void goToNumber();
    void openWrittenFolder();

    void showItemForm(const std::function<void(ItemForm&)>& show);
    // Shows a child window, made at its first showing or after its close box unloaded it,
    // and disables the register window until the child's close routine reports back;
    // `closing` runs first then, and the return stops there when it says false.
    template <typename Window, typename Show, typename Closing>
    void showChild(std::unique_ptr<Window>& window, Show show, Closing closing);
    void childClosed();
    bool settingsClosing();
    void retire(std::unique_ptr<QWidget> window);
    void end();

    int selectedRow() const;
    void select(int row);
    // After the rows shown have changed: selects the plot `id` again, or the first row when
    // it is not shown, and scrolls to the selection.
    void keepSelected(qint64 id);
    void setDefaultColumnWidths();
    void restoreUserSettings();
    void saveUserSettings() const;
    // The order of the list, as the user's settings remember it.
    void saveOrder(QSettings& settings) const;
    void showCounts();
    // The figures of the chosen year for the whole register, in one pass: the list's
    // columns, the card's year and the status line.
    void refreshFigures();
    void setFiguresColumnWidths();
    // The status line: what has just happened, or nothing.
    void showStatus(const QString& text);
    // The window made no larger than the screen's available area, and placed within it.
    void fitToScreen();
    void showWritten(const QString& what, const QString& path);
    void reloadForOthers();
    bool readWholeRegister();
    bool readChangedPlots();

    const std::unique_ptr<Ui::MainForm> ui;
    RegisterModel* const m_model;
    const RegisterLocation& location();
    DAL& dal(); // made at the first reading

    std::optional<RegisterLocation> m_location;
    std::unique_ptr<DAL> m_dal;
    // What the list was read from: the engine's data version and the position in the
    // database's log of changed plots (none: read the whole register at every load).
    qint64 m_dataVersion = -1;
    std::optional<qint64> m_changePosition;
    bool m_loaded = false;
    // A new plot was saved in the editor: the next load selects it. The newest
    // identifier before it was added tells it apart.
    bool m_selectNewPlot = false;
    qint64 m_newestBeforeAdd = 0;
    QString m_writtenFolder;
    class QAction* m_showNumber = nullptr;
    class QAction* m_showFigures = nullptr;
    class QAction* m_showInstitution = nullptr;
    // The register's tax data may have changed where the log of plots does not see it
    // (a municipality, a new year): the next load computes the figures again.
    bool m_figuresStale = true;
    std::unique_ptr<Settings> m_settings;
    // Other operators' changes announced by the server: the list reloads at once.
    std::unique_ptr<class ItemChangeListener> m_listener;
    std::unique_ptr<ItemForm> m_itemForm;
    std::unique_ptr<SettingsForm> m_settingsForm;
};
