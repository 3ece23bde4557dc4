#include "OutputError.h"

#include <pugixml.hpp>
#include <zip.h>

#include <cerrno>

#include <sys/stat.h>

OutputError::OutputError(const QString& description)
    : std::runtime_error(description.toStdString()), m_description(description)
{
}

OutputError OutputError::naming(const QString& file, const QString& how) const
{
    if (file.isEmpty() || m_description.contains(file))
        return *this;
    return OutputError(QStringLiteral("%1 (%2)").arg(m_description, how.arg(file)));
}

// One case per error number the outputs meet: a table, longer than a function should be,
// that reads best whole.
QString OutputError::reason(int error)
{
    QString words;
    switch (error) {
    case EACCES:
    case EPERM:
        words = QStringLiteral("нет доступа");
        break;
    case ENOSPC:
        words = QStringLiteral("нет места на диске");
        break;
    case EDQUOT:
        words = QStringLiteral("исчерпана дисковая квота");
        break;
    case EFBIG:
        words = QStringLiteral("файл слишком велик: превышен предел размера файла");
        break;
    case EROFS:
        words = QStringLiteral("файловая система доступна только для чтения");
        break;
    case ENOENT:
        words = QStringLiteral("файл или папка не найдены");
        break;
    case ENOTDIR:
        words = QStringLiteral("часть пути не является папкой");
        break;
    case EISDIR:
        words = QStringLiteral("это папка, а не файл");
        break;
    case EEXIST:
        words = QStringLiteral("файл уже существует");
        break;
    case EIO:
        words = QStringLiteral("ошибка ввода-вывода");
        break;
    case ELOOP:
        words = QStringLiteral("слишком много символических ссылок");
        break;
    case ENAMETOOLONG:
        words = QStringLiteral("слишком длинное имя");
        break;
    case EMFILE:
    case ENFILE:
        words = QStringLiteral("открыто слишком много файлов");
        break;
    case ENOMEM:
        words = QStringLiteral("недостаточно памяти");
        break;
    case EBUSY:
    case ETXTBSY:
        words = QStringLiteral("файл занят");
        break;
    case EXDEV:
        words = QStringLiteral("файлы лежат на разных файловых системах");
        break;
    case EAGAIN:
        words = QStringLiteral("файл временно недоступен");
        break;
    case ENXIO:
    case ENODEV:
        words = QStringLiteral("устройство недоступно");
        break;
    case EINVAL:
        words = QStringLiteral("файловая система не допускает этого действия");
        break;
    default:
        words = QStringLiteral("системная ошибка");
        break;
    }
    return QStringLiteral("%1 (код %2)").arg(words).arg(error);
}

QString OutputError::zipReason(int zipError, int systemError)
{
    switch (zipError) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("файл не является архивом zip");
    case ZIP_ER_INCONS:
        return QStringLiteral("архив zip повреждён: его оглавление противоречит содержимому");
    case ZIP_ER_CRC:
        return QStringLiteral("архив zip повреждён: не сходится контрольная сумма");
    case ZIP_ER_EOF:
        return QStringLiteral("архив zip обрезан");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return QStringLiteral("архив zip повреждён: сжатые данные не распаковываются");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("архив zip сжат неподдерживаемым способом");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("архив zip зашифрован");
    case ZIP_ER_MULTIDISK:
        return QStringLiteral("многотомные архивы zip не поддерживаются");
    case ZIP_ER_MEMORY:
        return QStringLiteral("недостаточно памяти");
    case ZIP_ER_NOENT:
        return QStringLiteral("в архиве нет такой части");
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME:
    case ZIP_ER_REMOVE:
        if (systemError != 0)
            return reason(systemError);
        break;
    default:
        break;
    }
    return QStringLiteral("ошибка работы с архивом zip (код libzip %1)").arg(zipError);
}

QString OutputError::xmlReason(int status)
{
    switch (status) {
    case pugi::status_out_of_memory:
        return QStringLiteral("недостаточно памяти");
    case pugi::status_unrecognized_tag:
        return QStringLiteral("нераспознанный тег");
    case pugi::status_bad_pi:
        return QStringLiteral("ошибка в инструкции обработки");
    case pugi::status_bad_comment:
        return QStringLiteral("ошибка в комментарии");
    case pugi::status_bad_cdata:
        return QStringLiteral("ошибка в разделе CDATA");
    case pugi::status_bad_doctype:
        return QStringLiteral("ошибка в объявлении типа документа");
    case pugi::status_bad_pcdata:
        return QStringLiteral("ошибка в тексте");
    case pugi::status_bad_start_element:
        return QStringLiteral("ошибка в открывающем теге");
    case pugi::status_bad_attribute:
        return QStringLiteral("ошибка в атрибуте");
    case pugi::status_bad_end_element:
        return QStringLiteral("ошибка в закрывающем теге");
    case pugi::status_end_element_mismatch:
        return QStringLiteral("закрывающий тег не соответствует открывающему");
    case pugi::status_no_document_element:
        return QStringLiteral("нет корневого элемента");
    default:
        return QStringLiteral("ошибка разбора XML (код %1)").arg(status);
    }
}

QString OutputError::notRegular(unsigned mode)
{
    QString kind = QStringLiteral("особый файл");
    if (S_ISDIR(mode))
        kind = QStringLiteral("папка");
    else if (S_ISFIFO(mode))
        kind = QStringLiteral("именованный канал");
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        kind = QStringLiteral("устройство");
    else if (S_ISSOCK(mode))
        kind = QStringLiteral("сокет");
    return QStringLiteral("это %1, а не обычный файл").arg(kind);
}

OutputError OutputError::writeFailed(const QString& file, int error)
{
    return OutputError(QStringLiteral("Не удалось записать файл %1: %2").arg(file, reason(error)));
}

OutputError OutputError::readFailed(const QString& file, int error)
{
    return OutputError(QStringLiteral("Не удалось прочитать файл %1: %2").arg(file, reason(error)));
}
