#include "RegisterModel.h"

#include "Conversions.h"
#include "FieldAdapters.h"
#include "PlotColumns.h"
#include "PlotItem.h"
#include "Recordset.h"
#include "RegisterInstitutions.h"
#include "TaxRules.h"
#include "Values.h"

#include <QColor>
#include <QLocale>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

const std::array<QString, RegisterModel::ColumnCount>& RegisterModel::headers()
{
    static const std::array<QString, ColumnCount> texts = {
        QStringLiteral("Образование"), QStringLiteral("Адрес"), QStringLiteral("Наименование"),
        QStringLiteral("ИНН"),         QStringLiteral("КПП"),   QStringLiteral("Кадастровый номер"),
        QStringLiteral("Площадь"),     QStringLiteral("№"),     QStringLiteral("Учреждение"),
    };
    return texts;
}

RegisterModel::RegisterModel(QObject* parent) : QAbstractTableModel(parent) {}

RegisterModel::~RegisterModel()
{
    settleBackground();
}

namespace {

// The plot's fields the list reads: the cells in their order, the two cadastral numbers
// apart; then the codes only searched.
constexpr std::array<PlotItem::Property, 8> CellSources = {
    PlotItem::Formation,
    PlotItem::Reference,
    PlotItem::ULFullNameP,
    PlotItem::Inn,
    PlotItem::Kpp,
    PlotItem::CadastralNumberP,
    PlotItem::CadastralNumberOldStyleP,
    PlotItem::Square,
};
constexpr std::array<PlotItem::Property, 3> CodeSources = {PlotItem::Ogrn, PlotItem::Okpo, PlotItem::Okato};

} // namespace

QString RegisterModel::listQuery()
{
    // A plot's row has some forty fields, of which the list reads these.
    QStringList names;
    for (const PlotItem::Property p : CellSources)
        names << QStringLiteral("[%1]").arg(QLatin1String(plotColumns()[p].name));
    for (const PlotItem::Property p : CodeSources)
        names << QStringLiteral("[%1]").arg(QLatin1String(plotColumns()[p].name));
    names << QStringLiteral("[item_id]") << QStringLiteral("[status_id]");
    return QStringLiteral("SELECT %1 FROM [item] ORDER BY [item_id]").arg(names.join(QStringLiteral(", ")));
}

RegisterModel::Sources RegisterModel::sourcesOf(const Recordset& rows)
{
    const auto column = [&rows](const char* name) { return rows.columnIndex(QString::fromLatin1(name)); };
    Sources s;
    for (size_t i = 0; i < CellSources.size(); ++i)
        s.cells[i] = column(plotColumns()[CellSources[i]].name);
    for (size_t i = 0; i < CodeSources.size(); ++i)
        s.codes[i] = column(plotColumns()[CodeSources[i]].name);
    s.itemId = column("item_id");
    s.status = column("status_id");
    return s;
}

RegisterModel::Row RegisterModel::readRow(Recordset& rows, const Sources& sources)
{
    // A column's text: a text as the engine holds it, any other value (a number, a null)
    // in the form the windows show it.
    QByteArray converted;
    const auto textOf = [&](int index) -> QByteArrayView {
        if (const std::optional<QByteArrayView> text = rows.utf8(index))
            return *text;
        converted = Conversions::valueToText(getString(rows.value(index)), m_locale).toUtf8();
        return converted;
    };

    Row row;
    for (int cell = 0; cell < 5; ++cell)
        row.texts[size_t(cell)] = m_pool.add(textOf(sources.cells[size_t(cell)]));
    // The cadastral cell shows the old-style number after the new-style one.
    row.texts[NewStylePart] = m_pool.add(textOf(sources.cells[5]));
    row.texts[OldStylePart] = m_pool.add(textOf(sources.cells[6]));
    const QByteArrayView oldStyle = m_pool.text(row.texts[OldStylePart]);
    if (oldStyle.isEmpty()) {
        row.texts[5] = row.texts[NewStylePart];
    } else {
        QByteArray both = m_pool.text(row.texts[NewStylePart]).toByteArray();
        both.append(oldStyle);
        row.texts[5] = m_pool.add(both);
    }
    row.texts[AreaColumn] = m_pool.add(textOf(sources.cells[7]));
    row.texts[NumberColumn] = m_pool.add(textOf(sources.itemId));
    for (size_t code = 0; code < size_t(HiddenCodes); ++code)
        row.texts[CellCount + code] = m_pool.add(textOf(sources.codes[code]));
    row.id = rows.value(sources.itemId).toLongLong();
    // The stored number 0; a null reads as the empty text and is not incomplete.
    const std::optional<QByteArrayView> statusText = rows.utf8(sources.status);
    row.incomplete = statusText ? *statusText == "0"
                                : Conversions::valueToText(getString(rows.value(sources.status)), m_locale) == u"0";
    return row;
}

bool RegisterModel::load(Recordset& rows, qsizetype expected)
{
    // One reading of the user's locale for the whole list.
    m_locale = QLocale::system();
    settleBackground();
    beginResetModel();
    m_rows.clear();
    m_writtenTags.clear();
    m_pool.clear();
    m_incomplete = 0;
    const Sources sources = sourcesOf(rows);
    m_rows.reserve(size_t(expected));
    m_pool.beginFilling();
    for (; !rows.eof(); rows.moveNext()) {
        m_rows.push_back(readRow(rows, sources));
        m_incomplete += m_rows.back().incomplete;
    }
    m_pool.endFilling();
    m_rows.shrink_to_fit();
    m_loadedText = m_pool.size();
    rowsChanged();
    rebuildView();
    endResetModel();
    startSearchText();
    queueOrders();
    return allComplete();
}

void RegisterModel::clearWrittenTags()
{
    const QList<int> written = m_writtenTags.keys();
    m_writtenTags.clear();
    if (m_changing)
        return;
    for (const int source : written) {
        const auto shown = std::find(m_view.begin(), m_view.end(), source);
        if (shown != m_view.end()) {
            const int row = int(shown - m_view.begin());
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {TagRole});
        }
    }
}

bool RegisterModel::reuse()
{
    clearWrittenTags();
    return allComplete();
}

void RegisterModel::beginChanges()
{
    if (m_changing)
        return;
    m_changing = true;
    beginResetModel();
}

void RegisterModel::endChanges()
{
    if (!m_changing)
        return;
    rebuildView();
    m_changing = false;
    endResetModel();
    if (!m_searchTextValid) {
        startSearchText();
        queueOrders();
    }
}

void RegisterModel::update(qint64 itemId, Recordset& row)
{
    const bool alone = !m_changing;
    settleBackground();
    beginChanges();
    clearWrittenTags();
    m_locale = QLocale::system();
    const auto at =
        std::lower_bound(m_rows.begin(), m_rows.end(), itemId, [](const Row& r, qint64 id) { return r.id < id; });
    const bool present = at != m_rows.end() && at->id == itemId;
    const auto forget = [this](const Row& old) { m_incomplete -= old.incomplete; };
    if (row.eof()) {
        if (present) {
            forget(*at);
            m_rows.erase(at);
        }
    } else {
        const Row fresh = readRow(row, sourcesOf(row));
        m_incomplete += fresh.incomplete;
        if (present) {
            forget(*at);
            *at = fresh;
        } else {
            m_rows.insert(at, fresh);
        }
    }
    rowsChanged();
    if (alone)
        endChanges();
}

void RegisterModel::rowsChanged()
{
    m_searchTextValid = m_orderValid = m_rowInstitutionValid = false;
    for (std::optional<ColumnOrder>& order : m_orders)
        order.reset();
    m_found.clear();
}

FoldedText RegisterModel::foldedTexts() const
{
    FoldedText folded;
    folded.build(m_pool);
    return folded;
}

void RegisterModel::startSearchText()
{
    // The first keystroke of a search would otherwise fold the whole register: a tenth of
    // a second for every 30,000 plots. The thread only reads the rows, which stay as they
    // are until settleSearchText has waited for it.
    settleSearchText();
    m_searchTextValid = false;
    m_searchTextMade = std::async(std::launch::async, [this] { return foldedTexts(); });
}

void RegisterModel::settleSearchText()
{
    if (m_searchTextMade.valid())
        m_searchTextMade.wait();
}

bool RegisterModel::orderedAhead(int column)
{
    return column >= 0 && column != NumberColumn && column != InstitutionColumn;
}

ColumnOrder RegisterModel::orderOf(int column, const QLocale& locale, const std::atomic<bool>* stop) const
{
    const qsizetype n = qsizetype(m_rows.size());
    quint32 rankCount = 0;
    std::vector<quint32> ranks;
    if (column == AreaColumn) {
        // Areas as numbers; a plot without one comes first.
        ranks = ColumnOrder::rankNumbers(
            n, [&](qsizetype i) { return cell(m_rows[size_t(i)], AreaColumn); },
            [&](QByteArrayView text) -> std::optional<double> {
                bool ok = false;
                const double value = locale.toDouble(QString::fromUtf8(text), &ok);
                return ok ? std::optional(value) : std::nullopt;
            },
            rankCount);
    } else {
        ranks = ColumnOrder::rankTexts(
            n, [&](qsizetype i) { return cell(m_rows[size_t(i)], column); }, textCollator(column), rankCount, stop);
    }
    return ColumnOrder::fromRanks(ranks, rankCount);
}

QCollator RegisterModel::textCollator(int column)
{
    // Texts in Russian alphabetical order, the digits in them as numbers (cadastral numbers
    // part by part). The INN and the KPP are codes of a fixed length: compared as texts,
    // digit by digit, they keep the order of their numbers, and a KPP with letters in
    // places 5 and 6 keeps its place among them instead of being read as a short number.
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setNumericMode(column != InnColumn && column != KppColumn);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void RegisterModel::queueOrders()
{
    settleOrders();
    if (m_ordersQueued)
        return;
    m_ordersQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_ordersQueued)
                startOrders();
        },
        Qt::QueuedConnection);
}

void RegisterModel::startOrders()
{
    m_ordersQueued = false;
    // The first click on a heading would otherwise key every distinct text of its column
    // while the operator waits: seconds for the addresses and cadastral numbers of a large
    // register. One thread works the columns out one after another, so that only one
    // column's keys are held at a time; a click on a column it has not begun works that
    // column out itself, one it is working on waits for it.
    settleOrders();
    m_stopOrders.store(false);
    for (int column = 0; column < ColumnCount; ++column) {
        m_orderClaimed[size_t(column)].store(!orderedAhead(column));
        m_orderPromised[size_t(column)] = std::promise<ColumnOrder>();
        m_orderMade[size_t(column)] = m_orderPromised[size_t(column)].get_future();
    }
    m_ordersWorker = std::async(std::launch::async, [this, locale = m_locale] {
        for (int column = 0; column < ColumnCount; ++column) {
            if (m_orderClaimed[size_t(column)].exchange(true))
                continue;
            // Kept whatever happens: the window may be waiting for it.
            ColumnOrder order;
            if (!m_stopOrders.load())
                order = orderOf(column, locale, &m_stopOrders);
            m_orderPromised[size_t(column)].set_value(std::move(order));
        }
    });
}

void RegisterModel::settleOrders()
{
    if (!m_ordersWorker.valid())
        return;
    m_stopOrders.store(true);
    m_ordersWorker.wait();
    m_ordersWorker = {};
    for (std::future<ColumnOrder>& made : m_orderMade)
        made = {};
    for (std::atomic<bool>& claimed : m_orderClaimed)
        claimed.store(true);
}

void RegisterModel::finishOrders()
{
    if (m_ordersQueued)
        startOrders();
    if (m_ordersWorker.valid())
        m_ordersWorker.wait();
}

void RegisterModel::settleBackground()
{
    settleOrders();
    settleSearchText();
}

void RegisterModel::buildOrder()
{
    m_orderValid = true;
    const qsizetype n = qsizetype(m_rows.size());
    if (m_orderColumn < 0 || m_orderColumn == NumberColumn) {
        // The rows are held in the order of adding, which is the order of their numbers.
        m_ordered.resize(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_ordered[i] = int(i);
        if (m_orderColumn == NumberColumn && m_order == Qt::DescendingOrder)
            std::reverse(m_ordered.begin(), m_ordered.end());
        return;
    }
    std::optional<ColumnOrder>& kept = m_orders[size_t(m_orderColumn)];
    if (!kept && m_orderColumn == InstitutionColumn) {
        resolveInstitutions();
        quint32 rankCount = 0;
        const std::vector<quint32> ranks = ColumnOrder::rankTexts(
            n, [&](qsizetype i) { return QByteArrayView(m_institutions[size_t(m_rowInstitution[size_t(i)])].utf8); },
            textCollator(InstitutionColumn), rankCount);
        kept = ColumnOrder::fromRanks(ranks, rankCount);
    } else if (!kept) {
        std::atomic<bool>& claimed = m_orderClaimed[size_t(m_orderColumn)];
        std::future<ColumnOrder>& made = m_orderMade[size_t(m_orderColumn)];
        if (made.valid() && claimed.exchange(true))
            kept = made.get(); // worked out by the thread, or being worked out: waited for
        else
            kept = orderOf(m_orderColumn, m_locale, nullptr);
    }
    kept->write(m_order, m_ordered);
}

std::vector<int> RegisterModel::rowsContaining(const QByteArray& needle, const std::vector<int>* among)
{
    if (!m_searchTextValid) {
        // Made on another thread after the rows were read, and most likely ready by now.
        m_searchText = m_searchTextMade.valid() ? m_searchTextMade.get() : foldedTexts();
        m_searchTextValid = true;
    }
    // Whether each text of the pool holds the needle: found for all of them in one search
    // through the pool when many rows are looked at, else asked of each text once as it
    // comes. A text shared by many rows (an institution's name, a formation) is searched once.
    std::vector<signed char> holds;
    const bool many = !among || among->size() * 8 > m_rows.size();
    if (many) {
        const std::vector<char> found = m_searchText.textsContaining(m_pool, needle);
        holds.assign(found.begin(), found.end());
    } else {
        holds.assign(m_pool.count(), -1);
    }
    const auto textHolds = [&](quint32 id) {
        signed char& known = holds[id];
        if (known < 0)
            known = m_searchText.contains(m_pool, id, needle) ? 1 : 0;
        return known != 0;
    };
    // The name, INN, KPP, address, formation, the codes only searched, the two cadastral numbers.
    constexpr int Searched[] = {2, 3, 4, 1, 0, CellCount, CellCount + 1, CellCount + 2, NewStylePart, OldStylePart};
    const auto inCells = [&](int row) {
        const Row& r = m_rows[size_t(row)];
        return std::any_of(std::begin(Searched), std::end(Searched),
                           [&](int part) { return textHolds(r.texts[size_t(part)]); });
    };
    // The institution's name, looked up once per institution.
    std::vector<char> named;
    if (m_institutionSearched) {
        resolveInstitutions();
        named.resize(m_institutions.size());
        for (size_t i = 0; i < m_institutions.size(); ++i)
            named[i] = m_institutions[i].folded.contains(needle) ? 1 : 0;
    }
    const auto matches = [&](int row) {
        return (!named.empty() && named[size_t(m_rowInstitution[size_t(row)])] != 0) || inCells(row);
    };
    std::vector<int> rows;
    if (among) {
        for (const int row : *among)
            if (matches(row))
                rows.push_back(row);
        return rows;
    }
    for (int row = 0; row < int(m_rows.size()); ++row)
        if (matches(row))
            rows.push_back(row);
    return rows;
}

const std::vector<int>& RegisterModel::matches()
{
    while (!m_found.empty() && !m_needle.contains(m_found.back().needle))
        m_found.pop_back();
    if (!m_found.empty() && m_found.back().needle == m_needle)
        return m_found.back().rows;
    // Each text typed holds the one before: only the rows that held that one are looked at.
    Found found{m_needle, rowsContaining(m_needle, m_found.empty() ? nullptr : &m_found.back().rows)};
    constexpr size_t MostKept = 64;
    if (m_found.size() == MostKept)
        m_found.erase(m_found.begin());
    m_found.push_back(std::move(found));
    return m_found.back().rows;
}

void RegisterModel::rebuildView()
{
    if (!m_orderValid)
        buildOrder();
    if (m_search.isEmpty() && !m_institution) {
        m_view = m_ordered;
        return;
    }
    std::vector<char> shown;
    if (!m_search.isEmpty()) {
        shown.assign(m_rows.size(), 0);
        for (const int row : matches())
            shown[size_t(row)] = 1;
    }
    m_view.clear();
    for (const int i : m_ordered) {
        if (!shown.empty() && !shown[size_t(i)])
            continue;
        if (m_institution && !ofInstitution(m_rows[size_t(i)]))
            continue;
        m_view.push_back(i);
    }
}

QByteArray RegisterModel::institutionKey(QByteArrayView inn, QByteArrayView kpp)
{
    QByteArray key;
    key.reserve(inn.size() + kpp.size() + 1);
    key.append(inn).append('\n').append(kpp);
    return key;
}

void RegisterModel::setInstitutions(const QList<RegisterInstitutions::Institution>& institutions)
{
    std::vector<InstitutionName> names;
    QHash<QByteArray, int> byKey;
    for (const RegisterInstitutions::Institution& i : institutions) {
        InstitutionName name;
        name.text = i.name.isEmpty()
                        ? (i.inn.isEmpty() && i.kpp.isEmpty() ? QStringLiteral("без ИНН и КПП")
                                                              : QStringLiteral("ИНН %1, КПП %2").arg(i.inn, i.kpp))
                        : i.name;
        byKey.insert(institutionKey(i.inn.toUtf8(), i.kpp.toUtf8()), int(names.size()));
        names.push_back(std::move(name));
    }
    const bool same = byKey == m_institutionIndex &&
                      std::equal(names.begin(), names.end(), m_institutions.begin(), m_institutions.end(),
                                 [](const auto& a, const auto& b) { return a.text == b.text; });
    if (same)
        return;
    for (InstitutionName& name : names) {
        name.utf8 = name.text.toUtf8();
        FoldedText::appendFolded(name.folded, name.utf8);
    }
    const bool reset = m_orderColumn == InstitutionColumn || (m_institutionSearched && !m_search.isEmpty());
    if (reset)
        beginResetModel();
    m_institutions = std::move(names);
    m_institutionIndex = std::move(byKey);
    m_rowInstitutionValid = false;
    m_orders[InstitutionColumn].reset();
    if (m_institutionSearched)
        m_found.clear();
    if (reset) {
        m_orderValid = m_orderColumn != InstitutionColumn && m_orderValid;
        rebuildView();
        endResetModel();
    } else if (!m_view.empty()) {
        emit dataChanged(index(0, InstitutionColumn), index(rowCount() - 1, InstitutionColumn));
    }
}

void RegisterModel::setInstitutionSearched(bool searched)
{
    if (searched == m_institutionSearched)
        return;
    const bool reset = !m_search.isEmpty();
    if (reset)
        beginResetModel();
    m_institutionSearched = searched;
    m_found.clear();
    if (reset) {
        rebuildView();
        endResetModel();
    }
}

void RegisterModel::resolveInstitutions()
{
    if (m_rowInstitutionValid)
        return;
    // Institutions not in the list yet (the list is read after the rows) show their codes.
    m_rowInstitution.resize(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const QByteArray key = institutionKey(cell(m_rows[i], InnColumn), cell(m_rows[i], KppColumn));
        auto found = m_institutionIndex.constFind(key);
        if (found == m_institutionIndex.cend()) {
            InstitutionName name;
            name.text = institutionText(m_rows[i]);
            name.utf8 = name.text.toUtf8();
            FoldedText::appendFolded(name.folded, name.utf8);
            found = m_institutionIndex.insert(key, int(m_institutions.size()));
            m_institutions.push_back(std::move(name));
        }
        m_rowInstitution[i] = *found;
    }
    m_rowInstitutionValid = true;
}

QString RegisterModel::institutionText(const Row& row) const
{
    const QByteArrayView inn = cell(row, InnColumn), kpp = cell(row, KppColumn);
    const auto found = m_institutionIndex.constFind(institutionKey(inn, kpp));
    if (found != m_institutionIndex.cend())
        return m_institutions[size_t(*found)].text;
    if (inn.isEmpty() && kpp.isEmpty())
        return QStringLiteral("без ИНН и КПП");
    return QStringLiteral("ИНН %1, КПП %2").arg(QString::fromUtf8(inn), QString::fromUtf8(kpp));
}

bool RegisterModel::ofInstitution(const Row& row) const
{
    // Compared as stored, byte for byte, without making a text of either cell.
    return cell(row, InnColumn) == m_institution->first && cell(row, KppColumn) == m_institution->second;
}

void RegisterModel::setInstitution(const std::optional<std::pair<QString, QString>>& innKpp)
{
    std::optional<std::pair<QByteArray, QByteArray>> chosen;
    if (innKpp)
        chosen.emplace(innKpp->first.toUtf8(), innKpp->second.toUtf8());
    if (chosen == m_institution)
        return;
    beginResetModel();
    m_institution = std::move(chosen);
    rebuildView();
    endResetModel();
}

void RegisterModel::setSearch(const QString& text)
{
    const QString folded = fold(text);
    if (folded == m_search)
        return;
    beginResetModel();
    m_search = folded;
    m_needle = folded.toUtf8();
    rebuildView();
    endResetModel();
}

void RegisterModel::setOrder(int column, Qt::SortOrder order)
{
    if (column < -1 || column >= ColumnCount)
        column = -1;
    if (column == m_orderColumn && (column < 0 || order == m_order))
        return;
    beginResetModel();
    m_orderColumn = column;
    m_order = order;
    m_orderValid = false;
    rebuildView();
    endResetModel();
}

int RegisterModel::sourceRow(int row) const
{
    return row >= 0 && row < int(m_view.size()) ? m_view[size_t(row)] : -1;
}

qint64 RegisterModel::itemId(int row) const
{
    const int source = sourceRow(row);
    return source < 0 ? 0 : m_rows[size_t(source)].id;
}

int RegisterModel::rowOf(qint64 itemId) const
{
    for (size_t row = 0; row < m_view.size(); ++row) {
        if (m_rows[size_t(m_view[row])].id == itemId)
            return int(row);
    }
    return -1;
}

bool RegisterModel::incomplete(int row) const
{
    const int source = sourceRow(row);
    return source >= 0 && m_rows[size_t(source)].incomplete;
}

int RegisterModel::nextIncomplete(int row) const
{
    const int count = int(m_view.size());
    for (int step = 1; step <= count; ++step) {
        const int candidate = ((row < 0 ? -1 : row) + step) % count;
        if (m_rows[size_t(m_view[size_t(candidate)])].incomplete)
            return candidate;
    }
    return -1;
}

QString RegisterModel::slice(const Row& row, int part) const
{
    return QString::fromUtf8(cell(row, part));
}

int RegisterModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_view.size());
}

int RegisterModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount + (m_figuresShown ? TaxColumnCount : 0);
}

const std::array<QString, RegisterModel::TaxColumnCount>& RegisterModel::taxHeaders()
{
    static const std::array<QString, TaxColumnCount> texts = {
        QStringLiteral("Налог за год"),  QStringLiteral("Аванс I кв."), QStringLiteral("Аванс II кв."),
        QStringLiteral("Аванс III кв."), QStringLiteral("К уплате"),    QStringLiteral("ОКТМО")};
    return texts;
}

void RegisterModel::beginFigures(qsizetype expected)
{
    m_figures.clear();
    m_figures.reserve(size_t(expected));
    m_figureTexts = {QString()};
    m_figureTextIndex = {{QString(), 0}};
}

quint32 RegisterModel::figureText(const QString& text)
{
    const auto found = m_figureTextIndex.constFind(text);
    if (found != m_figureTextIndex.cend())
        return *found;
    const auto index = quint32(m_figureTexts.size());
    m_figureTextIndex.insert(text, index);
    m_figureTexts.append(text);
    return index;
}

void RegisterModel::addFigures(const Tax::PlotFigures& f)
{
    FigureCells cells;
    cells.id = f.id;
    if (f.ok())
        cells.sums = {f.year, f.advances[0], f.advances[1], f.advances[2], f.toPay};
    else
        cells.reason = figureText(f.reason);
    cells.oktmo = figureText(f.oktmo);
    m_figures.push_back(cells);
}

void RegisterModel::endFigures()
{
    // They come in the register's order, which is that of the identifiers.
    if (!std::is_sorted(m_figures.begin(), m_figures.end(), [](auto& a, auto& b) { return a.id < b.id; }))
        std::stable_sort(m_figures.begin(), m_figures.end(), [](auto& a, auto& b) { return a.id < b.id; });
    m_figures.shrink_to_fit();
    if (m_figuresShown && !m_view.empty())
        emit dataChanged(index(0, ColumnCount), index(rowCount() - 1, ColumnCount + TaxColumnCount - 1));
}

const RegisterModel::FigureCells* RegisterModel::figuresOf(qint64 id) const
{
    const auto at = std::lower_bound(m_figures.begin(), m_figures.end(), id,
                                     [](const FigureCells& f, qint64 v) { return f.id < v; });
    return at != m_figures.end() && at->id == id ? &*at : nullptr;
}

void RegisterModel::setFiguresShown(bool shown)
{
    if (shown == m_figuresShown)
        return;
    if (shown) {
        beginInsertColumns({}, ColumnCount, ColumnCount + TaxColumnCount - 1);
        m_figuresShown = true;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, ColumnCount, ColumnCount + TaxColumnCount - 1);
        m_figuresShown = false;
        endRemoveColumns();
    }
}

QVariant RegisterModel::data(const QModelIndex& index, int role) const
{
    const int source = index.isValid() && index.column() < columnCount() ? sourceRow(index.row()) : -1;
    if (source < 0)
        return {};
    const Row& row = m_rows[size_t(source)];
    if (index.column() >= ColumnCount) {
        const int part = index.column() - ColumnCount;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            const FigureCells* const f = figuresOf(row.id);
            if (!f)
                return QStringLiteral("-");
            if (role == Qt::ToolTipRole && f->reason != 0)
                return m_figureTexts.at(f->reason);
            QString text;
            if (part == TaxColumnCount - 1)
                text = m_figureTexts.at(f->oktmo);
            else if (f->reason == 0)
                text = m_locale.toString(f->sums[size_t(part)]);
            else if (part == 0)
                text = QStringLiteral("не рассчитан");
            return text.isEmpty() ? QStringLiteral("-") : text;
        }
        case Qt::TextAlignmentRole:
            return part < TaxColumnCount - 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        default:
            break;
        }
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        // An empty cell, the first one included, shows "-".
        const QString text = index.column() == InstitutionColumn ? institutionText(row) : slice(row, index.column());
        return text.isEmpty() ? QStringLiteral("-") : text;
    }
    case Qt::ForegroundRole:
        if (row.incomplete)
            return Toolkit::toQColor(FieldColors::ErrorMarkColor, nullptr);
        return {};
    case TagRole:
        return tag(index.row());
    case ForeColorRole:
        return QVariant::fromValue(row.incomplete ? FieldColors::ErrorMarkColor : FieldColors::WindowText);
    default:
        return {};
    }
}

QVariant RegisterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return headers()[size_t(section)];
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= ColumnCount && section < columnCount())
        return taxHeaders()[size_t(section - ColumnCount)];
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString RegisterModel::tag(int row) const
{
    const int source = sourceRow(row);
    if (source < 0)
        return {};
    const auto written = m_writtenTags.constFind(source);
    return written != m_writtenTags.cend() ? *written : slice(m_rows[size_t(source)], NumberColumn);
}

void RegisterModel::setTag(int row, const QString& tag)
{
    const int source = sourceRow(row);
    if (source < 0)
        return;
    m_writtenTags.insert(source, tag);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {TagRole});
}
