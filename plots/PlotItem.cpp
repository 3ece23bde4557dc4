#include "PlotItem.h"

#include "Command.h"
#include "Conversions.h"
#include "DAL.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "PlotStore.h"
#include "Recordset.h"
#include "Values.h"

#include <QUuid>

#include <limits>

namespace {

// A value that a save cannot convert: the save stops before anything is written.
[[noreturn]] void conversionFailed(const char* column, const QString& text)
{
    throw DbError(ErrorCode::ValueMismatch,
                  QStringLiteral("Значение «%1» поля %2 не может быть записано").arg(text, QLatin1String(column)));
}

} // namespace

PlotConflict::PlotConflict(Kind kind) : std::runtime_error("plot changed by another operator"), m_kind(kind) {}

QString PlotConflict::message() const
{
    // The card keeps the typed values on screen and offers what can be done with them, so the
    // message names those choices rather than sending the operator away from the card.
    return m_kind == Kind::Deleted
               ? QStringLiteral("Другой оператор удалил этот участок после того, как он был открыт. Ваши изменения "
                                "не сохранены и остались в карточке; их можно сохранить как новый участок.")
               : QStringLiteral("Другой оператор изменил этот участок после того, как он был открыт. Ваши изменения "
                                "не сохранены и остались в карточке; карточка может показать обе версии рядом, "
                                "и свои значения можно сохранить поверх.");
}

PlotItem::PlotItem(const RegisterLocation& location) : m_dal(location) {}
PlotItem::~PlotItem() = default;

const QString& PlotItem::InsertStatement()
{
    return PlotStore::insertStatement();
}

const QString& PlotItem::VersionedUpdateStatement()
{
    return PlotStore::updateStatement(true);
}

std::optional<PlotId> PlotItem::identifierOf(const QString& text)
{
    // Only the text the register writes for a plot: no blanks, sign, separator or
    // leading zero, so that no two texts name the same row.
    if (text.isEmpty() || text.size() > 19 || text.at(0) == u'0')
        return std::nullopt;
    PlotId id = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (id > (std::numeric_limits<PlotId>::max() - digit) / 10)
            return std::nullopt;
        id = id * 10 + digit;
    }
    return id;
}

void PlotItem::Load(const QVariant& item_id)
{
    m_id = item_id.toString();
    m_row.reset();
    m_version.reset();
    m_outcomeUnknown = false;
    DAL& data = m_dal.get();
    const std::optional<PlotId> id = identifierOf(m_id);
    if (!id)
        return; // names no row: the record keeps its values
    Recordset row = PlotStore::one(data.Connect(), *id);
    if (row.eof())
        return;
    for (int p = 0; p < PropertyCount; ++p)
        m_values[p] = Conversions::valueToText(getString(row.value(QLatin1String(columns()[p].name))));
    const int version = row.columnIndex(QStringLiteral("row_version"));
    if (version >= 0)
        m_version = row.value(version).toLongLong();
    row.close();
    m_row = *id;
}

void PlotItem::Save()
{
    if (m_id != u"0" && !m_row)
        return;
    if (m_outcomeUnknown) {
        // The last attempt was cut off with the server: it is looked for before anything
        // is written again, so that a retry never stores the plot twice.
        if (foundStored())
            return;
    } else {
        m_saveKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    const bool keyed = hasSaveKey();
    try {
        if (m_id == u"0")
            InsertItem();
        else
            UpdateItem(*m_row);
        m_outcomeUnknown = false;
    } catch (const DbError& error) {
        // Only a lost connection leaves it open whether the server carried the statement
        // out; a busy file or a refused statement wrote nothing.
        if (error.kind() == DbError::Kind::Unreachable)
            m_outcomeUnknown = keyed;
        throw;
    }
}

bool PlotItem::hasSaveKey()
{
    if (!m_hasSaveKey) {
        // A register on a server made by an earlier version has no key until its owner adds it.
        Recordset none = PlotStore::columnsOnly(m_dal->Connect());
        m_hasSaveKey = none.columnIndex(QStringLiteral("save_key")) >= 0;
    }
    return *m_hasSaveKey;
}

bool PlotItem::foundStored()
{
    if (m_id == u"0") {
        Recordset found = PlotStore::insertedWithKey(m_dal->Connect(), m_saveKey);
        m_outcomeUnknown = false;
        if (found.eof())
            return false;
        m_row = found.value(0).toLongLong();
        m_id = QString::number(*m_row);
        m_version = found.value(1).toLongLong();
        return true;
    }
    Recordset found = PlotStore::versionAndKey(m_dal->Connect(), *m_row);
    m_outcomeUnknown = false;
    if (found.eof() || found.value(1).toString() != m_saveKey)
        return false; // not written, or written over since by someone else: the versions tell
    m_version = found.value(0).toLongLong();
    return true;
}

void PlotItem::Delete(bool evenIfChanged)
{
    DAL& data = m_dal.get();
    if (!m_row)
        return;
    if (m_version && !evenIfChanged) {
        Command command(data.Connect(), PlotStore::deleteStatement(true));
        command.setParameter(0, *m_row);
        command.setParameter(1, *m_version);
        if (command.execute() == 0 && currentVersion(*m_row))
            throw PlotConflict(PlotConflict::Kind::Changed);
        return;
    }
    Command command(data.Connect(), PlotStore::deleteStatement(false));
    command.setParameter(0, *m_row);
    command.execute();
}

std::optional<qint64> PlotItem::currentVersion(PlotId row)
{
    return PlotStore::currentVersion(m_dal->Connect(), row);
}

PlotItem::Converted PlotItem::ToDoubleOrNull(const QString& text)
{
    if (text.isEmpty())
        return QVariant();
    const std::optional<double> value = Conversions::toDouble(text);
    if (!value)
        return std::nullopt;
    return QVariant(*value);
}

PlotItem::Converted PlotItem::ToIntegerOrNull(const QString& text)
{
    if (text.isEmpty())
        return QVariant();
    const std::optional<double> value = Conversions::toDouble(text);
    const std::optional<qint32> whole = value ? Conversions::toInt32(*value) : std::nullopt;
    if (!whole)
        return std::nullopt;
    return QVariant(qint64(*whole));
}

PlotItem::Converted PlotItem::ToDateOrNull(const QString& text)
{
    if (text.isEmpty())
        return QVariant();
    const std::optional<QDate> value = Conversions::toDate(text);
    if (!value)
        return std::nullopt;
    return QVariant(*value);
}

void PlotItem::bindValues(Command& command) const
{
    bindTexts(command, m_values, m_status);
}

void PlotItem::bindTexts(Command& command, const std::array<QString, PropertyCount>& values, const QString& status)
{
    // Every value is converted before the statement runs, so a failed conversion writes nothing.
    std::array<QVariant, PropertyCount> converted;
    for (int p = 0; p < PropertyCount; ++p) {
        Converted value;
        switch (columns()[p].kind) {
        case ColumnKind::Number:
            value = ToDoubleOrNull(values[p]);
            break;
        case ColumnKind::Date:
            value = ToDateOrNull(values[p]);
            break;
        case ColumnKind::Text:
            value = QVariant(values[p]);
            break;
        }
        if (!value)
            conversionFailed(columns()[p].name, values[p]);
        converted[p] = *value;
    }
    const Converted statusValue = ToIntegerOrNull(status);
    if (!statusValue)
        conversionFailed("status_id", status);
    for (int p = 0; p < PropertyCount; ++p)
        command.setParameter(p, converted[p]);
    command.setParameter(PropertyCount, *statusValue);
}

void PlotItem::InsertItem()
{
    const bool key = hasSaveKey();
    Command command(m_dal->Connect(), PlotStore::insertStatement(key));
    bindValues(command);
    if (key)
        command.setParameter(PropertyCount + 1, m_saveKey);
    command.execute();
    m_row = m_dal->Connect().lastInsertRowId();
}

Connection& PlotItem::connection()
{
    return m_dal->Connect();
}

void PlotItem::UpdateItem(PlotId row)
{
    const bool key = hasSaveKey();
    const int keys = key ? 1 : 0;
    Command command(m_dal->Connect(), PlotStore::updateStatement(m_version.has_value(), key));
    bindValues(command);
    if (key)
        command.setParameter(PropertyCount + 1, m_saveKey);
    command.setParameter(PropertyCount + 1 + keys, row);
    if (!m_version) {
        // A register without row versions: written as it is.
        command.execute();
        return;
    }
    command.setParameter(PropertyCount + 2 + keys, *m_version);
    if (command.execute() == 0) {
        // Refused; whether the row is gone or has moved on decides the message.
        if (currentVersion(row))
            throw PlotConflict(PlotConflict::Kind::Changed);
        throw PlotConflict(PlotConflict::Kind::Deleted);
    }
    ++*m_version;
}
