#include "TaxRules.h"

#include <QMap>

#include <algorithm>
#include <tuple>

namespace Tax {

namespace {

struct Name
{
    const char* name;
    const char* caption;
};

constexpr Name BenefitNames[] = {
    {"", "нет"},
    {"exemption", "освобождение"},
    {"rate", "пониженная ставка, %"},
    {"base_part", "не облагаемая часть базы, руб. или %"},
    {"sum_percent", "уменьшение суммы налога, %"},
};
constexpr Name GroundNames[] = {
    {"valuation", "государственная кадастровая оценка"},
    {"correction", "исправление ошибки"},
    {"market", "рыночная стоимость (комиссия или суд)"},
    {"characteristics", "изменение характеристик участка"},
};

// The first and the last month of `year` in which the right was held; first > last when none.
std::pair<int, int> heldRange(const QDate& from, const QDate& to, int year)
{
    int first = 1;
    if (from.isValid()) {
        if (from.year() > year)
            return {13, 0};
        if (from.year() == year)
            first = from.day() <= 15 ? from.month() : from.month() + 1;
    }
    int last = 12;
    if (to.isValid()) {
        if (to.year() < year)
            return {13, 0};
        if (to.year() == year)
            last = to.day() > 15 ? to.month() : to.month() - 1;
    }
    return {first, last};
}

std::pair<int, int> benefitRange(const QDate& from, const QDate& to, int year)
{
    int first = 1;
    if (from.isValid()) {
        if (from.year() > year)
            return {13, 0};
        if (from.year() == year)
            first = from.month();
    }
    int last = 12;
    if (to.isValid()) {
        if (to.year() < year)
            return {13, 0};
        if (to.year() == year)
            last = to.month();
    }
    return {first, last};
}

int overlap(std::pair<int, int> range, int firstMonth, int lastMonth)
{
    return std::max(0, std::min(range.second, lastMonth) - std::max(range.first, firstMonth) + 1);
}

const Exact Hundred = Exact::integer(100);
const Exact One = Exact::integer(1);

// A percentage of a benefit, 0 to 100.
std::optional<Exact> percent(const QString& text)
{
    const std::optional<Exact> value = Exact::fromDecimal(text);
    if (!value || value->isNegative() || Hundred < *value)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<BenefitKind> benefitKindFromName(const QString& name)
{
    for (int i = 0; i < int(std::size(BenefitNames)); ++i)
        if (name == QLatin1String(BenefitNames[i].name))
            return BenefitKind(i);
    return std::nullopt;
}

QString benefitKindName(BenefitKind kind)
{
    return QLatin1String(BenefitNames[int(kind)].name);
}

QString benefitKindCaption(BenefitKind kind)
{
    return QString::fromUtf8(BenefitNames[int(kind)].caption);
}

std::optional<ValueGround> groundFromName(const QString& name)
{
    for (int i = 0; i < int(std::size(GroundNames)); ++i)
        if (name == QLatin1String(GroundNames[i].name))
            return ValueGround(i);
    return std::nullopt;
}

QString groundName(ValueGround ground)
{
    return QLatin1String(GroundNames[int(ground)].name);
}

QString groundCaption(ValueGround ground)
{
    return QString::fromUtf8(GroundNames[int(ground)].caption);
}

std::optional<CadastralValue> valueForYear(const QList<CadastralValue>& values, int year)
{
    const QDate first(year, 1, 1);
    std::optional<CadastralValue> best;
    for (const CadastralValue& v : values) {
        if (!v.appliesFrom.isValid() || v.appliesFrom > first)
            continue;
        if (!best || std::tie(v.appliesFrom, v.id) > std::tie(best->appliesFrom, best->id))
            best = v;
    }
    return best;
}

int monthsHeld(const QDate& from, const QDate& to, int year, int firstMonth, int lastMonth)
{
    return overlap(heldRange(from, to, year), firstMonth, lastMonth);
}

int benefitMonths(const QDate& from, const QDate& to, int year, int firstMonth, int lastMonth)
{
    return overlap(benefitRange(from, to, year), firstMonth, lastMonth);
}

namespace {

// The base of one stretch of the year, from its first month to the next stretch's.
struct Segment
{
    Exact base;
    int firstMonth;
};

// What names the plot in the figures, and its municipality's КБК and advances.
void identify(const PlotInput& plot, PlotFigures& f)
{
    f.id = plot.id;
    f.cadastralNumber = plot.cadastralNumber;
    f.inn = plot.inn;
    f.kpp = plot.kpp;
    f.kppDecl = plot.kppDecl.isEmpty() ? plot.kpp : plot.kppDecl;
    f.oktmo = plot.oktmo;
    if (plot.municipality) {
        f.kbk = plot.municipality->kbk;
        f.advancesDue = plot.municipality->advances;
    } else if (!plot.oktmo.isEmpty()) {
        f.notes << QStringLiteral("ОКТМО %1 нет в таблице муниципальных образований: КБК не известен, "
                                  "авансы считаются")
                       .arg(plot.oktmo);
    } else {
        f.notes << QStringLiteral("не указан ОКТМО");
    }
}

// The rate, the share and the periods read as the rules need them; false, with the
// reason, where they cannot be.
bool readTerms(const PlotInput& plot, PlotFigures& f)
{
    if (!plot.rate) {
        f.reason = QStringLiteral("не указана налоговая ставка");
        return false;
    }
    f.rate = *plot.rate;
    if (f.rate.isNegative()) {
        f.reason = QStringLiteral("налоговая ставка меньше нуля");
        return false;
    }
    if (!plot.share) {
        f.reason = QStringLiteral("доля в праве не указана или не читается (дробь вида 1/3)");
        return false;
    }
    f.share = *plot.share;
    if (f.share.isNegative() || f.share.isZero() || One < f.share) {
        f.reason = QStringLiteral("доля в праве должна быть больше нуля и не больше единицы");
        return false;
    }
    if (plot.benefit.kind != BenefitKind::None && plot.benefit.from.isValid() && plot.benefit.to.isValid() &&
        plot.benefit.to < plot.benefit.from) {
        f.reason = QStringLiteral("льгота кончается раньше, чем начинается");
        return false;
    }
    if (plot.rightFrom.isValid() && plot.rightTo.isValid() && plot.rightTo < plot.rightFrom) {
        f.reason = QStringLiteral("право прекращено раньше, чем зарегистрировано");
        return false;
    }
    return true;
}

// The base from the year's first month, into f.base, with the date and the identifier of
// the value it is (none for one of the specific value × area); false, with the reason,
// where there is none.
bool findBase(const PlotInput& plot, int year, PlotFigures& f, QDate& baseDate, qint64& baseId)
{
    if (const std::optional<CadastralValue> value = valueForYear(plot.values, year)) {
        f.base = value->value;
        f.baseFromValues = true;
        baseDate = value->appliesFrom;
        baseId = value->id;
    } else {
        std::optional<CadastralValue> formed;
        for (const CadastralValue& v : plot.values)
            if (v.appliesFrom.isValid() && v.appliesFrom.year() == year &&
                (!formed || std::tie(v.appliesFrom, v.id) < std::tie(formed->appliesFrom, formed->id)))
                formed = v;
        if (formed) {
            f.base = formed->value;
            f.baseFromValues = true;
            baseDate = formed->appliesFrom;
            baseId = formed->id;
            f.notes << QStringLiteral("нет стоимости на 1 января %1 года: база — стоимость с %2 (участок образован "
                                      "в течение года, ст. 391 п. 1)")
                           .arg(year)
                           .arg(formed->appliesFrom.toString(QStringLiteral("dd.MM.yyyy")));
        } else if (plot.fallbackBase) {
            f.base = *plot.fallbackBase;
            f.notes
                << QStringLiteral("нет кадастровой стоимости на 1 января %1 года: база — УПКСЗ × площадь").arg(year);
        } else {
            f.reason =
                QStringLiteral("нет кадастровой стоимости на 1 января %1 года, и не указаны УПКСЗ и площадь").arg(year);
            return false;
        }
    }
    return true;
}

// The bases of the year, each from its first month: the value on 1 January (art. 391
// p. 1), or for a plot formed within the year the value it was entered with (art. 391
// p. 1, third paragraph); then every change of the plot's characteristics within the
// year, counted by months as art. 396 p. 7.1 says, in the manner of p. 7: a change on or
// before the 15th counts its month at the new value, after the 15th at the old. Nothing,
// with the reason, where the plot has no base.
std::optional<QList<Segment>> segmentsOfYear(const PlotInput& plot, int year, PlotFigures& f)
{
    QDate baseDate;
    qint64 baseId = 0;
    if (!findBase(plot, year, f, baseDate, baseId))
        return std::nullopt;
    const QDate firstDay(year, 1, 1);
    QList<Segment> segments;
    f.baseAppliesFrom = baseDate;
    segments.append({f.base, 1});
    if (f.baseFromValues) {
        QList<CadastralValue> changes;
        for (const CadastralValue& v : plot.values)
            if (v.ground == ValueGround::Characteristics && v.appliesFrom > firstDay && v.appliesFrom.year() == year &&
                std::tie(v.appliesFrom, v.id) > std::tie(baseDate, baseId))
                changes.append(v);
        std::sort(changes.begin(), changes.end(), [](const CadastralValue& a, const CadastralValue& b) {
            return std::tie(a.appliesFrom, a.id) < std::tie(b.appliesFrom, b.id);
        });
        for (const CadastralValue& v : std::as_const(changes)) {
            const int month = v.appliesFrom.day() <= 15 ? v.appliesFrom.month() : v.appliesFrom.month() + 1;
            if (month > 12)
                continue;
            if (segments.last().firstMonth == month)
                segments.last().base = v.value;
            else
                segments.append({v.value, month});
            f.notes << QStringLiteral("с %1 — %2 руб. (изменение характеристик, ст. 396 п. 7.1)")
                           .arg(v.appliesFrom.toString(QStringLiteral("dd.MM.yyyy")), v.value.toFixed(2));
        }
    }
    for (const Segment& segment : std::as_const(segments))
        if (!segment.base.isValid() || segment.base.isNegative()) {
            f.reason = QStringLiteral("кадастровая стоимость не читается или меньше нуля");
            return std::nullopt;
        }
    return segments;
}

// The annual sum at `base` without the benefit (`full`) and in the months of the benefit
// (`reduced`); false, with the reason, for a benefit that cannot be applied.
bool annualSums(const Benefit& b, PlotFigures& f, const Exact& base, Exact& full, Exact& reduced)
{
    const Exact shareBase = base * f.share;
    full = shareBase * f.rate / Hundred;
    reduced = full;
    switch (b.kind) {
    case BenefitKind::None:
        break;
    case BenefitKind::Exemption:
        reduced = Exact();
        break;
    case BenefitKind::Rate: {
        const std::optional<Exact> r = Exact::fromDecimal(b.value);
        if (!r || r->isNegative() || f.rate < *r) {
            f.reason = QStringLiteral("пониженная ставка льготы не читается или выше ставки участка");
            return false;
        }
        reduced = shareBase * *r / Hundred;
        break;
    }
    case BenefitKind::BasePart: {
        const QString text = b.value.trimmed();
        if (text.endsWith(u'%')) {
            const std::optional<Exact> p = percent(text.chopped(1));
            if (!p) {
                f.reason = QStringLiteral("не облагаемая часть базы в процентах должна быть от 0 до 100");
                return false;
            }
            reduced = shareBase * (One - *p / Hundred) * f.rate / Hundred;
        } else {
            const std::optional<Exact> amount = Exact::fromDecimal(text);
            if (!amount || amount->isNegative()) {
                f.reason = QStringLiteral("не облагаемая часть базы в рублях не читается");
                return false;
            }
            const Exact rest = shareBase - *amount;
            reduced = (rest.isNegative() ? Exact() : rest) * f.rate / Hundred;
        }
        break;
    }
    case BenefitKind::SumPercent: {
        const std::optional<Exact> p = percent(b.value);
        if (!p) {
            f.reason = QStringLiteral("уменьшение суммы налога должно быть от 0 до 100 %");
            return false;
        }
        reduced = full * (One - *p / Hundred);
        break;
    }
    }
    return true;
}

// The sums of the three quarters and of the year, each over the stretches of the year's
// bases, and the year's without the benefit; false, with the reason, where the benefit
// cannot be applied.
bool periodSums(const PlotInput& plot, int year, const QList<Segment>& segments, PlotFigures& f,
                std::array<Exact, 4>& sums, Exact& withoutBenefitSum)
{
    const Benefit& b = plot.benefit;
    constexpr std::array<std::pair<int, int>, 4> periods{{{1, 3}, {4, 6}, {7, 9}, {1, 12}}};
    for (int i = 0; i < 4; ++i) {
        const auto [first, last] = periods[i];
        const int months = last - first + 1;
        const int withBenefit = b.kind == BenefitKind::None ? 0 : benefitMonths(b.from, b.to, year, first, last);
        f.kl[i] = Exact::ratio(months - withBenefit, months);
        int held = 0;
        for (qsizetype s = 0; s < segments.size(); ++s) {
            const int segmentLast = s + 1 < segments.size() ? segments.at(s + 1).firstMonth - 1 : 12;
            const int from = std::max(first, segments.at(s).firstMonth);
            const int to = std::min(last, segmentLast);
            if (from > to)
                continue;
            const int segmentHeld = monthsHeld(plot.rightFrom, plot.rightTo, year, from, to);
            held += segmentHeld;
            Exact full, reduced;
            if (!annualSums(b, f, segments.at(s).base, full, reduced))
                return false;
            const Exact kv = Exact::ratio(segmentHeld, months);
            sums[i] = sums[i] + (full * f.kl[i] + reduced * (One - f.kl[i])) * kv;
            if (i == 3)
                withoutBenefitSum = withoutBenefitSum + full * kv;
        }
        f.kv[i] = Exact::ratio(held, months);
    }
    return true;
}

// The year's sum, the benefit's effect and the advances in whole roubles, an advance a
// quarter of the annual sum at its quarter's coefficients; false, with the reason, for a
// sum too large.
bool roundedSums(const std::array<Exact, 4>& sums, const Exact& withoutBenefitSum, PlotFigures& f)
{
    const std::optional<qint64> yearSum = sums[3].roundedWhole();
    const std::optional<qint64> withoutBenefit = withoutBenefitSum.roundedWhole();
    if (!yearSum || !withoutBenefit) {
        f.reason = QStringLiteral("сумма налога не помещается в расчёт");
        return false;
    }
    f.year = *yearSum;
    f.benefitEffect = *withoutBenefit - f.year;
    f.toPay = f.year;
    for (int i = 0; i < 3; ++i) {
        if (!f.advancesDue)
            continue;
        const std::optional<qint64> advance = (sums[i] / Exact::integer(4)).roundedWhole();
        if (!advance) {
            f.reason = QStringLiteral("сумма налога не помещается в расчёт");
            return false;
        }
        f.advances[i] = *advance;
        f.toPay -= *advance;
    }
    return true;
}

} // namespace

// The steps of the year's figures, each stopping with the reason where the plot's data
// cannot be read as the rules need them.
PlotFigures compute(const PlotInput& plot, int year)
{
    PlotFigures f;
    identify(plot, f);
    if (!readTerms(plot, f))
        return f;
    const std::optional<QList<Segment>> segments = segmentsOfYear(plot, year, f);
    if (!segments)
        return f;
    std::array<Exact, 4> sums;
    Exact withoutBenefitSum;
    if (periodSums(plot, year, *segments, f, sums, withoutBenefitSum))
        roundedSums(sums, withoutBenefitSum, f);
    return f;
}

QList<Total> totals(const QList<PlotFigures>& figures)
{
    QMap<std::tuple<QString, QString, QString>, Total> byKey;
    for (const PlotFigures& f : figures) {
        if (!f.ok())
            continue;
        Total& t = byKey[{f.kppDecl, f.oktmo, f.kbk}];
        t.kppDecl = f.kppDecl;
        t.oktmo = f.oktmo;
        t.kbk = f.kbk;
        for (int i = 0; i < 3; ++i)
            t.advances[i] += f.advances[i];
        t.year += f.year;
        t.toPay += f.toPay;
        ++t.plots;
    }
    return byKey.values();
}

} // namespace Tax
