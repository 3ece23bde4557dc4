#include "TaxFields.h"

#include "Database.h"

#include <QRegularExpression>

namespace TaxFields {

namespace {

Finding valid()
{
    return {State::Valid, QString()};
}

Finding invalid(const QString& message)
{
    return {State::Invalid, message};
}

bool allDigits(const QString& text)
{
    for (const QChar c : text)
        if (!(c.isDigit() && c.unicode() < 128))
            return false;
    return !text.isEmpty();
}

} // namespace

Finding checkOktmo(const QString& text)
{
    if (text.isEmpty())
        return {};
    if (!allDigits(text) || (text.size() != 8 && text.size() != 11))
        return invalid(QStringLiteral("ОКТМО — 8 или 11 цифр"));
    return valid();
}

Finding checkKpp(const QString& text)
{
    if (text.isEmpty())
        return {};
    static const QRegularExpression kpp(QStringLiteral("^[0-9]{4}[0-9A-Z]{2}[0-9]{3}$"));
    if (!kpp.match(text).hasMatch())
        return invalid(QStringLiteral("КПП — девять знаков: цифры, в 5–6 знаках также заглавные латинские буквы"));
    return valid();
}

Finding checkShareFraction(const QString& text)
{
    if (text.isEmpty())
        return {};
    static const QRegularExpression fraction(QStringLiteral("^([0-9]{1,18})/([0-9]{1,18})$"));
    const QRegularExpressionMatch m = fraction.match(text);
    if (!m.hasMatch())
        return invalid(QStringLiteral("Доля — дробь вида 1/3"));
    const qint64 n = m.captured(1).toLongLong();
    const qint64 d = m.captured(2).toLongLong();
    if (n <= 0 || d <= 0 || n > d)
        return invalid(QStringLiteral("Доля — дробь больше нуля и не больше единицы"));
    return valid();
}

Finding checkKbk(const QString& text)
{
    if (text.isEmpty())
        return {};
    for (const KbkEntry& entry : kbkTable())
        if (entry.code == text)
            return valid();
    return invalid(QStringLiteral("КБК %1 не из перечня КБК земельного налога организаций").arg(text));
}

Finding checkBenefitValue(Tax::BenefitKind kind, const QString& text)
{
    const QString t = text.trimmed();
    switch (kind) {
    case Tax::BenefitKind::None:
    case Tax::BenefitKind::Exemption:
        return t.isEmpty() ? Finding{} : invalid(QStringLiteral("У освобождения нет значения"));
    case Tax::BenefitKind::Rate:
    case Tax::BenefitKind::SumPercent: {
        if (t.isEmpty())
            return {};
        const std::optional<Exact> p = Exact::fromDecimal(t);
        if (!p || p->isNegative() || Exact::integer(100) < *p)
            return invalid(QStringLiteral("Значение льготы — процент от 0 до 100"));
        return valid();
    }
    case Tax::BenefitKind::BasePart: {
        if (t.isEmpty())
            return {};
        if (t.endsWith(u'%')) {
            const std::optional<Exact> p = Exact::fromDecimal(t.chopped(1));
            if (!p || p->isNegative() || Exact::integer(100) < *p)
                return invalid(QStringLiteral("Не облагаемая часть — процент от 0 до 100 или сумма в рублях"));
            return valid();
        }
        return checkValue(t);
    }
    }
    return {};
}

Finding checkValue(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    const std::optional<Exact> v = Exact::fromDecimal(text);
    if (!v || v->isNegative())
        return invalid(QStringLiteral("Сумма в рублях — число с десятичной запятой или точкой, не меньше нуля"));
    return valid();
}

QDate readDate(const QString& text)
{
    return QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
}

Finding checkDate(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    if (!readDate(text).isValid())
        return invalid(QStringLiteral("Дата — день, месяц и год в виде 15.03.2027"));
    return valid();
}

const QList<KbkEntry>& kbkTable()
{
    static const QList<KbkEntry> table = [] {
        QList<KbkEntry> entries;
        const QStringList lines = Database::referenceText(QStringLiteral("kbk.tsv")).split(u'\n');
        for (qsizetype i = 1; i < lines.size(); ++i) { // line 0 is the header
            const QStringList fields = lines.at(i).split(u'\t');
            if (fields.size() == 2)
                entries.append({fields.at(0), fields.at(1)});
        }
        return entries;
    }();
    return table;
}

} // namespace TaxFields
