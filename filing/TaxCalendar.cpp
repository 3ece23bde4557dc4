#include "TaxCalendar.h"

#include "Amounts.h"

#include <algorithm>

namespace TaxCalendar {
namespace {

// The notification by the 25th (art. 58 p. 9) of the month the payment is due by the 28th
// (art. 397 p. 1): April, July and October for the quarters' advances, February of the
// next year for the tax of the year.
constexpr int NoticeDay = 25;
constexpr int PaymentDay = 28;

struct DueMonth
{
    int period;
    int month;
    int yearOffset;
};
constexpr DueMonth DueMonths[] = {{1, 4, 0}, {2, 7, 0}, {3, 10, 0}, {YearPeriod, 2, 1}};

Deadline make(Deadline::Kind kind, int year, int period, const QDate& legal, const Holidays& holidays)
{
    const QDate due = holidays.termEnd(legal);
    return {kind, year, period, legal, due, due == legal ? QString() : holidays.reason(legal)};
}

} // namespace

QList<Deadline> deadlines(int year, const Holidays& holidays)
{
    QList<Deadline> dates;
    for (const DueMonth& month : DueMonths) {
        const int calendarYear = year + month.yearOffset;
        dates.append(
            make(Deadline::Kind::Notice, year, month.period, QDate(calendarYear, month.month, NoticeDay), holidays));
        dates.append(
            make(Deadline::Kind::Payment, year, month.period, QDate(calendarYear, month.month, PaymentDay), holidays));
    }
    // A notification moved past its payment date still comes first on the day they share.
    std::stable_sort(dates.begin(), dates.end(), [](const Deadline& a, const Deadline& b) { return a.due < b.due; });
    return dates;
}

std::optional<Deadline> next(const QList<Deadline>& dates, const QDate& today)
{
    for (const Deadline& date : dates)
        if (date.due >= today)
            return date;
    return std::nullopt;
}

QString periodText(int year, int period)
{
    static const char* const Roman[] = {"I", "II", "III"};
    if (period == YearPeriod)
        return QStringLiteral("за %1 год").arg(year);
    return QStringLiteral("за %1 квартал").arg(QLatin1String(Roman[period - 1]));
}

QString whatIsDue(const Deadline& deadline)
{
    const bool advance = deadline.period != YearPeriod;
    QString what;
    if (deadline.kind == Deadline::Kind::Notice)
        what = advance ? QStringLiteral("уведомление об авансе") : QStringLiteral("уведомление о налоге");
    else
        what = advance ? QStringLiteral("уплата аванса") : QStringLiteral("уплата налога");
    return what + u' ' + periodText(deadline.year, deadline.period);
}

QString institutionsText(int count)
{
    const int lastTwo = count % 100;
    const int last = count % 10;
    const char* word = "учреждений";
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            word = "учреждение";
        else if (last >= 2 && last <= 4)
            word = "учреждения";
    }
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(word));
}

QString statusLine(const Deadline& deadline, int institutions, qint64 sumRoubles)
{
    return QStringLiteral("%1 — %2 (%3, сумма %4 руб.)")
        .arg(deadline.due.toString(QStringLiteral("dd.MM.yyyy")), whatIsDue(deadline), institutionsText(institutions),
             Amounts::formatRoubles(sumRoubles));
}

} // namespace TaxCalendar
