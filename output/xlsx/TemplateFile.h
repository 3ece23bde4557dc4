#pragma once

#include <QByteArray>
#include <QString>

// Reading the report template report.tpl from the disk. Only a regular file is read: a
// named pipe, a device or a folder in its place is refused at once, before it is opened
// (and it is opened without waiting, should it be swapped in meanwhile), so that the
// report never hangs on it.
namespace TemplateFile {

// The bytes of the template at `path`. Throws OutputError naming the file when it cannot
// be read, is not a regular file, or holds more than `limit` bytes.
QByteArray read(const QString& path, qint64 limit);

} // namespace TemplateFile
