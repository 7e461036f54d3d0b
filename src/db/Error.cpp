/*
 * Turns a failed SQLite call into an exception whose text is complete from the moment it is built.
 * Each derived class hands its own name to one shared constructor, which settles the message,
 * falling back on SQLite's text for the code, and then composes the what() string from the stored
 * parts. The placeholder for a missing statement is recognised during composing, so errors without
 * SQL leave that part out. The separate table of code texts serves description() and not what().
 */
#include "db/Error.hpp"

#include <sqlite3.h>

#include <utility>

#include "db/FileUri.hpp"

namespace db {

const char* const unknown_sql = "(unknown)";

// Code 1 is at index 0, so code 5 gives texts[4], "The database file is locked". Extended codes,
// such as 261, are not reduced to their primary code and give an empty string.
std::string error_code_text(int code) {
    // SQLite's primary result codes 1 to 26, in order.
    static const char* const texts[] = {
        "SQL error or missing database",
        "Internal logic error in SQLite",
        "Access permission denied",
        "Callback routine requested an abort",
        "The database file is locked",
        "A table in the database is locked",
        "A malloc() failed",
        "Attempt to write a readonly database",
        "Operation terminated by sqlite3_interrupt()",
        "Some kind of disk I/O error occurred",
        "The database disk image is malformed",
        "NOT USED. Table or record not found",
        "Insertion failed because database is full",
        "Unable to open the database file",
        "Database lock protocol error",
        "Database is empty",
        "The database schema changed",
        "String or BLOB exceeds size limit",
        "Abort due to constraint violation",
        "Data type mismatch",
        "Library used incorrectly",
        "Uses OS features not supported on host",
        "Authorization denied",
        "Auxiliary database format error",
        "2nd parameter to sqlite3_bind out of range",
        "File opened that is not a database file",
    };
    const int count = static_cast<int>(sizeof(texts) / sizeof(texts[0]));
    if (code >= 1 && code <= count) {
        return texts[code - 1];
    }
    if (code == 100) {  // SQLITE_ROW
        return "sqlite3_step() has another row ready";
    }
    if (code == 101) {  // SQLITE_DONE
        return "sqlite3_step() has finished executing";
    }
    return std::string();
}

namespace {

// The null check matters because building a std::string from a null pointer is undefined.
std::string sqlite_text(int code, std::string message) {
    if (!message.empty()) {
        return message;
    }
    const char* text = sqlite3_errstr(code);
    return text ? std::string(text) : std::string();
}

// Parameter 3 failing to bind in "/x.bgi" gives: db::ValueBindError: message (database "/x.bgi",
// parameter 3).
std::string compose(const char* kind, const std::string& message, const std::string& spec, const std::string& sql,
                    const std::string& extra) {
    std::string text = std::string(kind) + ": " + message + " (database \"" + database_path(spec) + "\"";
    // Compares the text, not the pointer, so a statement equal to the placeholder is also left
    // out.
    if (sql != unknown_sql) {
        text += ", in statement \"" + sql + "\"";
    }
    if (!extra.empty()) {
        text += ", " + extra;
    }
    return text + ")";
}

}  // namespace

Error::Error(std::string caller, std::string spec, int error_code, std::string sql, std::string message)
    : Error("db::Error", std::move(caller), std::move(spec), error_code, std::move(sql), std::move(message)) {}

// The members are initialised in their declared order, and what_ must stay last: it reads the
// other members, since the parameters have been moved from by then.
Error::Error(const char* kind, std::string caller, std::string spec, int error_code, std::string sql,
             std::string message, const std::string& extra)
    : caller_(std::move(caller)),
      spec_(std::move(spec)),
      error_code_(error_code),
      sql_(std::move(sql)),
      message_(sqlite_text(error_code, std::move(message))),
      what_(compose(kind, message_, spec_, sql_, extra)) {}

// Returns text stored at construction, so nothing is allocated here; the pointer lasts until the
// error is destroyed or assigned to.
const char* Error::what() const noexcept { return what_.c_str(); }

// Uses the code's text even when SQLite gave a message and, unlike what(), quotes the placeholder
// when there is no statement.
std::string Error::description() const {
    return error_code_text(error_code_) + ", in statement \"" + sql_ + "\"";
}

ConnectionError::ConnectionError(std::string caller, std::string spec, int error_code, std::string sql,
                                 std::string message)
    : Error("db::ConnectionError", std::move(caller), std::move(spec), error_code, std::move(sql),
            std::move(message)) {}

StatementPreparationError::StatementPreparationError(std::string caller, std::string spec, int error_code,
                                                     std::string sql, std::string message)
    : Error("db::StatementPreparationError", std::move(caller), std::move(spec), error_code, std::move(sql),
            std::move(message)) {}

StatementStepError::StatementStepError(std::string caller, std::string spec, int error_code, std::string sql,
                                       std::string message)
    : Error("db::StatementStepError", std::move(caller), std::move(spec), error_code, std::move(sql),
            std::move(message)) {}

TransactionError::TransactionError(std::string caller, std::string spec, int error_code, std::string sql,
                                   std::string message)
    : Error("db::TransactionError", std::move(caller), std::move(spec), error_code, std::move(sql),
            std::move(message)) {}

// A bind error carries the parameter's number in place of the SQL. The number is converted
// separately for the base class, which composes its text before bind_position_ exists.
ValueBindError::ValueBindError(std::string caller, std::string spec, int error_code, uint64_t bind_position,
                               std::string message)
    : Error("db::ValueBindError", std::move(caller), std::move(spec), error_code, unknown_sql, std::move(message),
            "parameter " + std::to_string(bind_position)),
      bind_position_(std::to_string(bind_position)) {}

}  // namespace db
