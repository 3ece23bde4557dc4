#include "Holidays.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

const Holidays& Holidays::builtIn()
{
    static const Holidays table = [] {
        Holidays made;
        const QDir folder(QStringLiteral(":/vordane/holidays"));
        const QStringList names = folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("Не удалось прочитать список праздников %1").arg(name));
            bool ok = false;
            const int year = QStringView(name).chopped(4).toInt(&ok);
            if (!ok)
                throw Error(QStringLiteral("Имя списка праздников %1 — не год").arg(name));
            made.addYear(year, file.readAll(), name);
        }
        return made;
    }();
    return table;
}

void Holidays::addYear(int year, const QByteArray& text, const QString& source)
{
    if (m_years.contains(year))
        throw Error(QStringLiteral("%1: список праздников на %2 год уже есть").arg(source).arg(year));
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    QMap<QDate, Day> days;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto fail = [&](const QString& what) {
            throw Error(QStringLiteral("%1, строка %2: %3").arg(source).arg(i + 1).arg(what));
        };
        const QStringList fields = line.split(u'\t');
        if (fields.size() != 3)
            fail(QStringLiteral("нужно три поля через табуляцию: дата, вид дня, что это за день"));
        const QDate date = QDate::fromString(fields.at(0), Qt::ISODate);
        if (!date.isValid())
            fail(QStringLiteral("неверная дата «%1»").arg(fields.at(0)));
        if (date.year() != year)
            fail(QStringLiteral("дата %1 не из %2 года").arg(fields.at(0)).arg(year));
        if (days.contains(date))
            fail(QStringLiteral("дата %1 указана дважды").arg(fields.at(0)));
        const QString& kind = fields.at(1);
        const bool weekend = date.dayOfWeek() >= 6;
        if (kind == u"рабочий") {
            if (!weekend)
                fail(QStringLiteral("%1 — будний день, он и так рабочий").arg(fields.at(0)));
            days.insert(date, {true, fields.at(2)});
        } else if (kind == u"нерабочий") {
            days.insert(date, {false, fields.at(2)});
        } else {
            fail(QStringLiteral("вид дня «%1»: нужно «нерабочий» или «рабочий»").arg(kind));
        }
    }
    m_days.insert(days);
    m_years.append(year);
    std::sort(m_years.begin(), m_years.end());
}

bool Holidays::isWorkingDay(const QDate& date) const
{
    if (!hasYear(date.year()))
        throw Error(QStringLiteral("Нет списка праздников и переносов выходных на %1 год "
                                   "(data/reference/holidays/%1.txt): сроки этого года не определить")
                        .arg(date.year()));
    if (const auto found = m_days.constFind(date); found != m_days.cend())
        return found->working;
    return date.dayOfWeek() < 6;
}

QDate Holidays::termEnd(const QDate& date) const
{
    QDate day = date;
    while (!isWorkingDay(day))
        day = day.addDays(1);
    return day;
}

QString Holidays::reason(const QDate& date) const
{
    if (isWorkingDay(date))
        return QString();
    if (const auto found = m_days.constFind(date); found != m_days.cend())
        return found->note;
    return date.dayOfWeek() == 6 ? QStringLiteral("суббота") : QStringLiteral("воскресенье");
}
