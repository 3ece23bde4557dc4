#include "CsvRegisterReader.h"

#include "DecodedFile.h"
#include "ImportError.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace CsvRegisterReader {

namespace {

constexpr int TaxBase = 100;
// A record longer than this is not a plot: the file is not what it claims to be.
constexpr qsizetype RecordLimit = 16 << 20;

QString key(const QString& name)
{
    return name.simplified().toCaseFolded();
}

const QHash<QString, int>& headerIndex()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        for (int p = 0; p < PlotColumnCount; ++p) {
            h.insert(key(QString::fromLatin1(plotColumns()[p].name)), p);
            h.insert(key(QString::fromUtf8(plotColumns()[p].caption)), p);
        }
        for (int t = 0; t < TaxColumnCount; ++t)
            h.insert(key(QString::fromLatin1(TaxColumnNames[t])), TaxBase + t);
        return h;
    }();
    return index;
}

// A text the program's CSV outputs guarded against being run as a formula ('=…, '+…, '-…,
// '@…, and one apostrophe more before a text that began with such: CsvText::field) is read
// back as it was before the guard.
QString unguarded(const QString& cell)
{
    static const QRegularExpression guarded(QStringLiteral("^'+[=+\\-@]"));
    if (cell.startsWith(u'\'') && guarded.match(cell).hasMatch())
        return cell.mid(1);
    return cell;
}

// Splits the decoded text into records, piece by piece.
class Records
{
public:
    explicit Records(DecodedFile& file) : m_file(file) {}

    // The next record and the line it begins on; false at the end of the file.
    bool next(QStringList& fields, int& line)
    {
        fields.clear();
        QString cell;
        bool quoted = false;    // inside quotes
        bool wasQuoted = false; // the cell began with a quote
        bool any = false;
        line = m_line;
        int quoteLine = 0;
        qsizetype length = 0;
        for (;;) {
            if (m_pos >= m_text.size() && !refill())
                return lastRecord(fields, cell, any, quoted ? quoteLine : 0);
            const QChar c = m_text.at(m_pos++);
            any = true;
            if (++length > RecordLimit)
                throw ImportError(QStringLiteral("Файл %1, строка %2: запись длиннее 16 МБ — это не CSV реестра")
                                      .arg(m_file.path())
                                      .arg(line));
            if (c == u'\n')
                ++m_line;
            if (quoted) {
                if (c == u'"') {
                    if (peek() == u'"') {
                        cell += u'"';
                        ++m_pos;
                    } else {
                        quoted = false;
                    }
                } else {
                    cell += c;
                }
                continue;
            }
            if (c == u'"' && !wasQuoted && cell.isEmpty()) {
                quoted = wasQuoted = true;
                quoteLine = m_line;
                continue;
            }
            if (c == m_separator) {
                fields << cell;
                cell.clear();
                wasQuoted = false;
                continue;
            }
            if (c == u'\r' && peek() == u'\n')
                continue;
            if (c == u'\n' || c == u'\r') {
                fields << cell;
                return true;
            }
            cell += c;
        }
    }

    void chooseSeparator(QChar separator) { m_separator = separator; }

private:
    // The next piece of the file in place of the one read through; false at its end.
    bool refill()
    {
        m_text = m_file.next();
        m_pos = 0;
        return !m_text.isEmpty();
    }

    // At the end of the file: the record it ends in, none when nothing is left, or a refusal
    // of a file cut inside the quotes opened on `openQuoteLine` (0 outside quotes).
    bool lastRecord(QStringList& fields, const QString& cell, bool any, int openQuoteLine) const
    {
        if (openQuoteLine > 0)
            throw ImportError(QStringLiteral("Файл %1 обрывается внутри кавычек, открытых в строке %2 "
                                             "(файл неполон)")
                                  .arg(m_file.path())
                                  .arg(openQuoteLine));
        if (!any && cell.isEmpty())
            return false;
        fields << cell;
        return true;
    }

    QChar peek()
    {
        if (m_pos >= m_text.size()) {
            const QString piece = m_file.next();
            m_text = m_text.mid(m_pos) + piece;
            m_pos = 0;
        }
        return m_pos < m_text.size() ? m_text.at(m_pos) : QChar();
    }

    DecodedFile& m_file;
    QString m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    QChar m_separator;
};

// The separator the header row uses most outside quotes: the editor's captions hold
// commas ("Доля в праве, %"), so the first one met is not the answer. The separators are
// ASCII, which both encodings write alike.
QChar separatorOf(const QByteArray& head)
{
    int counts[3] = {};
    const char separators[3] = {';', ',', '\t'};
    bool quoted = false;
    for (const char c : head) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted)
            for (int i = 0; i < 3; ++i)
                counts[i] += c == separators[i];
    }
    const int best = int(std::max_element(std::begin(counts), std::end(counts)) - std::begin(counts));
    return QLatin1Char(separators[best]);
}

bool isEmptyRecord(const QStringList& fields)
{
    return std::all_of(fields.cbegin(), fields.cend(), [](const QString& f) { return f.trimmed().isEmpty(); });
}

// The separator of the header row, which comes after any blank lines; a tab there is the
// header's own.
QChar headerSeparator(const QByteArray& head)
{
    return separatorOf(pastLeadingBlanks(head, "\n\r "));
}

// The first record that is not blank, and its line; a file without one is refused as empty.
QStringList headerRecord(Records& records, const QString& path, int& line)
{
    QStringList header;
    do {
        if (!records.next(header, line))
            throw ImportError(QStringLiteral("Файл %1 пуст").arg(path));
    } while (isEmptyRecord(header));
    return header;
}

// What the header row names: the column of each cell (columnOf), in the file's order.
struct Header
{
    QList<int> columns;
    bool anyTaxColumn = false;
};

// Every header cell must name a field, none twice, and at least one a plot's.
Header headerOf(const QStringList& names, const QString& path, int line)
{
    Header header;
    bool anyPlotColumn = false;
    QSet<int> seen;
    for (const QString& name : names) {
        const int column = columnOf(name);
        if (column < 0)
            throw ImportError(QStringLiteral("Файл %1, строка %2: столбец «%3» не назван ни полем участка, ни полем "
                                             "налога за год (заголовок — названия полей карточки или имена столбцов)")
                                  .arg(path)
                                  .arg(line)
                                  .arg(name.trimmed()));
        if (seen.contains(column))
            throw ImportError(QStringLiteral("Файл %1, строка %2: столбец «%3» назван дважды")
                                  .arg(path)
                                  .arg(line)
                                  .arg(name.trimmed()));
        seen.insert(column);
        header.columns << column;
        (column >= TaxBase ? header.anyTaxColumn : anyPlotColumn) = true;
    }
    if (!anyPlotColumn)
        throw ImportError(QStringLiteral("Файл %1: в первой строке нет ни одного поля участка").arg(path));
    return header;
}

// The plot a record gives under the header; a record of another number of cells is not
// spread over the columns at all.
ImportRow rowOf(const QStringList& fields, const Header& header, int line)
{
    ImportRow r;
    r.line = line;
    if (header.anyTaxColumn)
        r.tax.emplace();
    if (fields.size() != header.columns.size()) {
        r.problem = QStringLiteral("ячеек %1, а столбцов в заголовке %2").arg(fields.size()).arg(header.columns.size());
        return r;
    }
    for (qsizetype i = 0; i < header.columns.size(); ++i) {
        const QString cell = unguarded(fields[i]);
        const int column = header.columns[i];
        if (column >= TaxBase)
            (*r.tax)[column - TaxBase] = cell;
        else
            r.plot[column] = cell;
    }
    return r;
}

} // namespace

int columnOf(const QString& header)
{
    return headerIndex().value(key(header), -1);
}

void read(DecodedFile& file, const std::function<void(ImportRow&&)>& row)
{
    const QByteArray head = file.head(65536);
    if (head.contains('\0'))
        throw ImportError(QStringLiteral("Файл %1 — не текст (не XML и не CSV)").arg(file.path()));
    file.start(file.wholeFileIsUtf8() ? DecodedFile::Encoding::Utf8 : DecodedFile::Encoding::Windows1251);
    Records records(file);
    records.chooseSeparator(headerSeparator(head));
    int line = 0;
    const QStringList names = headerRecord(records, file.path(), line);
    const Header header = headerOf(names, file.path(), line);
    QStringList fields;
    while (records.next(fields, line))
        if (!isEmptyRecord(fields))
            row(rowOf(fields, header, line));
}

} // namespace CsvRegisterReader
