#include "db/connection.hpp"

#include "db/sqlite3_connection.hpp"

namespace db {

Connection::UniquePtr Connection::create(const std::string& name, const std::string& mode) {
    return UniquePtr(new SQLite3Connection(name, mode, true));
}

void Connection::run_statement(const std::string& sql) {
    SQLStatement::UniquePtr statement = get_statement(sql);
    // Only the statement's effect matters, not whether it yields a row.
    (void)statement->step();
}

}  // namespace db
