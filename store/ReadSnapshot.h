#pragma once

#include <QtGlobal>

#include <memory>

class Connection;
class Transaction;

// One consistent view of the register for a reader of several statements (an output and
// the check before it): a read transaction on the connection while the object lives, at
// REPEATABLE READ on a server, a read transaction on the file. Nothing is written in it;
// it ends with COMMIT. On a connection already inside a transaction it does nothing.
class ReadSnapshot
{
public:
    explicit ReadSnapshot(Connection& connection); // throws DbError
    ~ReadSnapshot();
    Q_DISABLE_COPY_MOVE(ReadSnapshot)

    // The number of incomplete plots (status 0) in the view.
    qint64 incompletePlots();

private:
    Connection& m_connection;
    std::unique_ptr<Transaction> m_transaction; // null inside the caller's transaction
};
