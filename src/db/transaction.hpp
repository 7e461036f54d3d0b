// A database transaction that lasts as long as its handle.
#ifndef DB_TRANSACTION_HPP
#define DB_TRANSACTION_HPP

#include <memory>

namespace db {

// Begun when created, committed when destroyed; there is no rollback.
class Transaction {
public:
    typedef std::unique_ptr<Transaction> UniquePtr;
    virtual ~Transaction() {}
};

}  // namespace db

#endif
