#include "XlsxArchive.h"

#include "PackageParts.h"

#include "ImportError.h"

#include "OutputError.h"

#include <QFile>
#include <QHash>

#include <zip.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser
{
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

QString zipReason(zip_error_t* error)
{
    const int system = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    return OutputError::zipReason(zip_error_code_zip(error), system);
}

QString notWorkbook(const QString& detail)
{
    return QStringLiteral("файл повреждён или не является книгой Excel (.xlsx): %1").arg(detail);
}

QString megabytes(std::int64_t limit)
{
    return limit >= (1LL << 20) ? QStringLiteral("%1 МБ").arg(limit >> 20) : QStringLiteral("%1 байт").arg(limit);
}

} // namespace

XlsxArchive::XlsxArchive(const QString& path) : m_path(path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat named = {};
    if (::stat(native.constData(), &named) != 0)
        refuse(OutputError::reason(errno));
    if (!S_ISREG(named.st_mode))
        refuse(OutputError::notRegular(named.st_mode));
    // Without waiting, should a pipe or a device have taken the name since.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        refuse(OutputError::reason(errno));
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const int error = errno;
        ::close(fd);
        refuse(S_ISREG(opened.st_mode) ? OutputError::reason(error) : OutputError::notRegular(opened.st_mode));
    }
    int code = 0;
    // libzip owns the descriptor once it has opened the archive.
    m_archive.reset(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!m_archive) {
        ::close(fd);
        refuse(notWorkbook(OutputError::zipReason(code, 0)));
    }

    const zip_int64_t entries = zip_get_num_entries(m_archive.get(), 0);
    if (entries < 0 || entries > MaxEntries)
        refuse(notWorkbook(QStringLiteral("в архиве %1 частей").arg(entries)));
    QHash<QString, QString> folded; // every name without letter case → the name
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(m_archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            refuse(notWorkbook(zipReason(zip_get_error(m_archive.get()))));
        const std::string name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
        const QString shown = QString::fromUtf8(name.c_str());
        if (!xlsx::plainPartName(name))
            refuse(notWorkbook(QStringLiteral("недопустимое имя части «%1»").arg(shown)));
        const QString key = shown.toCaseFolded();
        if (const auto it = folded.constFind(key); it != folded.constEnd())
            refuse(notWorkbook(QStringLiteral("части «%1» и «%2» различаются только регистром букв").arg(it.value(), shown)));
        folded.insert(key, shown);
        if (stat.valid & ZIP_STAT_ENCRYPTION_METHOD && stat.encryption_method != ZIP_EM_NONE)
            refuse(QStringLiteral("книга зашифрована"));
    }
}

XlsxArchive::~XlsxArchive() = default;

void XlsxArchive::refuse(const QString& detail) const
{
    throw ImportError(QStringLiteral("Файл %1 не читается как отчёт программы: %2").arg(m_path, detail));
}

std::int64_t XlsxArchive::locate(const std::string& name) const
{
    return zip_name_locate(m_archive.get(), name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
}

std::string XlsxArchive::entryName(const std::string& name) const
{
    const std::int64_t index = locate(name);
    if (index < 0)
        return {};
    const char* entry = zip_get_name(m_archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    return entry ? std::string(entry) : std::string();
}

void XlsxArchive::stream(const std::string& name, std::int64_t limit,
                         const std::function<bool(const char* data, std::size_t size)>& sink, std::size_t piece) const
{
    const QString shown = QString::fromStdString(name);
    const std::int64_t index = locate(name);
    if (index < 0)
        refuse(notWorkbook(QStringLiteral("нет части %1").arg(shown)));
    const FilePtr file(zip_fopen_index(m_archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file)
        refuse(notWorkbook(QStringLiteral("%1: %2").arg(shown, zipReason(zip_get_error(m_archive.get())))));
    // What the directory states is only a claim: the limit is checked against the bytes
    // unpacked, so that a part that unpacks to more than it says is stopped in time.
    std::vector<char> buffer(piece);
    std::int64_t done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0)
            refuse(notWorkbook(QStringLiteral("%1: %2").arg(shown, zipReason(zip_file_get_error(file.get())))));
        if (got == 0)
            return;
        done += got;
        if (done > limit)
            refuse(QStringLiteral("часть %1 больше %2 в распакованном виде").arg(shown, megabytes(limit)));
        if (!sink(buffer.data(), static_cast<std::size_t>(got)))
            return;
    }
}

std::string XlsxArchive::read(const std::string& name, std::int64_t limit) const
{
    std::string text;
    stream(name, limit, [&](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
    });
    return text;
}
