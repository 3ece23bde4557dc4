#include "KbkTable.h"

#include <QFile>

namespace {

bool isCode(const QString& text)
{
    // A КБК is 20 characters; those of the tax service's revenues are all digits.
    return text.size() == 20 && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

KbkTable KbkTable::fromText(const QByteArray& text, const QString& source)
{
    KbkTable table;
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the header
        QString line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(u'\t');
        if (fields.size() < 2 || !isCode(fields.at(0)))
            throw Error{QStringLiteral("%1, строка %2: нужен код из 20 цифр и наименование через табуляцию")
                            .arg(source)
                            .arg(i + 1)};
        if (table.m_names.contains(fields.at(0)))
            throw Error{QStringLiteral("%1, строка %2: код %3 указан дважды").arg(source).arg(i + 1).arg(fields.at(0))};
        table.m_names.insert(fields.at(0), fields.at(1));
    }
    if (table.m_names.isEmpty())
        throw Error{QStringLiteral("%1: в таблице КБК нет ни одного кода").arg(source)};
    return table;
}

KbkTable KbkTable::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error{QStringLiteral("Не удалось прочитать таблицу КБК %1: %2").arg(path, file.errorString())};
    return fromText(file.readAll(), path);
}
