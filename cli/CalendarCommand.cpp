#include "CalendarCommand.h"

#include "Commands.h"
#include "Holidays.h"
#include "TaxCalendar.h"

#include <QTextStream>

#include <cstdio>

namespace Cli {

int calendar(const QStringList& arguments)
{
    QTextStream err(stderr);
    bool ok = false;
    const int year = arguments.size() == 2 && arguments.at(0) == u"--year" ? arguments.at(1).toInt(&ok) : 0;
    if (!ok || year < 1000 || year > 9998) {
        err << QStringLiteral("Использование: vordane-cli calendar --year ГГГГ") << Qt::endl;
        return Usage;
    }
    try {
        const QList<TaxCalendar::Deadline> dates = TaxCalendar::deadlines(year);
        QTextStream out(stdout);
        out << QStringLiteral("Земельный налог организаций за %1 год: уведомления (НК РФ ст. 58 п. 9) и уплата "
                              "(ст. 397 п. 1), сроки на выходных и праздниках перенесены (ст. 6.1 п. 7)")
                   .arg(year)
            << Qt::endl;
        for (const TaxCalendar::Deadline& date : dates) {
            out << date.due.toString(QStringLiteral("dd.MM.yyyy")) << QStringLiteral(" — ")
                << TaxCalendar::whatIsDue(date);
            if (!date.moved.isEmpty())
                out << QStringLiteral(" (перенесено с %1: %2)")
                           .arg(date.legal.toString(QStringLiteral("dd.MM.yyyy")), date.moved);
            out << Qt::endl;
        }
    } catch (const Holidays::Error& error) {
        err << error.message() << Qt::endl;
        return Failure;
    }
    return Success;
}

} // namespace Cli
