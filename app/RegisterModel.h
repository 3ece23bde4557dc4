#pragma once

#include "ColumnOrder.h"
#include "FoldedText.h"
#include "TextPool.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QString>

#include <array>
#include <atomic>
#include <future>
#include <optional>
#include <utility>
#include <vector>

class Recordset;
namespace RegisterInstitutions {
struct Institution;
}
namespace Tax {
struct PlotFigures;
}

// The rows of the register list: one per plot, nine cells, a text colour and a tag (the
// plot's identifier, which the editor reads to know which plot to open). Filled from the
// query of the `item` table in one pass, without a widget per cell.
//
// The list is rebuilt from nothing at every load, twice on every return from a child
// window, and a register may hold a million plots; so the cells are kept as the engine's
// UTF-8 text, each distinct text once in a pool, and become QStrings only when the view
// asks for them.
//
// The rows it shows are the register's plots in the order of adding, or sorted by one
// column, and only those that contain the search text when there is one. The counts and
// the completeness always cover the whole register.
class RegisterModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Roles {
        TagRole = Qt::UserRole + 1, // the row's tag, a text
        ForeColorRole,              // the row's text colour as a colour reference (quint32)
    };
    static constexpr int InnColumn = 3;
    static constexpr int KppColumn = 4;
    static constexpr int AreaColumn = 6;
    // The plot's number, the identifier the command-line tool names it by; the view hides
    // it unless the operator asks for it.
    static constexpr int NumberColumn = 7;
    // The institution the plot belongs to, by its ИНН and КПП: its name in the register's
    // list of institutions, else its codes; hidden unless the operator asks for it, and
    // searched while shown.
    static constexpr int InstitutionColumn = 8;
    static constexpr int ColumnCount = 9;
    static const std::array<QString, ColumnCount>& headers();

    // The tax year's figures, after today's columns while the operator asks for them (the
    // headings' menu): the model then has these columns more. They are not sorted by.
    static constexpr int TaxColumnCount = 6;
    static const std::array<QString, TaxColumnCount>& taxHeaders();

    explicit RegisterModel(QObject* parent = nullptr);
    ~RegisterModel() override;

    // The figures' cells of every plot, given once per reading of the register or change of
    // the year, one plot after another between beginFigures and endFigures; a plot without
    // figures shows why in its tooltip. Kept as numbers, each ОКТМО and reason once, and
    // written out only for the cells painted.
    void beginFigures(qsizetype expected = 0);
    void addFigures(const Tax::PlotFigures& figures);
    void endFigures();
    void setFiguresShown(bool shown);
    bool figuresShown() const { return m_figuresShown; }

    // The query of the register's plots with the fields the list reads, in the order of
    // adding, for load.
    static QString listQuery();
    // Replaces every row by the rows of `rows` (the `item` table, or listQuery, in the
    // order of the query), room made for `expected` of them at once; true when none of them is an
    // incomplete plot.
    bool load(Recordset& rows, qsizetype expected = 0);
    // Keeps the rows as they are (nothing changed since they were read) and gives every
    // row its identifier back as its tag; true when none is an incomplete plot.
    bool reuse();
    // Brings one plot up to date: `row` is the query of that plot alone, at its row, or at
    // its end when the plot is gone. Between beginChanges and endChanges the view is told
    // once, at the end, however many plots changed.
    void update(qint64 itemId, Recordset& row);
    void beginChanges();
    void endChanges();
    // True when none of the register's plots is incomplete.
    bool allComplete() const { return m_incomplete == 0; }
    // Whether the texts added for changed plots since the last full load outweigh those it read.
    bool wantsFullLoad() const { return m_pool.size() > 2 * m_loadedText + (1 << 20); }

    // The whole register, whatever is shown.
    int plotCount() const { return int(m_rows.size()); }
    int incompleteCount() const { return int(m_incomplete); }
    // The largest identifier in the register, 0 when it is empty.
    qint64 newestId() const { return m_rows.empty() ? 0 : m_rows.back().id; }

    // Shows only the plots whose name, INN, KPP, OGRN, OKPO, OKATO, cadastral numbers,
    // address or formation contain `text`, letter case ignored and Ё taken as Е; the empty
    // text shows every plot.
    void setSearch(const QString& text);
    QString search() const { return m_search; }
    // Shows only the plots of one institution, by its ИНН and КПП as stored, besides the
    // search; nothing shows every institution's.
    void setInstitution(const std::optional<std::pair<QString, QString>>& innKpp);
    bool institutionChosen() const { return m_institution.has_value(); }
    // The register's institutions, whose names the institution column shows.
    void setInstitutions(const QList<RegisterInstitutions::Institution>& institutions);
    // Whether the search looks into the institution column too (while it is shown).
    void setInstitutionSearched(bool searched);
    // Orders the rows by a column (the area and the number as numbers, the INN and the KPP
    // as texts, which a KPP with letters is, other texts in Russian alphabetical order with
    // their digits as numbers), or by the order of adding for column -1. Each column's
    // order is worked out once, by the other thread after a change of the rows or at its
    // first use, and kept until the rows change.
    void setOrder(int column, Qt::SortOrder order);
    int orderColumn() const { return m_orderColumn; }
    // Waits until the other thread has worked out every column's order that it works out
    // after a change of the rows (for a caller that measures the clicks after it).
    void finishOrders();
    Qt::SortOrder order() const { return m_order; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString tag(int row) const;
    void setTag(int row, const QString& tag);
    // The plot shown at a row (0 for none), and the row that shows a plot (-1 for none).
    qint64 itemId(int row) const;
    int rowOf(qint64 itemId) const;
    bool incomplete(int row) const;
    // The first row after `row`, going round to the top, that shows an incomplete plot;
    // -1 when none is shown.
    int nextIncomplete(int row) const;

    // Letter case ignored and Ё taken as Е, as the search compares.
    static QString fold(const QString& text) { return FoldedText::fold(text); }

private:
    // A row's texts by their numbers in m_pool: the cells in their order, the last (the
    // number) being the tag as read; after them the codes that are searched but not shown
    // (OGRN, OKPO, OKATO), then the two cadastral numbers apart, which the cadastral cell
    // shows one after the other and the search looks into one by one.
    static constexpr int CellCount = 8; // the cells kept as text: all but the institution
    static constexpr int HiddenCodes = 3;
    static constexpr int NewStylePart = CellCount + HiddenCodes;
    static constexpr int OldStylePart = NewStylePart + 1;
    static constexpr int PartCount = OldStylePart + 1;
    struct Row
    {
        qint64 id = 0;
        std::array<quint32, PartCount> texts{};
        bool incomplete = false;
    };
    QString slice(const Row& row, int part) const;
    QByteArrayView cell(const Row& row, int part) const { return m_pool.text(row.texts[size_t(part)]); }
    // Where the list's columns are in a query of the `item` table.
    struct Sources
    {
        std::array<int, AreaColumn + 2> cells{}; // the cadastral cell's two numbers apart
        std::array<int, HiddenCodes> codes{};
        int itemId = -1;
        int status = -1;
    };
    static Sources sourcesOf(const Recordset& rows);
    // Reads the current row of `rows` into a Row, its texts added to m_pool.
    Row readRow(Recordset& rows, const Sources& sources);
    void clearWrittenTags();
    int sourceRow(int row) const;
    // The shown rows worked out again from the register, the order and the search.
    void rebuildView();
    FoldedText foldedTexts() const;
    // The searchable texts made on another thread after each change of the rows; waited
    // for before the next change.
    void startSearchText();
    void settleSearchText();
    void buildOrder();
    // The columns whose orders are worked out on another thread after each change of the
    // rows: all but the number's (the order of adding) and the institution's (few texts,
    // named from a list that changes apart from the rows).
    static bool orderedAhead(int column);
    ColumnOrder orderOf(int column, const QLocale& locale, const std::atomic<bool>* stop) const;
    static QCollator textCollator(int column);
    // Asks for startOrders once the window's work at hand is done: what the thread holds
    // while keying is not held at once with what the window reads after the rows.
    void queueOrders();
    void startOrders();
    void settleOrders();
    // Waits for what the other threads read from the rows, before the rows change.
    void settleBackground();
    // Forgets what was worked out from the rows: the orders, the searchable text, the matches.
    void rowsChanged();
    // The rows that hold the search text, in the order of adding: found again, narrowed
    // from the matches of a shorter text that the search text contains, or kept.
    const std::vector<int>& matches();
    std::vector<int> rowsContaining(const QByteArray& needle, const std::vector<int>* among);
    // The index in m_institutions of each row's institution.
    void resolveInstitutions();
    QString institutionText(const Row& row) const;

    struct FigureCells
    {
        qint64 id = 0;
        std::array<qint64, TaxColumnCount - 1> sums{};
        quint32 oktmo = 0;  // in m_figureTexts
        quint32 reason = 0; // in m_figureTexts; the empty text when the figures were computed
    };
    const FigureCells* figuresOf(qint64 id) const;
    quint32 figureText(const QString& text);
    std::vector<FigureCells> m_figures; // by id
    QStringList m_figureTexts;
    QHash<QString, quint32> m_figureTextIndex;
    bool m_figuresShown = false;

    QLocale m_locale;
    TextPool m_pool;
    std::vector<Row> m_rows;
    QHash<int, QString> m_writtenTags; // tags written since the load, by index in m_rows
    qsizetype m_incomplete = 0;        // rows of incomplete plots
    qsizetype m_loadedText = 0;        // bytes of m_pool at the last full load
    bool m_changing = false;

    // What is shown: indexes into m_rows.
    std::vector<int> m_view;
    QString m_search;    // folded
    QByteArray m_needle; // the same in UTF-8
    // The ИНН and КПП of the institution shown, as the engine's UTF-8 text.
    std::optional<std::pair<QByteArray, QByteArray>> m_institution;
    bool ofInstitution(const Row& row) const;
    int m_orderColumn = -1; // the order of adding
    Qt::SortOrder m_order = Qt::AscendingOrder;
    // Worked out when first needed after a change of the rows: the folded searchable texts
    // of every row, each column's order, and the rows in the chosen order.
    FoldedText m_searchText;
    std::future<FoldedText> m_searchTextMade;
    std::array<std::optional<ColumnOrder>, ColumnCount> m_orders;
    // A column's order is worked out by whichever of the thread and the window claims it
    // first; the thread's comes through its promise.
    std::array<std::atomic<bool>, ColumnCount> m_orderClaimed{};
    std::array<std::promise<ColumnOrder>, ColumnCount> m_orderPromised;
    std::array<std::future<ColumnOrder>, ColumnCount> m_orderMade;
    std::atomic<bool> m_stopOrders{false};
    std::future<void> m_ordersWorker;
    bool m_ordersQueued = false;
    std::vector<int> m_ordered;
    bool m_searchTextValid = false;
    bool m_orderValid = false;
    // The matches of the texts typed one after another, each containing the one before;
    // a key taken back goes back to the matches before it.
    struct Found
    {
        QByteArray needle;
        std::vector<int> rows;
    };
    std::vector<Found> m_found;

    struct InstitutionName
    {
        QString text;
        QByteArray utf8, folded;
    };
    static QByteArray institutionKey(QByteArrayView inn, QByteArrayView kpp);
    std::vector<InstitutionName> m_institutions;
    QHash<QByteArray, int> m_institutionIndex; // by institutionKey
    std::vector<int> m_rowInstitution;
    bool m_rowInstitutionValid = false;
    bool m_institutionSearched = false;
};
