#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <optional>
#include <string_view>

// A file read as text in bounded pieces, in UTF-8 or windows-1251, so that a register of
// any size goes through a fixed amount of memory. Alongside, it watches whether the bytes
// would also read as UTF-8: a file declared windows-1251 whose letters are all UTF-8
// sequences was saved in UTF-8, and reading it as declared would store gibberish.
class DecodedFile
{
public:
    enum class Encoding { Utf8, Windows1251 };

    // Opens `path`; throws ImportError when it cannot be read.
    explicit DecodedFile(const QString& path);
    Q_DISABLE_COPY_MOVE(DecodedFile)

    // The first bytes of the file, for telling its kind and its declared encoding.
    QByteArray head(qint64 size);
    // Reads from the start again in `encoding`; a UTF-8 byte order mark is skipped.
    void start(Encoding encoding);
    // The next piece of text; the empty text at the end. Throws ImportError for a byte
    // that is not in the encoding or a read error.
    QString next();
    // Whether every byte read so far also reads as UTF-8 with at least one letter beyond
    // ASCII: meaningful at the end of a file read as windows-1251.
    bool readsAsUtf8() const { return !m_utf8Error && m_nonAscii; }
    // Whether the whole file reads as UTF-8, read once from the start in bounded pieces.
    bool wholeFileIsUtf8();
    const QString& path() const { return m_path; }
    qint64 size() const { return m_file.size(); }

private:
    QString m_path;
    QFile m_file;
    Encoding m_encoding = Encoding::Utf8;
    QStringDecoder m_decoder;
    QStringDecoder m_utf8Watch;
    bool m_utf8Error = false;
    bool m_nonAscii = false;
    bool m_first = true;
};

// The first bytes of a file past a UTF-8 byte order mark and the `blanks` after it: where
// its first element or record begins.
QByteArray pastLeadingBlanks(const QByteArray& head, std::string_view blanks);

// The text of windows-1251 bytes; nothing when a byte is not in the code page (0x98).
std::optional<QString> fromWindows1251(QByteArrayView bytes);
