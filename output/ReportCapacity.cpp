#include "ReportCapacity.h"

#include "OutputError.h"
#include "Plural.h"
#include "xlsx/Reference.h"

#include <algorithm>

namespace ReportCapacity {

qint64 maxPlots(int dataRow, int lastRow)
{
    // With n plots, n - 1 rows are inserted and the last row moves to lastRow + n - 1.
    const int last = std::max(lastRow, dataRow + 1);
    return qint64(xlsx::MaxRows) - last + 1;
}

void check(qint64 plots, int dataRow, int lastRow, const QString& file)
{
    const qint64 most = maxPlots(dataRow, lastRow);
    if (plots > most)
        throw OutputError(QStringLiteral("В реестре %1, а лист отчёта (%2) вмещает не больше %3: отчёт %4 не создан")
                              .arg(Plural::count(plots, QStringLiteral("участок"), QStringLiteral("участка"),
                                                 QStringLiteral("участков")),
                                   Plural::count(xlsx::MaxRows, QStringLiteral("строка"), QStringLiteral("строки"),
                                                 QStringLiteral("строк")))
                              .arg(most)
                              .arg(file));
}

} // namespace ReportCapacity
