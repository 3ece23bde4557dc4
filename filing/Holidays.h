#pragma once

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>

#include <stdexcept>

// The days off of the years the register files for: which dates are not working days
// beyond Saturdays and Sundays (the public holidays of Labour Code art. 112 and the days
// off the government's yearly decree moves), and which Saturdays or Sundays the decree
// makes working days. A term of the Tax Code that ends on a day that is not a working
// day ends on the next working day (Tax Code art. 6.1 p. 7).
//
// One list per year, data/reference/holidays/YYYY.txt, compiled in; a year without its
// list is refused, never guessed, because a decree can move any day.
class Holidays
{
public:
    // A list that cannot be read, or a year that has none.
    class Error : public std::runtime_error
    {
    public:
        explicit Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
        const QString& message() const { return m_message; }

    private:
        QString m_message;
    };

    // The lists compiled into the program.
    static const Holidays& builtIn();
    // The years the compiled lists cover.
    QList<int> years() const { return m_years; }

    // Reads one year's list: lines "ГГГГ-ММ-ДД<TAB>нерабочий|рабочий<TAB>what the day is",
    // '#' starting a comment line. Every date lies in `year`; a weekday is never listed
    // as a working day, nor a date twice. Throws Error naming the line.
    void addYear(int year, const QByteArray& text, const QString& source);

    bool hasYear(int year) const { return m_years.contains(year); }
    // Throws Error when the year of `date` has no list.
    bool isWorkingDay(const QDate& date) const;
    // `date` itself when it is a working day, otherwise the next one (Tax Code art. 6.1 p. 7).
    QDate termEnd(const QDate& date) const;
    // Why `date` is not a working day ("суббота", "воскресенье" or the list's note);
    // empty for a working day.
    QString reason(const QDate& date) const;

private:
    struct Day
    {
        bool working;
        QString note;
    };
    QList<int> m_years;
    QMap<QDate, Day> m_days;
};
