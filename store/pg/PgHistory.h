#pragma once

#include "HistoryDialect.h"

// The history of a register on a server: the server's triggers write the rows with the
// session's role as the writer, and the action is a setting of the session
// (vordane.action). Moments are timestamps, read and compared as ISO-8601 UTC texts.
class PgHistory final : public HistoryDialect
{
public:
    static const PgHistory& instance();

    void attach(Connection& connection, const QString& writer, const QString& action) const override;
    QString action(Connection& connection) const override;
    void setAction(Connection& connection, const QString& action) const override;
    QString momentText(const QString& column) const override;
    QString momentParameter() const override { return QStringLiteral("CAST(? AS timestamptz)"); }
    bool hasHistory(Connection& connection) const override;
    std::optional<QDateTime> began(Connection& connection) const override;
    void insertRecorded(Connection& connection, const QString& table, const Fields& fields) const override;
};
