#pragma once

#include "TaxRules.h"

#include <QDate>
#include <QList>
#include <QString>

// The checks of the tax year's fields, as plain values: whether a field is empty, valid
// or not, and why. None of these fields is required for the register's own completeness.
namespace TaxFields {

enum class State { Empty, Valid, Invalid };

struct Finding
{
    State state = State::Empty;
    QString message; // for Invalid
};

// ОКТМО: 8 digits (a municipality) or 11 (a settlement within it).
Finding checkOktmo(const QString& text);
// The КПП of the declaration: nine characters, digits with letters A–Z allowed in the 5th and 6th.
Finding checkKpp(const QString& text);
// A share as ЕГРН writes it: "n/d" with 0 < n ≤ d.
Finding checkShareFraction(const QString& text);
// A КБК of the land tax from data/reference/kbk.tsv.
Finding checkKbk(const QString& text);
// A benefit's value for its kind (none is asked of an exemption).
Finding checkBenefitValue(Tax::BenefitKind kind, const QString& text);
// A cadastral value in roubles: a decimal comma or point, not below zero.
Finding checkValue(const QString& text);
// A date as ЕГРН extracts and acts write it, dd.mm.yyyy.
Finding checkDate(const QString& text);
// The date of such a text; an invalid date for any other.
QDate readDate(const QString& text);

// The КБК of the land tax that the reference table names: code (20 digits) and name.
struct KbkEntry
{
    QString code, name;
};
const QList<KbkEntry>& kbkTable();

} // namespace TaxFields
