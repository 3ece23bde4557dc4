#include "FieldRules.h"

#include "Check.h"
#include "Conversions.h"
#include "PlainField.h"

#include <QLocale>

#include <algorithm>

namespace FieldRules {
namespace {

using Presence = FieldRule::Presence;
using Format = FieldRule::Format;
using Leaving = FieldRule::Leaving;
using ControlDigits::Kind;

constexpr FieldRule fixed(PlotItem::Property property, qint16 length, Kind control = Kind::None)
{
    return {.property = property,
            .format = Format::FixedNumber,
            .minLength = length,
            .maxLength = length,
            .control = control};
}

constexpr FieldRule number(PlotItem::Property property, double min, double max, qint16 places)
{
    return {.property = property,
            .format = Format::DoubleInInterval,
            .min = min,
            .max = max,
            .leaving = Leaving::RoundNumber,
            .places = places};
}

bool hasCyrillicLetter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
}

// The other number of the cadastral pair.
PlotItem::Property partnerOf(PlotItem::Property property)
{
    return property == PlotItem::CadastralNumberP ? PlotItem::CadastralNumberOldStyleP : PlotItem::CadastralNumberP;
}

} // namespace

QString invalidReason(const FieldRule& rule, const QString& text)
{
    if (const QString character = Check::firstUncarriedCharacter(text); !character.isEmpty())
        return QStringLiteral("содержит управляющий символ %1, который нельзя записать в XML").arg(character);
    const QString wrong = QStringLiteral("неверный формат: ");
    switch (rule.format) {
    case Format::FixedNumber:
        return wrong + QStringLiteral("нужно цифр: %1").arg(rule.maxLength);
    case Format::VariableNumber:
        return wrong + QStringLiteral("нужно от %1 до %2 цифр").arg(rule.minLength).arg(rule.maxLength);
    case Format::DoubleInInterval:
        return wrong + QStringLiteral("нужно число больше 0, от %1 до %2")
                           .arg(Conversions::formatNumber(rule.min), Conversions::formatNumber(rule.max));
    case Format::DocumentDate:
        return wrong + QStringLiteral("нужна дата ДД.ММ.ГГГГ");
    case Format::Okved:
        return wrong + QStringLiteral("нужно ЦЦ, ЦЦ.ЦЦ или ЦЦ.ЦЦ.ЦЦ");
    case Format::CadastralNumber:
        return wrong + QStringLiteral("нужно АА:ББ:ВВВВВВВ:Г… или ЦЦ:ЦЦ:ЦЦ ЦЦ ЦЦ:ЦЦЦЦ");
    case Format::Kpp:
        // Cyrillic «А», «В» and their like look exactly like the Latin letters the code
        // allows; nothing on the screen would tell the operator what is wrong.
        if (hasCyrillicLetter(text))
            return wrong + QStringLiteral("в КПП кириллические буквы, допустимы только заглавные латинские "
                                          "(A–Z) в 5-м и 6-м знаках");
        return wrong + QStringLiteral("нужно 9 цифр, 5-й и 6-й знаки могут быть заглавными латинскими буквами");
    case Format::LegalFormCode:
        return wrong + QStringLiteral("нужно 2 или 5 цифр");
    case Format::None:
        break;
    }
    if (rule.leaving == Leaving::FullName)
        return QStringLiteral("содержит запрещённое сокращение");
    return wrong.chopped(2);
}

QString incompleteReason(const FieldRule& rule)
{
    switch (rule.presence) {
    case Presence::Text:
        return QStringLiteral("не заполнено");
    case Presence::List:
        return QStringLiteral("не выбрано из справочника");
    case Presence::CadastralPair:
        return QStringLiteral("не заполнен ни один из двух кадастровых номеров");
    }
    return QString();
}

const std::array<FieldRule, PlotColumnCount>& rules()
{
    using enum PlotItem::Property;
    static constexpr std::array<FieldRule, PlotColumnCount> table = {{
        {.property = Region, .presence = Presence::List},
        {.property = Formation},
        {.property = Reference},
        {.property = ULFullNameP, .leaving = Leaving::FullName},
        fixed(Inn, 10, Kind::Inn),
        {.property = Kpp, .format = Format::Kpp},
        fixed(Ogrn, 13, Kind::Ogrn),
        {.property = Okopf, .format = Format::LegalFormCode, .minLength = 2, .maxLength = 5},
        {.property = OkvedP, .format = Format::Okved},
        fixed(Okpo, 8, Kind::Okpo),
        {.property = Okato, .format = Format::VariableNumber, .minLength = 2, .maxLength = 12},
        {.property = CadastralNumberP, .presence = Presence::CadastralPair, .format = Format::CadastralNumber},
        {.property = CadastralNumberOldStyleP, .presence = Presence::CadastralPair},
        {.property = Category, .presence = Presence::List},
        {.property = Use},
        {.property = RightTypeP, .presence = Presence::List},
        number(RightPartP, 0.001, 100, 3),
        {.property = DocumentNameP},
        {.property = DocumentDateP, .format = Format::DocumentDate, .leaving = Leaving::RewriteDate},
        {.property = DocumentNumberP},
        number(Square, 1, 1e25, 1),
        number(CostSpecificP, 0, 999999, 2),
        {.property = Realty},
        number(TaxRateP, 0, 1.5, 4),
        fixed(CodeBudgetRecipientP, 5),
    }};
    return table;
}

void judgeChange(Check& check, const FieldRule& rule, Field& field, Field* partner)
{
    switch (rule.presence) {
    case Presence::Text:
    case Presence::List:
        field.setPresence(Check::presence(field.text()));
        break;
    case Presence::CadastralPair: {
        // The new-style and the old-style numbers are alternatives: either one fills both.
        Field& other = partner ? *partner : field;
        const bool filled =
            Check::presence(field.text()) == ::Presence::Filled || Check::presence(other.text()) == ::Presence::Filled;
        for (Field* f : {&field, &other})
            f->setPresence(filled ? ::Presence::Filled : ::Presence::Empty);
        break;
    }
    }
    const QString text = field.text();
    // A character the export cannot carry refuses the save in every text field.
    if (rule.presence != Presence::List && check.carriedByXml(text) == Validity::Invalid) {
        field.setValidity(Validity::Invalid);
        return;
    }
    Validity validity = Validity::Valid;
    switch (rule.format) {
    case Format::None:
        // A field without a format check keeps what its leaving check decided.
        if (rule.leaving == Leaving::FullName)
            return;
        break;
    case Format::FixedNumber:
        validity = check.digitsOfLength(text, rule.maxLength);
        break;
    case Format::VariableNumber:
        validity = check.digitsOfLengths(text, rule.minLength, rule.maxLength);
        break;
    case Format::DoubleInInterval:
        validity = check.positiveNumberWithin(text, rule.min, rule.max);
        break;
    case Format::DocumentDate:
        validity = check.documentDate(text);
        break;
    case Format::Okved:
        validity = check.activityCode(text);
        break;
    case Format::CadastralNumber:
        validity = check.cadastralNumber(text);
        break;
    case Format::Kpp:
        validity = check.reasonCode(text);
        break;
    case Format::LegalFormCode:
        validity = check.legalFormCode(text);
        break;
    }
    if (validity == Validity::Valid && !warning(rule, text).isEmpty())
        validity = Validity::Warning;
    field.setValidity(validity);
}

void judgeLeaving(Check& check, const FieldRule& rule, Field& field)
{
    switch (rule.leaving) {
    case Leaving::None:
        break;
    case Leaving::FullName:
        field.setValidity(check.carriedByXml(field.text()) == Validity::Invalid
                              ? Validity::Invalid
                              : check.withoutForbiddenAbbreviation(field.text()));
        break;
    case Leaving::RoundNumber:
        check.FormatDouble(field, rule.places);
        break;
    case Leaving::RewriteDate:
        check.FormatDate(field);
        break;
    }
}

QString warning(const FieldRule& rule, const QString& text)
{
    return ControlDigits::mismatch(rule.control, text) ? ControlDigits::MismatchReason : QString();
}

qsizetype typedLimit(PlotItem::Property property)
{
    using enum PlotItem::Property;
    switch (property) {
    case Inn:
    case DocumentDateP:
        return 10;
    case Kpp:
        return 9;
    case Ogrn:
        return 13;
    case OkvedP:
    case Okpo:
        return 8;
    case Okopf:
    case CodeBudgetRecipientP:
        return 5;
    case Okato:
        return 12;
    case CadastralNumberP:
        return 21;
    case CadastralNumberOldStyleP:
    case DocumentNumberP:
        return 255;
    case RightPartP:
        return 6;
    case Square:
        return 26;
    case Realty:
        return 0;
    default:
        // A line edit without a limit of its own takes Qt's 32767.
        return 32767;
    }
}

QString caption(PlotItem::Property property)
{
    return QString::fromUtf8(plotColumns()[property].caption);
}

QList<FieldFinding> judgePlot(Check& check, const std::array<QString, PlotColumnCount>& texts)
{
    QList<FieldFinding> findings;
    for (const FieldRule& rule : rules()) {
        PlainField field(texts[rule.property]);
        PlainField partner(rule.presence == Presence::CadastralPair ? texts[partnerOf(rule.property)] : QString());
        judgeChange(check, rule, field, &partner);
        // Of the leaving steps only the check counts: the rewrites would give a stored
        // number or date the text it already has.
        if (rule.leaving == Leaving::FullName)
            judgeLeaving(check, rule, field);
        if (field.validity() == Validity::Invalid)
            findings.append({rule.property, FieldFinding::Kind::Error, invalidReason(rule, field.text())});
        if (field.presence() == ::Presence::Empty)
            findings.append({rule.property, FieldFinding::Kind::Incomplete, incompleteReason(rule)});
        if (const QString reason = warning(rule, field.text()); !reason.isEmpty())
            findings.append({rule.property, FieldFinding::Kind::Warning, reason});
        if (field.text().size() > ReportCellLimit)
            findings.append({rule.property, FieldFinding::Kind::Warning,
                             QStringLiteral("текст длиннее %1 знаков, больше, чем вмещает ячейка отчёта (Excel)")
                                 .arg(QLocale(QLocale::Russian, QLocale::Russia).toString(ReportCellLimit))});
        // As the editor judges it when the region is left: both chosen and typed.
        if (rule.property == PlotItem::Kpp && !texts[PlotItem::Region].isEmpty() && !field.text().isEmpty()) {
            const QString code = check.regionCode(texts[PlotItem::Region]);
            if (check.reasonCodeOfRegion(field.text(), code) == Validity::Invalid)
                findings.append({rule.property, FieldFinding::Kind::Error, ReasonCodeRegionReason.arg(code)});
        }
    }
    return findings;
}

} // namespace FieldRules
