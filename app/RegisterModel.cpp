#include "RegisterModel.h"

#include "Conversions.h"
#include "FieldAdapters.h"
#include "PlotColumns.h"
#include "PlotItem.h"
#include "Recordset.h"
#include "TaxRules.h"
#include "Values.h"

#include <QCollator>
#include <QColor>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

const std::array<QString, RegisterModel::ColumnCount>& RegisterModel::headers()
{
    static const std::array<QString, ColumnCount> texts = {
        QStringLiteral("Образование"), QStringLiteral("Адрес"), QStringLiteral("Наименование"),
        QStringLiteral("ИНН"),         QStringLiteral("КПП"),   QStringLiteral("Кадастровый номер"),
        QStringLiteral("Площадь"),     QStringLiteral("№"),
    };
    return texts;
}

RegisterModel::RegisterModel(QObject* parent) : QAbstractTableModel(parent) {}

RegisterModel::Row RegisterModel::readRow(Recordset& rows)
{
    const auto column = [&rows](const char* name) { return rows.columnIndex(QString::fromLatin1(name)); };
    const auto plotColumn = [&column](PlotItem::Property p) { return column(plotColumns()[p].name); };
    // The cells in their order, the two cadastral numbers run together into one; the
    // number comes after them, then the codes only searched.
    const std::array<int, AreaColumn + 2> sources = {
        plotColumn(PlotItem::Formation),
        plotColumn(PlotItem::Reference),
        plotColumn(PlotItem::ULFullNameP),
        plotColumn(PlotItem::Inn),
        plotColumn(PlotItem::Kpp),
        plotColumn(PlotItem::CadastralNumberP),
        plotColumn(PlotItem::CadastralNumberOldStyleP),
        plotColumn(PlotItem::Square),
    };
    const int itemId = column("item_id"), status = column("status_id");
    // Appends a column's text: a text as the engine holds it, any other value (a number,
    // a null) in the form the windows show it.
    const auto append = [&](int index) {
        if (const std::optional<QByteArrayView> text = rows.utf8(index)) {
            m_text.append(text->data(), text->size());
            return;
        }
        m_text.append(Conversions::valueToText(getString(rows.value(index)), m_locale).toUtf8());
    };

    const qsizetype start = m_text.size();
    Row row;
    int part = 0;
    for (int source = 0; source < int(sources.size()); ++source) {
        // The old-style number continues the cell of the new-style one.
        if (source != 6)
            row.bounds[size_t(part++)] = quint32(m_text.size());
        else
            row.oldStyle = quint32(m_text.size());
        append(sources[size_t(source)]);
    }
    row.bounds[size_t(part++)] = quint32(m_text.size());
    append(itemId);
    for (const PlotItem::Property code : {PlotItem::Ogrn, PlotItem::Okpo, PlotItem::Okato}) {
        row.bounds[size_t(part++)] = quint32(m_text.size());
        append(plotColumn(code));
    }
    row.bounds[size_t(part)] = quint32(m_text.size());
    row.id = rows.value(itemId).toLongLong();
    // The stored number 0; a null reads as the empty text and is not incomplete.
    const std::optional<QByteArrayView> statusText = rows.utf8(status);
    row.incomplete =
        statusText ? *statusText == "0" : Conversions::valueToText(getString(rows.value(status)), m_locale) == u"0";
    m_liveText += m_text.size() - start;
    return row;
}

bool RegisterModel::load(Recordset& rows)
{
    // One reading of the user's locale for the whole list.
    m_locale = QLocale::system();
    beginResetModel();
    m_rows.clear();
    m_writtenTags.clear();
    m_text.truncate(0);
    m_incomplete = 0;
    m_liveText = 0;
    for (; !rows.eof(); rows.moveNext()) {
        m_rows.push_back(readRow(rows));
        m_incomplete += m_rows.back().incomplete;
    }
    m_searchTextValid = m_orderValid = false;
    rebuildView();
    endResetModel();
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
}

void RegisterModel::update(qint64 itemId, Recordset& row)
{
    const bool alone = !m_changing;
    beginChanges();
    clearWrittenTags();
    m_locale = QLocale::system();
    const auto at =
        std::lower_bound(m_rows.begin(), m_rows.end(), itemId, [](const Row& r, qint64 id) { return r.id < id; });
    const bool present = at != m_rows.end() && at->id == itemId;
    const auto forget = [this](const Row& old) {
        m_incomplete -= old.incomplete;
        m_liveText -= old.bounds.back() - old.bounds[0];
    };
    if (row.eof()) {
        if (present) {
            forget(*at);
            m_rows.erase(at);
        }
    } else {
        const Row fresh = readRow(row);
        m_incomplete += fresh.incomplete;
        if (present) {
            forget(*at);
            *at = fresh;
        } else {
            m_rows.insert(at, fresh);
        }
    }
    m_searchTextValid = m_orderValid = false;
    if (alone)
        endChanges();
}

QString RegisterModel::fold(const QString& text)
{
    // Letter by letter, so that the folded text keeps the length of the original: the
    // searchable text of the register is folded in one piece.
    QString folded = text;
    for (QChar& c : folded) {
        if (!c.isSurrogate())
            c = c.toLower();
        if (c == QChar(0x0451)) // ё
            c = QChar(0x0435);  // е
    }
    return folded;
}

void RegisterModel::buildSearchText()
{
    // The searchable cells of each row, separated by a character no search text holds, so
    // that no match runs from one cell into the next; decoded straight from the rows' text
    // into one buffer (UTF-16 never needs more code units than UTF-8 has bytes) and folded
    // in one piece.
    constexpr int Searched[] = {2, 3, 4, 1, 0, ColumnCount, ColumnCount + 1, ColumnCount + 2};
    constexpr qsizetype CellsPerRow = std::size(Searched) + 2;
    qsizetype most = 0;
    for (const Row& r : m_rows)
        most += qsizetype(r.bounds.back() - r.bounds[0]) + CellsPerRow;
    m_searchText.resize(most);
    m_searchBounds.assign(m_rows.size() + 1, 0);
    QChar* const start = m_searchText.data();
    QChar* out = start;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const auto append = [&](quint32 from, quint32 to) {
        out = decoder.appendToBuffer(out, QByteArrayView(m_text.constData() + from, qsizetype(to - from)));
        *out++ = u'\n';
    };
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const Row& r = m_rows[i];
        m_searchBounds[i] = out - start;
        for (const int cell : Searched)
            append(r.bounds[size_t(cell)], r.bounds[size_t(cell) + 1]);
        append(r.bounds[5], r.oldStyle);
        append(r.oldStyle, r.bounds[6]);
    }
    m_searchBounds[m_rows.size()] = out - start;
    m_searchText.truncate(out - start);
    m_searchText = fold(m_searchText);
    m_searchTextValid = true;
}

void RegisterModel::buildOrder()
{
    m_ordered.resize(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_ordered[i] = int(i);
    m_orderValid = true;
    if (m_orderColumn < 0)
        return;
    const bool descending = m_order == Qt::DescendingOrder;
    if (m_orderColumn == NumberColumn) {
        // The rows are held in the order of their numbers.
        if (descending)
            std::reverse(m_ordered.begin(), m_ordered.end());
        return;
    }
    if (m_orderColumn == AreaColumn) {
        // Areas as numbers; a plot without one comes first.
        std::vector<double> keys(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i) {
            bool ok = false;
            const double value = m_locale.toDouble(slice(m_rows[i], AreaColumn), &ok);
            keys[i] = ok ? value : -std::numeric_limits<double>::infinity();
        }
        std::stable_sort(m_ordered.begin(), m_ordered.end(), [&](int a, int b) {
            return descending ? keys[size_t(b)] < keys[size_t(a)] : keys[size_t(a)] < keys[size_t(b)];
        });
        return;
    }
    // Texts in Russian alphabetical order, the digits in them as numbers (cadastral
    // numbers part by part). The INN and the KPP are codes of a fixed length: compared as
    // texts, digit by digit, they keep the order of their numbers, and a KPP with letters
    // in places 5 and 6 keeps its place among them instead of being read as a short number.
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setNumericMode(m_orderColumn != InnColumn && m_orderColumn != KppColumn);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(m_rows.size());
    for (const Row& row : m_rows)
        keys.push_back(collator.sortKey(slice(row, m_orderColumn)));
    std::stable_sort(m_ordered.begin(), m_ordered.end(), [&](int a, int b) {
        return descending ? keys[size_t(b)].compare(keys[size_t(a)]) < 0 : keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    });
}

void RegisterModel::rebuildView()
{
    if (!m_orderValid)
        buildOrder();
    if (m_search.isEmpty() && !m_institution) {
        m_view = m_ordered;
        return;
    }
    if (!m_search.isEmpty() && !m_searchTextValid)
        buildSearchText();
    m_view.clear();
    const QStringView all(m_searchText);
    for (const int i : m_ordered) {
        if (m_institution && !ofInstitution(m_rows[size_t(i)]))
            continue;
        if (!m_search.isEmpty()) {
            const QStringView cells =
                all.mid(m_searchBounds[size_t(i)], m_searchBounds[size_t(i) + 1] - m_searchBounds[size_t(i)]);
            if (!cells.contains(m_search))
                continue;
        }
        m_view.push_back(i);
    }
}

bool RegisterModel::ofInstitution(const Row& row) const
{
    // Compared as stored, byte for byte, without making a text of either cell.
    const auto cell = [&](int column) {
        return QByteArrayView(m_text.constData() + row.bounds[size_t(column)],
                              qsizetype(row.bounds[size_t(column) + 1] - row.bounds[size_t(column)]));
    };
    return cell(InnColumn) == m_institution->first && cell(KppColumn) == m_institution->second;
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
    return slice(row.bounds[size_t(part)], row.bounds[size_t(part) + 1]);
}

QString RegisterModel::slice(quint32 from, quint32 to) const
{
    return QString::fromUtf8(m_text.constData() + from, qsizetype(to - from));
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

void RegisterModel::setFigures(const QList<Tax::PlotFigures>& figures)
{
    m_figures.clear();
    m_figures.reserve(figures.size());
    for (const Tax::PlotFigures& f : figures) {
        FigureCells cells;
        if (f.ok()) {
            const std::array<qint64, 5> sums = {f.year, f.advances[0], f.advances[1], f.advances[2], f.toPay};
            for (size_t i = 0; i < sums.size(); ++i)
                cells.texts[i] = m_locale.toString(sums[i]);
        } else {
            cells.texts[0] = QStringLiteral("не рассчитан");
            cells.reason = f.reason;
        }
        cells.texts[5] = f.oktmo;
        m_figures.insert(f.id, cells);
    }
    if (m_figuresShown && !m_view.empty())
        emit dataChanged(index(0, ColumnCount), index(rowCount() - 1, ColumnCount + TaxColumnCount - 1));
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
            const auto it = m_figures.constFind(row.id);
            if (it == m_figures.cend())
                return QStringLiteral("-");
            if (role == Qt::ToolTipRole && !it->reason.isEmpty())
                return it->reason;
            const QString& text = it->texts[size_t(part)];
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
        const QString text = slice(row, index.column());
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
