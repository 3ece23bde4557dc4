#include "NewRegister.h"

#include "DAL.h"
#include "Database.h"
#include "ReportTemplate.h"

#include <QDir>

namespace NewRegister {

Made create(const QString& dir, const QString& password)
{
    Made made;
    made.database = QDir(dir).filePath(QString::fromLatin1(DAL::FileName));
    Database::create(made.database, password);
    made.templateWritten = ReportTemplate::install(dir);
    return made;
}

} // namespace NewRegister
