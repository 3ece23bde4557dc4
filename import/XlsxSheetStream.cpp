#include "XlsxSheetStream.h"

#include "XlsxArchive.h"

#include "xlsx/Reference.h"

#include <QXmlStreamReader>

#include <limits>

namespace XlsxSheetStream {

namespace {

// Gives the part to Qt's reader piece by piece as it is unpacked; `token` sees every
// token and answers false to stop. A part that breaks off before its root element closes
// is refused as cut short.
void parse(const XlsxArchive& archive, const std::string& part, std::int64_t limit,
           const std::function<bool(QXmlStreamReader&)>& token)
{
    QXmlStreamReader xml;
    bool done = false;
    int depth = 0;
    const QString shown = QString::fromStdString(part);
    archive.stream(part, limit, [&](const char* data, std::size_t size) {
        xml.addData(QByteArray(data, qsizetype(size)));
        for (;;) {
            const QXmlStreamReader::TokenType type = xml.readNext();
            if (xml.hasError()) {
                if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                    return true; // the rest is still packed
                archive.refuse(QStringLiteral("часть %1 не является правильным XML (строка %2, позиция %3)")
                                   .arg(shown)
                                   .arg(xml.lineNumber())
                                   .arg(xml.columnNumber()));
            }
            if (type == QXmlStreamReader::StartElement)
                ++depth;
            if (!token(xml)) {
                done = true;
                return false;
            }
            if (type == QXmlStreamReader::EndElement && --depth == 0) {
                done = true;
                return false;
            }
        }
    });
    if (!done)
        archive.refuse(QStringLiteral("часть %1 обрывается: файл не дописан или обрезан").arg(shown));
}

// The column of a cell reference ("AB12" → 28), or 0.
int columnOf(QStringView reference)
{
    int column = 0;
    for (const QChar c : reference) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            column = column * 26 + (u - u'A' + 1);
        else if (u >= u'a' && u <= u'z')
            column = column * 26 + (u - u'a' + 1);
        else
            break;
        if (column > xlsx::MaxColumns)
            return 0;
    }
    return column;
}

int toInt(QStringView text, int fallback)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? n : fallback;
}

// Where the reader stands inside a string item or a cell.
enum class In { Other, Value, Inline, Run, Text, Phonetic };

In elementOf(QStringView name)
{
    if (name == u"v")
        return In::Value;
    if (name == u"is")
        return In::Inline;
    if (name == u"r")
        return In::Run;
    if (name == u"t")
        return In::Text;
    if (name == u"rPh")
        return In::Phonetic;
    return In::Other;
}

// A text of a string item (an inline string, or an item of the shared table): its own t
// or the t of its runs; a phonetic reading (rPh) is not shown.
bool isShownText(const std::vector<In>& path, std::size_t from)
{
    const std::size_t n = path.size() - from;
    return (n == 1 && path[from] == In::Text) || (n == 2 && path[from] == In::Run && path[from + 1] == In::Text);
}

} // namespace

void SharedStrings::read(const XlsxArchive& archive, const std::string& part, std::int64_t limit)
{
    m_texts.clear();
    m_ends.clear();
    std::vector<In> path; // below the current si
    bool inItem = false;
    parse(archive, part, limit, [&](QXmlStreamReader& xml) {
        switch (xml.tokenType()) {
        case QXmlStreamReader::StartElement:
            if (inItem)
                path.push_back(elementOf(xml.name()));
            else if (xml.name() == u"si")
                inItem = true;
            break;
        case QXmlStreamReader::EndElement:
            if (!inItem)
                break;
            if (!path.empty()) {
                path.pop_back();
            } else {
                inItem = false;
                if (m_texts.size() > std::numeric_limits<std::uint32_t>::max())
                    archive.refuse(QStringLiteral("в таблице строк больше текста, чем программа может прочесть"));
                m_ends.push_back(std::uint32_t(m_texts.size()));
            }
            break;
        case QXmlStreamReader::Characters:
            if (inItem && isShownText(path, 0))
                m_texts += xml.text();
            break;
        default:
            break;
        }
        return true;
    });
    m_texts.squeeze();
    m_ends.shrink_to_fit();
}

QString SharedStrings::at(qsizetype index) const
{
    if (index < 0 || index >= size())
        return {};
    const qsizetype begin = index == 0 ? 0 : qsizetype(m_ends[std::size_t(index - 1)]);
    return m_texts.mid(begin, qsizetype(m_ends[std::size_t(index)]) - begin);
}

std::size_t SharedStrings::bytes() const
{
    return std::size_t(m_texts.capacity()) * sizeof(QChar) + m_ends.capacity() * sizeof(std::uint32_t);
}

void readRows(const XlsxArchive& archive, const std::string& part, std::int64_t limit, const SharedStrings& strings,
              const std::function<bool(int row, const std::vector<Cell>& cells)>& row)
{
    bool inData = false, inRow = false, inCell = false;
    int rowNumber = 0, column = 0;
    std::vector<Cell> cells;
    QString type, value, inlineText;
    std::vector<In> path; // below the current c
    parse(archive, part, limit, [&](QXmlStreamReader& xml) {
        switch (xml.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.name();
            if (inCell) {
                path.push_back(elementOf(name));
            } else if (inRow) {
                if (name != u"c")
                    break; // an extension list
                inCell = true;
                const QXmlStreamAttributes a = xml.attributes();
                const QStringView reference = a.value(QLatin1String("r"));
                column = reference.isEmpty() ? column + 1 : columnOf(reference);
                type = a.value(QLatin1String("t")).toString();
                value.clear();
                inlineText.clear();
            } else if (inData && name == u"row") {
                inRow = true;
                rowNumber = toInt(xml.attributes().value(QLatin1String("r")), rowNumber + 1);
                column = 0;
                cells.clear();
            } else if (name == u"sheetData") {
                inData = true;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (inCell) {
                if (!path.empty()) {
                    path.pop_back();
                    break;
                }
                inCell = false;
                QString text;
                if (type == u"inlineStr")
                    text = inlineText;
                else if (type == u"s")
                    text = strings.at(toInt(value, -1));
                else
                    text = value; // a number, a boolean, an error, a formula's last value
                if (!text.isEmpty() && column > 0)
                    cells.push_back({column, std::move(text)});
            } else if (inRow) {
                if (xml.name() != u"row")
                    break;
                inRow = false;
                if (!cells.empty() && !row(rowNumber, cells))
                    return false;
            } else if (inData) {
                return false; // the end of sheetData: the rest of the sheet holds no cells
            }
            break;
        case QXmlStreamReader::Characters:
            if (!inCell || path.empty())
                break;
            if (path.size() == 1 && path.front() == In::Value)
                value += xml.text();
            else if (path.front() == In::Inline && isShownText(path, 1))
                inlineText += xml.text();
            break;
        default:
            break;
        }
        return true;
    });
}

namespace {

// The value of the attribute `name` in the start tag `tag`, or an empty text.
std::string_view attributeIn(std::string_view tag, std::string_view name)
{
    std::size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        const std::size_t after = at + name.size();
        const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' ||
                                       tag[at - 1] == '\r');
        std::size_t i = after;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
            ++i;
        if (starts && i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
                ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const std::size_t end = tag.find(tag[i], i + 1);
                if (end != std::string_view::npos)
                    return tag.substr(i + 1, end - i - 1);
            }
            return {};
        }
        at = after;
    }
    return {};
}

// The end of the markup that begins at `lt` (just past its last character), or npos when
// the text so far ends inside it. Only markup can hold "<" in well-formed XML, so the next
// "<" after a tag always begins markup again; a quoted attribute value may hold ">".
std::size_t markupEnd(const std::string& text, std::size_t lt)
{
    const auto past = [&](const char* closing, std::size_t from) {
        const std::size_t at = text.find(closing, from);
        return at == std::string::npos ? at : at + std::char_traits<char>::length(closing);
    };
    if (text.compare(lt, 4, "<!--") == 0)
        return past("-->", lt + 4);
    if (text.compare(lt, 9, "<![CDATA[") == 0)
        return past("]]>", lt + 9);
    if (text.compare(lt, 2, "<?") == 0)
        return past("?>", lt + 2);
    char quote = 0;
    for (std::size_t i = lt + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string::npos;
}

} // namespace

std::vector<Merge> readMerges(const XlsxArchive& archive, const std::string& part, std::int64_t limit, int lastRow)
{
    // A single piece of markup longer than this is no sheet's.
    constexpr std::size_t MaxMarkup = 16 << 20;
    std::vector<Merge> merges;
    std::string text;
    archive.stream(part, limit, [&](const char* data, std::size_t size) {
        text.append(data, size);
        std::size_t at = 0;
        for (;;) {
            const std::size_t lt = text.find('<', at);
            if (lt == std::string::npos) {
                at = text.size();
                break;
            }
            const std::size_t end = markupEnd(text, lt);
            if (end == std::string::npos) {
                at = lt;
                break;
            }
            std::size_t nameEnd = lt + 1;
            while (nameEnd < end && std::string_view(" \t\r\n/>").find(text[nameEnd]) == std::string_view::npos)
                ++nameEnd;
            std::string_view name(text.data() + lt + 1, nameEnd - lt - 1);
            if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos)
                name.remove_prefix(colon + 1);
            if (name == "mergeCell") {
                const std::string_view tag(text.data() + lt, end - lt);
                if (const auto range = xlsx::parseCellRange(attributeIn(tag, "ref"));
                    range && range->first.row <= lastRow)
                    merges.push_back({range->first.row, range->first.column, range->last.row, range->last.column});
            }
            at = end;
        }
        text.erase(0, at);
        if (text.size() > MaxMarkup)
            archive.refuse(QStringLiteral("часть %1 не является правильным XML").arg(QString::fromStdString(part)));
        return true;
    });
    if (!text.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos)
        archive.refuse(QStringLiteral("часть %1 обрывается: файл не дописан или обрезан").arg(QString::fromStdString(part)));
    return merges;
}

} // namespace XlsxSheetStream
