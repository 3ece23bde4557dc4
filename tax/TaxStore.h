#pragma once

#include "TaxRules.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class Connection;

// The tax year's data in the register (item_tax, cadastral_value, municipality) and the
// figures computed from it: what the editor's page, the register window, the reports and
// the command line read, on either engine.
namespace TaxStore {

// A plot's own tax fields as stored; every one may be empty.
struct PlotFields
{
    QString oktmo, kppDecl, shareFraction;
    QDate rightFrom, rightTo;
    Tax::Benefit benefit;
};

// What a plot's figures take from the register's own fields, as numbers.
struct PlotBasics
{
    qint64 id = 0;
    QString cadastralNumber, inn, kpp;
    std::optional<Exact> rightPart, square, costSpecific, rate; // %, m², roubles per m², %
};
// What the figures are computed from, for a stored plot and for one still being typed
// alike: the share from its fraction, else today's percentage ÷ 100; the specific value ×
// the area standing in for a plot without a cadastral value. Values and municipality are
// the caller's to add.
Tax::PlotInput plotInput(const PlotBasics& basics, const PlotFields& fields);

PlotFields plotFields(Connection& connection, qint64 itemId);
void savePlotFields(Connection& connection, qint64 itemId, const PlotFields& fields);

// A plot's list of values, oldest first.
QList<Tax::CadastralValue> values(Connection& connection, qint64 itemId);
// Adds one value to a plot's list; returns false (and adds nothing) when the plot already
// has the same value from the same date on the same ground.
bool addValue(Connection& connection, qint64 itemId, const Tax::CadastralValue& value);
// Takes a value entered by mistake out of its plot's list (by CadastralValue::id).
void removeValue(Connection& connection, qint64 valueId);

QList<Tax::Municipality> municipalities(Connection& connection); // by ОКТМО
std::optional<Tax::Municipality> municipality(Connection& connection, const QString& oktmo);
// Adds or replaces the municipality of its ОКТМО.
void saveMunicipality(Connection& connection, const Tax::Municipality& municipality);

// The figures of every plot of the register for `year`, in the register's order.
QList<Tax::PlotFigures> figuresForYear(Connection& connection, int year);
// The same figures handed to `take` one by one as each is computed, for a caller that
// keeps only a little of each: a million plots' whole figures would not fit a small PC.
void forEachFigures(Connection& connection, int year, const std::function<void(Tax::PlotFigures&&)>& take);
// One plot's figures; a plot that is not in the register gives a reason.
Tax::PlotFigures figuresFor(Connection& connection, qint64 itemId, int year);

} // namespace TaxStore
