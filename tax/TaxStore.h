#pragma once

#include "TaxRules.h"

#include <QHash>
#include <QList>
#include <QString>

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
// One plot's figures; a plot that is not in the register gives a reason.
Tax::PlotFigures figuresFor(Connection& connection, qint64 itemId, int year);

} // namespace TaxStore
