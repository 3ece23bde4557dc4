#include "HistoryLines.h"

#include "PlotColumns.h"
#include "TaxRules.h"

#include <QDate>
#include <QHash>

namespace {

enum class Shown { AsStored, Date, Number, BenefitKind, Ground };

struct Caption
{
    const char* caption;
    Shown shown;
};

// The fields of a plot's tax data and cadastral values, captioned as the page "Налог за
// год" labels them.
const QHash<QString, Caption>& taxCaptions()
{
    using enum Shown;
    static const QHash<QString, Caption> captions = {
        {QStringLiteral("item_tax.item_id"), {"Номер участка", AsStored}},
        {QStringLiteral("item_tax.oktmo"), {"ОКТМО", AsStored}},
        {QStringLiteral("item_tax.kpp_decl"), {"КПП уведомления", AsStored}},
        {QStringLiteral("item_tax.share_fraction"), {"Доля в праве (дробь)", AsStored}},
        {QStringLiteral("item_tax.right_from"), {"Право зарегистрировано", Date}},
        {QStringLiteral("item_tax.right_to"), {"Право прекращено", Date}},
        {QStringLiteral("item_tax.benefit_kind"), {"Льгота", BenefitKind}},
        {QStringLiteral("item_tax.benefit_value"), {"Значение льготы", AsStored}},
        {QStringLiteral("item_tax.benefit_ground"), {"Основание льготы", AsStored}},
        {QStringLiteral("item_tax.benefit_from"), {"Льгота действует с", Date}},
        {QStringLiteral("item_tax.benefit_to"), {"Льгота действует по", Date}},
        {QStringLiteral("cadastral_value.value_id"), {"Номер записи кадастровой стоимости", AsStored}},
        {QStringLiteral("cadastral_value.item_id"), {"Номер участка", AsStored}},
        {QStringLiteral("cadastral_value.value"), {"Кадастровая стоимость, руб.", AsStored}},
        {QStringLiteral("cadastral_value.applies_from"), {"Кадастровая стоимость действует с", Date}},
        {QStringLiteral("cadastral_value.ground"), {"Основание кадастровой стоимости", Ground}},
    };
    return captions;
}

std::optional<Caption> captionOf(const History::Change& c)
{
    if (c.table == u"item") {
        for (const PlotColumn& column : plotColumns())
            if (c.field == QLatin1String(column.name))
                return Caption{column.caption, column.kind == ColumnKind::Date     ? Shown::Date
                                               : column.kind == ColumnKind::Number ? Shown::Number
                                                                                   : Shown::AsStored};
        if (c.field == u"item_id")
            return Caption{"Номер участка", Shown::AsStored};
        if (c.field == u"status_id")
            return Caption{"Состояние заполнения", Shown::AsStored};
        return std::nullopt;
    }
    const auto found = taxCaptions().constFind(c.table + u'.' + c.field);
    if (found == taxCaptions().cend())
        return std::nullopt;
    return *found;
}

} // namespace

namespace HistoryLines {

QList<Line> read(Connection& connection, std::optional<qint64> plot, const std::optional<QDateTime>& since)
{
    QList<Line> lines;
    for (const History::Change& c : History::read(connection, plot, since))
        lines << line(c);
    return lines;
}

Line line(const History::Change& change)
{
    Line l;
    l.change = change;
    l.time = change.at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    l.operatorName = change.operatorName.isEmpty() ? QStringLiteral("неизвестен") : change.operatorName;
    l.action = History::actionText(change.action);
    l.what = change.change == u"insert"   ? QStringLiteral("добавлено")
             : change.change == u"delete" ? QStringLiteral("удалено")
                                          : QStringLiteral("изменено");
    l.field = caption(change);
    l.oldValue = shown(change, change.oldValue);
    l.newValue = shown(change, change.newValue);
    return l;
}

QString fieldName(const History::Change& c)
{
    if (c.table == u"item")
        return c.field;
    if (c.table == u"item_tax")
        return c.table + u'.' + c.field;
    return QStringLiteral("%1[%2].%3").arg(c.table, c.rowKey, c.field);
}

QString caption(const History::Change& c)
{
    const std::optional<Caption> found = captionOf(c);
    if (!found)
        return fieldName(c);
    QString text = QString::fromUtf8(found->caption);
    // A plot has many cadastral values: the record they belong to tells them apart.
    if (c.table == u"cadastral_value")
        return QStringLiteral("%1 (запись %2)").arg(text, c.rowKey);
    return text;
}

QString shown(const History::Change& change, const QVariant& value)
{
    if (value.isNull())
        return {};
    QString text = value.toString();
    const std::optional<Caption> found = captionOf(change);
    switch (found ? found->shown : Shown::AsStored) {
    case Shown::Date:
        if (const QDate day = QDate::fromString(text, Qt::ISODate); day.isValid())
            return day.toString(QStringLiteral("dd.MM.yyyy"));
        return text;
    case Shown::Number:
        return QString(text).replace(u'.', u',');
    case Shown::BenefitKind:
        if (const std::optional<Tax::BenefitKind> kind = Tax::benefitKindFromName(text))
            return Tax::benefitKindCaption(*kind);
        return text;
    case Shown::Ground:
        if (const std::optional<Tax::ValueGround> ground = Tax::groundFromName(text))
            return Tax::groundCaption(*ground);
        return text;
    case Shown::AsStored:
        break;
    }
    return text;
}

} // namespace HistoryLines
