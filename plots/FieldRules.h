#pragma once

#include "CellLimits.h"

#include "ControlDigits.h"
#include "PlotColumns.h"
#include "PlotItem.h"

#include <QList>
#include <QString>

#include <array>

class Check;
class Field;

// How one of the plot's 25 fields is judged: what decides its presence, the check its
// text gets whenever it changes, what happens when the operator leaves it, and which
// control digit it carries. The editor wires its fields from this table and
// `vordane-cli check` judges stored plots by it, so both judge a field alike.
struct FieldRule
{
    // What decides the presence.
    enum class Presence {
        Text,          // filled by any text
        List,          // filled by a chosen entry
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
        LegalFormCode, // two or five digits
    };
    // What leaving the field does.
    enum class Leaving {
        None,
        FullName,    // the forbidden abbreviations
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

// The checks of a change of the field: its presence, then its validity (a format error,
// or a control-digit warning on a valid text). A field of the cadastral pair sets the
// presence of its `partner` too, the other number of the pair.
void judgeChange(Check& check, const FieldRule& rule, Field& field, Field* partner = nullptr);
// What leaving the field does: a check that reads the database, or a rewrite of the text
// into its canonical form (which runs the field's change handler).
void judgeLeaving(Check& check, const FieldRule& rule, Field& field);
// What is wrong with a control digit of `text`, or the empty text: a warning; the field
// stays savable.
QString warning(const FieldRule& rule, const QString& text);
// Why the field's text is invalid, as the editor's refusal and `vordane-cli check` say it.
QString invalidReason(const FieldRule& rule, const QString& text);
// Why the empty field leaves the plot incomplete.
QString incompleteReason(const FieldRule& rule);

// The most characters a cell of the report holds: the workbook layer's own limit.
inline constexpr qsizetype ReportCellLimit = CellLimits::MaxTextLength;

// What `check` says of a reason code that does not belong to the plot's region.
inline const QString ReasonCodeRegionReason = QStringLiteral("первые две цифры КПП не совпадают с кодом региона %1");

// The most characters the editor's entry field of the property takes (an import refuses a
// longer text, as typing could not have made it); 0 for the many-line text of the
// buildings, which has no limit.
qsizetype typedLimit(PlotItem::Property property);

// The caption of the field, as the editor and the register list show it.
QString caption(PlotItem::Property property);

// Judges the texts of a stored plot as the editor judges them once the operator has been
// in every field, without rewriting anything: the invalid fields, the empty ones that
// need a value, and those with a control-digit warning, in the order of the properties;
// a reason code whose first two digits are not the region's code is an error of the
// reason code, as the editor does not let the operator leave it so; a text longer than a
// report cell holds is a warning. A text
// of a list is the name of its chosen entry, the empty text when none is chosen.
QList<FieldFinding> judgePlot(Check& check, const std::array<QString, PlotColumnCount>& texts);

} // namespace FieldRules
