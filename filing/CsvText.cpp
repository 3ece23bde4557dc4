#include "CsvText.h"

#include <QRegularExpression>

#include <QStringDecoder>

#include <iconv.h>

#include <memory>

namespace CsvText {
namespace {

struct IconvCloser
{
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

QString fromWindows1251(const QByteArray& bytes)
{
    // windows-1251 maps every byte but 0x98 to a character; the C library is the authority.
    const std::unique_ptr<void, IconvCloser> cd(iconv_open("UTF-8", "WINDOWS-1251"));
    if (cd.get() == reinterpret_cast<void*>(-1)) // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
        return QString::fromLatin1(bytes);
    QByteArray in = bytes;
    QByteArray out(bytes.size() * 3 + 4, Qt::Uninitialized);
    char* inPtr = in.data();
    size_t inLeft = size_t(in.size());
    char* outPtr = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1)) {
            // The one byte without a character stands for the replacement character.
            ++inPtr;
            --inLeft;
            static const char replacement[] = "\xEF\xBF\xBD";
            for (char c : QByteArrayView(replacement)) {
                *outPtr++ = c;
                --outLeft;
            }
        }
    }
    out.truncate(out.size() - qsizetype(outLeft));
    return QString::fromUtf8(out);
}

} // namespace

QString decode(const QByteArray& bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(view.sliced(3));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    return fromWindows1251(bytes);
}

// One pass over the characters, the state (inside quotes, a field begun, the line) in plain
// sight: split into steps, the state would pass between them and read worse.
QList<QStringList> parse(const QString& text, QList<int>* lines, QString* error)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    int line = 1;
    int recordLine = 1;
    const auto endRecord = [&] {
        record.append(field);
        const bool blank = record.size() == 1 && record.first().trimmed().isEmpty();
        if (!blank) {
            records.append(record);
            if (lines)
                lines->append(recordLine);
        }
        record.clear();
        field.clear();
        fieldStarted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == u'\n')
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == u';') {
            record.append(field);
            field.clear();
            fieldStarted = false;
        } else if (c == u'\n') {
            endRecord();
            recordLine = ++line;
        } else if (c == u'\r') {
            continue;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted) {
        if (error)
            *error = QStringLiteral("строка %1: кавычка не закрыта").arg(recordLine);
        if (lines)
            lines->clear();
        return {};
    }
    if (!field.isEmpty() || !record.isEmpty())
        endRecord();
    return records;
}

QString field(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^[-+]?\\d+([.,]\\d+)?$"));
    // A text that already begins with guards before a formula's sign gets one more, so
    // that the import, which takes one away, gives it back as it was.
    static const QRegularExpression formula(QStringLiteral("^'*[=+\\-@]"));
    QString written = text;
    if (formula.match(written).hasMatch() && !number.match(written).hasMatch())
        written.prepend(u'\'');
    if (!written.contains(u';') && !written.contains(u'"') && !written.contains(u'\n') && !written.contains(u'\r'))
        return written;
    return u'"' + written.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString row(const QStringList& fields)
{
    QStringList out;
    for (const QString& f : fields)
        out.append(field(f));
    return out.join(u';') + QStringLiteral("\r\n");
}

QByteArray encode(const QString& text)
{
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace CsvText
