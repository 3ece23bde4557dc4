#include "StoredPlots.h"

#include "DbError.h"
#include "ErrorCodes.h"
#include "Recordset.h"

namespace StoredPlots {

QString query()
{
    return QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]");
}

int column(const Recordset& rows, const char* name)
{
    const int index = rows.columnIndex(QLatin1String(name));
    if (index < 0)
        throw DbError(ErrorCode::DataError,
                      QStringLiteral("В таблице участков нет столбца %1").arg(QLatin1String(name)));
    return index;
}

} // namespace StoredPlots
