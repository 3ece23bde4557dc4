#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QLocale>
#include <QString>

#include <array>
#include <vector>

class Recordset;

// The rows of the register list: one per plot, seven cells, a text colour and a tag (the
// plot's identifier, which the editor reads to know which plot to open). Filled from the
// query of the `item` table in one pass, without a widget per cell.
//
// The list is rebuilt from nothing at every load, twice on every return from a child
// window, and a register may hold tens of thousands of plots; so the cells are kept as the
// engine's UTF-8 text in one buffer and become QStrings only when the view asks for them.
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
    // Keeps the rows as they are (nothing changed since they were read) and gives every
    // row its identifier back as its tag; true when none is an incomplete plot.
    bool reuse();
    // Brings one plot up to date: `row` is the query of that plot alone, at its row, or at
    // its end when the plot is gone. The rows stay in ascending item_id.
    void update(qint64 itemId, Recordset& row);
    // True when none of the rows is an incomplete plot.
    bool allComplete() const { return m_incomplete == 0; }
    // Whether the text kept for rows replaced since the last full load outweighs the rest.
    bool wantsFullLoad() const { return m_text.size() > 2 * m_liveText + (1 << 20); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString tag(int row) const;
    void setTag(int row, const QString& tag);

private:
    // Where a row's texts lie in m_text: cell i from bounds[i] to bounds[i + 1]; the tag,
    // as read, from bounds[ColumnCount] to bounds[ColumnCount + 1].
    struct Row
    {
        qint64 id = 0;
        std::array<quint32, ColumnCount + 2> bounds;
        bool incomplete = false;
    };
    QString slice(const Row& row, int part) const;
    // Reads the current row of `rows` into a Row, its texts appended to m_text.
    Row readRow(Recordset& rows);
    void clearWrittenTags();

    QLocale m_locale;
    QByteArray m_text;
    std::vector<Row> m_rows;
    QHash<int, QString> m_writtenTags; // tags written since the load
    qsizetype m_incomplete = 0;        // rows of incomplete plots
    qsizetype m_liveText = 0;          // bytes of m_text that rows still use
};
