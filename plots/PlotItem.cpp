#include "PlotItem.h"

#include "Command.h"
#include "Conversions.h"
#include "DAL.h"
#include "DbError.h"
#include "Recordset.h"
#include "Values.h"

#include <QStringList>

namespace {

// "INSERT INTO [item] (region, …, code_budget_recipient, status_id) VALUES (?, …, ?)"
const QString InsertText = [] {
    QStringList names;
    for (const PlotColumn& column : plotColumns())
        names << QLatin1String(column.name);
    names << QStringLiteral("status_id");
    return QStringLiteral("INSERT INTO [item] (%1) VALUES (%2)")
        .arg(names.join(QStringLiteral(", ")),
             QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
}();

// "UPDATE [item] SET region = ?, …, code_budget_recipient = ?, status_id = ? WHERE [item_id] = ?"
const QString UpdateStatement = [] {
    QStringList assignments;
    for (const PlotColumn& column : plotColumns())
        assignments << QLatin1String(column.name) + QStringLiteral(" = ?");
    assignments << QStringLiteral("status_id = ?");
    return QStringLiteral("UPDATE [item] SET %1 WHERE [item_id] = ?").arg(assignments.join(QStringLiteral(", ")));
}();

// A value that a save cannot convert: the save stops before anything is written.
[[noreturn]] void conversionFailed(const char* column, const QString& text)
{
    throw DbError(20 /* SQLITE_MISMATCH */,
                  QStringLiteral("Значение «%1» поля %2 не может быть записано").arg(text, QLatin1String(column)));
}

// The identifier as an integer, or nothing: an identifier that is not a whole number in
// range names no row.
std::optional<qint64> identifierValue(const QString& text)
{
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    if (!ok || text.trimmed() != text || text.startsWith(u'+'))
        return std::nullopt;
    return id;
}

} // namespace

PlotItem::PlotItem() = default;

const QString& PlotItem::InsertStatement()
{
    return InsertText;
}
PlotItem::~PlotItem() = default;

DAL& PlotItem::dal()
{
    if (!m_dal)
        m_dal = std::make_unique<DAL>();
    return *m_dal;
}

void PlotItem::Load(const QVariant& item_id)
{
    m_id = item_id.toString();
    DAL& data = dal();
    const std::optional<qint64> id = identifierValue(m_id);
    if (!id)
        return; // names no row: the record keeps its values
    Recordset row = Recordset::open(data.Connect(), QStringLiteral("SELECT * FROM [item] WHERE [item_id] = ?"), {*id});
    if (row.eof())
        return;
    for (int p = 0; p < PropertyCount; ++p)
        m_values[p] = Conversions::valueToText(getString(row.value(QLatin1String(columns()[p].name))));
    row.close();
}

void PlotItem::Save()
{
    if (m_id == u"0")
        InsertItem();
    else
        UpdateItem();
}

void PlotItem::Delete()
{
    DAL& data = dal();
    const std::optional<qint64> id = identifierValue(m_id);
    if (!id)
        return;
    Command command(data.Connect(), QStringLiteral("DELETE FROM [item] WHERE item_id = ?"));
    command.setParameter(0, *id);
    command.execute();
}

QVariant PlotItem::ToDoubleOrNull(const QString& text)
{
    if (text.isEmpty())
        return {};
    const std::optional<double> value = Conversions::toDouble(text);
    if (!value)
        return QVariant(QMetaType(QMetaType::Nullptr)); // marks a failure for bindValues
    return *value;
}

QVariant PlotItem::ToIntegerOrNull(const QString& text)
{
    if (text.isEmpty())
        return {};
    const std::optional<double> value = Conversions::toDouble(text);
    const std::optional<qint32> whole = value ? Conversions::toInt32(*value) : std::nullopt;
    if (!whole)
        return QVariant(QMetaType(QMetaType::Nullptr));
    return qint64(*whole);
}

QVariant PlotItem::ToDateOrNull(const QString& text)
{
    if (text.isEmpty())
        return {};
    const std::optional<QDate> value = Conversions::toDate(text);
    if (!value)
        return QVariant(QMetaType(QMetaType::Nullptr));
    return *value;
}

void PlotItem::bindValues(Command& command) const
{
    // Every value is converted before the statement runs, so a failed conversion writes nothing.
    const auto failed = [](const QVariant& v) { return v.typeId() == QMetaType::Nullptr; };
    for (int p = 0; p < PropertyCount; ++p) {
        QVariant value;
        switch (columns()[p].kind) {
        case ColumnKind::Number:
            value = ToDoubleOrNull(m_values[p]);
            break;
        case ColumnKind::Date:
            value = ToDateOrNull(m_values[p]);
            break;
        case ColumnKind::Text:
            value = m_values[p];
            break;
        }
        if (failed(value))
            conversionFailed(columns()[p].name, m_values[p]);
        command.setParameter(p, value);
    }
    const QVariant status = ToIntegerOrNull(m_status);
    if (failed(status))
        conversionFailed("status_id", m_status);
    command.setParameter(PropertyCount, status);
}

void PlotItem::InsertItem()
{
    Command command(dal().Connect(), InsertText);
    bindValues(command);
    command.execute();
}

void PlotItem::UpdateItem()
{
    const QVariant id = ToIntegerOrNull(m_id);
    if (id.typeId() == QMetaType::Nullptr)
        conversionFailed("item_id", m_id);
    Command command(dal().Connect(), UpdateStatement);
    bindValues(command);
    command.setParameter(PropertyCount + 1, id);
    command.execute();
}
