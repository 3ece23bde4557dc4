#include "ItemForm.h"
#include "ui_ItemForm.h"

#include "Check.h"
#include "Common.h"
#include "Connection.h"
#include "Conversions.h"
#include "DAL.h"
#include "DbError.h"
#include "FieldAdapters.h"
#include "FieldRules.h"
#include "Geometry.h"
#include "Guard.h"
#include "HistoryForm.h"
#include "HistoryLines.h"
#include "PlotItem.h"
#include "Prompts.h"
#include "Recordset.h"
#include "TaxPage.h"
#include "Transaction.h"
#include "VersionsForm.h"
#include "WholeText.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTimer>

#include <utility>
#include <vector>

using Toolkit::guarded;
namespace List = Toolkit::List;

const QString ItemForm::DeleteQuestion = QStringLiteral("Вы действительно хотите удалить данный земельный участок?");
const QString ItemForm::ChangedDeleteQuestion =
    QStringLiteral("Другой оператор изменил этот участок после того, как он был открыт. Всё равно удалить его?");
const QString ItemForm::SaveChangesQuestion = QStringLiteral("Сохранить изменения?");
const QString ItemForm::NotSavedMessage = QStringLiteral(
    "Участок не сохранён. %1\n\nВсе введённые значения остались в карточке: нажмите «Сохранить» ещё раз, "
    "когда база данных станет доступна.");
const QString ItemForm::ReasonCodeMessage = QStringLiteral("Первые две цифры КПП должны совпадать с кодом региона");

// One adapter per entry field and list, made once for the window's life.
struct ItemForm::Fields
{
    QHash<const QWidget*, std::shared_ptr<Field>> byControl;
    // The text fields in the order the fill writes them, with the property each shows.
    std::vector<std::pair<QWidget*, PlotItem::Property>> textFields;
    QHash<const QWidget*, PlotItem::Property> properties;
    // The warning icon at the end of each field that carries a control digit.
    QHash<const QWidget*, QAction*> warnings;
};

namespace {

// The text of a derived value: the canonical number form, or the empty text when the
// calculation had nothing to compute with.
QString derivedText(const QVariant& value)
{
    return Conversions::valueToText(value);
}

} // namespace

// Every control of the card set up once, in the order the form shows them: a long list
// that reads best whole.
ItemForm::ItemForm(const RegisterLocation& location, QWidget* parent)
    : ChildWindow(location, parent), ui(std::make_unique<Ui::ItemForm>()), m_check(location),
      m_taxYear(QDate::currentDate().year()), m_fields(std::make_unique<Fields>())
{
    ui->setupUi(this);
    Toolkit::makeFixedWindow(this);
    fitToScreen();
    setCancelButton(ui->butCancel);
    // The pages change with Ctrl+Tab and Ctrl+PgDown (back: Ctrl+Shift+Tab, Ctrl+PgUp) from
    // any field, a list included, which would otherwise take the key as a letter to find;
    // the tab bar stays out of the chain of Tab, which goes through the fields of the page
    // shown as it always has.
    ui->tabPages->tabBar()->setFocusPolicy(Qt::NoFocus);
    const auto turnPage = [this](int step) {
        const int count = ui->tabPages->count();
        ui->tabPages->setCurrentIndex((ui->tabPages->currentIndex() + step + count) % count);
        // The focus goes to the page's first field, not stays on a hidden one.
        (ui->tabPages->currentWidget() == ui->pageTax ? ui->taxPage->firstField()
                                                      : static_cast<QWidget*>(ui->ddlRegion))
            ->setFocus(Qt::TabFocusReason);
    };
    auto* const nextPage = new QAction(this);
    nextPage->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
    connect(nextPage, &QAction::triggered, this, [turnPage] { turnPage(1); });
    auto* const previousPage = new QAction(this);
    previousPage->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
    connect(previousPage, &QAction::triggered, this, [turnPage] { turnPage(-1); });
    addActions({nextPage, previousPage});
    ui->taxPage->setSources([this]() -> Connection& { return dal().Connect(); }, [this] { return plotBasics(); });
    connect(ui->taxPage, &TaxPage::refused, ui->lblWarnings, &QLabel::setText);
    connect(ui->tabPages, &QTabWidget::currentChanged, this, [this](int index) {
        guarded([&] {
            // The first page may have changed the share, the area or the rate meanwhile.
            if (ui->tabPages->widget(index) == ui->pageTax)
                ui->taxPage->refreshFigures();
        });
    });

    m_fields->textFields = {
        {ui->tFormation, PlotItem::Formation},
        {ui->tReference, PlotItem::Reference},
        {ui->tULFullName, PlotItem::ULFullNameP},
        {ui->tINN, PlotItem::Inn},
        {ui->tKPP, PlotItem::Kpp},
        {ui->tOGRN, PlotItem::Ogrn},
        {ui->tOKOPF, PlotItem::Okopf},
        {ui->tOKVED, PlotItem::OkvedP},
        {ui->tOKPO, PlotItem::Okpo},
        {ui->tOKATO, PlotItem::Okato},
        {ui->tCadastralNumber, PlotItem::CadastralNumberP},
        {ui->tCadastralNumberOldStyle, PlotItem::CadastralNumberOldStyleP},
        {ui->tUse, PlotItem::Use},
        {ui->tRightPart, PlotItem::RightPartP},
        {ui->tDocumentName, PlotItem::DocumentNameP},
        {ui->tDocumentDate, PlotItem::DocumentDateP},
        {ui->tDocumentNumber, PlotItem::DocumentNumberP},
        {ui->tSquare, PlotItem::Square},
        {ui->tCostSpecific, PlotItem::CostSpecificP},
        {ui->tRealty, PlotItem::Realty},
        {ui->tTaxRate, PlotItem::TaxRateP},
        {ui->tCodeBudgetRecipient, PlotItem::CodeBudgetRecipientP},
    };
    for (const auto& [control, property] : m_fields->textFields) {
        m_fields->byControl.insert(control, Toolkit::adapt(control));
        m_fields->properties.insert(control, property);
        // A control digit that does not match shows an icon at the end of the field; the
        // icon's tooltip says what is wrong.
        auto* edit = qobject_cast<QLineEdit*>(control);
        if (edit && FieldRules::rule(property).control != ControlDigits::Kind::None) {
            QAction* icon =
                edit->addAction(style()->standardIcon(QStyle::SP_MessageBoxWarning), QLineEdit::TrailingPosition);
            icon->setObjectName(edit->objectName() + QStringLiteral("Warning"));
            icon->setVisible(false);
            m_fields->warnings.insert(edit, icon);
        }
    }
    for (QWidget* control : std::initializer_list<QWidget*>{ui->ddlRegion, ui->ddlCategory, ui->ddlRightType})
        m_fields->byControl.insert(control, Toolkit::adapt(control));

    // Every entry field and list starts empty and valid; the derived fields are grey and
    // never judged.
    for (auto it = m_fields->byControl.cbegin(); it != m_fields->byControl.cend(); ++it) {
        it.value()->setPresence(Presence::Empty);
        it.value()->setValidity(Validity::Valid);
    }
    for (QLineEdit* derived : {ui->tSquarePart, ui->tCostCadastral, ui->tTaxYear, ui->tTaxQuarter}) {
        Toolkit::setBackColor(derived, FieldColors::DerivedBackground);
        Toolkit::setForeColor(derived, FieldColors::GrayText);
    }

    // Long names are read whole: the opened lists as wide as their entries, every list and
    // field with its whole value as its tooltip; the region is found by its name as typed.
    for (QComboBox* list : {ui->ddlRegion, ui->ddlCategory, ui->ddlRightType})
        Toolkit::showWholeValue(list);
    for (const auto& [control, property] : m_fields->textFields) {
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            Toolkit::showWholeValue(edit);
    }
    Toolkit::typeToFind(ui->ddlRegion);

    connectHandlers();
}

ItemForm::~ItemForm() = default;

void ItemForm::fitToScreen()
{
    // A screen smaller than the card (a large scale on a small display) gets a card as large
    // as it has room for: the pages scroll, the buttons and the warnings line keep their
    // place at the bottom right.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize room =
        screen->availableGeometry().adjusted(0, 0, -Toolkit::pixels(16, this), -Toolkit::pixels(40, this)).size();
    const QSize fitted = size().boundedTo(room);
    const int dw = width() - fitted.width(), dh = height() - fitted.height();
    if (dw == 0 && dh == 0)
        return;
    setFixedSize(fitted);
    ui->tabPages->resize(ui->tabPages->width() - dw, ui->tabPages->height() - dh);
    for (QWidget* below : std::initializer_list<QWidget*>{ui->butSave, ui->butDelete, ui->butCancel})
        below->move(below->x() - dw, below->y() - dh);
    ui->butHistory->move(ui->butHistory->x(), ui->butHistory->y() - dh);
    ui->lblWarnings->setGeometry(ui->lblWarnings->x(), ui->lblWarnings->y() - dh, ui->lblWarnings->width() - dw,
                                 ui->lblWarnings->height());
}

Field& ItemForm::field(QWidget* control) const
{
    return *m_fields->byControl.value(control);
}

QString ItemForm::text(QWidget* control) const
{
    return field(control).text();
}

Check& ItemForm::check()
{
    return m_check.get();
}

Common& ItemForm::common()
{
    return m_common.get();
}

// ---------------------------------------------------------------------------------------
// Opening, filling, saving, deleting, closing

void ItemForm::showPlot(std::optional<PlotId> plot)
{
    openPlot(plot, std::nullopt);
}

void ItemForm::showCopy(PlotId source)
{
    openPlot(std::nullopt, source);
}

void ItemForm::openPlot(std::optional<PlotId> plot, std::optional<PlotId> copyFrom)
{
    m_closing = false;
    m_savedNewPlot = false;
    opening(plot, copyFrom);
    m_openedTexts = typedTexts();
    // Every showing starts at the first field, whatever had the focus when the window was
    // last closed; set while the window is hidden, so no field is left by it.
    ui->ddlRegion->setFocus(Qt::OtherFocusReason);
    showInPlace();
}

void ItemForm::opening(std::optional<PlotId> plot, std::optional<PlotId> copyFrom)
{
    openConnection();
    FillForm(plot, copyFrom);
    FillRegionList();
    FillCategoryList();
    FillRightTypeList();
    RefreshSquarePart();
    ui->taxPage->open(copyFrom ? std::nullopt : m_item->row(), m_taxYear);
    ui->tabPages->setCurrentWidget(ui->pagePlot);
}

void ItemForm::FillForm(std::optional<PlotId> plot, std::optional<PlotId> copyFrom)
{
    m_item = std::make_unique<PlotItem>(location());
    // The record's identifier "0" is a plot yet to be inserted.
    m_item->Load(plot ? QString::number(*plot) : QStringLiteral("0"));
    ui->butDelete->setEnabled(plot.has_value());
    // A new plot has no history yet; a copy is a new plot.
    ui->butHistory->setEnabled(!copyFrom && m_item->row().has_value());
    if (copyFrom) {
        // A second plot of the same institution: what describes the institution and where
        // it lies is taken over; what describes the plot is left to the operator.
        PlotItem source(location());
        source.Load(QString::number(*copyFrom));
        for (const PlotItem::Property p :
             {PlotItem::Region, PlotItem::Formation, PlotItem::Reference, PlotItem::ULFullNameP, PlotItem::Inn,
              PlotItem::Kpp, PlotItem::Ogrn, PlotItem::Okopf, PlotItem::OkvedP, PlotItem::Okpo})
            m_item->setProperty(p, source.property(p));
    }
    // Each write that changes a text runs the field's change handler, which marks it.
    for (const auto& [control, property] : m_fields->textFields) {
        field(control).setText(m_item->property(property));
        // A long text shows its beginning, not the end where the writing left the cursor.
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setCursorPosition(0);
    }
    for (QLineEdit* derived : {ui->tSquarePart, ui->tCostCadastral, ui->tTaxYear, ui->tTaxQuarter})
        derived->setText(QString());
}

void ItemForm::FillRegionList()
{
    List::fill(ui->ddlRegion, dal().RegionList(), m_item->region(), [](const Recordset& rows, const QString& name) {
        return Conversions::valueToText(rows.value(QStringLiteral("code"))) + QStringLiteral(" - ") + name;
    });
    field(ui->ddlRegion).setPresence(check().presence(text(ui->ddlRegion)));
    Toolkit::fitPopup(ui->ddlRegion);
}

void ItemForm::FillCategoryList()
{
    List::setDroppedWidth(ui->ddlCategory, 350);
    List::fill(ui->ddlCategory, dal().CategoryList(), m_item->category());
    field(ui->ddlCategory).setPresence(check().presence(text(ui->ddlCategory)));
    Toolkit::fitPopup(ui->ddlCategory);
}

void ItemForm::FillRightTypeList()
{
    List::setDroppedWidth(ui->ddlRightType, 400);
    List::fill(ui->ddlRightType, dal().RightTypeList(), m_item->RightType());
    field(ui->ddlRightType).setPresence(check().presence(text(ui->ddlRightType)));
    Toolkit::fitPopup(ui->ddlRightType);
}

void ItemForm::save()
{
    CanSave = true;
    ValidateForm();
    // An invalid field refuses the save; the warnings line says which and why.
    if (!CanSave)
        return;
    const bool newPlot = m_item->Identifier() == u"0";
    try {
        try {
            SaveItem();
            m_savedNewPlot = newPlot;
        } catch (const PlotConflict& conflict) {
            // Another operator got there first: the operator's values stay in the form until
            // the operator decides what becomes of them.
            if (!resolveConflict(conflict))
                return;
        }
    } catch (const DbError& error) {
        // A server out of reach or a file held by another program passes: the card stays
        // with everything typed, and the next «Сохранить» tries again (the record first
        // looks whether the cut-off save was stored after all).
        if (!error.passing())
            throw;
        Toolkit::Prompts::message(this, NotSavedMessage.arg(error.message()));
        return;
    }
    CloseForm(false);
}

bool ItemForm::resolveConflict(const PlotConflict& first)
{
    PlotConflict conflict = first;
    for (;;) {
        const QString id = m_item->Identifier();
        if (conflict.kind() == PlotConflict::Kind::Deleted) {
            const int answer = Toolkit::Prompts::choice(
                this, conflict.message(),
                {QStringLiteral("Сохранить как новый участок"), QStringLiteral("Вернуться к карточке")}, 1);
            if (answer != 0)
                return false;
            m_item = std::make_unique<PlotItem>(location());
            m_item->Load(QStringLiteral("0"));
        } else {
            int answer = Toolkit::Prompts::choice(this, conflict.message(),
                                                  {QStringLiteral("Показать обе версии"),
                                                   QStringLiteral("Сохранить мои значения поверх"),
                                                   QStringLiteral("Вернуться к карточке")},
                                                  2);
            if (answer == 0) {
                PlotItem theirs(location());
                theirs.Load(id);
                std::vector<VersionsForm::Difference> differences;
                for (const auto& [control, property] : m_fields->textFields) {
                    if (theirs.property(property) != text(control))
                        differences.push_back(
                            {FieldRules::caption(property), theirs.property(property), text(control)});
                }
                const std::pair<QWidget*, PlotItem::Property> lists[] = {{ui->ddlRegion, PlotItem::Region},
                                                                         {ui->ddlCategory, PlotItem::Category},
                                                                         {ui->ddlRightType, PlotItem::RightTypeP}};
                for (const auto& [control, property] : lists) {
                    // The region list shows the code before the name.
                    const QString typed = control == ui->ddlRegion ? text(control).mid(5) : text(control);
                    if (theirs.property(property) != typed)
                        differences.push_back({FieldRules::caption(property), theirs.property(property), typed});
                }
                VersionsForm versions(differences, this);
                answer = versions.exec() == QDialog::Accepted ? 1 : 2;
            }
            if (answer != 1)
                return false;
            // Read again, the plot carries the other operator's version: the typed values
            // replace it, as the operator chose.
            m_item = std::make_unique<PlotItem>(location());
            m_item->Load(id);
            if (m_item->Identifier() != id) {
                conflict = PlotConflict(PlotConflict::Kind::Deleted);
                continue;
            }
        }
        try {
            const bool newPlot = m_item->Identifier() == u"0";
            SaveItem();
            m_savedNewPlot = newPlot;
            return true;
        } catch (const PlotConflict& again) {
            conflict = again;
        }
    }
}

void ItemForm::showHistory()
{
    const std::optional<PlotId> plot = m_item->row();
    if (!plot)
        return;
    // Read at each showing: a save made since the card was opened is in it.
    auto* form = new HistoryForm(*plot, HistoryLines::read(m_item->connection(), *plot, std::nullopt), this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    form->show();
}

QStringList ItemForm::typedTexts() const
{
    QStringList texts;
    for (const auto& [control, property] : m_fields->textFields)
        texts << text(control);
    for (QWidget* list : std::initializer_list<QWidget*>{ui->ddlRegion, ui->ddlCategory, ui->ddlRightType})
        texts << text(list);
    texts << ui->taxPage->typedTexts();
    return texts;
}

void ItemForm::restoreTypedTexts(const QStringList& texts)
{
    const qsizetype firstPage = qsizetype(m_fields->textFields.size()) + 3;
    if (texts.size() != firstPage + TaxPage::TypedTextCount)
        return;
    int i = 0;
    for (const auto& [control, property] : m_fields->textFields)
        field(control).setText(texts.at(i++));
    for (QComboBox* list : {ui->ddlRegion, ui->ddlCategory, ui->ddlRightType}) {
        const int index = list->findText(texts.at(i++), Qt::MatchExactly);
        if (index >= 0)
            List::choose(list, index);
    }
    ui->taxPage->restoreTypedTexts(texts.mid(firstPage));
}

bool ItemForm::mayClose()
{
    if (typedTexts() == m_openedTexts)
        return true;
    // Да / Нет / Отмена, Отмена the default: an Enter pressed by habit loses nothing.
    const int answer = Toolkit::Prompts::choice(
        this, SaveChangesQuestion, {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")}, 2);
    if (answer == 1)
        return true;
    if (answer == 0)
        save(); // closes the card when the save is taken
    return false;
}

void ItemForm::cancel()
{
    // A card already hidden has no typed work in sight to ask about.
    if (!isVisible() || (mayClose() && isVisible()))
        CloseForm(false);
}

void ItemForm::ValidateForm()
{
    // The fields in the order of the form: the first invalid one is where the operator
    // goes next, told why in the check's own words.
    for (const auto& [control, property] : m_fields->textFields) {
        if (field(control).validity() != Validity::Invalid)
            continue;
        CanSave = false;
        ui->lblWarnings->setText(QStringLiteral("Сохранить нельзя — %1: %2.")
                                     .arg(FieldRules::caption(property),
                                          FieldRules::invalidReason(FieldRules::rule(property), text(control))));
        ui->tabPages->setCurrentWidget(ui->pagePlot);
        control->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (const std::optional<TaxPage::Fault> fault = ui->taxPage->firstFault()) {
        CanSave = false;
        ui->lblWarnings->setText(QStringLiteral("Сохранить нельзя — %1.").arg(fault->text));
        ui->tabPages->setCurrentWidget(ui->pageTax);
        fault->field->setFocus(Qt::OtherFocusReason);
    }
}

int ItemForm::CalcStatus() const
{
    for (auto it = m_fields->byControl.cbegin(); it != m_fields->byControl.cend(); ++it) {
        if (it.value()->presence() == Presence::Empty)
            return 0;
    }
    return 1;
}

void ItemForm::SaveItem()
{
    for (const auto& [control, property] : m_fields->textFields)
        m_item->setProperty(property, text(control));
    // The region list shows the two-character code and " - " before the name.
    m_item->region(text(ui->ddlRegion).mid(5));
    m_item->category(text(ui->ddlCategory));
    m_item->RightType(text(ui->ddlRightType));
    m_item->Status(CalcStatus());
    // The plot and its tax year's fields and values go in together or not at all.
    Connection& connection = m_item->connection();
    Transaction saving(connection, Transaction::Kind::Immediate);
    m_item->Save();
    if (const std::optional<PlotId> row = m_item->row())
        ui->taxPage->save(connection, *row);
    saving.commit();
}

TaxStore::PlotBasics ItemForm::plotBasics() const
{
    TaxStore::PlotBasics b;
    b.id = m_item && m_item->row() ? *m_item->row() : 0;
    b.cadastralNumber = text(ui->tCadastralNumber);
    b.inn = text(ui->tINN);
    b.kpp = text(ui->tKPP);
    // An empty or unreadable number is no number: the figures say what is missing.
    const auto number = [this](QWidget* control) -> std::optional<Exact> {
        const QString t = text(control);
        return t.isEmpty() ? std::nullopt : Exact::fromDecimal(t);
    };
    b.rightPart = number(ui->tRightPart);
    b.square = number(ui->tSquare);
    b.costSpecific = number(ui->tCostSpecific);
    b.rate = number(ui->tTaxRate);
    return b;
}

void ItemForm::deleteItem()
{
    if (!Toolkit::Prompts::question(this, DeleteQuestion))
        return;
    try {
        m_item->Delete();
    } catch (const PlotConflict&) {
        if (!Toolkit::Prompts::question(this, ChangedDeleteQuestion))
            return;
        m_item->Delete(true);
    }
    CloseForm(false);
}

void ItemForm::aboutToClose()
{
    m_closing = true;
}

// ---------------------------------------------------------------------------------------
// Live checking

void ItemForm::connectHandlers()
{
    // The change handler of every text field: the checks its rule gives, then the
    // derived values that follow it.
    for (const auto& [control, property] : m_fields->textFields) {
        const auto handler = [this, control = control, property = property] {
            guarded([&] { fieldChanged(control, property); });
        };
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            connect(edit, &QLineEdit::textChanged, this, handler);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
            connect(plain, &QPlainTextEdit::textChanged, this, handler);
    }

    // The lists: choosing an entry, by the operator or by a filler, marks the list.
    const std::pair<QComboBox*, PlotItem::Property> lists[] = {{ui->ddlRegion, PlotItem::Region},
                                                               {ui->ddlCategory, PlotItem::Category},
                                                               {ui->ddlRightType, PlotItem::RightTypeP}};
    for (const auto& [list, property] : lists) {
        connect(list, &QComboBox::currentIndexChanged, this, [this, list = list, property = property] {
            guarded([&] { FieldRules::judgeChange(check(), FieldRules::rule(property), field(list)); });
        });
    }

    // The leave handlers: the fields whose rule does something on leaving, and the two
    // that carry the reason-code rules. The INN has none: an organisation keeps the INN of
    // the region where it was first registered, so an INN that does not begin with the
    // plot's region code is normal, and marking it would make such plots impossible to save.
    for (QWidget* control : std::initializer_list<QWidget*>{ui->ddlRegion, ui->tKPP})
        control->installEventFilter(this);
    for (const auto& [control, property] : m_fields->textFields) {
        if (FieldRules::rule(property).leaving != FieldRule::Leaving::None)
            control->installEventFilter(this);
    }

    connect(ui->butSave, &QPushButton::clicked, this, [this] { guarded([&] { save(); }); });
    connect(ui->butDelete, &QPushButton::clicked, this, [this] { guarded([&] { deleteItem(); }); });
    connect(ui->butCancel, &QPushButton::clicked, this, [this] { guarded([&] { cancel(); }); });
    connect(ui->butHistory, &QPushButton::clicked, this, [this] { guarded([&] { showHistory(); }); });
}

void ItemForm::fieldChanged(QWidget* control, PlotItem::Property property)
{
    const FieldRule& rule = FieldRules::rule(property);
    Field* partner = nullptr;
    if (rule.presence == FieldRule::Presence::CadastralPair)
        partner = &field(control == ui->tCadastralNumber ? ui->tCadastralNumberOldStyle : ui->tCadastralNumber);
    FieldRules::judgeChange(check(), rule, field(control), partner);
    if (rule.control != ControlDigits::Kind::None)
        showWarning(control, property);
    refreshFollowing(property);
}

void ItemForm::refreshFollowing(PlotItem::Property property)
{
    switch (property) {
    case PlotItem::RightPartP:
    case PlotItem::Square:
        RefreshSquarePart();
        break;
    case PlotItem::CostSpecificP:
        RefreshCostCadastral();
        break;
    case PlotItem::TaxRateP:
        RefreshTax();
        break;
    default:
        break;
    }
}

void ItemForm::showWarning(QWidget* control, PlotItem::Property property)
{
    QAction* const icon = m_fields->warnings.value(control);
    if (!icon)
        return;
    const QString reason = FieldRules::warning(FieldRules::rule(property), text(control));
    icon->setToolTip(reason.isEmpty() ? QString() : FieldRules::caption(property) + QStringLiteral(": ") + reason);
    icon->setVisible(!reason.isEmpty());

    // The line under the form: the fields with a warning, grouped by what is wrong.
    QStringList reasons;
    QHash<QString, QStringList> captions;
    for (const auto& [each, eachProperty] : m_fields->textFields) {
        const QAction* eachIcon = m_fields->warnings.value(each);
        if (!eachIcon || !eachIcon->isVisible())
            continue;
        const QString eachReason = FieldRules::warning(FieldRules::rule(eachProperty), text(each));
        if (!captions.contains(eachReason))
            reasons.append(eachReason);
        captions[eachReason].append(FieldRules::caption(eachProperty));
    }
    QStringList parts;
    for (const QString& each : reasons)
        parts.append(captions.value(each).join(QStringLiteral(", ")) + QStringLiteral(": ") + each);
    ui->lblWarnings->setText(
        parts.isEmpty()
            ? QString()
            : QStringLiteral("Предупреждение — %1. Сохранить можно.").arg(parts.join(QStringLiteral("; "))));
}

void ItemForm::RefreshSquarePart()
{
    ui->tSquarePart->setText(derivedText(common().CalcSquarePart(text(ui->tRightPart), text(ui->tSquare))));
    RefreshCostCadastral();
}

void ItemForm::RefreshCostCadastral()
{
    ui->tCostCadastral->setText(
        derivedText(common().CalcCostCadastral(text(ui->tRightPart), text(ui->tSquare), text(ui->tCostSpecific))));
    RefreshTax();
}

void ItemForm::RefreshTax()
{
    const QString share = text(ui->tRightPart), area = text(ui->tSquare), specific = text(ui->tCostSpecific),
                  rate = text(ui->tTaxRate);
    ui->tTaxYear->setText(derivedText(common().CalcTaxYear(share, area, specific, rate)));
    ui->tTaxQuarter->setText(derivedText(common().CalcTaxQuarter(share, area, specific, rate)));
}

bool ItemForm::leavingCounts(const QEvent* event) const
{
    if (m_closing || m_inRule || m_movingFocus || !isVisible())
        return false;
    // The window losing the activation (another application, a message box) or a list
    // opening its drop-down part is no leaving of the field.
    const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

bool ItemForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && leavingCounts(event))
        guarded([&] { leave(watched); });
    return QWidget::eventFilter(watched, event);
}

void ItemForm::leave(QObject* control)
{
    if (control == ui->tKPP) {
        scheduleRule(Rule::ReasonCodeLeft);
    } else if (control == ui->ddlRegion) {
        scheduleRule(Rule::RegionLeft);
    } else if (auto* widget = qobject_cast<QWidget*>(control); widget && m_fields->properties.contains(widget)) {
        const PlotItem::Property property = m_fields->properties.value(widget);
        FieldRules::judgeLeaving(check(), FieldRules::rule(property), field(widget));
        refreshFollowing(property);
    }
}

void ItemForm::scheduleRule(Rule rule)
{
    // Cancel must always work, also while the reason code does not match the region.
    if (QApplication::focusWidget() == ui->butCancel)
        return;
    // The rule judges the texts as they are when the operator leaves the field.
    // The region list shows the region's code before its name.
    const QString region = text(ui->ddlRegion);
    const QString reasonCode = text(ui->tKPP);
    bool mismatch = check().reasonCodeOfRegion(reasonCode, region.left(2)) == Validity::Invalid;
    if (rule == Rule::RegionLeft)
        mismatch = mismatch && !reasonCode.isEmpty() && !region.isEmpty();
    if (!mismatch)
        return;
    // The message waits until the focus has settled: a modal message box in the middle of
    // a focus change would leave the focus in between.
    QTimer::singleShot(0, this, [this] { guarded([&] { showReasonCodeMessage(); }); });
}

void ItemForm::showReasonCodeMessage()
{
    if (m_closing || m_inRule || !isVisible() || QApplication::focusWidget() == ui->butCancel)
        return;
    m_inRule = true;
    Toolkit::Prompts::message(this, ReasonCodeMessage);
    m_inRule = false;
    if (m_closing || !isVisible())
        return;
    // The field the operator was about to enter never really had the focus: leaving it
    // now runs none of its handlers.
    m_movingFocus = true;
    activateWindow();
    ui->tKPP->setFocus(Qt::OtherFocusReason);
    m_movingFocus = false;
}
