/*
 * Refuses a null text pointer with a ValueBindError and passes other text on as a std::string.
 */
#include "db/sql_statement.hpp"

#include "db/error.hpp"

namespace db {

SQLStatement& SQLStatement::bind(uint64_t i, const char* value) {
    if (value == nullptr) {
        throw ValueBindError("SQLStatement::bind()", "(unknown)", 21 /* SQLITE_MISUSE */, i);
    }
    return bind(i, std::string(value));
}

}  // namespace db
