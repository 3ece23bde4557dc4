#include "TaxStore.h"

#include "Command.h"
#include "Connection.h"
#include "Recordset.h"

#include <QMap>

namespace TaxStore {

namespace {

QVariant dateOrNull(const QDate& date)
{
    return date.isValid() ? QVariant(date) : QVariant();
}

QVariant textOrNull(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

Tax::CadastralValue valueFrom(const Recordset& r)
{
    Tax::CadastralValue v;
    v.id = r.value(QStringLiteral("value_id")).toLongLong();
    // A stored value that does not read (written by hand) stays invalid: its year reports it.
    v.value = Exact::fromDecimal(r.value(QStringLiteral("value")).toString()).value_or(Exact() / Exact());
    v.appliesFrom = r.value(QStringLiteral("applies_from")).toDate();
    v.ground = Tax::groundFromName(r.value(QStringLiteral("ground")).toString()).value_or(Tax::ValueGround::Valuation);
    return v;
}

PlotFields fieldsFrom(const Recordset& r)
{
    PlotFields f;
    f.oktmo = r.value(QStringLiteral("oktmo")).toString();
    f.kppDecl = r.value(QStringLiteral("kpp_decl")).toString();
    f.shareFraction = r.value(QStringLiteral("share_fraction")).toString();
    f.rightFrom = r.value(QStringLiteral("right_from")).toDate();
    f.rightTo = r.value(QStringLiteral("right_to")).toDate();
    f.benefit.kind =
        Tax::benefitKindFromName(r.value(QStringLiteral("benefit_kind")).toString()).value_or(Tax::BenefitKind::None);
    f.benefit.value = r.value(QStringLiteral("benefit_value")).toString();
    f.benefit.ground = r.value(QStringLiteral("benefit_ground")).toString();
    f.benefit.from = r.value(QStringLiteral("benefit_from")).toDate();
    f.benefit.to = r.value(QStringLiteral("benefit_to")).toDate();
    return f;
}

std::optional<Exact> storedNumber(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QString)
        return Exact::fromDecimal(value.toString());
    return Exact::fromDouble(value.toDouble());
}

const QString PlotColumns =
    QStringLiteral("i.item_id, i.cadastral_number, i.inn, i.kpp, i.right_part, i.square, i.cost_specific, i.tax_rate, "
                   "t.oktmo, t.kpp_decl, t.share_fraction, t.right_from, t.right_to, t.benefit_kind, t.benefit_value, "
                   "t.benefit_ground, t.benefit_from, t.benefit_to");

Tax::PlotInput inputFrom(const Recordset& r)
{
    PlotBasics b;
    b.id = r.value(QStringLiteral("item_id")).toLongLong();
    b.cadastralNumber = r.value(QStringLiteral("cadastral_number")).toString();
    b.inn = r.value(QStringLiteral("inn")).toString();
    b.kpp = r.value(QStringLiteral("kpp")).toString();
    b.rightPart = storedNumber(r.value(QStringLiteral("right_part")));
    b.square = storedNumber(r.value(QStringLiteral("square")));
    b.costSpecific = storedNumber(r.value(QStringLiteral("cost_specific")));
    b.rate = storedNumber(r.value(QStringLiteral("tax_rate")));
    return plotInput(b, fieldsFrom(r));
}

} // namespace

Tax::PlotInput plotInput(const PlotBasics& b, const PlotFields& fields)
{
    Tax::PlotInput p;
    p.id = b.id;
    p.cadastralNumber = b.cadastralNumber;
    p.inn = b.inn;
    p.kpp = b.kpp;
    p.kppDecl = fields.kppDecl;
    p.oktmo = fields.oktmo;
    p.rightFrom = fields.rightFrom;
    p.rightTo = fields.rightTo;
    p.benefit = fields.benefit;
    p.rate = b.rate;
    // The share as ЕГРН writes it; else today's percentage ÷ 100.
    if (!fields.shareFraction.isEmpty())
        p.share = Exact::fromFraction(fields.shareFraction);
    else if (b.rightPart)
        p.share = *b.rightPart / Exact::integer(100);
    if (b.square && b.costSpecific)
        p.fallbackBase = *b.square * *b.costSpecific;
    return p;
}

PlotFields plotFields(Connection& connection, qint64 itemId)
{
    Recordset r = Recordset::open(connection, QStringLiteral("SELECT * FROM [item_tax] WHERE item_id = ?"), {itemId});
    return r.eof() ? PlotFields() : fieldsFrom(r);
}

void savePlotFields(Connection& connection, qint64 itemId, const PlotFields& f)
{
    const QVariantList values = {textOrNull(f.oktmo),
                                 textOrNull(f.kppDecl),
                                 textOrNull(f.shareFraction),
                                 dateOrNull(f.rightFrom),
                                 dateOrNull(f.rightTo),
                                 textOrNull(Tax::benefitKindName(f.benefit.kind)),
                                 textOrNull(f.benefit.value),
                                 textOrNull(f.benefit.ground),
                                 dateOrNull(f.benefit.from),
                                 dateOrNull(f.benefit.to),
                                 itemId};
    Command update(connection, QStringLiteral("UPDATE [item_tax] SET oktmo = ?, kpp_decl = ?, share_fraction = ?, "
                                              "right_from = ?, right_to = ?, benefit_kind = ?, benefit_value = ?, "
                                              "benefit_ground = ?, benefit_from = ?, benefit_to = ? "
                                              "WHERE item_id = ?"));
    for (int i = 0; i < values.size(); ++i)
        update.setParameter(i, values.at(i));
    if (update.execute() > 0)
        return;
    Command insert(connection, QStringLiteral("INSERT INTO [item_tax] (oktmo, kpp_decl, share_fraction, right_from, "
                                              "right_to, benefit_kind, benefit_value, benefit_ground, benefit_from, "
                                              "benefit_to, item_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < values.size(); ++i)
        insert.setParameter(i, values.at(i));
    insert.execute();
}

QList<Tax::CadastralValue> values(Connection& connection, qint64 itemId)
{
    QList<Tax::CadastralValue> list;
    for (Recordset r = Recordset::open(connection,
                                       QStringLiteral("SELECT * FROM [cadastral_value] WHERE item_id = ? "
                                                      "ORDER BY applies_from, value_id"),
                                       {itemId});
         !r.eof(); r.moveNext())
        list.append(valueFrom(r));
    return list;
}

bool addValue(Connection& connection, qint64 itemId, const Tax::CadastralValue& value)
{
    for (const Tax::CadastralValue& existing : values(connection, itemId))
        if (existing.appliesFrom == value.appliesFrom && existing.ground == value.ground &&
            existing.value == value.value)
            return false;
    Command insert(connection, QStringLiteral("INSERT INTO [cadastral_value] (item_id, value, applies_from, ground) "
                                              "VALUES (?, ?, ?, ?)"));
    insert.setParameter(0, itemId);
    insert.setParameter(1, value.value.toText());
    insert.setParameter(2, value.appliesFrom);
    insert.setParameter(3, Tax::groundName(value.ground));
    insert.execute();
    return true;
}

void removeValue(Connection& connection, qint64 valueId)
{
    Command remove(connection, QStringLiteral("DELETE FROM [cadastral_value] WHERE value_id = ?"));
    remove.setParameter(0, valueId);
    remove.execute();
}

QList<Tax::Municipality> municipalities(Connection& connection)
{
    QList<Tax::Municipality> list;
    for (Recordset r = Recordset::open(connection, QStringLiteral("SELECT * FROM [municipality] ORDER BY oktmo"));
         !r.eof(); r.moveNext())
        list.append({r.value(QStringLiteral("oktmo")).toString(), r.value(QStringLiteral("name")).toString(),
                     r.value(QStringLiteral("kbk")).toString(), r.value(QStringLiteral("advances")).toLongLong() != 0});
    return list;
}

std::optional<Tax::Municipality> municipality(Connection& connection, const QString& oktmo)
{
    Recordset r = Recordset::open(connection, QStringLiteral("SELECT * FROM [municipality] WHERE oktmo = ?"), {oktmo});
    if (r.eof())
        return std::nullopt;
    return Tax::Municipality{r.value(QStringLiteral("oktmo")).toString(), r.value(QStringLiteral("name")).toString(),
                             r.value(QStringLiteral("kbk")).toString(),
                             r.value(QStringLiteral("advances")).toLongLong() != 0};
}

void saveMunicipality(Connection& connection, const Tax::Municipality& m)
{
    Command update(connection,
                   QStringLiteral("UPDATE [municipality] SET name = ?, kbk = ?, advances = ? WHERE oktmo = ?"));
    const QVariantList values = {m.name, m.kbk, qint64(m.advances ? 1 : 0), m.oktmo};
    for (int i = 0; i < values.size(); ++i)
        update.setParameter(i, values.at(i));
    if (update.execute() > 0)
        return;
    Command insert(connection,
                   QStringLiteral("INSERT INTO [municipality] (name, kbk, advances, oktmo) VALUES (?, ?, ?, ?)"));
    for (int i = 0; i < values.size(); ++i)
        insert.setParameter(i, values.at(i));
    insert.execute();
}

QList<Tax::PlotFigures> figuresForYear(Connection& connection, int year)
{
    QList<Tax::PlotFigures> figures;
    forEachFigures(connection, year, [&figures](Tax::PlotFigures&& f) { figures.append(std::move(f)); });
    return figures;
}

void forEachFigures(Connection& connection, int year, const std::function<void(Tax::PlotFigures&&)>& take)
{
    QHash<QString, Tax::Municipality> byOktmo;
    for (const Tax::Municipality& m : municipalities(connection))
        byOktmo.insert(m.oktmo, m);
    QHash<qint64, QList<Tax::CadastralValue>> valuesOf;
    for (Recordset r = Recordset::open(connection, QStringLiteral("SELECT * FROM [cadastral_value] ORDER BY value_id"));
         !r.eof(); r.moveNext())
        valuesOf[r.value(QStringLiteral("item_id")).toLongLong()].append(valueFrom(r));
    // Through a cursor on a server when the caller reads in a transaction.
    for (Recordset r =
             Recordset::openStream(connection, QStringLiteral("SELECT %1 FROM [item] i LEFT JOIN [item_tax] t "
                                                              "ON t.item_id = i.item_id ORDER BY i.item_id")
                                                   .arg(PlotColumns));
         !r.eof(); r.moveNext()) {
        Tax::PlotInput p = inputFrom(r);
        p.values = valuesOf.value(p.id);
        if (const auto it = byOktmo.constFind(p.oktmo); it != byOktmo.cend())
            p.municipality = *it;
        take(Tax::compute(p, year));
    }
}

Tax::PlotFigures figuresFor(Connection& connection, qint64 itemId, int year)
{
    Recordset r = Recordset::open(connection,
                                  QStringLiteral("SELECT %1 FROM [item] i LEFT JOIN [item_tax] t "
                                                 "ON t.item_id = i.item_id WHERE i.item_id = ?")
                                      .arg(PlotColumns),
                                  {itemId});
    if (r.eof()) {
        Tax::PlotFigures f;
        f.id = itemId;
        f.reason = QStringLiteral("участка нет в реестре");
        return f;
    }
    Tax::PlotInput p = inputFrom(r);
    r.close();
    p.values = values(connection, itemId);
    if (!p.oktmo.isEmpty())
        p.municipality = municipality(connection, p.oktmo);
    return Tax::compute(p, year);
}

} // namespace TaxStore
