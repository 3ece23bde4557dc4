#pragma once

#include "ChildWindow.h"
#include "Lazy.h"
#include "PlotItem.h"
#include "TaxStore.h"

#include <QString>

#include <memory>
#include <optional>

class Check;
class Common;
class Field;
class QComboBox;
class QLineEdit;

namespace Ui {
class ItemForm;
}

// The window in which one plot is added, changed or deleted. Every field is judged
// while it is typed and marked by colour; some are judged again or rewritten when the
// operator leaves them; four read-only fields follow the tax values derived from the
// others. Saving refuses while any field carries the error mark and stores the plot as
// incomplete while any field carries the empty mark. A control digit of the INN, the OGRN
// or the OKPO that does not match is a warning only: an icon in the field and a line under
// the form, never a mark. Which check each field gets comes from the table of FieldRules.
//
// It does not know the register window: it is shown with showPlot, given the plot to
// open or none for a new one, and reports its end with `closed`.
class ItemForm : public Toolkit::ChildWindow
{
    Q_OBJECT

public:
    // The card of plots of the register at `location`.
    explicit ItemForm(const RegisterLocation& location, QWidget* parent = nullptr);
    ~ItemForm() override;
    Q_DISABLE_COPY_MOVE(ItemForm)

    // Opens the stored plot `plot`, or a new plot for nullopt; fills every field afresh and
    // shows the window without making it modal.
    void showPlot(std::optional<PlotId> plot);
    // Opens a new plot with the institution of the stored plot `source` filled in: its
    // name, registration codes, region, formation and address.
    void showCopy(PlotId source);
    // Whether the window's last closing stored a new plot.
    bool savedNewPlot() const { return m_savedNewPlot; }
    // The texts of every field and list as they stand, in one fixed order: what the
    // operator has typed, kept as plain texts that can be compared with those the card was
    // opened with and written back into a card opened again (after a lost connection).
    QStringList typedTexts() const;
    void restoreTypedTexts(const QStringList& texts);
    // The tax year whose figures the page "Налог за год" shows: the one chosen in the
    // register window, the current year until it says otherwise.
    void setTaxYear(int year) { m_taxYear = year; }
    int taxYear() const { return m_taxYear; }

    static const QString SaveChangesQuestion;
    // A save that a passing database failure stopped; %1 is the failure's message.
    static const QString NotSavedMessage;

    static const QString DeleteQuestion;
    // Asked again when another operator changed the plot since it was opened.
    static const QString ChangedDeleteQuestion;
    static const QString ReasonCodeMessage;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void aboutToClose() override;
    bool mayClose() override;

private:
    enum class Rule { RegionLeft, ReasonCodeLeft };

    void openPlot(std::optional<PlotId> plot, std::optional<PlotId> copyFrom);
    void opening(std::optional<PlotId> plot, std::optional<PlotId> copyFrom = {});
    void FillForm(std::optional<PlotId> plot, std::optional<PlotId> copyFrom = {});
    void FillRegionList();
    void FillCategoryList();
    void FillRightTypeList();
    void ValidateForm();
    int CalcStatus() const;
    void SaveItem();
    void save();
    void deleteItem();
    void cancel();
    // The plot's changes as the history recorded them, in a dialog of their own.
    void showHistory();
    // A save refused because another operator changed or deleted the plot: the operator
    // chooses what becomes of the typed values; true when they were saved.
    bool resolveConflict(const PlotConflict& conflict);

    void RefreshSquarePart();
    void RefreshCostCadastral();
    void RefreshTax();
    // The first page's fields that the tax year's figures take, as numbers.
    TaxStore::PlotBasics plotBasics() const;

    void fitToScreen();
    void connectHandlers();
    void leave(QObject* control);
    void scheduleRule(Rule rule);
    void showReasonCodeMessage();
    bool leavingCounts(const QEvent* event) const;
    void fieldChanged(QWidget* control, PlotItem::Property property);
    void refreshFollowing(PlotItem::Property property);
    void showWarning(QWidget* control, PlotItem::Property property);

    Field& field(QWidget* control) const;
    QString text(QWidget* control) const;
    Check& check();
    Common& common();

    const std::unique_ptr<Ui::ItemForm> ui;
    std::unique_ptr<PlotItem> m_item;
    Lazy<Check, RegisterLocation> m_check;
    Lazy<Common> m_common;
    bool CanSave = false;
    bool m_savedNewPlot = false;
    int m_taxYear;
    // The texts the card was opened with: a change of any is typed work to ask about.
    QStringList m_openedTexts;

    // While the window closes, or a rule's message is up, or a rule moves the focus back,
    // leaving a field is not the operator's doing and runs no leave handler.
    bool m_closing = false;
    bool m_inRule = false;
    bool m_movingFocus = false;

    struct Fields;
    const std::unique_ptr<Fields> m_fields;
};
