// The errors of the database layer: each records the operation that failed,
// the connection's name, the SQLite result code, SQLite's own message and the
// statement's text.
#ifndef DB_ERROR_HPP
#define DB_ERROR_HPP

#include <cstdint>
#include <exception>
#include <string>

namespace db {

// Text used for `sql` when no statement is involved (opening, reset, bind).
extern const char* const unknown_sql;

// SQLite's description of a primary result code; empty for codes it lacks (0 too).
std::string error_code_text(int code);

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
    // The code's text, then ", in statement \"<sql>\"".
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
    Error(const char* kind, std::string caller, std::string spec, int error_code, std::string sql,
          std::string message, const std::string& extra = std::string());

private:
    std::string caller_;
    std::string spec_;
    int error_code_;
    std::string sql_;
    std::string message_;
    std::string what_;
};

struct ConnectionError : public Error {
    ConnectionError(std::string caller, std::string spec, int error_code, std::string sql = unknown_sql,
                    std::string message = std::string());
};

struct StatementPreparationError : public Error {
    StatementPreparationError(std::string caller, std::string spec, int error_code, std::string sql = unknown_sql,
                              std::string message = std::string());
};

struct StatementStepError : public Error {
    StatementStepError(std::string caller, std::string spec, int error_code, std::string sql = unknown_sql,
                       std::string message = std::string());
};

struct TransactionError : public Error {
    TransactionError(std::string caller, std::string spec, int error_code, std::string sql = unknown_sql,
                     std::string message = std::string());
};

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
