#include "TaxPage.h"
#include "ui_TaxPage.h"

#include "Connection.h"
#include "FieldAdapters.h"
#include "Guard.h"
#include "MunicipalityDialog.h"
#include "TaxFields.h"
#include "WholeText.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QTableWidgetItem>
#include <QTimer>

#include <limits>

using Toolkit::guarded;

const QString TaxPage::UnknownMunicipalityNote =
    QStringLiteral("ОКТМО %1 нет в таблице муниципальных образований. Укажите его наименование, КБК типа территории и "
                   "установлены ли там отчётные периоды: без них не известно, куда и с авансами ли платится налог.");

namespace {

const QString DateFormat = QStringLiteral("dd.MM.yyyy");

QString dateText(const QDate& date)
{
    return date.isValid() ? date.toString(DateFormat) : QString();
}

Presence presenceOf(const TaxFields::Finding& finding)
{
    return finding.state == TaxFields::State::Empty ? Presence::Empty : Presence::Filled;
}

Validity validityOf(const TaxFields::Finding& finding)
{
    return finding.state == TaxFields::State::Invalid ? Validity::Invalid : Validity::Valid;
}

// New values sort after every stored one: of two values from one date, the later entered wins.
constexpr qint64 FirstNewId = std::numeric_limits<qint64>::max() / 2;

QString roubles(qint64 sum)
{
    return QLocale(QLocale::Russian).toString(sum);
}

QString money(const Exact& value)
{
    return value.toFixed(2).replace(u'.', u',');
}

QString coefficient(const Exact& value)
{
    return value.toFixed(4).replace(u'.', u',');
}

} // namespace

TaxPage::TaxPage(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TaxPage>())
{
    ui->setupUi(this);

    ui->ddlBenefitKind->addItem(QStringLiteral("нет"), int(Tax::BenefitKind::None));
    for (const Tax::BenefitKind kind : {Tax::BenefitKind::Exemption, Tax::BenefitKind::Rate, Tax::BenefitKind::BasePart,
                                        Tax::BenefitKind::SumPercent})
        ui->ddlBenefitKind->addItem(Tax::benefitKindCaption(kind), int(kind));
    for (const Tax::ValueGround ground : {Tax::ValueGround::Valuation, Tax::ValueGround::Correction,
                                          Tax::ValueGround::Market, Tax::ValueGround::Characteristics})
        ui->ddlValueGround->addItem(Tax::groundCaption(ground), int(ground));
    Toolkit::List::setDroppedWidth(ui->ddlValueGround, 330);
    Toolkit::showWholeValue(ui->ddlValueGround);
    Toolkit::showWholeValue(ui->ddlBenefitKind);

    ui->tblValues->setColumnCount(3);
    ui->tblValues->setHorizontalHeaderLabels(
        {QStringLiteral("Действует с"), QStringLiteral("Стоимость, руб."), QStringLiteral("Основание")});
    ui->tblValues->verticalHeader()->hide();
    ui->tblValues->horizontalHeader()->setStretchLastSection(true);
    // The ground is read whole in its tooltip; the list never scrolls sideways.
    ui->tblValues->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->tblFigures->setColumnCount(2);
    ui->tblFigures->horizontalHeader()->hide();
    ui->tblFigures->verticalHeader()->hide();
    ui->tblFigures->horizontalHeader()->setStretchLastSection(true);
    ui->tblFigures->setColumnWidth(0, 200);
    ui->tblFigures->setWordWrap(false);
    ui->tblValues->setWordWrap(false);
    for (QTableWidget* table : {ui->tblFigures, ui->tblValues})
        table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);

    for (QLineEdit* edit :
         {ui->tOktmo, ui->tKppDecl, ui->tShareFraction, ui->tRightFrom, ui->tRightTo, ui->tBenefitValue,
          ui->tBenefitFrom, ui->tBenefitTo, ui->tBenefitGround, ui->tValue, ui->tValueFrom}) {
        m_fields.insert(edit, Toolkit::adapt(edit));
        connect(edit, &QLineEdit::textChanged, this, [this, edit] {
            guarded([&] {
                judge(edit);
                if (edit != ui->tValue && edit != ui->tValueFrom)
                    refreshFigures();
            });
        });
        Toolkit::showWholeValue(edit);
    }
    m_fields.insert(ui->ddlBenefitKind, Toolkit::adapt(ui->ddlBenefitKind));
    for (QLineEdit* derived : {ui->tKbk, ui->tMunicipality}) {
        Toolkit::setBackColor(derived, FieldColors::DerivedBackground);
        Toolkit::setForeColor(derived, FieldColors::GrayText);
    }
    connect(ui->ddlBenefitKind, &QComboBox::currentIndexChanged, this,
            [this] { guarded([&] { benefitKindChanged(); }); });
    connect(ui->butAddValue, &QPushButton::clicked, this, [this] { guarded([&] { addValue(); }); });
    connect(ui->butRemoveValue, &QPushButton::clicked, this, [this] { guarded([&] { removeValue(); }); });
    ui->tOktmo->installEventFilter(this);
    ui->tblValues->installEventFilter(this);
}

TaxPage::~TaxPage() = default;

void TaxPage::setSources(std::function<Connection&()> connection, std::function<TaxStore::PlotBasics()> basics)
{
    m_connection = std::move(connection);
    m_basics = std::move(basics);
}

void TaxPage::open(std::optional<qint64> itemId, int year)
{
    m_year = year;
    m_asked.clear();
    m_removed.clear();
    m_nextNewId = FirstNewId;
    Connection& connection = m_connection();
    m_municipalities.clear();
    for (const Tax::Municipality& m : TaxStore::municipalities(connection))
        m_municipalities.insert(m.oktmo, m);
    const TaxStore::PlotFields f = itemId ? TaxStore::plotFields(connection, *itemId) : TaxStore::PlotFields();
    m_values = itemId ? TaxStore::values(connection, *itemId) : QList<Tax::CadastralValue>();

    ui->grpFigures->setTitle(QStringLiteral("Расчёт за %1 год").arg(year));
    ui->ddlBenefitKind->setCurrentIndex(ui->ddlBenefitKind->findData(int(f.benefit.kind)));
    ui->tOktmo->setText(f.oktmo);
    ui->tKppDecl->setText(f.kppDecl);
    ui->tShareFraction->setText(f.shareFraction);
    ui->tRightFrom->setText(dateText(f.rightFrom));
    ui->tRightTo->setText(dateText(f.rightTo));
    ui->tBenefitValue->setText(f.benefit.value);
    ui->tBenefitGround->setText(f.benefit.ground);
    ui->tBenefitFrom->setText(dateText(f.benefit.from));
    ui->tBenefitTo->setText(dateText(f.benefit.to));
    ui->tValue->clear();
    ui->tValueFrom->clear();
    ui->ddlValueGround->setCurrentIndex(0);
    for (QLineEdit* edit : ui->grpTaxPlot->findChildren<QLineEdit*>() + ui->grpBenefit->findChildren<QLineEdit*>())
        edit->setCursorPosition(0);
    fillValueTable();
    judgeAll();
    refreshFigures();
}

QWidget* TaxPage::firstField() const
{
    return ui->tOktmo;
}

// ---------------------------------------------------------------------------------------
// The checks and marks

void TaxPage::judge(QLineEdit* edit)
{
    TaxFields::Finding finding;
    if (edit == ui->tOktmo)
        finding = TaxFields::checkOktmo(edit->text());
    else if (edit == ui->tKppDecl)
        finding = TaxFields::checkKpp(edit->text());
    else if (edit == ui->tShareFraction)
        finding = TaxFields::checkShareFraction(edit->text());
    else if (edit == ui->tBenefitValue)
        finding = TaxFields::checkBenefitValue(benefitKind(), edit->text());
    else if (edit == ui->tValue)
        finding = TaxFields::checkValue(edit->text());
    else if (edit == ui->tBenefitGround)
        finding = {edit->text().trimmed().isEmpty() ? TaxFields::State::Empty : TaxFields::State::Valid, {}};
    else
        finding = TaxFields::checkDate(edit->text());
    Field& field = *m_fields.value(edit);
    field.setPresence(presenceOf(finding));
    field.setValidity(validityOf(finding));
    m_reasons.insert(edit, finding.message);
    if (edit == ui->tOktmo)
        showMunicipality();
}

void TaxPage::judgeAll()
{
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it)
        if (auto* edit = qobject_cast<QLineEdit*>(const_cast<QWidget*>(it.key())))
            judge(edit);
    benefitKindChanged();
}

Tax::BenefitKind TaxPage::benefitKind() const
{
    return Tax::BenefitKind(ui->ddlBenefitKind->currentData().toInt());
}

void TaxPage::benefitKindChanged()
{
    Field& field = *m_fields.value(ui->ddlBenefitKind);
    field.setPresence(benefitKind() == Tax::BenefitKind::None ? Presence::Empty : Presence::Filled);
    field.setValidity(Validity::Valid);
    // What the value means, and whether it is wanted at all, follows the kind.
    judge(ui->tBenefitValue);
    refreshFigures();
}

std::optional<Tax::Municipality> TaxPage::knownMunicipality(const QString& oktmo) const
{
    const auto it = m_municipalities.constFind(oktmo);
    return it == m_municipalities.cend() ? std::nullopt : std::optional<Tax::Municipality>(*it);
}

void TaxPage::showMunicipality()
{
    const QString oktmo = ui->tOktmo->text();
    const std::optional<Tax::Municipality> m = knownMunicipality(oktmo);
    ui->tKbk->setText(m ? m->kbk : QString());
    QString name;
    if (m)
        name = m->name + (m->advances ? QString() : QStringLiteral(" (отчётных периодов нет: без авансов)"));
    else if (TaxFields::checkOktmo(oktmo).state == TaxFields::State::Valid)
        name = QStringLiteral("нет в таблице муниципальных образований");
    ui->tMunicipality->setText(name);
    ui->tMunicipality->setCursorPosition(0);
}

bool TaxPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->tOktmo && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible())
            guarded([&] { oktmoLeft(); });
    } else if (watched == ui->tblValues && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        guarded([&] { removeValue(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TaxPage::oktmoLeft()
{
    const QString oktmo = ui->tOktmo->text();
    if (TaxFields::checkOktmo(oktmo).state != TaxFields::State::Valid || knownMunicipality(oktmo) ||
        m_asked.contains(oktmo))
        return;
    m_asked.insert(oktmo);
    // Asked once the focus has settled in the next field, not in the middle of its change.
    QTimer::singleShot(0, this, [this, oktmo] { guarded([&] { askMunicipality(oktmo); }); });
}

void TaxPage::askMunicipality(const QString& oktmo)
{
    if (!isVisible())
        return;
    QWidget* const back = focusWidget();
    auto* dialog =
        new MunicipalityDialog({oktmo, QString(), QString(), true}, true, UnknownMunicipalityNote.arg(oktmo), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        guarded([&] {
            const Tax::Municipality m = dialog->municipality();
            // The table is reference data of the register, not of this plot: it is kept at
            // once, whatever becomes of the card.
            TaxStore::saveMunicipality(m_connection(), m);
            m_municipalities.insert(m.oktmo, m);
            showMunicipality();
            refreshFigures();
        });
    });
    connect(dialog, &QDialog::finished, this, [back] {
        if (back)
            back->setFocus(Qt::OtherFocusReason);
    });
    dialog->open();
}

// ---------------------------------------------------------------------------------------
// The value list

void TaxPage::fillValueTable()
{
    QList<Tax::CadastralValue> shown = m_values;
    std::stable_sort(shown.begin(), shown.end(), [](const Tax::CadastralValue& a, const Tax::CadastralValue& b) {
        return std::tie(a.appliesFrom, a.id) < std::tie(b.appliesFrom, b.id);
    });
    m_values = shown;
    ui->tblValues->setRowCount(int(m_values.size()));
    for (int row = 0; row < m_values.size(); ++row) {
        const Tax::CadastralValue& v = m_values.at(row);
        auto* const date = new QTableWidgetItem(dateText(v.appliesFrom));
        auto* const sum = new QTableWidgetItem(money(v.value));
        sum->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* const ground = new QTableWidgetItem(Tax::groundCaption(v.ground));
        ground->setToolTip(ground->text());
        ui->tblValues->setItem(row, 0, date);
        ui->tblValues->setItem(row, 1, sum);
        ui->tblValues->setItem(row, 2, ground);
    }
    ui->tblValues->resizeColumnToContents(0);
    ui->tblValues->resizeColumnToContents(1);
    ui->butRemoveValue->setEnabled(!m_values.isEmpty());
}

void TaxPage::addValue()
{
    const TaxFields::Finding value = TaxFields::checkValue(ui->tValue->text());
    const TaxFields::Finding date = TaxFields::checkDate(ui->tValueFrom->text());
    QLineEdit* wrong = nullptr;
    if (value.state != TaxFields::State::Valid)
        wrong = ui->tValue;
    else if (date.state != TaxFields::State::Valid)
        wrong = ui->tValueFrom;
    if (wrong) {
        wrong->setFocus(Qt::OtherFocusReason);
        const TaxFields::Finding& f = wrong == ui->tValue ? value : date;
        emit refused(
            QStringLiteral("Добавить нельзя — %1: %2.")
                .arg(caption(wrong), f.state == TaxFields::State::Empty ? QStringLiteral("не указано") : f.message));
        return;
    }
    Tax::CadastralValue v;
    v.id = m_nextNewId++;
    v.value = *Exact::fromDecimal(ui->tValue->text());
    v.appliesFrom = TaxFields::readDate(ui->tValueFrom->text());
    v.ground = Tax::ValueGround(ui->ddlValueGround->currentData().toInt());
    for (const Tax::CadastralValue& existing : m_values)
        if (existing.appliesFrom == v.appliesFrom && existing.ground == v.ground && existing.value == v.value)
            return; // the same value twice says nothing more
    m_values.append(v);
    emit refused(QString());
    ui->tValue->clear();
    ui->tValueFrom->clear();
    fillValueTable();
    for (int row = 0; row < m_values.size(); ++row)
        if (m_values.at(row).id == v.id)
            ui->tblValues->selectRow(row);
    ui->tValue->setFocus(Qt::OtherFocusReason);
    refreshFigures();
}

void TaxPage::removeValue()
{
    const int row = ui->tblValues->currentRow();
    if (row < 0 || row >= m_values.size())
        return;
    const Tax::CadastralValue v = m_values.takeAt(row);
    if (v.id < FirstNewId)
        m_removed.append(v.id);
    fillValueTable();
    if (!m_values.isEmpty())
        ui->tblValues->selectRow(std::min(row, int(m_values.size()) - 1));
    refreshFigures();
}

// ---------------------------------------------------------------------------------------
// The figures

TaxStore::PlotFields TaxPage::fields() const
{
    TaxStore::PlotFields f;
    f.oktmo = ui->tOktmo->text().trimmed();
    f.kppDecl = ui->tKppDecl->text().trimmed();
    f.shareFraction = ui->tShareFraction->text().trimmed();
    f.rightFrom = TaxFields::readDate(ui->tRightFrom->text());
    f.rightTo = TaxFields::readDate(ui->tRightTo->text());
    f.benefit.kind = benefitKind();
    f.benefit.value = ui->tBenefitValue->text().trimmed();
    f.benefit.ground = ui->tBenefitGround->text().trimmed();
    f.benefit.from = TaxFields::readDate(ui->tBenefitFrom->text());
    f.benefit.to = TaxFields::readDate(ui->tBenefitTo->text());
    return f;
}

void TaxPage::refreshFigures()
{
    if (!m_basics || m_year == 0)
        return;
    const TaxStore::PlotBasics basics = m_basics();
    ui->tKppDecl->setPlaceholderText(basics.kpp);
    ui->tShareFraction->setPlaceholderText(
        basics.rightPart ? (*basics.rightPart / Exact::integer(100)).toText().replace(u'.', u',') : QString());
    Tax::PlotInput input = TaxStore::plotInput(basics, fields());
    input.values = m_values;
    input.municipality = knownMunicipality(input.oktmo);
    showFigures(Tax::compute(input, m_year));
}

void TaxPage::showFigures(const Tax::PlotFigures& f)
{
    QList<std::pair<QString, QString>> rows;
    if (f.ok()) {
        const QString baseSource =
            f.baseFromValues ? QStringLiteral("из списка стоимостей, с %1").arg(f.baseAppliesFrom.toString(DateFormat))
                             : QStringLiteral("УПКСЗ × площадь");
        // The sums first: what the accountant pays and files; then what they come from.
        rows = {
            {QStringLiteral("Налог за год, руб."), roubles(f.year)},
            {QStringLiteral("Аванс за I квартал, руб."), roubles(f.advances[0])},
            {QStringLiteral("Аванс за II квартал, руб."), roubles(f.advances[1])},
            {QStringLiteral("Аванс за III квартал, руб."), roubles(f.advances[2])},
            {QStringLiteral("К уплате за год, руб."), roubles(f.toPay)},
            {QStringLiteral("Налоговая база, руб."), money(f.base)},
            {QStringLiteral("База взята"), baseSource},
            {QStringLiteral("Доля в праве"), f.share.toText().replace(u'.', u',')},
            {QStringLiteral("Ставка, %"), f.rate.toText().replace(u'.', u',')},
            {QStringLiteral("Kв I / II / III квартала"),
             QStringLiteral("%1 / %2 / %3").arg(coefficient(f.kv[0]), coefficient(f.kv[1]), coefficient(f.kv[2]))},
            {QStringLiteral("Kв за год"), coefficient(f.kv[3])},
            {QStringLiteral("Kл за год"), coefficient(f.kl[3])},
            {QStringLiteral("Льгота уменьшает налог на, руб."), roubles(f.benefitEffect)},
        };
        if (!f.advancesDue)
            rows.append({QStringLiteral("Авансы"), QStringLiteral("не уплачиваются: отчётных периодов нет")});
        if (!f.kbk.isEmpty())
            rows.append({QStringLiteral("КБК"), f.kbk});
    }
    ui->lblFiguresReason->setText(f.ok() ? f.notes.join(QStringLiteral("; "))
                                         : QStringLiteral("Налог не рассчитан: %1.").arg(f.reason));
    ui->lblFiguresReason->setToolTip(ui->lblFiguresReason->text());
    ui->tblFigures->setRowCount(int(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        ui->tblFigures->setItem(row, 0, new QTableWidgetItem(rows.at(row).first));
        auto* const value = new QTableWidgetItem(rows.at(row).second);
        value->setToolTip(value->text());
        ui->tblFigures->setItem(row, 1, value);
    }
}

// ---------------------------------------------------------------------------------------
// Saving and the typed work

QString TaxPage::caption(const QWidget* field) const
{
    for (QLabel* label : findChildren<QLabel*>())
        if (label->buddy() == field)
            return label->text().remove(u'&');
    return field->objectName();
}

std::optional<TaxPage::Fault> TaxPage::firstFault() const
{
    // In the order of the page, as the first page's faults are looked for.
    for (QLineEdit* edit : {ui->tOktmo, ui->tKppDecl, ui->tShareFraction, ui->tRightFrom, ui->tRightTo,
                            ui->tBenefitValue, ui->tBenefitFrom, ui->tBenefitTo}) {
        if (m_fields.value(edit)->validity() == Validity::Invalid)
            return Fault{edit, caption(edit) + QStringLiteral(": ") + m_reasons.value(edit)};
    }
    // A value typed but not put into the list would be lost by the save.
    for (QLineEdit* edit : {ui->tValue, ui->tValueFrom}) {
        if (!edit->text().trimmed().isEmpty())
            return Fault{edit, QStringLiteral("кадастровая стоимость не добавлена в список: нажмите «Добавить»")};
    }
    return std::nullopt;
}

void TaxPage::save(Connection& connection, qint64 itemId)
{
    TaxStore::savePlotFields(connection, itemId, fields());
    for (const qint64 id : std::as_const(m_removed))
        TaxStore::removeValue(connection, id);
    for (const Tax::CadastralValue& v : std::as_const(m_values))
        if (v.id >= FirstNewId)
            TaxStore::addValue(connection, itemId, v);
}

QStringList TaxPage::typedTexts() const
{
    QStringList texts;
    for (const QLineEdit* edit :
         {ui->tOktmo, ui->tKppDecl, ui->tShareFraction, ui->tRightFrom, ui->tRightTo, ui->tBenefitValue,
          ui->tBenefitGround, ui->tBenefitFrom, ui->tBenefitTo, ui->tValue, ui->tValueFrom})
        texts << edit->text();
    texts << QString::number(int(benefitKind())) << QString::number(ui->ddlValueGround->currentIndex());
    // The list as it stands: one line per value, and the stored values taken out.
    QStringList values;
    for (const Tax::CadastralValue& v : m_values)
        values << QStringLiteral("%1;%2;%3;%4")
                      .arg(v.id)
                      .arg(v.value.toText(), dateText(v.appliesFrom), Tax::groundName(v.ground));
    texts << values.join(u'\n');
    QStringList removed;
    for (const qint64 id : m_removed)
        removed << QString::number(id);
    texts << removed.join(u',');
    return texts;
}

void TaxPage::restoreTypedTexts(const QStringList& texts)
{
    if (texts.size() != TypedTextCount)
        return;
    int i = 0;
    ui->ddlBenefitKind->setCurrentIndex(ui->ddlBenefitKind->findData(texts.at(11).toInt()));
    for (QLineEdit* edit :
         {ui->tOktmo, ui->tKppDecl, ui->tShareFraction, ui->tRightFrom, ui->tRightTo, ui->tBenefitValue,
          ui->tBenefitGround, ui->tBenefitFrom, ui->tBenefitTo, ui->tValue, ui->tValueFrom})
        edit->setText(texts.at(i++));
    ui->ddlValueGround->setCurrentIndex(texts.at(12).toInt());
    m_values.clear();
    for (const QString& line : texts.at(13).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u';');
        if (parts.size() != 4)
            continue;
        Tax::CadastralValue v;
        v.id = parts.at(0).toLongLong();
        v.value = Exact::fromDecimal(parts.at(1)).value_or(Exact());
        v.appliesFrom = TaxFields::readDate(parts.at(2));
        v.ground = Tax::groundFromName(parts.at(3)).value_or(Tax::ValueGround::Valuation);
        m_values.append(v);
        m_nextNewId = std::max(m_nextNewId, v.id + 1);
    }
    m_removed.clear();
    for (const QString& id : texts.at(14).split(u',', Qt::SkipEmptyParts))
        m_removed.append(id.toLongLong());
    fillValueTable();
    refreshFigures();
}
