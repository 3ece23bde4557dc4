#pragma once

#include "OutputTarget.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// Writes a whole file so that a reader sees either the old file or the complete new one,
// never a part: the data go to a temporary file in the target's own folder, are flushed
// to the disk, and the temporary file is then renamed over the target. On any failure the
// existing target is left as it was and the temporary file is removed.
//
// The temporary file holds the whole register in clear text: it is created readable by
// its owner alone, and named .vordane-HOST-PID-XXXXXX.tmp after the machine and the
// process that write it, so that a later output into the same folder can remove what a
// killed process left (and never what a live one is writing). A new file keeps that
// privacy; a file that replaces an existing one takes the old file's permissions. A
// symbolic link in the target's place is followed: the file it points at is replaced.
//
// Used by both outputs. Failures throw OutputError naming the file.
class AtomicFile
{
public:
    // Opens the temporary file beside `target`, checked against its register's own files
    // (OutputTarget::Target), first removing the temporary files of processes that are
    // gone; the check is made once more before the rename.
    explicit AtomicFile(const OutputTarget::Target& target);
    // The same for a file that is one of the register's own and so checked against none:
    // the delivered template, written only where none exists.
    explicit AtomicFile(const QString& path);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    Q_DISABLE_COPY_MOVE(AtomicFile)

    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    // Flushes, syncs and renames over the target; the object is done afterwards.
    void commit();
    // The same, but a target that exists by then is kept and the new file dropped;
    // returns whether the new file took the name.
    bool commitIfAbsent();

    // The usual whole-file case.
    static void writeFile(const OutputTarget::Target& target, const QByteArray& data);

    // Removes from `folder` the temporary files of this machine's processes that no
    // longer run. Returns how many were removed.
    static int removeAbandoned(const QString& folder);

private:
    void open();
    [[noreturn]] void fail(int error);
    void discard() noexcept;
    void flush();
    void syncFolder() const;
    void startWriteBack();

    QString m_path;                                // the target as the caller named it, for messages
    std::optional<OutputTarget::Target> m_checked; // the target checked, unless unguarded
    QByteArray m_target;                           // the file replaced, links followed, in the file system's encoding
    QByteArray m_temporary;                        // the temporary file's path, empty once gone
    int m_fd = -1;
    off_t m_written = 0;      // bytes written so far
    off_t m_handedOff = 0;    // bytes whose way to the disk has begun
    off_t m_previousStep = 0; // where the last of them began
    bool m_keepMode = false;  // the target exists: its permissions pass to the new file
    mode_t m_mode = 0;
};
