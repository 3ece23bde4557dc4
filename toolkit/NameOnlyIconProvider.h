#pragma once

#include <QAbstractFileIconProvider>
#include <QMimeDatabase>

namespace Toolkit {

// The icons and the "Type" column of the program's file dialogs, judged by a file's name
// and kind (folder, file, drive) only: it never opens a file. Qt's own providers read
// the first bytes of a file whose name does not settle its type, and the close of that
// descriptor drops every POSIX lock the process holds on the file, the engine's locks on
// the database and its shared memory included.
class NameOnlyIconProvider : public QAbstractFileIconProvider
{
public:
    NameOnlyIconProvider();
    ~NameOnlyIconProvider() override;
    Q_DISABLE_COPY_MOVE(NameOnlyIconProvider)

    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeDatabase m_types;
};

} // namespace Toolkit
