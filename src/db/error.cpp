/*
 * Builds the text that a failed database operation reports. Both Error constructors end in the
 * protected one, which settles the message first and then composes the full text once, so that
 * what() only hands out a stored string. description() is put together on each call from the
 * result code and the SQL.
 */
#include "db/error.hpp"

#include <sqlite3.h>

#include <utility>

#include "db/file_uri.hpp"

namespace db {

const char* const unknown_sql = "(unknown)";

namespace {

// SQLite's own English text for a result code, primary or extended.
std::string code_text(int code) {
    const char* text = sqlite3_errstr(code);
    return text ? std::string(text) : std::string();
}

std::string sqlite_text(int code, std::string message) { return message.empty() ? code_text(code) : message; }

std::string compose(const char* kind, const std::string& message, const std::string& spec, const std::string& sql,
                    const std::string& extra) {
    std::string text = std::string(kind) + ": " + message + " (database \"" + database_path(spec) + "\"";
    // Compared by content, so SQL that literally reads "(unknown)" is left out as well; empty SQL
    // still prints, as a pair of quotes.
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

// what_ is composed from the members, not from the parameters, which have been moved from by then;
// what_ must therefore stay declared after the other members.
Error::Error(const char* kind, std::string caller, std::string spec, int error_code, std::string sql,
             std::string message, const std::string& extra)
    : caller_(std::move(caller)),
      spec_(std::move(spec)),
      error_code_(error_code),
      sql_(std::move(sql)),
      message_(sqlite_text(error_code, std::move(message))),
      what_(compose(kind, message_, spec_, sql_, extra)) {}

const char* Error::what() const noexcept { return what_.c_str(); }

std::string Error::description() const { return code_text(error_code_) + ", in statement \"" + sql_ + "\""; }

// No SQL is recorded here, so the text ends like (database "/x.bgi", parameter 3).
ValueBindError::ValueBindError(std::string caller, std::string spec, int error_code, uint64_t bind_position,
                               std::string message)
    : Error("db::ValueBindError", std::move(caller), std::move(spec), error_code, unknown_sql, std::move(message),
            "parameter " + std::to_string(bind_position)),
      bind_position_(std::to_string(bind_position)) {}

}  // namespace db
