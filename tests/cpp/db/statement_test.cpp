/*
 * Runs statements on a small in-memory database and checks the life of a db::SQLStatement:
 * prepare, bind, step, read columns, reset. Parameters are numbered from 1 and columns from 0, so
 * a value bound to parameter n of a plain "SELECT ?, ..." is read from column n - 1. Reading a
 * NULL or absent column gives an empty value, whereas a bad bind or a failed step raises an error
 * that the tests examine field by field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace {

class DbStatement : public ::testing::Test {
protected:
    // An in-memory database belongs to its connection, so each test starts with exactly these two
    // rows. Between them they hold a NULL in either optional column.
    void SetUp() override {
        c = db::Connection::create(":memory:", "rw");
        c->run_statement("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
        c->run_statement("INSERT INTO t VALUES (1, 'one', NULL)");
        c->run_statement("INSERT INTO t VALUES (2, NULL, x'00ff10')");
    }
    // A fixture member outlives the locals of a test body, so statements are destroyed before the
    // connection they came from.
    db::Connection::UniquePtr c;
};

TEST_F(DbStatement, EmptyFollowsTheStatementsLife) {
    db::SQLStatement::UniquePtr s = c->get_statement("SELECT id FROM t ORDER BY id");
    // empty() tells whether there is a current row: true before the first step, false on a row,
    // and true again once step() has returned false.
    EXPECT_TRUE(s->empty());
    ASSERT_TRUE(s->step());
    EXPECT_FALSE(s->empty());
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->get_column<int64_t>(0), 2);
    EXPECT_FALSE(s->step());
    EXPECT_TRUE(s->empty());
    // A reset statement runs again from the start.
    s->reset();
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->get_column<int32_t>(0), 1);
}

TEST_F(DbStatement, DuplicateKeyRaisesStepErrorAndReset) {
    const std::string sql = "INSERT INTO t (id) VALUES (1)";
    db::SQLStatement::UniquePtr s = c->get_statement(sql);
    try {
        (void)s->step();
        FAIL() << "no error raised";
    } catch (const db::StatementStepError& error) {
        EXPECT_EQ(error.error_code(), 19);
        EXPECT_EQ(error.sql(), sql);
        EXPECT_EQ(error.caller(), "SQLite3Connection::step_statement()");
        EXPECT_EQ(error.spec(), ":memory:");
        EXPECT_EQ(std::string(error.what()),
                  "db::StatementStepError: UNIQUE constraint failed: t.id (database "
                  "\":memory:\", in statement \"" +
                      sql + "\")");
    }
    // The failed step is reported again by reset, as a plain db::Error.
    try {
        // SQLite's reset returns the code of the step that failed, so cleaning up after a failure
        // can raise in its turn. Callers must expect that.
        s->reset();
        FAIL() << "no error raised";
    } catch (const db::Error& error) {
        // The handler would accept any subclass too; the "db::Error:" prefix is what shows the
        // plain class, and the text has no statement clause.
        EXPECT_EQ(std::string(error.what()), "db::Error: UNIQUE constraint failed: t.id (database \":memory:\")");
        EXPECT_EQ(error.error_code(), 19);
        EXPECT_EQ(error.caller(), "SQLite3Statement::reset()");
        EXPECT_EQ(error.sql(), "(unknown)");
    }
}

TEST_F(DbStatement, ColumnReadersOnNullAndOutOfRangeColumns) {
    db::SQLStatement::UniquePtr s = c->get_statement("SELECT id AS key, name, data, id + 1 FROM t ORDER BY id");
    ASSERT_EQ(s->get_number_of_columns(), 4);
    EXPECT_EQ(s->get_name_of_column(0), "id");  // origin, not the alias
    EXPECT_EQ(s->get_name_of_column(3), "");    // an expression has none
    EXPECT_EQ(s->get_name_of_column(9), "");

    ASSERT_TRUE(s->step());  // row 1: data NULL
    EXPECT_TRUE(s->is_null(2));
    EXPECT_TRUE(s->get_column_blob(2).empty());
    // Valid columns here are 0 to 3. One past the end and a negative index read as empty, just
    // like the NULL above, so only is_null() on a valid column identifies a real NULL.
    EXPECT_TRUE(s->get_column_blob(4).empty());
    EXPECT_TRUE(s->get_column_blob(-1).empty());
    EXPECT_EQ(s->get_column_string(1), "one");
    EXPECT_EQ(s->get_column_char(1), 'o');
    EXPECT_TRUE(s->is_integer(0));
    EXPECT_FALSE(s->is_integer(1));

    ASSERT_TRUE(s->step());  // row 2: name NULL
    EXPECT_TRUE(s->is_null(1));
    EXPECT_EQ(s->get_column<std::string>(1), "");
    EXPECT_EQ(s->get_column<char>(1), '\0');
    EXPECT_EQ(s->get_column<std::string>(7), "");
    EXPECT_EQ(s->get_column<std::vector<uint8_t>>(2), (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    // The stored integer 2 + 1 is converted to 3.0 on reading.
    EXPECT_EQ(s->get_column<double>(3), 3.0);
}

TEST_F(DbStatement, EveryBindFormRoundTrips) {
    const char chars[] = {'a', '\0', 'b'};
    const uint8_t bytes[] = {1, 2, 3, 4};
    const std::string text = "text";
    db::SQLStatement::UniquePtr s = c->get_statement("SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    // The calls chain because bind() returns the statement. Character and byte ranges are given as
    // begin and end pointers and stored as blobs, so the zero byte in `chars` survives.
    s->bind(1, int32_t(-5))
        .bind(2, std::numeric_limits<uint32_t>::max())
        .bind(3, std::numeric_limits<int64_t>::min())
        .bind(4, std::numeric_limits<uint64_t>::max())
        .bind(5, 2.5)
        .bind(6, std::string("bytes\0kept", 10))
        .bind(7, chars, chars + 3)
        .bind(8, bytes, bytes + 4)
        .bind_NULL(9)
        .bind(10, "plain");
    s->bind(11, static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(nullptr));
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->get_column_int(0), -5);
    EXPECT_EQ(s->get_column_int(1), -1);  // stored bit for bit
    EXPECT_EQ(s->get_column_int64(2), std::numeric_limits<int64_t>::min());
    // SQLite's integers are signed and 64 bits wide, so the largest unsigned value, all bits set,
    // reads back as -1. A caller storing such values must cast them back.
    EXPECT_EQ(s->get_column_int64(3), -1);
    EXPECT_EQ(s->get_column_double(4), 2.5);
    EXPECT_EQ(s->get_column_string(5), "bytes");  // text reads to its first zero byte
    // All ten bytes were stored: five letters, the zero byte and four more. Only the text reader
    // stops early.
    EXPECT_EQ(s->get_column_blob(5).size(), 10u);
    EXPECT_EQ(s->get_column_blob(6), (std::vector<uint8_t>{'a', 0, 'b'}));
    EXPECT_EQ(s->get_column_blob(7), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(s->is_null(8));
    EXPECT_EQ(s->get_column_string(9), "plain");
    // An empty range is an empty blob, not NULL.
    EXPECT_FALSE(s->is_null(10));
    EXPECT_TRUE(s->get_column_blob(10).empty());
}

TEST_F(DbStatement, BindFailuresRaiseValueBindError) {
    db::SQLStatement::UniquePtr s = c->get_statement("SELECT ?");
    struct Case {
        uint64_t index;
        int code;
    };
    // 2^32 + 1 must not wrap round to parameter 1.
    const Case cases[] = {{0, 25}, {2, 25}, {(uint64_t(1) << 32) + 1, 25}};
    // The loop variable hides the fixture's connection c. One statement serves all cases, so it
    // also shows that a refused bind leaves it usable.
    for (const Case& c : cases) {
        try {
            s->bind(c.index, int64_t(1));
            ADD_FAILURE() << "no error for index " << c.index;
        } catch (const db::ValueBindError& error) {
            EXPECT_EQ(error.error_code(), c.code);
            EXPECT_EQ(error.bind_position(), std::to_string(c.index));
            EXPECT_EQ(error.caller(), "SQLite3Statement::bind()");
            EXPECT_EQ(error.sql(), "(unknown)");
        }
    }
    // None of the refused binds reached parameter 1, and an unbound parameter reads as NULL.
    ASSERT_TRUE(s->step());
    EXPECT_TRUE(s->is_null(0));
    EXPECT_THROW(s->bind(1, static_cast<const char*>(nullptr)), db::ValueBindError);
}

TEST_F(DbStatement, TextBindsAreCopied) {
    db::SQLStatement::UniquePtr s = c->get_statement("SELECT ?");
    std::string text = "before";
    s->bind(1, text);
    // The new text has the same length and can overwrite the old buffer in place, so a statement
    // that had kept only a pointer would now read "after!".
    text = "after!";
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->get_column_string(0), "before");
    EXPECT_EQ(s->get_sql(), "SELECT ?");
}

// For SQL holding only blanks or comments SQLite succeeds but hands back no statement. The wrapper
// must treat that as one that is already done, with no columns and no text.
TEST_F(DbStatement, SqlWithoutStatementRunsAsDone) {
    db::SQLStatement::UniquePtr s = c->get_statement("  /* nothing */ ");
    EXPECT_FALSE(s->step());
    EXPECT_EQ(s->get_number_of_columns(), 0);
    EXPECT_EQ(s->get_name_of_column(0), "");
    EXPECT_EQ(s->get_sql(), "");
}

}  // namespace
