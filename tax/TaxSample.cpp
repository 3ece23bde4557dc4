#include "TaxSample.h"

#include "TaxStore.h"

#include "SampleRegister.h"

#include "DbError.h"
#include "ErrorCodes.h"
#include "Recordset.h"

namespace {

QDate dateOf(const QString& text)
{
    return text.isEmpty() ? QDate() : QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
}

[[noreturn]] void refuse(const QString& what)
{
    throw DbError(ErrorCode::DataError, QStringLiteral("demo_plots.tsv: %1").arg(what));
}

} // namespace

namespace TaxSample {

void fill(Connection& connection)
{
    for (const auto& row : SampleRegister::table(QStringLiteral("demo_municipalities.tsv")))
        TaxStore::saveMunicipality(connection,
                                   {row.value(QStringLiteral("oktmo")), row.value(QStringLiteral("name")),
                                    row.value(QStringLiteral("kbk")), row.value(QStringLiteral("advances")) == u"1"});
    const auto plots = SampleRegister::table(QStringLiteral("demo_plots.tsv"));
    Recordset items =
        Recordset::open(connection, QStringLiteral("SELECT [item_id], [kpp], [inn] FROM [item] ORDER BY [item_id]"));
    // An institution's КПП from any of its plots: the incomplete one lacks its own.
    QList<std::pair<qint64, QString>> order;
    QHash<QString, QString> kppOf;
    for (; !items.eof(); items.moveNext()) {
        const QString inn = items.value(QStringLiteral("inn")).toString();
        const QString kpp = items.value(QStringLiteral("kpp")).toString();
        if (!kpp.isEmpty())
            kppOf.insert(inn, kpp);
        order.append({items.value(QStringLiteral("item_id")).toLongLong(), inn});
    }
    items.close();
    for (qsizetype n = 0; n < order.size(); ++n) {
        const auto& row = plots.at(n % plots.size());
        TaxStore::PlotFields fields;
        fields.oktmo = row.value(QStringLiteral("oktmo"));
        fields.kppDecl = kppOf.value(order.at(n).second);
        fields.shareFraction = row.value(QStringLiteral("share"));
        fields.rightFrom = dateOf(row.value(QStringLiteral("right_from")));
        fields.rightTo = dateOf(row.value(QStringLiteral("right_to")));
        const auto kind = Tax::benefitKindFromName(row.value(QStringLiteral("benefit_kind")));
        if (!kind)
            refuse(QStringLiteral("нет льготы «%1»").arg(row.value(QStringLiteral("benefit_kind"))));
        fields.benefit.kind = *kind;
        fields.benefit.value = row.value(QStringLiteral("benefit_value"));
        fields.benefit.ground = row.value(QStringLiteral("benefit_ground"));
        TaxStore::savePlotFields(connection, order.at(n).first, fields);
        // The values of the mass valuation on 1 January; a plot formed within the year has
        // its first value from the day it was registered.
        const std::pair<const char*, QDate> values[] = {
            {"value_2026", QDate(2026, 1, 1)},
            {"value_2027", fields.rightFrom.isValid() ? fields.rightFrom : QDate(2027, 1, 1)},
        };
        for (const auto& [column, from] : values) {
            const QString text = row.value(QLatin1String(column));
            if (text.isEmpty())
                continue;
            const auto value = Exact::fromDecimal(text);
            if (!value)
                refuse(QStringLiteral("кадастровая стоимость «%1» не число").arg(text));
            TaxStore::addValue(connection, order.at(n).first, {0, *value, from, Tax::ValueGround::Valuation});
        }
    }
}

} // namespace TaxSample
