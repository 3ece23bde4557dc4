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

bool Check::IsEmpty(const QString& value) const
{
    return value.isEmpty();
}

void Check::CheckList(Field& list) const
{
    if (!IsEmpty(list.text()))
        list.setBackColor(FieldColors::WindowBackground);
    else
        list.setBackColor(FieldColors::EmptyMarkColor);
}

void Check::CheckSimpleTextbox(Field& field) const
{
    if (!IsEmpty(field.text()))
        TextBoxIsEmpty(field);
    else
        TextBoxIsFull(field);
}

void Check::InnCorrespondRegion(Field& field, const QString& region_name)
{
    const QString code = dal().RegionCode(region_name).toString();
    const QString text = field.text();
    // The code must be found at the first position; an empty text has no first position,
    // and the empty code is found at the first position of any other text.
    if (!text.isEmpty() && text.startsWith(code))
        TextBoxNormal(field);
    else
        TextBoxError(field);
}

void Check::TextBoxIsEmpty(Field& field) const
{
    field.setBackColor(FieldColors::WindowBackground);
}

void Check::TextBoxIsFull(Field& field) const
{
    field.setBackColor(FieldColors::EmptyMarkColor);
}

void Check::TextBoxError(Field& field) const
{
    field.setForeColor(FieldColors::ErrorMarkColor);
}

void Check::TextBoxNormal(Field& field) const
{
    field.setForeColor(FieldColors::WindowText);
}

void Check::FixedNumber(Field& field, qint16 length) const
{
    VariableNumber(field, length, length);
}

void Check::VariableNumber(Field& field, qint16 min_length, qint16 max_length) const
{
    const QString text = field.text();
    if (text.isEmpty()) {
        TextBoxNormal(field);
        return;
    }
    if (!IsNonNegativeNumber(text) || text.size() < min_length || text.size() > max_length)
        TextBoxError(field);
    else
        TextBoxNormal(field);
}

void Check::VariableNumberInInterval(Field& field, qint16 min_length, qint16 max_length, double min, double max) const
{
    const QString text = field.text();
    if (text.isEmpty()) {
        TextBoxNormal(field);
        return;
    }
    if (!IsNonNegativeNumber(text) || text.size() < min_length || text.size() > max_length ||
        !IsInInterval(text, min, max))
        TextBoxError(field);
    else
        TextBoxNormal(field);
}

void Check::DocumentDate(Field& field) const
{
    const QString text = field.text();
    if (text.isEmpty() || readDocumentDate(text))
        TextBoxNormal(field);
    else
        TextBoxError(field);
}

void Check::FormatDate(Field& field) const
{
    if (const std::optional<QDate> date = readDocumentDate(field.text()))
        field.setText(Conversions::formatDate(*date));
}

void Check::FormatDouble(Field& field, qint16 digits) const
{
    field.setText(NormalizeDecimalSeparator(field.text()));
    // The change handler has run on the normalised text; what it left is what is rounded.
    const std::optional<double> value = Conversions::toDouble(field.text());
    // A negative number of places is no rounding the program knows: the text stays.
    if (!value || digits < 0)
        return;
    field.setText(Conversions::formatNumber(Conversions::roundHalfEven(*value, digits)));
}

void Check::DoubleInInterval(Field& field, double min, double max) const
{
    const QString text = field.text();
    if (text.isEmpty()) {
        TextBoxNormal(field);
        return;
    }
    const QString value = NormalizeDecimalSeparator(text);
    if (!IsPositiveNumber(value) || !IsInInterval(value, min, max))
        TextBoxError(field);
    else
        TextBoxNormal(field);
}

namespace {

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

void Check::CadastralNumber(Field& field) const
{
    const QString text = field.text();
    if (text.isEmpty()) {
        TextBoxNormal(field);
        return;
    }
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
    if (valid || isTodaysCadastralNumber(text))
        TextBoxNormal(field);
    else
        TextBoxError(field);
}

void Check::KPP(Field& field) const
{
    const QString text = field.text();
    // Every text FixedNumber accepts for nine characters stays acceptable.
    if (text.isEmpty() || (text.size() == 9 && IsNonNegativeNumber(text)) || isLetteredReasonCode(text))
        TextBoxNormal(field);
    else
        TextBoxError(field);
}

void Check::OKVED(Field& field) const
{
    const QString text = field.text();
    if (text.isEmpty()) {
        TextBoxNormal(field);
        return;
    }
    const QStringList pieces = text.split(u'.');
    const bool valid = std::all_of(pieces.begin(), pieces.end(), [](const QString& piece) {
        return piece.size() == 2 && IsNonNegativeNumber(piece);
    });
    if (valid)
        TextBoxNormal(field);
    else
        TextBoxError(field);
}

void Check::ULFullName(Field& field)
{
    const QString text = field.text();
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
    if (found)
        TextBoxError(field);
    else
        TextBoxNormal(field);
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
