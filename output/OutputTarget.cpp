#include "OutputTarget.h"

#include "OutputError.h"

#include "DAL.h"
#include "Owners.h"
#include "ReportTemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel itself follows in one path.
constexpr int MaxLinks = 40;

QByteArray lastComponent(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray resolvedNative(const QString& file)
{
    // Made absolute but not cleaned: ".." after a link is the kernel's to follow.
    QByteArray path = QFile::encodeName(file);
    if (!path.startsWith('/'))
        path = QFile::encodeName(QDir::currentPath()) + '/' + path;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    for (int hop = 0;; ++hop) {
        struct stat st = {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (hop == MaxLinks)
            throw OutputError(QStringLiteral("Нельзя записать %1: %2").arg(file, OutputError::reason(ELOOP)));
        char link[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), link, sizeof link);
        if (length < 0)
            return path;
        if (std::size_t(length) == sizeof link)
            throw OutputError(QStringLiteral("Нельзя записать %1: %2").arg(file, OutputError::reason(ENAMETOOLONG)));
        const QByteArray to(link, length);
        path = to.startsWith('/') ? to : OutputTarget::folderOf(path) + '/' + to;
    }
}

// A file by identity: an existing file by its device and inode; a name that does not
// exist by its folder's device and inode and its last component.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray name;

    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identify(const QByteArray& resolved)
{
    struct stat st = {};
    if (::stat(resolved.constData(), &st) == 0)
        return Identity{st.st_dev, st.st_ino, {}};
    if (errno != ENOENT)
        return std::nullopt;
    if (::stat(OutputTarget::folderOf(resolved).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino, lastComponent(resolved)};
}

} // namespace

namespace OutputTarget {

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QString resolved(const QString& target)
{
    return QFile::decodeName(resolvedNative(target));
}

Target::Target(const QString& path, const RegisterLocation& location, const QString& shownAs)
    : m_path(shownAs.isEmpty() ? path : shownAs), m_location(location)
{
    check(path, location);
    m_resolved = resolvedNative(path);
}

void Target::checkAgain() const
{
    check(QFile::decodeName(m_resolved), m_location);
}

void check(const QString& target, const RegisterLocation& location)
{
    const QByteArray path = resolvedNative(target);
    struct stat st = {};
    if (::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw OutputError(QStringLiteral("Нельзя записать %1: %2").arg(target, OutputError::notRegular(st.st_mode)));
    const std::optional<Identity> identity = identify(path);
    if (!identity)
        return; // a folder that cannot be reached: the writing itself says why

    // On a server a file Vordane.db left in the folder is still never written over.
    const QString database = location.isFile() ? location.file() : DAL::DataFile();
    const QString another = QStringLiteral("Выберите другое имя файла");
    if (identify(resolvedNative(database)) == identity)
        throw OutputError(QStringLiteral("Файл %1 — это база данных реестра: ни отчёт, ни выгрузка не записываются "
                                         "поверх неё. %2")
                              .arg(target, another));
    // The engine names the side files after the real file, not after a link to it.
    const QByteArray real = resolvedNative(DAL::realPath(database));
    for (const char* suffix : SideFileSuffixes) {
        if (identify(real + suffix) == identity)
            throw OutputError(QStringLiteral("Файл %1 — служебный файл базы данных %2: ни отчёт, ни выгрузка не "
                                             "записываются поверх него. %3")
                                  .arg(target, database, another));
    }
    const QString reportTemplate = ReportTemplate::inCurrentFolder();
    if (identify(resolvedNative(reportTemplate)) == identity)
        throw OutputError(QStringLiteral("Файл %1 — это шаблон отчёта: ни отчёт, ни выгрузка не записываются поверх "
                                         "него. %2")
                              .arg(target, another));
}

void checkDatabase(const RegisterLocation& location)
{
    if (location.isServer())
        return; // no file of it here
    const QString& database = location.file();
    struct stat st = {};
    if (::stat(QFile::encodeName(database).constData(), &st) != 0)
        return; // a missing database: opening it says so
    if (!S_ISREG(st.st_mode))
        throw OutputError(
            QStringLiteral("Нельзя прочитать базу данных %1: %2").arg(database, OutputError::notRegular(st.st_mode)));
    const QString folder = QFileInfo(database).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw OutputError(QStringLiteral("Папка %1, в которой лежит база данных, должна быть доступна для записи: "
                                         "база данных ведёт рядом с собой служебные файлы и без них не читается (%2)")
                              .arg(folder, OutputError::reason(errno)));
}

} // namespace OutputTarget
