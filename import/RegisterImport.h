#pragma once

#include "ImportRow.h"

#include <QString>
#include <QStringList>

#include <functional>

class DAL;

// The import of registers into the open one: every row judged by the plot's field rules
// (FieldRules, as the editor and `vordane-cli check` judge), every plot identified by
// ИНН + КПП + cadastral number (the new-style one, the old-style one when it is empty).
// A plot of the file that the register has is replaced when it differs, a new one is
// added, and a plot of an imported institution that the files no longer have is removed
// only on request; plots of other institutions are not touched. All files of one call go
// in one transaction: one rejected row and the register stays as it was. A dry run reads
// and judges the same way and writes nothing.
namespace RegisterImport {

struct Options
{
    bool dryRun = false;
    bool replace = false; // remove the imported institutions' plots the files do not have
};

// What happened (or, on a dry run, would happen) to one plot or one row.
struct Event
{
    enum class Kind { Added, Replaced, Unchanged, Removed, Kept, Rejected, Note };
    Kind kind = Kind::Note;
    QString file;
    int line = 0; // of the file; 0 for a plot of the register (removed, kept)
    QString cadastralNumber, name;
    // For a rejected row: the field by its caption (empty when the row as a whole is
    // wrong), its value and why.
    QString field, value, reason;
};

struct Summary
{
    qint64 added = 0, replaced = 0, unchanged = 0, removed = 0, kept = 0;
    qint64 rejectedRows = 0;
    bool written = false; // the transaction was committed
};

// Imports `paths` through the connection of `dal`; `event` hears every plot as it is
// decided, `progress` the number of rows read now and then. Throws ImportError for a file
// that cannot be read as a register and DbError for the database's failures; either way
// nothing is written.
Summary run(DAL& dal, const QStringList& paths, const Options& options, const std::function<void(const Event&)>& event,
            const std::function<void(qint64 rows)>& progress = {});

// One line about a plot or a row, as the operator reads it (the empty text for a plot
// that stays as it was: counted, not listed, so that a second import of a large register
// lists nothing).
QString eventLine(const Event& event, bool dryRun);
// The outcome in one line: the counts, or the rejected rows and that nothing was changed.
QString summaryLine(const Summary& summary, bool dryRun);

} // namespace RegisterImport
