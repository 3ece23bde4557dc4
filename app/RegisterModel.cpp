#include "RegisterModel.h"

#include "Conversions.h"
#include "FieldAdapters.h"
#include "PlotColumns.h"
#include "PlotItem.h"
#include "Recordset.h"
#include "Values.h"

#include <QColor>
#include <QLocale>

#include <optional>

const std::array<QString, RegisterModel::ColumnCount>& RegisterModel::headers()
{
    static const std::array<QString, ColumnCount> texts = {
        QStringLiteral("Образование"), QStringLiteral("Адрес"), QStringLiteral("Наименование"),
        QStringLiteral("ИНН"),         QStringLiteral("КПП"),   QStringLiteral("Кадастровый номер"),
        QStringLiteral("Площадь"),
    };
    return texts;
}

RegisterModel::RegisterModel(QObject* parent) : QAbstractTableModel(parent) {}

RegisterModel::Row RegisterModel::readRow(Recordset& rows)
{
    const auto column = [&rows](const char* name) { return rows.columnIndex(QString::fromLatin1(name)); };
    const auto plotColumn = [&column](PlotItem::Property p) { return column(plotColumns()[p].name); };
    // The cells in their order, the two cadastral numbers run together into one.
    const std::array<int, ColumnCount + 1> sources = {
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
        append(sources[size_t(source)]);
    }
    row.bounds[size_t(part++)] = quint32(m_text.size());
    append(itemId);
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
    endResetModel();
    return allComplete();
}

void RegisterModel::clearWrittenTags()
{
    const QList<int> written = m_writtenTags.keys();
    m_writtenTags.clear();
    for (const int row : written) {
        if (row >= 0 && row < int(m_rows.size()))
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {TagRole});
    }
}

bool RegisterModel::reuse()
{
    clearWrittenTags();
    return allComplete();
}

void RegisterModel::update(qint64 itemId, Recordset& row)
{
    clearWrittenTags();
    m_locale = QLocale::system();
    const auto at =
        std::lower_bound(m_rows.begin(), m_rows.end(), itemId, [](const Row& r, qint64 id) { return r.id < id; });
    const int position = int(at - m_rows.begin());
    const bool present = at != m_rows.end() && at->id == itemId;
    const auto forget = [this](const Row& old) {
        m_incomplete -= old.incomplete;
        m_liveText -= old.bounds[ColumnCount + 1] - old.bounds[0];
    };
    if (row.eof()) {
        if (!present)
            return;
        beginRemoveRows({}, position, position);
        forget(*at);
        m_rows.erase(at);
        endRemoveRows();
        return;
    }
    const Row fresh = readRow(row);
    m_incomplete += fresh.incomplete;
    if (present) {
        forget(*at);
        *at = fresh;
        emit dataChanged(index(position, 0), index(position, ColumnCount - 1));
        return;
    }
    beginInsertRows({}, position, position);
    m_rows.insert(m_rows.begin() + position, fresh);
    endInsertRows();
}

QString RegisterModel::slice(const Row& row, int part) const
{
    const quint32 from = row.bounds[size_t(part)], to = row.bounds[size_t(part) + 1];
    return QString::fromUtf8(m_text.constData() + from, qsizetype(to - from));
}

int RegisterModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RegisterModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RegisterModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || index.column() >= ColumnCount)
        return {};
    const Row& row = m_rows[size_t(index.row())];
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
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString RegisterModel::tag(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    const auto written = m_writtenTags.constFind(row);
    return written != m_writtenTags.cend() ? *written : slice(m_rows[size_t(row)], ColumnCount);
}

void RegisterModel::setTag(int row, const QString& tag)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    m_writtenTags.insert(row, tag);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {TagRole});
}
