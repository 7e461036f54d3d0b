#include "db/Error.hpp"

#include <utility>

namespace db {

const char* const unknown_sql = "(unknown)";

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

Error::Error(std::string caller, std::string spec, int error_code, std::string sql)
    : caller_(std::move(caller)), spec_(std::move(spec)), error_code_(error_code), sql_(std::move(sql)) {}

const char* Error::what() const noexcept { return "db::Error"; }

std::string Error::description() const {
    return error_code_text(error_code_) + ", in statement \"" + sql_ + "\"";
}

const char* ConnectionError::what() const noexcept { return "db::ConnectionError"; }
const char* StatementPreparationError::what() const noexcept { return "db::StatementPreparationError"; }
const char* StatementStepError::what() const noexcept { return "db::StatementStepError"; }
const char* TransactionError::what() const noexcept { return "db::TransactionError"; }

ValueBindError::ValueBindError(std::string caller, std::string spec, int error_code, uint64_t bind_position)
    : Error(std::move(caller), std::move(spec), error_code), bind_position_(std::to_string(bind_position)) {}

const char* ValueBindError::what() const noexcept { return "db::ValueBindError"; }

}  // namespace db
