#include "Check.h"

#include "Conversions.h"
#include "DAL.h"
#include "Decimal.h"
#include "Recordset.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <stdexcept>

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

Check::Check(const RegisterLocation& location) : m_location(location) {}
Check::Check() = default;
Check::~Check() = default;

DAL& Check::dal()
{
    if (!m_location)
        throw std::logic_error("reference data checked without a register");
    if (!m_dal)
        m_dal = std::make_unique<DAL>(*m_location);
    return *m_dal;
}

QString Check::codeOfRegion(const QString& region_name)
{
    if (m_keep) {
        if (const auto kept = m_regionCodes.constFind(region_name); kept != m_regionCodes.cend())
            return *kept;
    }
    QString code = dal().RegionCode(region_name).toString();
    if (m_keep)
        m_regionCodes.insert(region_name, code);
    return code;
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

// The older cadastral number, exactly: "ЦЦ:ЦЦ:ЦЦ ЦЦ ЦЦ:ЦЦЦЦ".
bool isOldCadastralNumber(QStringView text)
{
    static constexpr char16_t Shape[] = u"99:99:99 99 99:9999";
    constexpr qsizetype Length = std::size(Shape) - 1;
    if (text.size() != Length)
        return false;
    for (qsizetype i = 0; i < Length; ++i) {
        if (Shape[i] == u'9' ? !isAsciiDigit(text.at(i)) : text.at(i) != QChar(Shape[i]))
            return false;
    }
    return true;
}

// Whether `word` occurs in `text` with no letter right before or right after it.
bool containsWord(const QString& text, const QString& word)
{
    if (word.isEmpty())
        return false;
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        const bool boundedBefore = at == 0 || !text.at(at - 1).isLetter();
        const bool boundedAfter = end == text.size() || !text.at(end).isLetter();
        if (boundedBefore && boundedAfter)
            return true;
    }
    return false;
}

} // namespace

Presence Check::presence(const QString& text)
{
    return text.isEmpty() ? Presence::Empty : Presence::Filled;
}

Validity Check::beginsWithRegionCode(const QString& text, const QString& region_name)
{
    const QString code = codeOfRegion(region_name);
    // The code must be found at the first position; an empty text has no first position,
    // and the empty code is found at the first position of any other text.
    return validIf(!text.isEmpty() && text.startsWith(code));
}

QString Check::regionCode(const QString& region_name)
{
    return codeOfRegion(region_name);
}

Validity Check::reasonCodeOfRegion(const QString& reason_code, const QString& region_code)
{
    return validIf(reason_code.left(2) == region_code.left(2));
}

Validity Check::digitsOfLength(const QString& text, qint16 length)
{
    return digitsOfLengths(text, length, length);
}

Validity Check::digitsOfLengths(const QString& text, qint16 min_length, qint16 max_length)
{
    if (text.isEmpty())
        return Validity::Valid;
    return validIf(allAsciiDigits(text) && text.size() >= min_length && text.size() <= max_length);
}

Validity Check::legalFormCode(const QString& text)
{
    return validIf(text.isEmpty() || (allAsciiDigits(text) && (text.size() == 2 || text.size() == 5)));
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
    return validIf(text.isEmpty() || isOldCadastralNumber(text) || isTodaysCadastralNumber(text));
}

Validity Check::reasonCode(const QString& text)
{
    return validIf(text.isEmpty() || isLetteredReasonCode(text));
}

Validity Check::activityCode(const QString& text)
{
    if (text.isEmpty())
        return Validity::Valid;
    const QStringList pieces = text.split(u'.');
    return validIf(std::all_of(pieces.begin(), pieces.end(),
                               [](const QString& piece) { return piece.size() == 2 && allAsciiDigits(piece); }));
}

Validity Check::withoutForbiddenAbbreviation(const QString& text)
{
    if (!m_keep || !m_abbreviations) {
        QStringList names;
        Recordset rows = dal().AbbreviationList();
        // The list is read to its end before it is closed.
        for (; !rows.eof(); rows.moveNext()) {
            const QVariant name = rows.value(QStringLiteral("name"));
            if (!name.isNull())
                names << name.toString();
        }
        rows.close();
        if (!m_keep)
            return validIf(std::none_of(names.cbegin(), names.cend(),
                                        [&](const QString& name) { return containsWord(text, name); }));
        m_abbreviations = std::move(names);
    }
    return validIf(std::none_of(m_abbreviations->cbegin(), m_abbreviations->cend(),
                                [&](const QString& name) { return containsWord(text, name); }));
}

QString Check::firstUncarriedCharacter(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        const bool control = u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r';
        if (control || u == 0xFFFE || u == 0xFFFF || QChar::isSurrogate(u))
            return QStringLiteral("U+%1").arg(uint(u), 4, 16, QChar(u'0')).toUpper();
    }
    return QString();
}

Validity Check::carriedByXml(const QString& text)
{
    return validIf(firstUncarriedCharacter(text).isEmpty());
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
