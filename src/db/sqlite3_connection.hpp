// A connection to an SQLite 3 database, with a fixed busy-wait policy.
#ifndef DB_SQLITE3_CONNECTION_HPP
#define DB_SQLITE3_CONNECTION_HPP

#include <cstdint>
#include <functional>
#include <string>

#include "db/connection.hpp"
#include "db/transaction.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

class SQLite3Connection : public Connection {
public:
    // An immediate transaction: "BEGIN IMMEDIATE TRANSACTION" when built,
    // "COMMIT" when destroyed. A failing COMMIT cannot be raised from the
    // destructor; the transaction is then rolled back instead.
    class Transaction : public db::Transaction {
    public:
        explicit Transaction(SQLite3Connection& connection);
        ~Transaction() override;
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        SQLite3Connection& connection;
    };

    // Opens `name` as Connection::create does; `allow_create` lets mode "rw"
    // create a missing database. File: URIs are always accepted.
    SQLite3Connection(const std::string& name, const std::string& mode, bool allow_create);
    // Finalises every statement still prepared on the connection, then closes it.
    ~SQLite3Connection() override;
    SQLite3Connection(const SQLite3Connection&) = delete;
    SQLite3Connection& operator=(const SQLite3Connection&) = delete;

    SQLStatement::UniquePtr get_statement(const std::string& sql) override;
    std::string get_spec() const override;
    int64_t get_last_insert_row_id() const override;
    // Attempts follow one another while attempt * 0.2 s <= timeout, each
    // waiting in the busy handler; after the last, a 100 ms pause, then
    // TransactionError with the code and text of the failing step.
    db::Transaction::UniquePtr open_transaction(double timeout) override;
    void set_progress_handler(int instructions, ProgressHandler handler) override;

    // Prepares `sql`; null when it holds no statement. Raises
    // StatementPreparationError.
    sqlite3_stmt* prepare_sql(const std::string& sql) const;
    // Steps `statement`: true for a row, false when done (or when the SQL held
    // no statement), else StatementStepError.
    [[nodiscard]] bool step_statement(sqlite3_stmt* statement) const;
    // The SQLite handle, for callers that need SQLite's own interface.
    sqlite3* handle() const { return db; }
    // SQLite's message for the connection's most recent failing call.
    std::string last_message() const;

    // Implementation details follow.
private:
    void open_db_connection(const std::string& mode, bool allow_create);
    void close_db_connection_if_necessary();

    static int call_progress_handler(void* connection);

    std::string spec;
    sqlite3* db = nullptr;
    bool managed = true;
    ProgressHandler progress_handler;
};

// The busy handler of every connection: sleeps 10 ms and asks SQLite to retry
// while `count` (calls so far for this lock) is at most 10, else gives up.
[[nodiscard]] int sqlite3_busy_callback(void* context, int count);

}  // namespace db

#endif
