// A prepared SQL statement: step through its rows, bind its parameters and
// read its columns. Parameter indices are 1-based, column numbers 0-based.
#ifndef DB_SQL_STATEMENT_HPP
#define DB_SQL_STATEMENT_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace db {

class SQLStatement {
public:
    typedef std::unique_ptr<SQLStatement> UniquePtr;

    virtual ~SQLStatement() {}

    // Advances to the next row: true for a row, false when done. Any other
    // outcome raises StatementStepError.
    [[nodiscard]] virtual bool step() = 0;
    // True before the first step and after the step that finished.
    virtual bool empty() const = 0;
    // True when column `column` of the current row is NULL.
    virtual bool is_null(int column) const = 0;
    virtual int get_number_of_columns() const = 0;
    // The table column that result column `column` comes from (not its alias);
    // empty for an expression or an out-of-range column.
    virtual std::string get_name_of_column(int column) const = 0;

    // Binds a value to parameter `i`; failures raise ValueBindError. Unsigned
    // values are stored bit for bit in SQLite's signed integers. Text and
    // blobs are copied, so the caller's buffer may change right after.
    virtual SQLStatement& bind(uint64_t i, int32_t value) = 0;
    virtual SQLStatement& bind(uint64_t i, uint32_t value) = 0;
    virtual SQLStatement& bind(uint64_t i, int64_t value) = 0;
    virtual SQLStatement& bind(uint64_t i, uint64_t value) = 0;
    virtual SQLStatement& bind(uint64_t i, double value) = 0;
    virtual SQLStatement& bind(uint64_t i, const std::string& value) = 0;
    // Blobs of [begin, end); an empty range is an empty blob, not NULL.
    virtual SQLStatement& bind(uint64_t i, const char* begin, const char* end) = 0;
    virtual SQLStatement& bind(uint64_t i, const uint8_t* begin, const uint8_t* end) = 0;
    virtual SQLStatement& bind_NULL(uint64_t i) = 0;
    // Null-terminated text, bound as a string; a null pointer raises ValueBindError.
    SQLStatement& bind(uint64_t i, const char* value);

    // Rewinds the statement so it can be stepped again; bindings stay.
    // Raises Error when the last step had failed.
    virtual SQLStatement& reset() = 0;
    virtual std::string get_sql() const = 0;

    // Column readers with SQLite's conversions. Text stops at its first zero
    // byte; NULL reads as empty text and as char 0. A blob that is NULL or
    // out of range reads as an empty byte list.
    virtual int32_t get_column_int(int column) const = 0;
    virtual int64_t get_column_int64(int column) const = 0;
    virtual double get_column_double(int column) const = 0;
    virtual std::string get_column_string(int column) const = 0;
    virtual char get_column_char(int column) const = 0;
    virtual std::vector<uint8_t> get_column_blob(int column) const = 0;
    // True when column `column` of the current row is stored as an integer
    // (not NULL, real, text or blob), so that no conversion stands behind it.
    virtual bool is_integer(int column) const = 0;

    // The reader for T: int32_t, int64_t, double, std::string, char or
    // std::vector<uint8_t>.
    template <typename T>
    T get_column(int column) const;
};

template <typename T>
T SQLStatement::get_column(int column) const {
    if constexpr (std::is_same_v<T, int32_t>) {
        return get_column_int(column);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return get_column_int64(column);
    } else if constexpr (std::is_same_v<T, double>) {
        return get_column_double(column);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return get_column_string(column);
    } else if constexpr (std::is_same_v<T, char>) {
        return get_column_char(column);
    } else {
        static_assert(std::is_same_v<T, std::vector<uint8_t>>, "no column reader for this type");
        return get_column_blob(column);
    }
}

}  // namespace db

#endif
