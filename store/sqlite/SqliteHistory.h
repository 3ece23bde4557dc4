#pragma once

#include "HistoryDialect.h"

// The history of a register in a file: the file's triggers write the rows, and a trigger
// of the connection's own (a temporary table and trigger, which the file's triggers cannot
// read) completes each with its writer and action. Moments are ISO-8601 UTC texts already.
class SqliteHistory final : public HistoryDialect
{
public:
    static const SqliteHistory& instance();

    void attach(Connection& connection, const QString& writer, const QString& action) const override;
    QString action(Connection& connection) const override;
    void setAction(Connection& connection, const QString& action) const override;
    QString momentText(const QString& column) const override { return column; }
    QString momentParameter() const override { return QStringLiteral("?"); }
    bool hasHistory(Connection& connection) const override;
    std::optional<QDateTime> began(Connection& connection) const override;
    void insertRecorded(Connection& connection, const QString& table, const Fields& fields) const override;
};
