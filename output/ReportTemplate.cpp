#include "ReportTemplate.h"

#include "AtomicFile.h"
#include "OutputError.h"

#include "Values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ReportTemplate {

QString inCurrentFolder()
{
    return currentDirectory() + u'/' + QLatin1String(FileName);
}

QByteArray defaultTemplate()
{
    QFile file(QStringLiteral(":/vordane/report/report.tpl"));
    if (!file.open(QIODevice::ReadOnly))
        throw OutputError(QStringLiteral("Шаблон отчёта не встроен в программу"));
    return file.readAll();
}

bool install(const QString& dir)
{
    const QString path = QDir(dir).filePath(QString::fromLatin1(FileName));
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return false;
    AtomicFile file(path);
    file.write(defaultTemplate());
    return file.commitIfAbsent();
}

} // namespace ReportTemplate
