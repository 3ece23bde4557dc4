#include "Values.h"

#include <QDir>

QString currentDirectory()
{
    return QDir::currentPath();
}

QVariant getString(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    return value;
}
