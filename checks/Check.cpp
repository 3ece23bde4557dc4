#include "Check.h"

#include "Conversions.h"
#include "DAL.h"
#include "Decimal.h"
#include "Recordset.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

// A document date is typed with full stops; a comma, the key next to it on a Russian
// keyboard, counts as one whatever the locale.
std::optional<QDate> readDocumentDate(const QString& text)
{
    QString dotted = text;
    dotted.replace(u',', u'.');
    return Conversions::toDate(dotted);
}

} // namespace

Check::Check() = default;
Check::~Check() = default;

DAL& Check::dal()
{
    return m_dal.get();
}

namespace {

Validity validIf(bool valid)
{
    return valid ? Validity::Valid : Validity::Invalid;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool allAsciiDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

// Today's cadastral number: region, district, quarter of six or seven digits, plot.
bool isTodaysCadastralNumber(const QString& text)
{
    const QStringList pieces = text.split(u':');
    return pieces.size() == 4 && pieces.at(0).size() == 2 && pieces.at(1).size() == 2 &&
           (pieces.at(2).size() == 6 || pieces.at(2).size() == 7) &&
           std::all_of(pieces.begin(), pieces.end(), [](const QString& piece) { return allAsciiDigits(piece); });
}

// The reason code of the form in use since 2019: NNNN, two digits or capital Latin letters, NNN.
bool isLetteredReasonCode(const QString& text)
{
    if (text.size() != 9)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool letterAllowed = i == 4 || i == 5;
        if (!isAsciiDigit(c) && !(letterAllowed && c >= u'A' && c <= u'Z'))
            return false;
    }
    return true;
}

} // namespace

Presence Check::presence(const QString& text)
{
    return text.isEmpty() ? Presence::Empty : Presence::Filled;
}

Validity Check::beginsWithRegionCode(const QString& text, const QString& region_name)
{
    const QString code = dal().RegionCode(region_name).toString();
    // The code must be found at the first position; an empty text has no first position,
    // and the empty code is found at the first position of any other text.
    return validIf(!text.isEmpty() && text.startsWith(code));
}

QString Check::regionCode(const QString& region_name)
{
    return dal().RegionCode(region_name).toString();
}

Validity Check::reasonCodeOfRegion(const QString& reason_code, const QString& region_code)
{
    return validIf(reason_code.left(2) == region_code.left(2));
}

Validity Check::numberOfLength(const QString& text, qint16 length)
{
    return numberOfLengths(text, length, length);
}

Validity Check::numberOfLengths(const QString& text, qint16 min_length, qint16 max_length)
{
    if (text.isEmpty())
        return Validity::Valid;
    return validIf(IsNonNegativeNumber(text) && text.size() >= min_length && text.size() <= max_length);
}

Validity Check::numberOfLengthsWithin(const QString& text, qint16 min_length, qint16 max_length, double min, double max)
{
    if (text.isEmpty())
        return Validity::Valid;
    return validIf(IsNonNegativeNumber(text) && text.size() >= min_length && text.size() <= max_length &&
                   IsInInterval(text, min, max));
}

Validity Check::documentDate(const QString& text)
{
    return validIf(text.isEmpty() || readDocumentDate(text));
}

void Check::FormatDate(Field& field)
{
    if (const std::optional<QDate> date = readDocumentDate(field.text()))
        field.setText(Conversions::formatDate(*date));
}

void Check::FormatDouble(Field& field, qint16 digits)
{
    field.setText(NormalizeDecimalSeparator(field.text()));
    // The change handler has run on the normalised text; what it left is what is rounded.
    const std::optional<double> value = Conversions::toDouble(field.text());
    // A negative number of places is no rounding the program knows: the text stays.
    if (!value || digits < 0)
        return;
    field.setText(Conversions::formatNumber(Conversions::roundHalfEven(*value, digits)));
}

Validity Check::positiveNumberWithin(const QString& text, double min, double max)
{
    if (text.isEmpty())
        return Validity::Valid;
    const QString value = NormalizeDecimalSeparator(text);
    return validIf(IsPositiveNumber(value) && IsInInterval(value, min, max));
}

Validity Check::cadastralNumber(const QString& text)
{
    if (text.isEmpty())
        return Validity::Valid;
    const auto isGroup = [](const QStringList& pieces, qsizetype index, qsizetype length) {
        return index < pieces.size() && pieces.at(index).size() == length && IsNonNegativeNumber(pieces.at(index));
    };
    // Split at every single blank and every colon, keeping empty pieces; pieces beyond
    // the named ones are not looked at.
    const QStringList parts = text.split(u' ');
    bool valid = parts.size() >= 3 && isGroup(parts, 1, 2);
    if (valid) {
        const QStringList a = parts.at(0).split(u':');
        const QStringList b = parts.at(2).split(u':');
        valid = isGroup(a, 0, 2) && isGroup(a, 1, 2) && isGroup(a, 2, 2) && isGroup(b, 0, 2) && isGroup(b, 1, 4);
    }
    return validIf(valid || isTodaysCadastralNumber(text));
}

Validity Check::reasonCode(const QString& text)
{
    // Every text numberOfLength accepts for nine characters stays acceptable.
    return validIf(text.isEmpty() || (text.size() == 9 && IsNonNegativeNumber(text)) || isLetteredReasonCode(text));
}

Validity Check::activityCode(const QString& text)
{
    if (text.isEmpty())
        return Validity::Valid;
    const QStringList pieces = text.split(u'.');
    return validIf(std::all_of(pieces.begin(), pieces.end(),
                               [](const QString& piece) { return piece.size() == 2 && IsNonNegativeNumber(piece); }));
}

Validity Check::withoutForbiddenAbbreviation(const QString& text)
{
    Recordset rows = dal().AbbreviationList();
    bool found = false;
    // Every row is looked at, the list is read to its end before it is closed.
    for (; !rows.eof(); rows.moveNext()) {
        const QVariant name = rows.value(QStringLiteral("name"));
        // A null name matches nothing; an empty one is found in every non-empty text.
        if (!name.isNull() && !text.isEmpty() && text.contains(name.toString()))
            found = true;
    }
    rows.close();
    return validIf(!found);
}

QString Check::NormalizeDecimalSeparator(const QString& value)
{
    QString result = value;
    if (Conversions::formatNumber(0.5).contains(u'.'))
        result.replace(u',', u'.');
    else
        result.replace(u'.', u',');
    return result;
}

bool Check::IsNonNegativeNumber(const QString& value)
{
    const std::optional<Decimal> number = Decimal::fromText(value);
    return number && !number->isNegative();
}

bool Check::IsPositiveNumber(const QString& value)
{
    const std::optional<double> number = Conversions::toDouble(value);
    return number && *number > 0;
}

bool Check::IsInInterval(const QString& value, double min, double max)
{
    const std::optional<double> number = Conversions::toDouble(value);
    return number && *number >= min && *number <= max;
}
