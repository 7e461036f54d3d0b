// The errors of the database layer: each records the operation that failed,
// the connection's name, the SQLite result code, SQLite's own message and the
// statement's text.
#ifndef DB_ERROR_HPP
#define DB_ERROR_HPP

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace db {

// Text used for `sql` when no statement is involved (opening, reset, bind).
extern const char* const unknown_sql;

class Error : public std::exception {
public:
    // `message` is SQLite's own account of the failure (sqlite3_errmsg at the
    // time of the failing call); when empty, SQLite's text for `error_code`
    // (sqlite3_errstr) stands in.
    Error(std::string caller, std::string spec, int error_code, std::string sql = unknown_sql,
          std::string message = std::string());

    // The class's name, then ": ", SQLite's message, the database file (the
    // path inside a "file:" URI name) and the statement when there is one:
    //   db::StatementPreparationError: no such table: V (database "/x.bgi", in statement "SELECT ...")
    const char* what() const noexcept override;
    // SQLite's text for the result code (sqlite3_errstr, e.g. "SQL logic
    // error" for 1), then ", in statement \"<sql>\"".
    std::string description() const;

    const std::string& caller() const { return caller_; }
    const std::string& spec() const { return spec_; }
    int error_code() const { return error_code_; }
    const std::string& sql() const { return sql_; }
    // SQLite's message (never empty for a failing code).
    const std::string& message() const { return message_; }

protected:
    // For the derived classes: `kind` is the class's name that `what` starts
    // with, `extra` is appended inside the parentheses.
    Error(const char* kind, std::string caller, std::string spec, int error_code, std::string sql, std::string message,
          const std::string& extra = std::string());

private:
    std::string caller_;
    std::string spec_;
    int error_code_;
    std::string sql_;
    std::string message_;
    std::string what_;
};

// An error that adds nothing to Error but its type, so that callers can catch
// one kind of failure; `Kind::name` is the class's name that `what` starts with.
template <typename Kind>
class KindError : public Error {
public:
    KindError(std::string caller, std::string spec, int error_code, std::string sql = unknown_sql,
              std::string message = std::string())
        : Error(Kind::name, std::move(caller), std::move(spec), error_code, std::move(sql), std::move(message)) {}
};

namespace error_kind {
struct Connection {
    static constexpr const char* name = "db::ConnectionError";
};
struct StatementPreparation {
    static constexpr const char* name = "db::StatementPreparationError";
};
struct StatementStep {
    static constexpr const char* name = "db::StatementStepError";
};
struct Transaction {
    static constexpr const char* name = "db::TransactionError";
};
}  // namespace error_kind

// Opening the database failed.
using ConnectionError = KindError<error_kind::Connection>;
// SQLite refused to prepare a statement.
using StatementPreparationError = KindError<error_kind::StatementPreparation>;
// A step of a prepared statement failed.
using StatementStepError = KindError<error_kind::StatementStep>;
// A transaction could not be begun within its timeout.
using TransactionError = KindError<error_kind::Transaction>;

// A value could not be bound to a statement's parameter.
class ValueBindError : public Error {
public:
    // `bind_position` is the 1-based parameter index.
    ValueBindError(std::string caller, std::string spec, int error_code, uint64_t bind_position,
                   std::string message = std::string());
    // The parameter index in decimal.
    const std::string& bind_position() const { return bind_position_; }

private:
    std::string bind_position_;
};

}  // namespace db

#endif
