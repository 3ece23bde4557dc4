#pragma once

// What the lock tests share: a look at a database's locks from a second process
// (vordane-lock-probe, named by VORDANE_LOCK_PROBE).

#include "FaultSupport.h"
#include "TestDatabase.h"

#include <QHash>

namespace LockSupport {

// The lines of vordane-lock-probe on the database in `folder`, by their first word.
inline QHash<QString, QString> probe(const QString& folder)
{
    const FaultSupport::Result result =
        FaultSupport::run(FaultSupport::program("VORDANE_LOCK_PROBE"), {folder}, folder,
                          FaultSupport::environment(QString::fromLatin1(TestDatabase::Password)));
    QHash<QString, QString> lines;
    if (!result.normalExit(0)) {
        lines.insert(QStringLiteral("probe"), result.describe());
        return lines;
    }
    for (const QString& line : QString::fromUtf8(result.out).split(u'\n', Qt::SkipEmptyParts))
        lines.insert(line.section(u' ', 0, 0), line.section(u' ', 1));
    return lines;
}

// Empty when the process `pid` holds the database in `folder` as a register window
// does, seen from a second process: the engine's locks on Vordane.db and Vordane.db-shm,
// which keep the engine from giving the file to anyone else, and the program's own lock.
// Otherwise what is missing.
inline QString locksMissing(const QString& folder, qint64 pid)
{
    const QHash<QString, QString> seen = probe(folder);
    if (seen.contains(QStringLiteral("probe")))
        return seen.value(QStringLiteral("probe"));
    const QString holder = QString::number(pid);
    QStringList wrong;
    if (seen.value(QStringLiteral("database")) != holder)
        wrong << QStringLiteral("Vordane.db held by %1").arg(seen.value(QStringLiteral("database")));
    if (seen.value(QStringLiteral("shm")) != holder)
        wrong << QStringLiteral("Vordane.db-shm held by %1").arg(seen.value(QStringLiteral("shm")));
    if (seen.value(QStringLiteral("register")) != u"held")
        wrong << QStringLiteral("the program's own lock %1").arg(seen.value(QStringLiteral("register")));
    if (seen.value(QStringLiteral("journal")) != u"refused")
        wrong << QStringLiteral("journal mode change %1").arg(seen.value(QStringLiteral("journal")));
    return wrong.join(QStringLiteral("; "));
}

} // namespace LockSupport
