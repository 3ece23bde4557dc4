#include "DecodedFile.h"

#include "ImportError.h"

#include <algorithm>
#include <array>

#include <iconv.h>

namespace {

constexpr qint64 PieceSize = 1 << 20;

// The code page as a table from bytes to UTF-16 code units, built once from glibc's
// iconv, the same authority the XML export writes by; 0xFFFF marks a byte outside it.
const std::array<char16_t, 256>& windows1251Table()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        t.fill(0xFFFF);
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1251");
        if (cd == iconv_t(-1)) // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
            return t;
        for (int b = 0; b < 256; ++b) {
            char in = char(b);
            char out[4] = {};
            char* inPtr = &in;
            char* outPtr = out;
            size_t inLeft = 1, outLeft = sizeof out;
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1) && outLeft == 2)
                t[b] = char16_t(uchar(out[0]) | (uchar(out[1]) << 8));
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        iconv_close(cd);
        return t;
    }();
    return table;
}

} // namespace

QByteArray pastLeadingBlanks(const QByteArray& head, std::string_view blanks)
{
    const QByteArray text = head.startsWith("\xEF\xBB\xBF") ? head.mid(3) : head;
    qsizetype i = 0;
    while (i < text.size() && blanks.find(text[i]) != std::string_view::npos)
        ++i;
    return text.mid(i);
}

std::optional<QString> fromWindows1251(QByteArrayView bytes)
{
    const std::array<char16_t, 256>& table = windows1251Table();
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const char16_t u = table[uchar(c)];
        if (u == 0xFFFF)
            return std::nullopt;
        *out++ = QChar(u);
    }
    return text;
}

DecodedFile::DecodedFile(const QString& path) : m_path(path), m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("Файл %1 не открывается: %2").arg(path, m_file.errorString()));
}

QByteArray DecodedFile::head(qint64 size)
{
    m_file.seek(0);
    return m_file.read(size);
}

void DecodedFile::start(Encoding encoding)
{
    m_encoding = encoding;
    m_decoder = QStringDecoder(QStringDecoder::Utf8);
    m_utf8Watch = QStringDecoder(QStringDecoder::Utf8);
    m_utf8Error = false;
    m_nonAscii = false;
    m_first = true;
    m_file.seek(0);
}

QString DecodedFile::next()
{
    QByteArray bytes = m_file.read(PieceSize);
    if (bytes.isEmpty()) {
        if (m_file.error() != QFileDevice::NoError)
            throw ImportError(QStringLiteral("Файл %1 не читается: %2").arg(m_path, m_file.errorString()));
        return QString();
    }
    if (m_first) {
        m_first = false;
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
    }
    if (!m_nonAscii)
        m_nonAscii = std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) >= 0x80; });
    if (m_encoding == Encoding::Windows1251) {
        if (!m_utf8Error) {
            const QString watched = m_utf8Watch.decode(bytes);
            m_utf8Error = m_utf8Watch.hasError();
        }
        const std::optional<QString> text = fromWindows1251(bytes);
        if (!text)
            throw ImportError(
                QStringLiteral("Файл %1 не в кодировке windows-1251: в нём байт, которого нет в этой кодировке")
                    .arg(m_path));
        return *text;
    }
    QString text = m_decoder.decode(bytes);
    if (m_decoder.hasError())
        throw ImportError(QStringLiteral("Файл %1 не в кодировке UTF-8: в нём последовательность байтов, "
                                         "которая в UTF-8 ничего не значит")
                              .arg(m_path));
    if (text.isEmpty())
        return next(); // a piece that ended inside one character
    return text;
}

bool DecodedFile::wholeFileIsUtf8()
{
    m_file.seek(0);
    QStringDecoder decoder(QStringDecoder::Utf8);
    for (;;) {
        const QByteArray bytes = m_file.read(PieceSize);
        if (bytes.isEmpty())
            break;
        const QString decoded = decoder.decode(bytes);
        if (decoder.hasError())
            return false;
    }
    // A file cut inside a character.
    const QString rest = decoder.decode(QByteArray());
    const bool ok = !decoder.hasError();
    m_file.seek(0);
    return ok;
}
