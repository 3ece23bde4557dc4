#include "CellText.h"

#include "Conversions.h"

#include <QDate>

#include <charconv>

namespace {

// Plain ASCII punctuation that needs no escaping in XML.
bool plainLiteral(QChar c)
{
    const char16_t u = c.unicode();
    return u >= 0x20 && u < 0x7f && !c.isLetterOrNumber() && u != u'&' && u != u'<' && u != u'>' && u != u'"' &&
           u != u'\'';
}

void appendDigits(QByteArray& out, int value, int width)
{
    char digits[8];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    const auto length = qsizetype(end - digits);
    if (length < width)
        out.append(width - length, '0');
    out.append(digits, length);
}

} // namespace

CellText::CellText(const QLocale& locale)
{
    const QString point = locale.decimalPoint();
    if (point.size() == 1 && plainLiteral(point.at(0)))
        m_separator = char(point.at(0).unicode());
    if (locale.zeroDigit() != u"0")
        return;
    // The format language's plain forms only: anything else (quotes, names, two-digit
    // years) is written by the locale itself.
    const QString format = Conversions::dateFormat(locale);
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        i += run;
        if (c == u'd' && run <= 2)
            m_date.push_back({Part::Day, int(run), 0});
        else if (c == u'M' && run <= 2)
            m_date.push_back({Part::Month, int(run), 0});
        else if (c == u'y' && run == 4)
            m_date.push_back({Part::Year, 4, 0});
        else if (plainLiteral(c))
            m_date.insert(m_date.end(), std::size_t(run), {Part::Literal, 0, char(c.unicode())});
        else
            return;
    }
    m_datesCovered = true;
}

bool CellText::append(QByteArray& out, const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::LongLong: {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value.toLongLong());
        out.append(digits, qsizetype(end - digits));
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        if (!m_separator)
            return false;
        Conversions::appendNumber(out, value.toDouble(), m_separator);
        return true;
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        if (!m_datesCovered || !date.isValid() || date.year() < 1 || date.year() > 9999)
            return false;
        int year = 0, month = 0, day = 0;
        date.getDate(&year, &month, &day);
        appendDate(out, year, month, day);
        return true;
    }
    default:
        return false;
    }
}

void CellText::appendDate(QByteArray& out, int year, int month, int day) const
{
    for (const DatePiece& piece : m_date) {
        if (piece.part == Part::Literal)
            out.append(piece.literal);
        else
            appendDigits(out, piece.part == Part::Day ? day : piece.part == Part::Month ? month : year, piece.width);
    }
}
