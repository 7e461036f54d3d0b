/*
 * Implements a prepared statement on top of SQLite's C interface. The constructor has the
 * connection prepare the SQL, step() goes back through the connection so that failures carry its
 * name and message, and the column readers ask SQLite directly about the current row. The bind
 * overloads share one path: the index is checked, SQLite is called, and a result other than
 * SQLITE_OK becomes a ValueBindError. SQLite refuses to bind while a statement is partway through
 * its rows, so the order for reuse is bind, step, read, reset.
 */
#include "db/sqlite3_statement.hpp"

#include <sqlite3.h>

#include <climits>

#include "db/error.hpp"
#include "db/sqlite3_connection.hpp"

namespace db {

namespace {

const char* const bind_caller = "SQLite3Statement::bind()";

}  // namespace

// When prepare_sql throws, no object exists and the destructor does not run; prepare_sql has
// finalised its own handle by then.
SQLite3Statement::SQLite3Statement(SQLite3Connection* connection_, const std::string& sql)
    : statement(connection_->prepare_sql(sql)), connection(connection_) {}

// Must run before the connection closes, which finalises the statements still left on it: a later
// call here would finalise the same handle twice. A null handle is ignored by SQLite.
SQLite3Statement::~SQLite3Statement() { sqlite3_finalize(statement); }

bool SQLite3Statement::step() {
    have_row = connection->step_statement(statement);
    return have_row;
}

bool SQLite3Statement::empty() const { return !have_row; }

bool SQLite3Statement::is_null(int column) const { return sqlite3_column_type(statement, column) == SQLITE_NULL; }

int SQLite3Statement::get_number_of_columns() const { return sqlite3_column_count(statement); }

// sqlite3_column_origin_name is present only in SQLite libraries built with
// SQLITE_ENABLE_COLUMN_METADATA; linking fails with others.
std::string SQLite3Statement::get_name_of_column(int column) const {
    // SQLite does not accept a missing statement here (SQL without a statement).
    const char* name = statement ? sqlite3_column_origin_name(statement, column) : nullptr;
    return name ? std::string(name) : std::string();
}

// For example, 4294967297 cut to 32 bits would be parameter 1. Index 0 passes this check and is
// refused by SQLite itself, which check_bind then reports.
int SQLite3Statement::checked_index(uint64_t i) const {
    // SQLite numbers parameters with an int; a larger index must not wrap
    // round to a different parameter.
    if (i > static_cast<uint64_t>(INT_MAX)) {
        throw ValueBindError(bind_caller, connection->get_spec(), SQLITE_RANGE, i);
    }
    return static_cast<int>(i);
}

// Call it directly after the bind: another SQLite call on the same connection may replace the
// message read here.
void SQLite3Statement::check_bind(int result, uint64_t i) const {
    if (result != SQLITE_OK) {
        throw ValueBindError(bind_caller, connection->get_spec(), result, i, connection->last_message());
    }
}

// Serves the sqlite3_bind_* functions that take the statement, the index and then the values; for
// bind_NULL the pack of values is empty.
template <typename BindFunction, typename... Values>
SQLStatement& SQLite3Statement::bind_value(uint64_t i, BindFunction bind_function, Values... values) {
    check_bind(bind_function(statement, checked_index(i), values...), i);
    return *this;
}

// The unsigned forms pass their bits on unchanged, as SQLite stores signed integers.
SQLStatement& SQLite3Statement::bind(uint64_t i, int32_t value) { return bind_value(i, sqlite3_bind_int, value); }

// 4294967295 is stored as -1; get_column_int returns -1, and converting that to uint32_t restores
// the number.
SQLStatement& SQLite3Statement::bind(uint64_t i, uint32_t value) {
    return bind_value(i, sqlite3_bind_int, static_cast<int>(value));
}

SQLStatement& SQLite3Statement::bind(uint64_t i, int64_t value) {
    return bind_value(i, sqlite3_bind_int64, static_cast<sqlite3_int64>(value));
}

// Values from 2^63 up become negative, so SQL comparisons and ORDER BY place them below zero.
SQLStatement& SQLite3Statement::bind(uint64_t i, uint64_t value) {
    return bind_value(i, sqlite3_bind_int64, static_cast<sqlite3_int64>(value));
}

SQLStatement& SQLite3Statement::bind(uint64_t i, double value) { return bind_value(i, sqlite3_bind_double, value); }

SQLStatement& SQLite3Statement::bind(uint64_t i, const std::string& value) {
    const int index = checked_index(i);
    if (value.size() > static_cast<std::size_t>(INT_MAX)) {
        throw ValueBindError(bind_caller, connection->get_spec(), SQLITE_TOOBIG, i);
    }
    // The explicit length keeps zero bytes inside the text, and SQLITE_TRANSIENT makes SQLite copy
    // it before returning, which the temporary string made by the const char* overload relies on.
    check_bind(sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT), i);
    return *this;
}

// A range whose end lies before its begin arrives as a huge length and is refused as too big.
void SQLite3Statement::bind_bytes(uint64_t i, const void* begin, std::size_t length) {
    const int index = checked_index(i);
    if (length > static_cast<std::size_t>(INT_MAX)) {
        throw ValueBindError(bind_caller, connection->get_spec(), SQLITE_TOOBIG, i);
    }
    // SQLite binds NULL for a null pointer; an empty range is an empty blob.
    static const char nothing = 0;
    check_bind(
        sqlite3_bind_blob(statement, index, begin ? begin : &nothing, static_cast<int>(length), SQLITE_TRANSIENT), i);
}

SQLStatement& SQLite3Statement::bind(uint64_t i, const char* begin, const char* end) {
    bind_bytes(i, begin, static_cast<std::size_t>(end - begin));
    return *this;
}

SQLStatement& SQLite3Statement::bind(uint64_t i, const uint8_t* begin, const uint8_t* end) {
    bind_bytes(i, begin, static_cast<std::size_t>(end - begin));
    return *this;
}

SQLStatement& SQLite3Statement::bind_NULL(uint64_t i) { return bind_value(i, sqlite3_bind_null); }

// sqlite3_reset repeats the code of a failed last step although it does rewind the statement, so
// an Error from here reports that earlier failure.
SQLStatement& SQLite3Statement::reset() {
    const int result = sqlite3_reset(statement);
    if (result != SQLITE_OK) {
        throw Error("SQLite3Statement::reset()", connection->get_spec(), result, unknown_sql,
                    connection->last_message());
    }
    return *this;
}

std::string SQLite3Statement::get_sql() const {
    const char* text = statement ? sqlite3_sql(statement) : nullptr;
    return text ? std::string(text) : std::string();
}

int32_t SQLite3Statement::get_column_int(int column) const { return sqlite3_column_int(statement, column); }

int64_t SQLite3Statement::get_column_int64(int column) const { return sqlite3_column_int64(statement, column); }

double SQLite3Statement::get_column_double(int column) const { return sqlite3_column_double(statement, column); }

// SQLite owns the text and may free it at the next step, reset or conversion of the column, hence
// the copy.
std::string SQLite3Statement::get_column_string(int column) const {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

char SQLite3Statement::get_column_char(int column) const {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? static_cast<char>(text[0]) : '\0';
}

std::vector<uint8_t> SQLite3Statement::get_column_blob(int column) const {
    // Fetched before the length, since fetching may convert the value and the length must describe
    // the converted bytes. An empty blob also comes back as a null pointer.
    const uint8_t* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
    const int length = sqlite3_column_bytes(statement, column);
    if (data == nullptr || length <= 0) {
        return std::vector<uint8_t>();
    }
    return std::vector<uint8_t>(data, data + length);
}

// Ask this, like is_null, before reading the column: once a reader has converted the value, SQLite
// leaves the reported type undefined.
bool SQLite3Statement::is_integer(int column) const { return sqlite3_column_type(statement, column) == SQLITE_INTEGER; }

}  // namespace db
