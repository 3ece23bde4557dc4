#include "NameOnlyIconProvider.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMimeType>
#include <QStyle>

namespace Toolkit {

NameOnlyIconProvider::NameOnlyIconProvider()
{
    // Nor a folder's own icon, which desktops keep in a file inside the folder.
    setOptions(DontUseCustomDirectoryIcons);
}

NameOnlyIconProvider::~NameOnlyIconProvider() = default;

QIcon NameOnlyIconProvider::icon(IconType type) const
{
    QStyle* style = QApplication::style();
    switch (type) {
    case Computer:
        return style->standardIcon(QStyle::SP_ComputerIcon);
    case Desktop:
        return style->standardIcon(QStyle::SP_DesktopIcon);
    case Trashcan:
        return style->standardIcon(QStyle::SP_TrashIcon);
    case Network:
        return style->standardIcon(QStyle::SP_DriveNetIcon);
    case Drive:
        return style->standardIcon(QStyle::SP_DriveHDIcon);
    case Folder:
        return style->standardIcon(QStyle::SP_DirIcon);
    case File:
        break;
    }
    return style->standardIcon(QStyle::SP_FileIcon);
}

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const
{
    // The kind comes from the directory entry's status, which the dialog has read anyway.
    if (info.isRoot())
        return icon(Drive);
    if (info.isDir())
        return icon(Folder);
    return icon(File);
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const
{
    if (!info.isFile() || info.isRoot())
        return QAbstractFileIconProvider::type(info); // "Folder", "Drive": from the status alone
    // The extension alone; a name that matches no known pattern is a plain binary file.
    const QMimeType mime = m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
}

} // namespace Toolkit
