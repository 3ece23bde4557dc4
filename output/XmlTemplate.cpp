#include "XmlTemplate.h"

#include "OutputError.h"

#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <vector>

XmlTemplate::XmlTemplate(const QString& text, const QStringList& placeholders)
{
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
        int found = -1;
        if (text.at(i) == u'$') {
            for (int p = 0; p < placeholders.size(); ++p) {
                if (QStringView(text).mid(i).startsWith(placeholders.at(p))) {
                    found = p;
                    break;
                }
            }
        }
        if (found < 0) {
            literal.append(text.at(i));
            ++i;
            continue;
        }
        m_literalSize += literal.size();
        m_pieces.append({literal, toWindows1251(literal), found});
        literal.clear();
        i += placeholders.at(found).size();
    }
    m_literalSize += literal.size();
    m_pieces.append({literal, toWindows1251(literal), -1});
}

void XmlTemplate::appendTo(QString& out, const QList<QString>& values) const
{
    for (const Piece& piece : m_pieces) {
        out.append(piece.literal);
        if (piece.placeholder >= 0 && piece.placeholder < values.size())
            out.append(values.at(piece.placeholder));
    }
}

QString XmlTemplate::fill(const QList<QString>& values) const
{
    QString out;
    out.reserve(m_literalSize + 64 * m_pieces.size());
    appendTo(out, values);
    return out;
}

namespace {

// Whether a UTF-16 unit needs more than a copy: markup, a forbidden control, a
// non-character or half of a surrogate pair.
inline bool needsCare(char16_t u)
{
    return u < 0x20 || u == u'&' || u == u'<' || u == u'>' || u == u'"' || u == u'\'' || u >= 0xD800;
}

} // namespace

QString XmlTemplate::escape(const QString& value)
{
    const qsizetype n = value.size();
    const char16_t* units = reinterpret_cast<const char16_t*>(value.constData());
    qsizetype first = 0;
    while (first < n && !needsCare(units[first]))
        ++first;
    if (first == n)
        return value; // the common case: nothing to change, nothing copied

    QString out;
    out.reserve(n + 16);
    out.append(QStringView(units, first));
    for (qsizetype i = first; i < n; ++i) {
        const char16_t u = units[i];
        if (!needsCare(u)) {
            out.append(QChar(u));
            continue;
        }
        switch (u) {
        case u'&':
            out.append(u"&amp;");
            continue;
        case u'<':
            out.append(u"&lt;");
            continue;
        case u'>':
            out.append(u"&gt;");
            continue;
        case u'"':
            out.append(u"&quot;");
            continue;
        case u'\'':
            out.append(u"&apos;");
            continue;
        case u'\t':
        case u'\n':
            out.append(QChar(u));
            continue;
        case u'\r':
            // A parser turns a raw CR (and CR LF) into LF; as a reference it stays CR.
            out.append(u"&#13;");
            continue;
        default:
            break;
        }
        if (u < 0x20 || u == 0xFFFE || u == 0xFFFF)
            continue; // not allowed in XML 1.0
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
                out.append(QChar(u));
                out.append(QChar(units[++i]));
            }
            continue;
        }
        if (QChar::isLowSurrogate(u))
            continue;
        out.append(QChar(u));
    }
    return out;
}

namespace {

// The code page as a table from UTF-16 code units to bytes, built once from glibc's iconv
// (the authority on windows-1251): 0 means "not in the code page" (NUL maps to itself).
class Windows1251
{
public:
    Windows1251() : m_table(0x10000, 0)
    {
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1251");
        if (cd == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
            throw OutputError(QStringLiteral("Кодировка windows-1251 недоступна в системе"));
        for (int byte = 1; byte < 256; ++byte) {
            char in = char(byte);
            char16_t out[2] = {};
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(out);
            size_t inLeft = 1, outLeft = sizeof out;
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1) && outLeft == sizeof out - 2)
                m_table[out[0]] = char(byte);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        iconv_close(cd);
    }
    char byteFor(char16_t unit) const { return m_table[unit]; }

private:
    std::vector<char> m_table;
};

const Windows1251& windows1251()
{
    static const Windows1251 table;
    return table;
}

} // namespace

void XmlTemplate::appendWindows1251(QByteArray& out, QStringView text)
{
    const Windows1251& table = windows1251();
    const qsizetype n = text.size();
    const char16_t* units = text.utf16();
    // One byte a unit, more only for character references, which grow the buffer.
    qsizetype used = out.size();
    out.resize(used + n + 16);
    char* begin = out.data();
    char* p = begin + used;
    char* end = begin + out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = units[i];
        if (u < 0x80) {
            *p++ = char(u);
        } else if (const char byte = table.byteFor(u); byte != 0 && !QChar::isSurrogate(u)) {
            *p++ = byte;
        } else {
            // A character the code page lacks: its number, as XML writes it.
            char32_t code = u;
            if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(units[i + 1]))
                code = QChar::surrogateToUcs4(u, units[++i]);
            else if (QChar::isSurrogate(u))
                code = 0xFFFD;
            const QByteArray reference = "&#" + QByteArray::number(uint(code)) + ';';
            if (end - p < reference.size() + (n - i)) {
                used = p - begin;
                out.resize(out.size() * 2 + reference.size() + (n - i));
                begin = out.data();
                p = begin + used;
                end = begin + out.size();
            }
            std::memcpy(p, reference.constData(), size_t(reference.size()));
            p += reference.size();
        }
    }
    out.resize(p - begin);
}

namespace {

// The next code point of a UTF-8 text, or U+FFFD for an invalid sequence (one byte skipped).
char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char lead = *p++;
    if (lead < 0x80)
        return lead;
    int length = 0;
    char32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 1;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 2;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 3;
        code = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    if (end - p < length)
        return 0xFFFD;
    for (int i = 0; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0xFFFD;
        code = (code << 6) | (p[i] & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0xFFFD;
    p += length;
    return code;
}

// The bytes of a code point that is not plain ASCII text, at `at`: markup escaped, what
// XML 1.0 forbids dropped, a character the code page lacks as a character reference.
// Returns the end of what was written.
char* appendSpecial(char* at, char32_t code, const Windows1251& table)
{
    const auto put = [&](const char* text, std::size_t length) {
        std::memcpy(at, text, length);
        return at + length;
    };
    switch (code) {
    case U'&':
        return put("&amp;", 5);
    case U'<':
        return put("&lt;", 4);
    case U'>':
        return put("&gt;", 4);
    case U'"':
        return put("&quot;", 6);
    case U'\'':
        return put("&apos;", 6);
    case U'\t':
    case U'\n':
        *at = char(code);
        return at + 1;
    case U'\r':
        return put("&#13;", 5);
    default:
        break;
    }
    if (code < 0x20 || code == 0xFFFE || code == 0xFFFF)
        return at; // not allowed in XML 1.0
    if (code < 0x10000) {
        if (const char byte = table.byteFor(char16_t(code)); byte != 0) {
            *at = byte;
            return at + 1;
        }
    }
    char reference[16];
    const int length = std::snprintf(reference, sizeof reference, "&#%u;", unsigned(code));
    return put(reference, std::size_t(length));
}

// The most bytes one byte of UTF-8 becomes: an invalid byte stands for U+FFFD, which the
// code page lacks, "&#65533;".
constexpr qsizetype MostBytesPerByte = 8;

} // namespace

// The export's inner loop, over every byte of the register's texts: written straight into
// `out`, grown once for the most the text can become, so that the common path (plain
// ASCII) stays one tight loop.
void XmlTemplate::appendEscapedWindows1251(QByteArray& out, QByteArrayView utf8)
{
    const Windows1251& table = windows1251();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    const qsizetype used = out.size();
    out.resize(used + MostBytesPerByte * utf8.size());
    char* const begin = out.data();
    char* at = begin + used;
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') {
            *at++ = char(c);
            ++p;
            continue;
        }
        // Two bytes, as Cyrillic letters take: no markup, control or non-character among
        // them, only the code page's byte, when it has one.
        if (c >= 0xC2 && c < 0xE0 && end - p > 1 && (p[1] & 0xC0) == 0x80) {
            if (const char byte = table.byteFor(char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F))); byte != 0) {
                *at++ = byte;
                p += 2;
                continue;
            }
        }
        at = appendSpecial(at, nextCodePoint(p, end), table);
    }
    out.resize(at - begin);
}

QByteArray XmlTemplate::toWindows1251(const QString& text)
{
    QByteArray out;
    appendWindows1251(out, text);
    return out;
}
