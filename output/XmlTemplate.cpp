#include "XmlTemplate.h"

#include "OutputError.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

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
        m_pieces.append({literal, found});
        literal.clear();
        i += placeholders.at(found).size();
    }
    m_literalSize += literal.size();
    m_pieces.append({literal, -1});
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

QString XmlTemplate::escape(const QString& value)
{
    QString out;
    out.reserve(value.size());
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case u'&': out.append(u"&amp;"); continue;
        case u'<': out.append(u"&lt;"); continue;
        case u'>': out.append(u"&gt;"); continue;
        case u'"': out.append(u"&quot;"); continue;
        case u'\'': out.append(u"&apos;"); continue;
        default: break;
        }
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')
            continue;
        if (u == 0xFFFE || u == 0xFFFF)
            continue;
        if (c.isHighSurrogate()) {
            if (i + 1 < n && value.at(i + 1).isLowSurrogate()) {
                out.append(c);
                out.append(value.at(++i));
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        out.append(c);
    }
    return out;
}

namespace {

class Converter
{
public:
    Converter() : m_cd(iconv_open("WINDOWS-1251", "UTF-8"))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw OutputError(QStringLiteral("Кодировка windows-1251 недоступна в системе"));
    }
    ~Converter() { iconv_close(m_cd); }
    Q_DISABLE_COPY_MOVE(Converter)
    iconv_t handle() const { return m_cd; }

private:
    iconv_t m_cd;
};

// The length of the UTF-8 sequence that starts with `lead`.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    return 4;
}

} // namespace

QByteArray XmlTemplate::toWindows1251(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    Converter converter;
    QByteArray out;
    out.resize(utf8.size() + 16); // windows-1251 never takes more bytes than UTF-8
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    qsizetype written = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + written;
        size_t outLeft = size_t(out.size() - written);
        const size_t rc = iconv(converter.handle(), &in, &inLeft, &outPtr, &outLeft);
        written = outPtr - out.data();
        if (rc != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 64);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL)
            throw OutputError(QStringLiteral("Не удалось перекодировать текст в windows-1251"));
        // A character the code page lacks: its number, as XML writes it.
        const int length = std::min<int>(sequenceLength(static_cast<unsigned char>(*in)), int(inLeft));
        const QString character = QString::fromUtf8(in, length);
        const uint code = character.isEmpty() ? 0xFFFD : character.toUcs4().value(0, 0xFFFD);
        const QByteArray reference = "&#" + QByteArray::number(code) + ';';
        if (out.size() - written < reference.size() + 16)
            out.resize(out.size() * 2 + reference.size() + 64);
        std::memcpy(out.data() + written, reference.constData(), size_t(reference.size()));
        written += reference.size();
        in += length;
        inLeft -= size_t(length);
    }
    out.resize(written);
    return out;
}
