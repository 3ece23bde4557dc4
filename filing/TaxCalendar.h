#pragma once

#include "Holidays.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// The dates of the land tax of organisations for one tax year: for each of the three
// reporting quarters the notification of the computed advance (by the 25th of the month
// the payment is due, Tax Code art. 58 p. 9) and the payment (by the 28th of the month
// after the quarter, art. 397 p. 1), and for the year the notification and the payment by
// the 25th and the 28th of February of the next year; each moved to the next working day
// when it falls on a day off (art. 6.1 p. 7).
namespace TaxCalendar {

// The period a date belongs to: quarters 1 to 3, or 4 for the tax year itself.
constexpr int YearPeriod = 4;

struct Deadline
{
    enum class Kind { Notice, Payment };
    Kind kind;
    int year;      // the tax year
    int period;    // 1, 2, 3, or YearPeriod
    QDate legal;   // the day the Code names
    QDate due;     // that day or, when it is a day off, the next working day
    QString moved; // why the date moved ("воскресенье", a holiday's name); empty when it did not
};

// The eight dates of `year`, in the order they fall. Throws Holidays::Error when a list of
// days off the dates need (that year's, the next year's) is missing.
QList<Deadline> deadlines(int year, const Holidays& holidays = Holidays::builtIn());

// The first of `dates` due on `today` or later; empty after the last.
std::optional<Deadline> next(const QList<Deadline>& dates, const QDate& today);

// "за I квартал", "за 2027 год".
QString periodText(int year, int period);
// What is due: "уведомление об авансе за I квартал", "уплата налога за 2027 год".
QString whatIsDue(const Deadline& deadline);

// What the register window's status line says of a date: "26.04.2027 — уведомление об
// авансе за I квартал (3 учреждения, сумма 12 345 руб.)".
QString statusLine(const Deadline& deadline, int institutions, qint64 sumRoubles);

// "1 учреждение", "3 учреждения", "5 учреждений".
QString institutionsText(int count);

} // namespace TaxCalendar
