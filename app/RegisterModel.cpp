#include "RegisterModel.h"

#include "Conversions.h"
#include "FieldAdapters.h"
#include "Recordset.h"
#include "Values.h"

#include <QColor>
#include <QLocale>

const std::array<QString, RegisterModel::ColumnCount>& RegisterModel::headers()
{
    static const std::array<QString, ColumnCount> texts = {
        QStringLiteral("Образование"), QStringLiteral("Адрес"),   QStringLiteral("Наименование"),
        QStringLiteral("ИНН"),         QStringLiteral("КПП"),     QStringLiteral("Кадастровый номер"),
        QStringLiteral("Площадь"),
    };
    return texts;
}

RegisterModel::RegisterModel(QObject* parent) : QAbstractTableModel(parent) {}

bool RegisterModel::load(Recordset& rows)
{
    const auto column = [&rows](const char* name) { return rows.columnIndex(QString::fromLatin1(name)); };
    const int itemId = column("item_id"), formation = column("formation"), reference = column("reference"),
              fullName = column("ul_fullname"), inn = column("inn"), kpp = column("kpp"),
              cadastral = column("cadastral_number"), cadastralOld = column("cadastral_number_old_style"),
              square = column("square"), status = column("status_id");
    // One reading of the user's locale for the whole list.
    const QLocale locale = QLocale::system();
    const auto text = [&](int index) { return Conversions::valueToText(getString(rows.value(index)), locale); };

    bool allComplete = true;
    beginResetModel();
    m_rows.clear();
    for (; !rows.eof(); rows.moveNext()) {
        Row row;
        row.cells = {text(formation), text(reference), text(fullName), text(inn), text(kpp),
                     text(cadastral) + text(cadastralOld), text(square)};
        for (QString& cell : row.cells) {
            if (cell.isEmpty())
                cell = QStringLiteral("-");
        }
        row.tag = text(itemId);
        // The stored number 0; a null reads as the empty text and is not incomplete.
        row.incomplete = text(status) == u"0";
        if (row.incomplete)
            allComplete = false;
        m_rows.push_back(std::move(row));
    }
    endResetModel();
    return allComplete;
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
    case Qt::ToolTipRole:
        return row.cells[size_t(index.column())];
    case Qt::ForegroundRole:
        if (row.incomplete)
            return Toolkit::toQColor(FieldColors::ErrorMarkColor, nullptr);
        return {};
    case TagRole:
        return row.tag;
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
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].tag : QString();
}

void RegisterModel::setTag(int row, const QString& tag)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    m_rows[size_t(row)].tag = tag;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {TagRole});
}
