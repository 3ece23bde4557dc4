#pragma once

#include "Field.h"
#include "RegisterLocation.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>

class DAL;

// The rules by which the text of every entry field and the choice of every list is
// judged. A check decides and returns a state; it never writes a field, shows a message,
// refuses input or raises a conversion failure: a text that does not convert is invalid.
// The empty text is valid to every format check; whether a field still needs a value is
// its presence's business.
//
// Conversions use the user's locale, read anew at every call. The two checks that read
// reference data create the object's own DAL at the location it was given, and so its
// own connection, on first use;
// a database failure there is not caught.
//
// FormatDate and FormatDouble are no checks: they write the field's text, which runs the
// field's change handler (and through it the checks) before the write returns; no state
// is held across that re-entry.
class Check
{
public:
    // Checks whose reference data come from the register at `location`.
    explicit Check(const RegisterLocation& location);
    // Checks of the rules that read no reference data (the codes' forms and control
    // digits, numbers, dates), for a judge that has no register; the two checks that read
    // reference data throw std::logic_error there.
    Check();
    ~Check();
    Q_DISABLE_COPY_MOVE(Check)

    // From now on keeps what the checks read of the reference data (the forbidden
    // abbreviations, the regions' codes) once read, for a judge of many rows at one sitting
    // (an import) that would otherwise read the same lists for every field; without it
    // every check reads the database anew and sees a list changed meanwhile.
    void keepReferenceData() { m_keep = true; }

    // Filled for any text, blanks included; empty exactly for the empty text.
    static Presence presence(const QString& text);
    // Valid when the text begins with the code of the region `region_name`; a region that
    // is not found has the empty code, which accepts every non-empty text.
    Validity beginsWithRegionCode(const QString& text, const QString& region_name);

    // The code of the region `region_name`, the empty text for a region not found.
    QString regionCode(const QString& region_name);
    // Valid when the first two characters of the reason code are those of the region's
    // code: the code is given by the tax office of the region where the institution is
    // registered. Texts shorter than two characters are compared as they stand.
    static Validity reasonCodeOfRegion(const QString& reason_code, const QString& region_code);

    // A code of exactly `length` ASCII digits, in every locale: no sign, blank, separator
    // or other script's digits.
    static Validity digitsOfLength(const QString& text, qint16 length);
    // A code of `min_length` to `max_length` ASCII digits.
    static Validity digitsOfLengths(const QString& text, qint16 min_length, qint16 max_length);
    // The code of the legal form: two digits of the old classifier or five of OKOPF 2012
    // (75203 for a budget institution of a region).
    static Validity legalFormCode(const QString& text);
    // A number of `min_length` to `max_length` characters, the value, as typed, within
    // [min, max].
    static Validity numberOfLengthsWithin(const QString& text, qint16 min_length, qint16 max_length, double min,
                                          double max);
    // A text that reads as a date, commas standing for full stops.
    static Validity documentDate(const QString& text);
    // A number greater than zero within [min, max], either decimal separator accepted.
    static Validity positiveNumberWithin(const QString& text, double min, double max);
    // The shape "ЦЦ:ЦЦ:ЦЦ ЦЦ ЦЦ:ЦЦЦЦ" of the older numbers, nothing before or after it, or
    // today's "АА:ББ:ВВВВВВВ:Г…": two digits, two digits, a quarter of six or seven digits,
    // a plot number of one or more digits; all ASCII digits.
    static Validity cadastralNumber(const QString& text);
    // The reason code of the tax registration: four digits, two characters each a digit
    // or a capital Latin letter (the form in use since 2019), and three digits.
    static Validity reasonCode(const QString& text);
    // Two-digit groups of ASCII digits joined by full stops: "ЦЦ", "ЦЦ.ЦЦ", "ЦЦ.ЦЦ.ЦЦ".
    static Validity activityCode(const QString& text);
    // Invalid when any forbidden abbreviation occurs in the text as a whole word (bounded
    // by the text's ends or by anything but a letter), letter case counting: «МУ «Школа»»
    // is caught, «МУНИЦИПАЛЬНОЕ» is not. An empty or null abbreviation is no word.
    Validity withoutForbiddenAbbreviation(const QString& text);

    // Invalid when the text holds a character an XML 1.0 document cannot carry: a control
    // other than TAB, LF and CR, U+FFFE, U+FFFF or half of a surrogate pair. The export
    // would have to drop it, changing what the operator typed.
    static Validity carriedByXml(const QString& text);
    // The first character carriedByXml refuses, as "U+XXXX"; the empty text when none.
    static QString firstUncarriedCharacter(const QString& text);

    // Rewrites a text that reads as a date as the locale's short date.
    static void FormatDate(Field& field);
    // Rewrites the text with the locale's decimal separator and then, when it is a number,
    // as that number rounded to `digits` places in the canonical form.
    static void FormatDouble(Field& field, qint16 digits);

private:
    // The text with the other decimal separator replaced by the locale's one.
    static QString NormalizeDecimalSeparator(const QString& value);
    // A text that converts to a decimal of 28 significant digits not below zero.
    static bool IsNonNegativeNumber(const QString& value);
    static bool IsPositiveNumber(const QString& value);
    static bool IsInInterval(const QString& value, double min, double max);

    DAL& dal(); // made at the first check that reads the database
    QString codeOfRegion(const QString& region_name);

    std::optional<RegisterLocation> m_location;
    std::unique_ptr<DAL> m_dal;
    bool m_keep = false;
    std::optional<QStringList> m_abbreviations;
    QHash<QString, QString> m_regionCodes;
};
