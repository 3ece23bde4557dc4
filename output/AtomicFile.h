#pragma once

#include <QByteArray>
#include <QString>

// Writes a whole file so that a reader sees either the old file or the complete new one,
// never a part: the data go to a temporary file in the target's own folder, are flushed
// to the disk, and the temporary file is then renamed over the target. On any failure the
// existing target is left as it was and the temporary file is removed.
//
// Used by both outputs. Failures throw OutputError naming the file.
class AtomicFile
{
public:
    // Opens the temporary file beside `path`.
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
    static void writeFile(const QString& path, const QByteArray& data);

private:
    [[noreturn]] void fail(const QString& what, int error);
    void discard() noexcept;
    void flush();
    void syncFolder() const;

    QString m_path;
    QByteArray m_target;    // the target's path in the file system's encoding
    QByteArray m_temporary; // the temporary file's path, empty once gone
    int m_fd = -1;
};
