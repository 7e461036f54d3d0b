// A connection to a database, through which statements are prepared and
// transactions opened. Every failure is raised as a db::Error.
#ifndef DB_CONNECTION_HPP
#define DB_CONNECTION_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/sql_statement.hpp"
#include "db/transaction.hpp"

namespace db {

class Connection {
public:
    typedef std::unique_ptr<Connection> UniquePtr;

    // Opens the SQLite database `name` (a path or a "file:" URI) with mode
    // "r" (read-only) or "rw" (read-write, created when missing). Raises
    // ConnectionError with SQLite's code on failure, 21 for any other mode.
    static UniquePtr create(const std::string& name, const std::string& mode = "r");

    virtual ~Connection() {}

    // Prepares `sql` anew (SQL holding no statement steps as done at once);
    // raises StatementPreparationError on failure. The statement must be
    // destroyed before this connection.
    virtual SQLStatement::UniquePtr get_statement(const std::string& sql) = 0;
    // Prepares `sql`, steps it once and discards it; errors of both.
    virtual void run_statement(const std::string& sql);
    // The name the connection was opened with.
    virtual std::string get_spec() const = 0;
    virtual int64_t get_last_insert_row_id() const = 0;
    // Begins an immediate transaction, retrying a locked database for about
    // `timeout` seconds; raises TransactionError when it stays locked.
    virtual Transaction::UniquePtr open_transaction(double timeout) = 0;

    // Asked about every `instructions` virtual machine steps while a statement
    // of this connection runs, a long sort inside one step included. When it
    // returns true (or throws), the running statement stops and its step
    // raises StatementStepError with code 9 (SQLITE_INTERRUPT). An empty
    // handler, or `instructions` below 1, removes it.
    typedef std::function<bool()> ProgressHandler;
    virtual void set_progress_handler(int instructions, ProgressHandler handler) = 0;
};

}  // namespace db

#endif
