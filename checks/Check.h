#pragma once

#include "Field.h"
#include "Lazy.h"

#include <QString>
#include <QtGlobal>

class DAL;

// The rules by which the text of every entry field and the choice of every list is
// judged, and the four operations that set the marks of a field. A check only marks:
// it never shows a message, never refuses input and never raises a conversion
// failure; a text that does not convert is an error mark, false or an unchanged text.
// The empty text is acceptable to every format check; whether a field still needs a
// value is its background's business (CheckSimpleTextbox, CheckList).
//
// Conversions use the user's locale, read anew at every call. The two checks that read
// reference data create the object's own DAL, and so its own connection, on first use;
// a database failure there is not caught.
//
// FormatDate and FormatDouble write the field's text, which runs the field's change
// handler (and through it these checks) before the write returns; no state is held
// across that re-entry.
class Check
{
public:
    Check();
    ~Check();
    Q_DISABLE_COPY_MOVE(Check)

    // True exactly for the empty text; blanks are not empty.
    bool IsEmpty(const QString& value) const;
    // The list's background: the window colour when an entry is chosen, the empty mark otherwise.
    void CheckList(Field& list) const;
    // The field's background: the filled look for any text, the empty mark for none.
    void CheckSimpleTextbox(Field& field) const;
    // Normal mark when the text begins with the code of the region `region_name`; a region
    // that is not found has the empty code, which accepts every non-empty text.
    void InnCorrespondRegion(Field& field, const QString& region_name);

    void TextBoxIsEmpty(Field& field) const; // the filled look
    void TextBoxIsFull(Field& field) const;  // the empty mark
    void TextBoxError(Field& field) const;   // the error mark
    void TextBoxNormal(Field& field) const;  // the normal mark

    // A numeric text of exactly `length` characters.
    void FixedNumber(Field& field, qint16 length) const;
    // A numeric text of `min_length` to `max_length` characters.
    void VariableNumber(Field& field, qint16 min_length, qint16 max_length) const;
    // As VariableNumber, and the value, as typed, within [min, max].
    void VariableNumberInInterval(Field& field, qint16 min_length, qint16 max_length, double min, double max) const;
    // A text that reads as a date, commas standing for full stops.
    void DocumentDate(Field& field) const;
    // Rewrites a text that reads as a date as the locale's short date.
    void FormatDate(Field& field) const;
    // Rewrites the text with the locale's decimal separator and then, when it is a number,
    // as that number rounded to `digits` places in the canonical form.
    void FormatDouble(Field& field, qint16 digits) const;
    // A number greater than zero within [min, max], either decimal separator accepted.
    void DoubleInInterval(Field& field, double min, double max) const;
    // The shape "ЦЦ:ЦЦ:ЦЦ ЦЦ ЦЦ:ЦЦЦЦ" of the older numbers, or today's "АА:ББ:ВВВВВВВ:Г…":
    // two digits, two digits, a quarter of six or seven digits, a plot number of one or
    // more digits, all ASCII digits joined by ":".
    void CadastralNumber(Field& field) const;
    // The reason code of the tax registration: what FixedNumber accepts for nine
    // characters, or four digits, two characters each a digit or a capital Latin letter
    // (the form in use since 2019), and three digits.
    void KPP(Field& field) const;
    // Two-digit groups joined by full stops: "ЦЦ", "ЦЦ.ЦЦ", "ЦЦ.ЦЦ.ЦЦ".
    void OKVED(Field& field) const;
    // Error mark when any forbidden abbreviation occurs in the text, letter case counting.
    void ULFullName(Field& field);

private:
    // The text with the other decimal separator replaced by the locale's one.
    static QString NormalizeDecimalSeparator(const QString& value);
    // A text that converts to a decimal of 28 significant digits not below zero.
    static bool IsNonNegativeNumber(const QString& value);
    static bool IsPositiveNumber(const QString& value);
    static bool IsInInterval(const QString& value, double min, double max);

    DAL& dal(); // made at the first check that reads the database

    Lazy<DAL> m_dal;
};
