#include "db/sqlite3_connection.hpp"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <thread>
#include <utility>

#include "db/error.hpp"
#include "db/sqlite3_statement.hpp"

namespace db {

namespace {

// Text of a prepared statement for error reports; an SQL text holding only
// whitespace or comments prepares to no statement at all.
std::string statement_text(sqlite3_stmt* statement) {
    const char* text = statement ? sqlite3_sql(statement) : nullptr;
    return text ? std::string(text) : std::string();
}

}  // namespace

int sqlite3_busy_callback(void*, int count) {
    // Eleven waits of 10 ms: about 110 ms per lock before SQLite gives up.
    if (count > 10) {
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
}

SQLite3Connection::SQLite3Connection(const std::string& name, const std::string& mode, bool allow_create) : spec(name) {
    open_db_connection(mode, allow_create);
}

SQLite3Connection::~SQLite3Connection() { close_db_connection_if_necessary(); }

void SQLite3Connection::open_db_connection(const std::string& mode, bool allow_create) {
    int flags = 0;  // refused by SQLite as a misuse
    if (mode == "r") {
        flags = SQLITE_OPEN_READONLY;
    } else if (mode == "rw") {
        flags = allow_create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READWRITE;
    }
    if (flags != 0) {
        // Names starting "file:" are URIs whatever the library's build default.
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(spec.c_str(), &handle, flags, nullptr);
    if (result != SQLITE_OK) {
        // A failed open may still hand out a handle, which holds SQLite's
        // message and must be released.
        const std::string message = handle != nullptr ? sqlite3_errmsg(handle) : std::string();
        sqlite3_close(handle);
        throw ConnectionError("SQLite3Connection::open_db_connection()", spec, result, unknown_sql, message);
    }
    db = handle;
    sqlite3_busy_handler(db, &sqlite3_busy_callback, nullptr);
}

void SQLite3Connection::close_db_connection_if_necessary() {
    if (managed && db != nullptr) {
        for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
             statement = sqlite3_next_stmt(db, nullptr)) {
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        db = nullptr;
    }
}

SQLStatement::UniquePtr SQLite3Connection::get_statement(const std::string& sql) {
    return SQLStatement::UniquePtr(new SQLite3Statement(this, sql));
}

std::string SQLite3Connection::get_spec() const { return spec; }

int64_t SQLite3Connection::get_last_insert_row_id() const { return sqlite3_last_insert_rowid(db); }

sqlite3_stmt* SQLite3Connection::prepare_sql(const std::string& sql) const {
    static const char* const caller = "SQLite3Connection::prepare_sql()";
    // The length passed includes the terminating zero and must fit an int.
    if (sql.size() >= static_cast<std::size_t>(INT_MAX)) {
        throw StatementPreparationError(caller, spec, SQLITE_TOOBIG, sql, "the statement is too long");
    }
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, &statement, nullptr);
    if (result != SQLITE_OK) {
        const std::string message = last_message();  // before finalising, which may replace it
        sqlite3_finalize(statement);
        throw StatementPreparationError(caller, spec, result, sql, message);
    }
    return statement;
}

bool SQLite3Connection::step_statement(sqlite3_stmt* statement) const {
    if (statement == nullptr) {
        return false;  // SQL without a statement in it: nothing to run
    }
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    throw StatementStepError("SQLite3Connection::step_statement()", spec, result, statement_text(statement),
                             last_message());
}

db::Transaction::UniquePtr SQLite3Connection::open_transaction(double timeout) {
    for (int attempt = 0;; ++attempt) {
        try {
            return db::Transaction::UniquePtr(new Transaction(*this));
        } catch (const StatementStepError& error) {
            // Each attempt already waited in the busy handler.
            if (attempt * 0.2 > timeout) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                throw TransactionError("SQLite3Connection::open_transaction()", spec, error.error_code(), error.sql(),
                                       error.message());
            }
        }
    }
}

std::string SQLite3Connection::last_message() const {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message ? std::string(message) : std::string();
}

int SQLite3Connection::call_progress_handler(void* context) {
    SQLite3Connection* connection = static_cast<SQLite3Connection*>(context);
    try {
        return connection->progress_handler() ? 1 : 0;
    } catch (...) {
        return 1;  // nothing may cross SQLite's frames; stopping is the safe answer
    }
}

void SQLite3Connection::set_progress_handler(int instructions, ProgressHandler handler) {
    if (instructions < 1 || !handler) {
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        progress_handler = ProgressHandler();
        return;
    }
    progress_handler = std::move(handler);
    sqlite3_progress_handler(db, instructions, &call_progress_handler, this);
}

SQLite3Connection::Transaction::Transaction(SQLite3Connection& connection_) : connection(connection_) {
    connection.run_statement("BEGIN IMMEDIATE TRANSACTION");
}

SQLite3Connection::Transaction::~Transaction() {
    try {
        connection.run_statement("COMMIT");
    } catch (const Error&) {
        // A destructor cannot raise; end the transaction rather than leave
        // the connection inside it.
        try {
            connection.run_statement("ROLLBACK");
        } catch (const Error&) {
        }
    }
}

}  // namespace db
