#pragma once

#include "ControlDigits.h"
#include "PlotColumns.h"
#include "PlotItem.h"

#include <QList>
#include <QString>

#include <array>

class Check;
class Field;

// How one of the plot's 25 fields is judged: what gives its background, the check its
// text gets whenever it changes, what happens when the operator leaves it, and which
// control digit it carries. The editor wires its fields from this table and
// `vordane-cli check` judges stored plots by it, so both judge a field alike.
struct FieldRule
{
    // What sets the background.
    enum class Presence {
        Text,          // CheckSimpleTextbox
        List,          // CheckList
        CadastralPair, // filled when either of the two cadastral numbers is
    };
    // The check of the text on every change.
    enum class Format {
        None,
        FixedNumber,      // minLength = maxLength digits
        VariableNumber,   // minLength to maxLength digits
        DoubleInInterval, // a number above zero within [min, max]
        DocumentDate,
        Okved,
        CadastralNumber,
        Kpp,
    };
    // What leaving the field does.
    enum class Leaving {
        None,
        FullName,    // ULFullName: the forbidden abbreviations
        RoundNumber, // FormatDouble to `places`
        RewriteDate, // FormatDate
    };

    PlotItem::Property property{};
    Presence presence = Presence::Text;
    Format format = Format::None;
    qint16 minLength = 0;
    qint16 maxLength = 0;
    double min = 0;
    double max = 0;
    Leaving leaving = Leaving::None;
    qint16 places = 0;
    ControlDigits::Kind control = ControlDigits::Kind::None;
};

// What judging a stored plot found in one field.
struct FieldFinding
{
    enum class Kind {
        Error,      // the text breaks its format: the editor refuses to save
        Incomplete, // the field needs a value: the plot is stored as incomplete
        Warning,    // a control digit does not match: saving stays allowed
    };
    PlotItem::Property property{};
    Kind kind{};
    QString reason;
};

namespace FieldRules {

// The rules of the 25 fields, in the order of PlotItem::Property.
const std::array<FieldRule, PlotColumnCount>& rules();
inline const FieldRule& rule(PlotItem::Property property)
{
    return rules()[property];
}

// The checks of a change of the field: its background, then its format. A field of the
// cadastral pair marks its `partner` too, the other number of the pair.
void judgeChange(Check& check, const FieldRule& rule, Field& field, Field* partner = nullptr);
// What leaving the field does: a check that reads the database, or a rewrite of the text
// into its canonical form (which runs the field's change handler).
void judgeLeaving(Check& check, const FieldRule& rule, Field& field);
// What is wrong with a control digit of `text`, or the empty text: a warning, no mark.
QString warning(const FieldRule& rule, const QString& text);

// The caption of the field, as the editor and the register list show it.
QString caption(PlotItem::Property property);

// Judges the texts of a stored plot as the editor judges them once the operator has been
// in every field, without rewriting anything: the fields with the error mark, with the
// empty mark, and with a control-digit warning, in the order of the properties. A text
// of a list is the name of its chosen entry, the empty text when none is chosen.
QList<FieldFinding> judgePlot(Check& check, const std::array<QString, PlotColumnCount>& texts);

} // namespace FieldRules
