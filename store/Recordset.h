#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>

class Connection;

// A read-only result, read forward from the first row to the end: `eof`, `moveNext`
// and fields taken by column name. Values come back as QVariant: NULL as a null
// QVariant, INTEGER as qint64, REAL as double, a column declared DATE as QDate, TEXT as
// QString. A default-constructed Recordset is a result that was never opened.
//
// A static result (openStatic) also knows its number of rows before the first is read;
// it reads inside a transaction of its own, so the count and the rows see one snapshot.
//
// A result holds its connection's handle, not the Connection, so it may outlive the
// Connection safely: once that is closed, the result refuses every read (DbError) and
// can only be closed.
class Recordset
{
public:
    Recordset() noexcept;
    // Opens `sql` with its positional "?" parameters bound from `params`. Throws DbError.
    static Recordset open(Connection& connection, const QString& sql, const QVariantList& params = {});
    static Recordset openStatic(Connection& connection, const QString& sql, const QVariantList& params = {});
    // As open, for a reader of every row of a large result inside a transaction (a
    // ReadSnapshot): on a server the rows come through a cursor in batches, so that
    // memory stays bounded and the first rows can be used before the last arrive. Outside
    // a transaction, and on the file, the same as open.
    static Recordset openStream(Connection& connection, const QString& sql, const QVariantList& params = {});

    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;
    ~Recordset();
    Q_DISABLE_COPY(Recordset)

    bool isOpen() const noexcept;
    bool eof() const noexcept;
    void moveNext();
    // The value of the current row's column `name`; throws DbError for an unknown column
    // or when there is no current row.
    QVariant value(const QString& name) const;
    QVariant value(int column) const;
    // The current row's column as the engine's UTF-8 bytes, when it holds a text (and is
    // not a date column); valid until the next moveNext. For readers of many rows that
    // need no QString of each value.
    std::optional<QByteArrayView> utf8(int column) const;
    int columnIndex(const QString& name) const; // -1 when absent
    int columnCount() const noexcept;
    // The number of rows of a static result; -1 for a forward one.
    qint64 recordCount() const noexcept;
    void close() noexcept;

private:
    struct State;
    std::unique_ptr<State> d;
};
