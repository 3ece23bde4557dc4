#pragma once

#include "History.h"

#include <QList>
#include <QString>

#include <optional>

class Connection;

// The register's history as the operator reads it, in the editor's "История..." and in
// `vordane-cli history`: one line per field changed, in local time, the field named by
// its caption in the windows and the values written as the card shows them.
namespace HistoryLines {

struct Line
{
    History::Change change; // as recorded, for the CSV
    QString time;           // local, dd.MM.yyyy HH:mm:ss
    QString operatorName;   // "неизвестен" when not known
    QString action;         // in Russian
    QString what;           // добавлено, изменено, удалено
    QString field;          // the caption
    QString oldValue, newValue;
};

// Newest first: of one plot, or all; from `since` on, or all. Throws DbError.
QList<Line> read(Connection& connection, std::optional<qint64> plot, const std::optional<QDateTime>& since);

Line line(const History::Change& change);

// The field as a reader of the CSV finds it: a plot's own by its column, its tax data's
// with the table, another table's with the row, e.g. cadastral_value[2].value.
QString fieldName(const History::Change& change);

// The field's caption in the windows; another table's field by its name.
QString caption(const History::Change& change);

// A stored value as the card shows it: a date as dd.mm.yyyy, a number with a decimal
// comma, a benefit's kind and a value's ground by their Russian names.
QString shown(const History::Change& change, const QVariant& value);

} // namespace HistoryLines
