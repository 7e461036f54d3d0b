// The errors of the database layer: each records the operation that failed,
// the connection's name, the SQLite result code and the statement's text.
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
    Error(std::string caller, std::string spec, int error_code, std::string sql = unknown_sql);

    // The class's name, e.g. "db::Error"; the detail is in the fields.
    const char* what() const noexcept override;
    // The code's text, then ", in statement \"<sql>\"".
    std::string description() const;

    const std::string& caller() const { return caller_; }
    const std::string& spec() const { return spec_; }
    int error_code() const { return error_code_; }
    const std::string& sql() const { return sql_; }

private:
    std::string caller_;
    std::string spec_;
    int error_code_;
    std::string sql_;
};

struct ConnectionError : public Error {
    using Error::Error;
    const char* what() const noexcept override;
};

struct StatementPreparationError : public Error {
    using Error::Error;
    const char* what() const noexcept override;
};

struct StatementStepError : public Error {
    using Error::Error;
    const char* what() const noexcept override;
};

struct TransactionError : public Error {
    using Error::Error;
    const char* what() const noexcept override;
};

class ValueBindError : public Error {
public:
    // `bind_position` is the 1-based parameter index.
    ValueBindError(std::string caller, std::string spec, int error_code, uint64_t bind_position);
    const char* what() const noexcept override;
    // The parameter index in decimal.
    const std::string& bind_position() const { return bind_position_; }

private:
    std::string bind_position_;
};

}  // namespace db

#endif
