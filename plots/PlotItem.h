#pragma once

#include "Lazy.h"
#include "PlotColumns.h"
#include "RegisterLocation.h"

#include <QString>
#include <QVariant>

#include <array>
#include <optional>
#include <stdexcept>

class Connection;
class DAL;

// The identifier of a plot, the `item_id` the database assigns: one type wherever a plot
// is named.
using PlotId = qint64;

// A save or a delete refused because another operator changed or deleted the plot after
// it was read (its row version moved on, or its row is gone): nothing was written, and
// the record keeps its values. `message` says what happened, in the operator's words.
class PlotConflict : public std::runtime_error
{
public:
    enum class Kind { Changed, Deleted };
    explicit PlotConflict(Kind kind);
    Kind kind() const noexcept { return m_kind; }
    QString message() const;

private:
    Kind m_kind;
};

// One plot of the register: a row of the `item` table held as the texts the operator
// sees. Texts become numbers and dates only when the row is written, and texts again
// when it is read. The identifier "0" means a new plot.
//
// One rule reads the identifier for Load, Save and Delete (identifierOf): the decimal
// digits of a positive PlotId, as the register writes it, and nothing else (" 19", "+19",
// "19,0" name no row). Save and Delete act on the row that Load found; a record whose
// Load found nothing never writes or deletes a row.
class PlotItem
{
public:
    // A plot of the register at `location`, whose connection opens at the first read or write.
    explicit PlotItem(const RegisterLocation& location);
    ~PlotItem();
    Q_DISABLE_COPY_MOVE(PlotItem)

    void Load(const QVariant& item_id);
    // Deletes the plot; throws PlotConflict (Changed) when another operator changed it
    // since it was read, unless `evenIfChanged`. A plot already deleted is left so.
    void Delete(bool evenIfChanged = false);
    // Writes the plot; an existing one only if no one changed or deleted it since it was
    // read (PlotConflict otherwise, nothing written). Each save carries a key of its own
    // (`save_key`): when the connection to the server is lost while it runs, the next Save
    // first looks for that key, and a save that the server did carry out is not repeated.
    void Save();
    void Status(const QVariant& status_id) { m_status = status_id.toString(); }

    QString Identifier() const { return m_id; }
    // The row the plot is stored in: the one Load found, or the one Save just inserted.
    std::optional<PlotId> row() const { return m_row; }
    // The connection the plot is read and written through, so that what is stored beside
    // the plot can go into the same transaction.
    Connection& connection();
    // The plot that an identifier text names, by the one rule above; nothing for any other text.
    static std::optional<PlotId> identifierOf(const QString& text);

    // The 25 properties, in the order of the columns they map to.
    enum Property {
        Region,
        Formation,
        Reference,
        ULFullNameP,
        Inn,
        Kpp,
        Ogrn,
        Okopf,
        OkvedP,
        Okpo,
        Okato,
        CadastralNumberP,
        CadastralNumberOldStyleP,
        Category,
        Use,
        RightTypeP,
        RightPartP,
        DocumentNameP,
        DocumentDateP,
        DocumentNumberP,
        Square,
        CostSpecificP,
        Realty,
        TaxRateP,
        CodeBudgetRecipientP,
        PropertyCount
    };
    static_assert(PropertyCount == PlotColumnCount);
    // The statement that inserts a plot: the 25 columns in property order, then status_id.
    static const QString& InsertStatement();
    // The statement that rewrites a plot while it still has the row version it was read
    // with: the 25 columns and status_id as in InsertStatement, then item_id and the version.
    static const QString& VersionedUpdateStatement();
    // Binds the texts of a plot and its status to the first 26 parameters of InsertStatement
    // or VersionedUpdateStatement, each converted as a save converts it; throws DbError
    // (ValueMismatch) before anything is bound when a text does not convert.
    static void bindTexts(class Command& command, const std::array<QString, PropertyCount>& values,
                          const QString& status);
    // The column of each property.
    static const std::array<PlotColumn, PropertyCount>& columns() { return plotColumns(); }

    QString property(Property p) const { return m_values[p]; }
    void setProperty(Property p, const QVariant& value) { m_values[p] = value.toString(); }

#define VORDANE_PLOT_PROPERTY(Name, Index)                                                                             \
    QString Name() const                                                                                               \
    {                                                                                                                  \
        return m_values[Index];                                                                                        \
    }                                                                                                                  \
    void Name(const QVariant& value)                                                                                   \
    {                                                                                                                  \
        m_values[Index] = value.toString();                                                                            \
    }
    VORDANE_PLOT_PROPERTY(region, Region)
    VORDANE_PLOT_PROPERTY(formation, Formation)
    VORDANE_PLOT_PROPERTY(reference, Reference)
    VORDANE_PLOT_PROPERTY(ULFullName, ULFullNameP)
    VORDANE_PLOT_PROPERTY(inn, Inn)
    VORDANE_PLOT_PROPERTY(kpp, Kpp)
    VORDANE_PLOT_PROPERTY(ogrn, Ogrn)
    VORDANE_PLOT_PROPERTY(okopf, Okopf)
    VORDANE_PLOT_PROPERTY(OKVED, OkvedP)
    VORDANE_PLOT_PROPERTY(okpo, Okpo)
    VORDANE_PLOT_PROPERTY(okato, Okato)
    VORDANE_PLOT_PROPERTY(CadastralNumber, CadastralNumberP)
    VORDANE_PLOT_PROPERTY(CadastralNumberOldStyle, CadastralNumberOldStyleP)
    VORDANE_PLOT_PROPERTY(category, Category)
    VORDANE_PLOT_PROPERTY(use, Use)
    VORDANE_PLOT_PROPERTY(RightType, RightTypeP)
    VORDANE_PLOT_PROPERTY(RightPart, RightPartP)
    VORDANE_PLOT_PROPERTY(DocumentName, DocumentNameP)
    VORDANE_PLOT_PROPERTY(DocumentDate, DocumentDateP)
    VORDANE_PLOT_PROPERTY(DocumentNumber, DocumentNumberP)
    VORDANE_PLOT_PROPERTY(square, Square)
    VORDANE_PLOT_PROPERTY(CostSpecific, CostSpecificP)
    VORDANE_PLOT_PROPERTY(realty, Realty)
    VORDANE_PLOT_PROPERTY(TaxRate, TaxRateP)
    VORDANE_PLOT_PROPERTY(CodeBudgetRecipient, CodeBudgetRecipientP)
#undef VORDANE_PLOT_PROPERTY

private:
    // A value to bind, or nothing when the text does not convert; an empty text gives null.
    using Converted = std::optional<QVariant>;

    void InsertItem();
    void UpdateItem(PlotId row);
    static Converted ToIntegerOrNull(const QString& text);
    static Converted ToDoubleOrNull(const QString& text);
    static Converted ToDateOrNull(const QString& text);
    void bindValues(class Command& command) const;
    // The row version the database holds for `id` now; nothing when the row is gone.
    std::optional<qint64> currentVersion(PlotId row);
    // Whether the register's plots carry the save's key.
    bool hasSaveKey();
    // Whether the save cut off last time is stored; when so, the record reads as after it.
    bool foundStored();

    Lazy<DAL, RegisterLocation> m_dal;
    QString m_id;
    std::optional<PlotId> m_row;     // the row the last Load found
    std::optional<qint64> m_version; // the row version that Load read
    QString m_saveKey;               // of the last save begun
    bool m_outcomeUnknown = false;   // the last save was cut off: stored or not is not known
    std::optional<bool> m_hasSaveKey;
    QString m_status;
    std::array<QString, PropertyCount> m_values;
};
