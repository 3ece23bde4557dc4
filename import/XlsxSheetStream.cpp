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

namespace {

// The reading of the sheet's rows, token by token: where it stands (in the sheet's data, in
// a row, in a cell) and what the row and the cell have given so far.
class RowReader
{
public:
    using Row = std::function<bool(int row, const std::vector<Cell>& cells)>;

    RowReader(const SharedStrings& strings, const Row& row) : m_strings(strings), m_row(row) {}

    // False to stop: `row` answered false, or the sheet's data ended.
    bool token(QXmlStreamReader& xml)
    {
        switch (xml.tokenType()) {
        case QXmlStreamReader::StartElement:
            start(xml);
            return true;
        case QXmlStreamReader::EndElement:
            return end(xml);
        case QXmlStreamReader::Characters:
            characters(xml);
            return true;
        default:
            return true;
        }
    }

private:
    void start(const QXmlStreamReader& xml)
    {
        const QStringView name = xml.name();
        if (m_inCell) {
            m_path.push_back(elementOf(name));
        } else if (m_inRow) {
            if (name == u"c") // not an extension list
                startCell(xml.attributes());
        } else if (m_inData && name == u"row") {
            m_inRow = true;
            m_rowNumber = toInt(xml.attributes().value(QLatin1String("r")), m_rowNumber + 1);
            m_column = 0;
            m_cells.clear();
        } else if (name == u"sheetData") {
            m_inData = true;
        }
    }

    // A cell without a reference stands next to the one before it.
    void startCell(const QXmlStreamAttributes& a)
    {
        m_inCell = true;
        const QStringView reference = a.value(QLatin1String("r"));
        m_column = reference.isEmpty() ? m_column + 1 : columnOf(reference);
        m_type = a.value(QLatin1String("t")).toString();
        m_value.clear();
        m_inlineText.clear();
    }

    bool end(const QXmlStreamReader& xml)
    {
        if (m_inCell) {
            if (!m_path.empty())
                m_path.pop_back();
            else
                endCell();
        } else if (m_inRow) {
            if (xml.name() != u"row")
                return true;
            m_inRow = false;
            if (!m_cells.empty() && !m_row(m_rowNumber, m_cells))
                return false;
        } else if (m_inData) {
            return false; // the end of sheetData: the rest of the sheet holds no cells
        }
        return true;
    }

    // The text the cell shows, by its type; a cell that shows none is not kept.
    void endCell()
    {
        m_inCell = false;
        QString text;
        if (m_type == u"inlineStr")
            text = m_inlineText;
        else if (m_type == u"s")
            text = m_strings.at(toInt(m_value, -1));
        else
            text = m_value; // a number, a boolean, an error, a formula's last value
        if (!text.isEmpty() && m_column > 0)
            m_cells.push_back({m_column, std::move(text)});
    }

    void characters(const QXmlStreamReader& xml)
    {
        if (!m_inCell || m_path.empty())
            return;
        if (m_path.size() == 1 && m_path.front() == In::Value)
            m_value += xml.text();
        else if (m_path.front() == In::Inline && isShownText(m_path, 1))
            m_inlineText += xml.text();
    }

    const SharedStrings& m_strings;
    const Row& m_row;
    bool m_inData = false, m_inRow = false, m_inCell = false;
    int m_rowNumber = 0, m_column = 0;
    std::vector<Cell> m_cells;
    QString m_type, m_value, m_inlineText;
    std::vector<In> m_path; // below the current c
};

} // namespace

void readRows(const XlsxArchive& archive, const std::string& part, std::int64_t limit, const SharedStrings& strings,
              const std::function<bool(int row, const std::vector<Cell>& cells)>& row)
{
    RowReader reader(strings, row);
    parse(archive, part, limit, [&](QXmlStreamReader& xml) { return reader.token(xml); });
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
