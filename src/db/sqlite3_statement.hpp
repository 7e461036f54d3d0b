// A statement prepared on an SQLite 3 connection.
#ifndef DB_SQLITE3_STATEMENT_HPP
#define DB_SQLITE3_STATEMENT_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "db/sql_statement.hpp"

// Declares a prepared SQLite statement behind the SQLStatement interface: values are bound to
// numbered parameters, step() runs the statement, and the column getters read the current row.
// bind() and reset() return the statement, so calls can be chained. SQLite refuses a new binding
// on a statement that has been stepped and not yet reset, so a reused statement goes through
// reset(), then bind(), then step().
struct sqlite3_stmt;

namespace db {

class SQLite3Connection;

class SQLite3Statement : public SQLStatement {
public:
    // Prepares `sql` on `connection`, which must outlive the statement;
    // raises StatementPreparationError.
    SQLite3Statement(SQLite3Connection* connection, const std::string& sql);
    ~SQLite3Statement() override;
    // Copying is deleted because two objects would otherwise hold the same raw sqlite3_stmt
    // pointer.
    SQLite3Statement(const SQLite3Statement&) = delete;
    SQLite3Statement& operator=(const SQLite3Statement&) = delete;

    using SQLStatement::bind;

    [[nodiscard]] bool step() override;
    bool empty() const override;
    bool is_null(int column) const override;
    int get_number_of_columns() const override;
    std::string get_name_of_column(int column) const override;

    SQLStatement& bind(uint64_t i, int32_t value) override;
    SQLStatement& bind(uint64_t i, uint32_t value) override;
    SQLStatement& bind(uint64_t i, int64_t value) override;
    // SQLite's integers are signed 64-bit, so a value above 9223372036854775807 has no integer
    // form there.
    SQLStatement& bind(uint64_t i, uint64_t value) override;
    SQLStatement& bind(uint64_t i, double value) override;
    SQLStatement& bind(uint64_t i, const std::string& value) override;
    SQLStatement& bind(uint64_t i, const char* begin, const char* end) override;
    SQLStatement& bind(uint64_t i, const uint8_t* begin, const uint8_t* end) override;
    SQLStatement& bind_NULL(uint64_t i) override;

    SQLStatement& reset() override;
    std::string get_sql() const override;

    int32_t get_column_int(int column) const override;
    int64_t get_column_int64(int column) const override;
    double get_column_double(int column) const override;
    std::string get_column_string(int column) const override;
    char get_column_char(int column) const override;
    std::vector<uint8_t> get_column_blob(int column) const override;
    bool is_integer(int column) const override;

    // Implementation details follow.
private:
    // Callers number parameters with uint64_t but SQLite's bind functions take an int; a plain
    // cast would turn index 4294967297 into 1 and address the wrong parameter.
    int checked_index(uint64_t i) const;
    void check_bind(int result, uint64_t i) const;
    // Calls `bind_function` (one of SQLite's sqlite3_bind_*) on parameter `i`
    // with `values`, raising ValueBindError on failure; only the .cpp uses it.
    template <typename BindFunction, typename... Values>
    SQLStatement& bind_value(uint64_t i, BindFunction bind_function, Values... values);
    void bind_bytes(uint64_t i, const void* begin, std::size_t length);

    sqlite3_stmt* statement = nullptr;
    SQLite3Connection* connection;
    // Starts false because a freshly prepared statement stands on no row until it is stepped.
    bool have_row = false;
};

}  // namespace db

#endif
