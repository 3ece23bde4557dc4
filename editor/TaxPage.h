#pragma once

#include "TaxRules.h"
#include "TaxStore.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Connection;
class Field;
class QLineEdit;

namespace Ui {
class TaxPage;
}

// The card's page "Налог за год": the plot's own fields of the tax year (ОКТМО, КПП of the
// notification, the share as a fraction, the right's dates, the benefit), its list of
// cadastral values, and the figures of the year chosen in the register window as
// tax/TaxRules computes them from what is typed, saved or not. Every field is judged by
// TaxFields and marked through the same adapters as the first page; none is needed for
// the plot to be complete.
//
// Nothing is written until the card saves: the page then writes its fields and the
// changes of the value list on the connection and in the transaction the card gives it.
class TaxPage : public QWidget
{
    Q_OBJECT

public:
    explicit TaxPage(QWidget* parent = nullptr);
    ~TaxPage() override;
    Q_DISABLE_COPY_MOVE(TaxPage)

    // Where the page reads the register (the card's connection of this showing), and the
    // first page's fields the figures take, as numbers.
    void setSources(std::function<Connection&()> connection, std::function<TaxStore::PlotBasics()> basics);
    // Fills the page afresh for the stored plot `itemId` (nothing for a new plot) and the
    // tax year `year`.
    void open(std::optional<qint64> itemId, int year);
    int year() const { return m_year; }
    // Where the keyboard starts on the page.
    QWidget* firstField() const;
    // The figures worked out again from what the card holds now.
    void refreshFigures();

    // The first field that stops a save, with its caption and why; nothing when none does.
    struct Fault
    {
        QWidget* field = nullptr;
        QString text;
    };
    std::optional<Fault> firstFault() const;
    // Writes the fields and the value list's changes for the plot `itemId`.
    void save(Connection& connection, qint64 itemId);

    // The typed texts and the value list, as plain texts (see ItemForm::typedTexts).
    QStringList typedTexts() const;
    void restoreTypedTexts(const QStringList& texts);
    static constexpr int TypedTextCount = 15;

    TaxStore::PlotFields fields() const;
    const QList<Tax::CadastralValue>& valueList() const { return m_values; }

    // The question for an ОКТМО that the table of municipalities does not hold.
    static const QString UnknownMunicipalityNote;

signals:
    // A refusal of the page's own to say under the card (a value that cannot be added).
    void refused(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void judge(QLineEdit* edit);
    void judgeAll();
    void benefitKindChanged();
    void oktmoLeft();
    void askMunicipality(const QString& oktmo);
    void showMunicipality();
    void addValue();
    void removeValue();
    void fillValueTable();
    void showFigures(const Tax::PlotFigures& figures);
    Tax::BenefitKind benefitKind() const;
    std::optional<Tax::Municipality> knownMunicipality(const QString& oktmo) const;
    QString caption(const QWidget* field) const;

    const std::unique_ptr<Ui::TaxPage> ui;
    std::function<Connection&()> m_connection;
    std::function<TaxStore::PlotBasics()> m_basics;
    QHash<const QWidget*, std::shared_ptr<Field>> m_fields;
    QHash<const QWidget*, QString> m_reasons; // why an invalid field is invalid
    QHash<QString, Tax::Municipality> m_municipalities;
    QSet<QString> m_asked; // the ОКТМО asked about in this showing: asked once only
    QList<Tax::CadastralValue> m_values;
    QList<qint64> m_removed; // stored values taken out of the list, removed at the save
    qint64 m_nextNewId = 0;
    int m_year = 0;
};
