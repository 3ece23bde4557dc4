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
            if (m_pos >= m_text.size()) {
                m_text = m_file.next();
                m_pos = 0;
                if (m_text.isEmpty()) {
                    if (quoted)
                        throw ImportError(QStringLiteral("Файл %1 обрывается внутри кавычек, открытых в строке %2 "
                                                         "(файл неполон)")
                                              .arg(m_file.path())
                                              .arg(quoteLine));
                    if (!any && cell.isEmpty())
                        return false;
                    fields << cell;
                    return true;
                }
            }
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
    {
        // The header after any blank lines.
        QByteArray start = head.startsWith("\xEF\xBB\xBF") ? head.mid(3) : head;
        qsizetype i = 0;
        while (i < start.size() && (start[i] == '\n' || start[i] == '\r' || start[i] == ' '))
            ++i;
        records.chooseSeparator(separatorOf(start.mid(i)));
    }
    QStringList header;
    int line = 0;
    do {
        if (!records.next(header, line))
            throw ImportError(QStringLiteral("Файл %1 пуст").arg(file.path()));
    } while (isEmptyRecord(header));
    QList<int> columns;
    bool anyPlotColumn = false, anyTaxColumn = false;
    QSet<int> seen;
    for (const QString& name : std::as_const(header)) {
        const int column = columnOf(name);
        if (column < 0)
            throw ImportError(QStringLiteral("Файл %1, строка %2: столбец «%3» не назван ни полем участка, ни полем "
                                             "налога за год (заголовок — названия полей карточки или имена столбцов)")
                                  .arg(file.path())
                                  .arg(line)
                                  .arg(name.trimmed()));
        if (seen.contains(column))
            throw ImportError(QStringLiteral("Файл %1, строка %2: столбец «%3» назван дважды")
                                  .arg(file.path())
                                  .arg(line)
                                  .arg(name.trimmed()));
        seen.insert(column);
        columns << column;
        (column >= TaxBase ? anyTaxColumn : anyPlotColumn) = true;
    }
    if (!anyPlotColumn)
        throw ImportError(QStringLiteral("Файл %1: в первой строке нет ни одного поля участка").arg(file.path()));
    QStringList fields;
    while (records.next(fields, line)) {
        if (isEmptyRecord(fields))
            continue;
        ImportRow r;
        r.line = line;
        if (anyTaxColumn)
            r.tax.emplace();
        if (fields.size() != columns.size()) {
            r.problem = QStringLiteral("ячеек %1, а столбцов в заголовке %2").arg(fields.size()).arg(columns.size());
            row(std::move(r));
            continue;
        }
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const QString cell = unguarded(fields[i]);
            if (columns[i] >= TaxBase)
                (*r.tax)[columns[i] - TaxBase] = cell;
            else
                r.plot[columns[i]] = cell;
        }
        row(std::move(r));
    }
}

} // namespace CsvRegisterReader
