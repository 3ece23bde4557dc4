#include "XmlRegisterReader.h"

#include "DecodedFile.h"
#include "ImportError.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <pugixml.hpp>

namespace XmlRegisterReader {

namespace {

// The largest element the scanner keeps whole: a plot of 25 fields, each as long as a
// report cell holds, in the longest escaped form, stays well below it.
constexpr qsizetype ElementLimit = 16 << 20;

QByteArray stripped(const QByteArray& head)
{
    return pastLeadingBlanks(head, " \t\r\n");
}

const QHash<QString, int>& columnIndex()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        for (int p = 0; p < PlotColumnCount; ++p)
            h.insert(QString::fromLatin1(plotColumns()[p].name), p);
        return h;
    }();
    return index;
}

// The scanner: reads the decoded text piece by piece and hands over each element of
// interest (a child of the root, a child of <plots>) whole, with the line it begins on.
class Scanner
{
public:
    Scanner(DecodedFile& file) : m_file(file) {}

    // Takes each element handed over whole: the elements it stands in, its text, its line.
    using Handed = std::function<void(const QStringList& path, const QString& element, int line)>;

    void run(const Handed& element)
    {
        for (;;) {
            if (!more(1))
                break;
            const QChar c = m_text.at(m_pos);
            if (c != u'<') {
                // Character data: nothing but blanks outside the root.
                if (m_stack.isEmpty() && !c.isSpace())
                    notXml();
                advance(1);
                continue;
            }
            if (startsWith(QStringLiteral("<?"))) {
                skipPast(QStringLiteral("?>"));
            } else if (startsWith(QStringLiteral("<!--"))) {
                skipPast(QStringLiteral("-->"));
            } else if (startsWith(QStringLiteral("<![CDATA["))) {
                if (m_stack.isEmpty())
                    notXml();
                skipPast(QStringLiteral("]]>"));
            } else if (startsWith(QStringLiteral("<!"))) {
                throw ImportError(QStringLiteral("Файл %1, строка %2: объявление <!DOCTYPE> в выгрузке реестра "
                                                 "не допускается")
                                      .arg(m_file.path())
                                      .arg(m_line));
            } else {
                tag(element);
            }
        }
        if (!m_stack.isEmpty())
            throw ImportError(QStringLiteral("Файл %1 обрывается: нет закрывающего тега </%2> (файл неполон)")
                                  .arg(m_file.path(), m_stack.last()));
        if (!m_sawRoot)
            notXml();
    }

private:
    [[noreturn]] void notXml() const
    {
        throw ImportError(
            QStringLiteral("Файл %1, строка %2: это не XML (текст вне элементов)").arg(m_file.path()).arg(m_line));
    }

    // At least `n` characters from m_pos on, reading more as needed; false at the end.
    bool more(qsizetype n)
    {
        while (m_text.size() - m_pos < n) {
            // What lies before the element being kept (or before m_pos) is done with.
            const qsizetype keep = m_elementStart >= 0 ? m_elementStart : m_pos;
            if (keep > 0) {
                m_text.remove(0, keep);
                m_pos -= keep;
                if (m_elementStart >= 0)
                    m_elementStart = 0;
            }
            if (m_elementStart >= 0 && m_text.size() > ElementLimit)
                throw ImportError(QStringLiteral("Файл %1, строка %2: элемент <%3> длиннее 16 МБ")
                                      .arg(m_file.path())
                                      .arg(m_elementLine)
                                      .arg(m_stack.value(m_elementDepth)));
            const QString piece = m_file.next();
            if (piece.isEmpty())
                return false;
            m_text += piece;
        }
        return true;
    }

    bool startsWith(const QString& prefix)
    {
        if (!more(prefix.size()))
            return false;
        return QStringView(m_text).mid(m_pos, prefix.size()) == prefix;
    }

    void advance(qsizetype n)
    {
        for (qsizetype i = 0; i < n; ++i)
            if (m_text.at(m_pos + i) == u'\n')
                ++m_line;
        m_pos += n;
    }

    void skipPast(const QString& end)
    {
        for (;;) {
            if (!more(end.size()))
                truncated();
            if (QStringView(m_text).mid(m_pos, end.size()) == end) {
                advance(end.size());
                return;
            }
            advance(1);
        }
    }

    [[noreturn]] void truncated() const
    {
        throw ImportError(QStringLiteral("Файл %1 обрывается на строке %2 (файл неполон)").arg(m_file.path()).arg(m_line));
    }

    void tag(const Handed& element)
    {
        const int line = m_line;
        const qsizetype i = tagEnd();
        const QString body = m_text.mid(m_pos + 1, i - 1);
        static const QRegularExpression nameOf(QStringLiteral("^/?([^\\s/>]+)"));
        const QString name = nameOf.match(body).captured(1);
        if (name.isEmpty())
            notXml();
        if (body.startsWith(u'/'))
            close(name, line, i + 1, element);
        else
            open(name, line, i + 1, body.endsWith(u'/'), element);
    }

    // Where the tag at m_pos ends: the offset of its closing ">", quotes of attribute
    // values respected.
    qsizetype tagEnd()
    {
        qsizetype i = 1;
        QChar quote;
        for (;;) {
            if (!more(i + 1))
                truncated();
            const QChar c = m_text.at(m_pos + i);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                return i;
            }
            ++i;
        }
    }

    // A closing tag, `length` characters long: it must close the innermost open element;
    // closing the element being kept hands it over.
    void close(const QString& name, int line, qsizetype length, const Handed& element)
    {
        if (m_stack.isEmpty() || m_stack.last() != name)
            throw ImportError(QStringLiteral("Файл %1, строка %2: закрывающий тег </%3> не на своём месте")
                                  .arg(m_file.path())
                                  .arg(line)
                                  .arg(name));
        advance(length);
        m_stack.removeLast();
        if (m_elementStart >= 0 && m_stack.size() == m_elementDepth) {
            const QString whole = m_text.mid(m_elementStart, m_pos - m_elementStart);
            const QStringList path = m_stack;
            m_elementStart = -1;
            element(path, whole, m_elementLine);
        }
    }

    // A start tag `length` characters long, or an empty element's (`empty`).
    void open(const QString& name, int line, qsizetype length, bool empty, const Handed& element)
    {
        if (m_stack.isEmpty())
            root(name, line);
        const bool whole = m_elementStart < 0 && handedWhole(name);
        if (whole) {
            m_elementStart = m_pos;
            m_elementLine = line;
            m_elementDepth = int(m_stack.size());
        }
        advance(length);
        if (empty) {
            if (whole) {
                const QString text = m_text.mid(m_elementStart, m_pos - m_elementStart);
                m_elementStart = -1;
                element(m_stack, text, line);
            }
            return;
        }
        m_stack.append(name);
    }

    // One root, and that a register's.
    void root(const QString& name, int line)
    {
        if (m_sawRoot)
            throw ImportError(QStringLiteral("Файл %1, строка %2: второй корневой элемент").arg(m_file.path()).arg(line));
        m_sawRoot = true;
        if (name != u"register")
            throw ImportError(QStringLiteral("Файл %1 — не выгрузка реестра: корневой элемент <%2>, а не <register>")
                                  .arg(m_file.path(), name));
    }

    // The elements handed over whole: the root's children but <plots>, and the plots.
    bool handedWhole(const QString& name) const
    {
        return (m_stack.size() == 1 && name != u"plots") || (m_stack.size() == 2 && m_stack.at(1) == u"plots");
    }

    DecodedFile& m_file;
    QString m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    QStringList m_stack;
    bool m_sawRoot = false;
    qsizetype m_elementStart = -1;
    int m_elementLine = 0;
    int m_elementDepth = 0;
};

QString childText(const pugi::xml_node& node)
{
    QString text;
    for (const pugi::xml_node& part : node.children())
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata)
            text += QString::fromUtf8(part.value());
    return text;
}

// The encoding the declaration names: UTF-8 when it names none; any other than these two
// is refused.
DecodedFile::Encoding declaredEncoding(const QByteArray& head, const QString& path)
{
    if (!head.startsWith("<?xml"))
        return DecodedFile::Encoding::Utf8;
    static const QRegularExpression declared(QStringLiteral("^<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']+)[\"']"));
    const QString name = declared.match(QString::fromLatin1(head)).captured(1).toLower();
    if (name == u"windows-1251" || name == u"cp1251")
        return DecodedFile::Encoding::Windows1251;
    if (!name.isEmpty() && name != u"utf-8")
        throw ImportError(QStringLiteral("Файл %1 в кодировке %2; читаются windows-1251 и UTF-8").arg(path, name));
    return DecodedFile::Encoding::Utf8;
}

// An element the scanner handed over, beginning on `line`, parsed into `document`; the
// line of a fault is counted from there.
void parse(pugi::xml_document& document, const QString& element, const QString& path, int line)
{
    const QByteArray utf8 = element.toUtf8();
    const pugi::xml_parse_result parsed = document.load_buffer(
        utf8.constData(), size_t(utf8.size()), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    if (!parsed)
        throw ImportError(QStringLiteral("Файл %1, строка %2: это не XML (%3)")
                              .arg(path)
                              .arg(line + int(element.left(qsizetype(parsed.offset)).count(u'\n')))
                              .arg(QString::fromUtf8(parsed.description())));
}

ImportClassification classificationOf(const pugi::xml_node& node)
{
    ImportClassification c;
    const std::pair<const char*, QString*> parts[] = {{"manager", &c.manager},
                                                      {"section", &c.section},
                                                      {"subsection", &c.subsection},
                                                      {"target", &c.target},
                                                      {"type", &c.type}};
    for (const auto& [name, value] : parts)
        *value = childText(node.child(name));
    return c;
}

// The plot a child of <plots> gives: a <plot> of known fields that hold text, or the
// first thing wrong with it.
ImportRow rowOf(const pugi::xml_node& node, int line)
{
    ImportRow r;
    r.line = line;
    if (QLatin1String(node.name()) != u"plot") {
        r.problem = QStringLiteral("элемент <%1> в <plots>, а не <plot>").arg(QString::fromUtf8(node.name()));
        return r;
    }
    for (const pugi::xml_node& field : node.children()) {
        if (field.type() != pugi::node_element)
            continue;
        const QString name = QString::fromUtf8(field.name());
        const int p = columnIndex().value(name, -1);
        if (p < 0) {
            r.problem = QStringLiteral("неизвестное поле <%1>").arg(name);
            break;
        }
        if (field.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; })) {
            r.problem = QStringLiteral("поле <%1> содержит элементы, а не текст").arg(name);
            break;
        }
        r.plot[p] = childText(field);
    }
    return r;
}

} // namespace

bool looksLikeXml(const QByteArray& head)
{
    return stripped(head).startsWith('<');
}

void read(DecodedFile& file, const std::function<void(ImportClassification&&)>& classification,
          const std::function<void(ImportRow&&)>& row)
{
    const DecodedFile::Encoding encoding = declaredEncoding(stripped(file.head(4096)), file.path());
    file.start(encoding);
    Scanner scanner(file);
    scanner.run([&](const QStringList& path, const QString& element, int line) {
        pugi::xml_document document;
        parse(document, element, file.path(), line);
        const pugi::xml_node node = document.document_element();
        if (path.size() == 1) {
            if (QLatin1String(node.name()) != u"classification")
                return; // an element of a later version's header: not the plots'
            classification(classificationOf(node));
            return;
        }
        row(rowOf(node, line));
    });
    if (encoding == DecodedFile::Encoding::Windows1251 && file.readsAsUtf8())
        throw ImportError(QStringLiteral("Файл %1 объявлен в кодировке windows-1251, но записан в UTF-8; "
                                         "ничего не изменено")
                              .arg(file.path()));
}

} // namespace XmlRegisterReader
