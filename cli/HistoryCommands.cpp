#include "HistoryCommands.h"

#include "Commands.h"

#include "DAL.h"
#include "History.h"
#include "HistoryLines.h"

#include <QDateTime>
#include <QTextStream>
#include <QTimeZone>

namespace Cli {
namespace {

void say(const QString& line)
{
    QTextStream(stderr) << line << Qt::endl;
}

void usage()
{
    say(QStringLiteral("Использование: vordane-cli history [ID] [--since ДАТА] [--csv] | history restore ID"));
}

// A day (ГГГГ-ММ-ДД or ДД.ММ.ГГГГ) from its local midnight, or a moment in ISO-8601.
std::optional<QDateTime> moment(const QString& text)
{
    for (const QString& format : {QStringLiteral("yyyy-MM-dd"), QStringLiteral("dd.MM.yyyy")})
        if (const QDate day = QDate::fromString(text, format); day.isValid())
            return QDateTime(day, QTime(0, 0));
    if (const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs); at.isValid())
        return at;
    return std::nullopt;
}

std::optional<qint64> plotId(const QString& text)
{
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok && id > 0 ? std::optional(id) : std::nullopt;
}

QString csvField(const QString& text)
{
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// The history's lines as CSV: what was recorded, the field's column and the values as
// stored, the time in ISO-8601 UTC.
void writeCsv(QTextStream& out, const QList<HistoryLines::Line>& lines)
{
    const auto stored = [](const QVariant& value) { return value.isNull() ? QString() : value.toString(); };
    out << "time;operator;action;plot;field;old;new\n";
    for (const HistoryLines::Line& l : lines) {
        const History::Change& c = l.change;
        out << QStringList{c.at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")),
                           csvField(c.operatorName),
                           csvField(c.action),
                           c.plot ? QString::number(*c.plot) : QString(),
                           csvField(HistoryLines::fieldName(c)),
                           csvField(stored(c.oldValue)),
                           csvField(stored(c.newValue))}
                   .join(u';')
            << '\n';
    }
}

// The history's lines as the table the operator reads, in local time.
void writeTable(QTextStream& out, const QList<HistoryLines::Line>& lines)
{
    for (const HistoryLines::Line& l : lines)
        out << l.time << "  " << l.operatorName << "  " << l.action << "  "
            << (l.change.plot ? QStringLiteral("участок %1").arg(*l.change.plot) : QStringLiteral("—")) << "  "
            << l.what << "  " << l.field << ": «" << l.oldValue << "» → «" << l.newValue << "»\n";
}

int restore(const QStringList& arguments, const OpenRegister& openRegister)
{
    const std::optional<qint64> id = arguments.size() == 1 ? plotId(arguments.first()) : std::nullopt;
    if (!id) {
        usage();
        return Usage;
    }
    DAL dal(openRegister());
    History::restore(dal.Connect(), *id);
    say(QStringLiteral("Участок %1 восстановлен таким, каким был удалён").arg(*id));
    return Success;
}

} // namespace

int history(const QStringList& arguments, const OpenRegister& openRegister)
{
    if (!arguments.isEmpty() && arguments.first() == u"restore")
        return restore(arguments.mid(1), openRegister);
    std::optional<qint64> plot;
    std::optional<QDateTime> since;
    bool csv = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == u"--csv") {
            csv = true;
        } else if (a == u"--since" && i + 1 < arguments.size()) {
            since = moment(arguments.at(++i));
            if (!since) {
                say(QStringLiteral("Дата %1 не распознана: нужна ГГГГ-ММ-ДД или ДД.ММ.ГГГГ").arg(arguments.at(i)));
                return Usage;
            }
        } else if (!plot && (plot = plotId(a))) {
        } else {
            usage();
            return Usage;
        }
    }
    DAL dal(openRegister());
    const QList<HistoryLines::Line> lines = HistoryLines::read(dal.Connect(), plot, since);
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    if (csv)
        writeCsv(out, lines);
    else if (lines.isEmpty())
        say(QStringLiteral("В истории нет изменений"));
    else
        writeTable(out, lines);
    out.flush();
    return Success;
}

} // namespace Cli
