#include "TemplateFile.h"

#include "OutputError.h"
#include "Owners.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void cannotOpen(const QString& path, int error)
{
    throw OutputError(QStringLiteral("Не удалось открыть шаблон отчёта %1: %2").arg(path, OutputError::reason(error)));
}

[[noreturn]] void tooLarge(const QString& path, qint64 limit)
{
    throw OutputError(QStringLiteral("Шаблон отчёта %1 не принят: файл больше %2 МБ").arg(path).arg(limit >> 20));
}

} // namespace

namespace TemplateFile {

QByteArray read(const QString& path, qint64 limit)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat named = {};
    if (::stat(native.constData(), &named) != 0)
        cannotOpen(path, errno);
    if (!S_ISREG(named.st_mode))
        throw OutputError(
            QStringLiteral("Шаблон отчёта %1 не принят: %2").arg(path, OutputError::notRegular(named.st_mode)));
    // Without waiting, should a pipe or a device have taken the name since.
    const Descriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        cannotOpen(path, errno);
    struct stat opened = {};
    if (::fstat(fd.get(), &opened) != 0)
        cannotOpen(path, errno);
    if (!S_ISREG(opened.st_mode))
        throw OutputError(
            QStringLiteral("Шаблон отчёта %1 не принят: %2").arg(path, OutputError::notRegular(opened.st_mode)));
    if (opened.st_size > limit)
        tooLarge(path, limit);

    // One byte more than the limit, to notice a file that grows meanwhile.
    QByteArray bytes(qsizetype(opened.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > limit)
                tooLarge(path, limit);
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, qsizetype(limit) + 1));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw OutputError::readFailed(path, errno);
        }
        if (got == 0)
            break;
        done += got;
    }
    if (done > limit)
        tooLarge(path, limit);
    bytes.truncate(done);
    return bytes;
}

} // namespace TemplateFile
