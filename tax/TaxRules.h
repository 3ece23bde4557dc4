#pragma once

#include "Exact.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The land tax of one plot for one tax year as chapter 31 of the Tax Code counts it: the
// base from the plot's cadastral values (art. 391; a change of the plot's characteristics
// within the year by months, art. 396 p. 7.1), the share (art. 392), the coefficients
// of the months held (art. 396 p. 7) and of a benefit (art. 396 p. 10), the advances of the
// three reporting periods (art. 393, 396 p. 6) and the year's sum less the advances
// (art. 396 p. 5), each sum in whole roubles (art. 52 p. 6). No state, no database: what a
// plot holds comes in, its figures go out, so the editor, the register window, the
// command line and the reports show one and the same numbers.
namespace Tax {

enum class BenefitKind { None, Exemption, Rate, BasePart, SumPercent };
enum class ValueGround { Valuation, Correction, Market, Characteristics };

// The names the files and the command line use: exemption, rate, base_part, sum_percent;
// valuation, correction, market, characteristics.
std::optional<BenefitKind> benefitKindFromName(const QString& name); // "" is None
QString benefitKindName(BenefitKind kind);
QString benefitKindCaption(BenefitKind kind); // Russian
std::optional<ValueGround> groundFromName(const QString& name);
QString groundName(ValueGround ground);
QString groundCaption(ValueGround ground); // Russian

// One cadastral value of a plot as ЕГРН gives it.
struct CadastralValue
{
    qint64 id = 0; // the order of entry: of two values from one date, the later entered wins
    Exact value;   // roubles
    QDate appliesFrom;
    ValueGround ground = ValueGround::Valuation;
};

struct Benefit
{
    BenefitKind kind = BenefitKind::None;
    // As entered: the reduced rate in %, the non-taxed part in roubles or, ending in "%",
    // in per cent of the base, the reduction of the sum in %; nothing for an exemption.
    QString value;
    QString ground; // the federal article or the municipality's act, number and date
    QDate from, to; // the months it applies; an empty end is open
};

struct Municipality
{
    QString oktmo, name, kbk;
    bool advances = true; // the municipality has set reporting periods
};

// What the figures of one plot are computed from.
struct PlotInput
{
    qint64 id = 0;
    QString cadastralNumber, inn, kpp, kppDecl, oktmo;
    std::optional<Exact> share;        // the fraction of the right, 1 for the whole plot
    std::optional<Exact> rate;         // per cent
    std::optional<Exact> fallbackBase; // the specific value × the plot's area, roubles
    QList<CadastralValue> values;
    QDate rightFrom, rightTo; // an empty start: held before the year; an empty end: held on
    Benefit benefit;
    std::optional<Municipality> municipality;
};

// The figures of one plot for a year. Index 0–2 of the coefficients are the quarters,
// 3 the year.
struct PlotFigures
{
    qint64 id = 0;
    QString cadastralNumber, inn, kpp, kppDecl, oktmo, kbk;
    Exact base, share, rate;
    bool baseFromValues = false; // false: the specific value × area stood in for a value
    QDate baseAppliesFrom;
    std::array<Exact, 4> kv, kl;
    std::array<qint64, 3> advances{};
    qint64 year = 0;
    qint64 toPay = 0;
    qint64 benefitEffect = 0; // the year's tax without the benefit less the year's tax
    bool advancesDue = true;
    QStringList notes;
    QString reason; // why the figures cannot be computed; empty when they are
    bool ok() const { return reason.isEmpty(); }
};

// The value that applies on 1 January of `year` (art. 391 p. 1): the latest that applies
// from that day or before; of two from one date, the later entered.
std::optional<CadastralValue> valueForYear(const QList<CadastralValue>& values, int year);

// The full months of `year`'s months first…last (1–12) in which the right was held
// (art. 396 p. 7): a right that arose on or before the 15th counts its month, after the
// 15th it does not; one that ended after the 15th counts its month, on or before it does not.
int monthsHeld(const QDate& from, const QDate& to, int year, int firstMonth, int lastMonth);
// The months of first…last in which a benefit applied (art. 396 p. 10: the months in which
// it arises and ends count in full).
int benefitMonths(const QDate& from, const QDate& to, int year, int firstMonth, int lastMonth);

// The figures; where they cannot be computed, `reason` says why. A plot without a value
// on 1 January takes the first value of the year (a plot formed within it, art. 391 p. 1),
// else the specific value × area, and says so in `notes`.
PlotFigures compute(const PlotInput& plot, int year);

// The sums per КПП, ОКТМО and КБК, in the order of these three.
struct Total
{
    QString kppDecl, oktmo, kbk;
    std::array<qint64, 3> advances{};
    qint64 year = 0;
    qint64 toPay = 0;
    int plots = 0;
};
QList<Total> totals(const QList<PlotFigures>& figures); // plots that could not be computed are left out

} // namespace Tax
