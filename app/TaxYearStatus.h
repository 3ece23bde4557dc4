#pragma once

#include "TaxCalendar.h"
#include "TaxRules.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What the register window's status line says of the tax year chosen: the year's tax of
// the whole register, and the next date that matters with what is due then, the number
// of institutions (ИНН and КПП) that owe a sum for that period and the sum. Worked out
// from the figures the list has already computed, with no reading of its own.
namespace TaxYearStatus {

// The same, gathered one plot at a time while the figures are read, so that they need
// not all be held at once.
class Summary
{
public:
    Summary(int year, const QDate& today);
    void add(const Tax::PlotFigures& figures);
    QString text() const;

private:
    int m_year;
    qint64 m_total = 0;
    int m_faults = 0;
    // The next date, or why none is known (no list of holidays): then the reason's text.
    std::optional<TaxCalendar::Deadline> m_next;
    bool m_holidaysKnown = true;
    qint64 m_due = 0;
    QSet<QString> m_institutions;
};

QString text(const QList<Tax::PlotFigures>& figures, int year, const QDate& today);

} // namespace TaxYearStatus
