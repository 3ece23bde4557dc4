#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <vector>

class Recordset;

// The rows of the register list: one per plot, seven cells, a text colour and a tag (the
// plot's identifier, which the editor reads to know which plot to open). Filled from the
// query of the `item` table in one pass, without a widget per cell, so that a large
// register loads quickly.
class RegisterModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Roles {
        TagRole = Qt::UserRole + 1, // the row's tag, a text
        ForeColorRole,              // the row's text colour as a colour reference (quint32)
    };
    static constexpr int ColumnCount = 7;
    static const std::array<QString, ColumnCount>& headers();

    explicit RegisterModel(QObject* parent = nullptr);

    // Replaces every row by the rows of `rows` (the `item` table in the order of the
    // query); true when none of them is an incomplete plot.
    bool load(Recordset& rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString tag(int row) const;
    void setTag(int row, const QString& tag);

private:
    struct Row
    {
        std::array<QString, ColumnCount> cells;
        QString tag;
        bool incomplete = false;
    };
    std::vector<Row> m_rows;
};
