#pragma once

#include "Backend.h"

#include <QtGlobal>

#include <memory>

class Connection;

// A transaction on a connection for as long as the object lives: begun by the
// constructor, kept only by commit(), rolled back by the destructor otherwise, so that a
// failure or an exception anywhere in the work leaves nothing of it. On a connection that
// was closed meanwhile, or whose transaction the engine already ended (a lost server
// connection, a failed COMMIT that the engine rolled back), the destructor has nothing to
// do.
class Transaction
{
public:
    using Kind = Backend::TransactionKind;

    explicit Transaction(Connection& connection, Kind kind = Kind::Deferred); // throws DbError
    ~Transaction();
    Q_DISABLE_COPY_MOVE(Transaction)

    // Ends the transaction keeping its work. Throws DbError; the work is then rolled back
    // by the destructor.
    void commit();
    // Ends it dropping its work, before the destructor would. Throws DbError.
    void rollback();
    // Makes this transaction the only one of `job` (any number the job's writers agree on)
    // under way on the register: waits for the one before it, and the next waits for this
    // one's end. For writers that must each see the other's work whole, such as two
    // imports adding the same new plots. Throws DbError.
    void holdJob(qint64 job);

private:
    std::shared_ptr<Backend> m_backend;
    bool m_open = true;
};
