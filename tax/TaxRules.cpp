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

PlotFigures compute(const PlotInput& plot, int year)
{
    PlotFigures f;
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

    if (!plot.rate) {
        f.reason = QStringLiteral("не указана налоговая ставка");
        return f;
    }
    f.rate = *plot.rate;
    if (f.rate.isNegative()) {
        f.reason = QStringLiteral("налоговая ставка меньше нуля");
        return f;
    }
    if (!plot.share) {
        f.reason = QStringLiteral("доля в праве не указана или не читается (дробь вида 1/3)");
        return f;
    }
    f.share = *plot.share;
    if (f.share.isNegative() || f.share.isZero() || One < f.share) {
        f.reason = QStringLiteral("доля в праве должна быть больше нуля и не больше единицы");
        return f;
    }
    if (plot.rightFrom.isValid() && plot.rightTo.isValid() && plot.rightTo < plot.rightFrom) {
        f.reason = QStringLiteral("право прекращено раньше, чем зарегистрировано");
        return f;
    }
    if (const std::optional<CadastralValue> value = valueForYear(plot.values, year)) {
        f.base = value->value;
        f.baseFromValues = true;
        f.baseAppliesFrom = value->appliesFrom;
    } else if (plot.fallbackBase) {
        f.base = *plot.fallbackBase;
        f.notes << QStringLiteral("нет кадастровой стоимости на 1 января %1 года: база — УПКСЗ × площадь").arg(year);
    } else {
        f.reason =
            QStringLiteral("нет кадастровой стоимости на 1 января %1 года, и не указаны УПКСЗ и площадь").arg(year);
        return f;
    }
    if (f.base.isNegative()) {
        f.reason = QStringLiteral("кадастровая стоимость меньше нуля");
        return f;
    }

    const Exact shareBase = f.base * f.share;
    const Exact full = shareBase * f.rate / Hundred;
    // The annual sum in the months of the benefit.
    Exact reduced = full;
    const Benefit& b = plot.benefit;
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
            return f;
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
                return f;
            }
            reduced = shareBase * (One - *p / Hundred) * f.rate / Hundred;
        } else {
            const std::optional<Exact> amount = Exact::fromDecimal(text);
            if (!amount || amount->isNegative()) {
                f.reason = QStringLiteral("не облагаемая часть базы в рублях не читается");
                return f;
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
            return f;
        }
        reduced = full * (One - *p / Hundred);
        break;
    }
    }

    constexpr std::array<std::pair<int, int>, 4> periods{{{1, 3}, {4, 6}, {7, 9}, {1, 12}}};
    std::array<Exact, 4> sums;
    for (int i = 0; i < 4; ++i) {
        const auto [first, last] = periods[i];
        const int months = last - first + 1;
        f.kv[i] = Exact::ratio(monthsHeld(plot.rightFrom, plot.rightTo, year, first, last), months);
        const int withBenefit = b.kind == BenefitKind::None ? 0 : benefitMonths(b.from, b.to, year, first, last);
        f.kl[i] = Exact::ratio(months - withBenefit, months);
        sums[i] = (full * f.kl[i] + reduced * (One - f.kl[i])) * f.kv[i];
    }
    const std::optional<qint64> yearSum = sums[3].roundedWhole();
    const std::optional<qint64> withoutBenefit = (full * f.kv[3]).roundedWhole();
    if (!yearSum || !withoutBenefit) {
        f.reason = QStringLiteral("сумма налога не помещается в расчёт");
        return f;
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
            return f;
        }
        f.advances[i] = *advance;
        f.toPay -= *advance;
    }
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
