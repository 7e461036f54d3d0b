#include <gtest/gtest.h>

#include "db/Error.hpp"

namespace {

TEST(DbError, DescriptionJoinsCodeTextAndStatement) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {1, "SQL error or missing database"},
        {14, "Unable to open the database file"},
        {19, "Abort due to constraint violation"},
        {26, "File opened that is not a database file"},
        {27, ""},
        {100, "sqlite3_step() has another row ready"},
        {101, "sqlite3_step() has finished executing"},
        {-1, ""},
        {1555, ""},
    };
    for (const Case& c : cases) {
        const db::Error error("caller()", "spec", c.code, "SELECT 1");
        EXPECT_EQ(error.description(), std::string(c.text) + ", in statement \"SELECT 1\"") << c.code;
    }
}

TEST(DbError, WhatNamesTheClassAndFieldsKeepTheDetail) {
    const db::ValueBindError bind("SQLite3Statement::bind()", "x.db", 25, 12345678901ull);
    EXPECT_STREQ(bind.what(), "db::ValueBindError");
    EXPECT_EQ(bind.bind_position(), "12345678901");
    EXPECT_EQ(bind.sql(), "(unknown)");
    EXPECT_EQ(bind.caller(), "SQLite3Statement::bind()");
    EXPECT_EQ(bind.spec(), "x.db");
    EXPECT_EQ(bind.error_code(), 25);

    EXPECT_STREQ(db::Error("c", "s", 1).what(), "db::Error");
    EXPECT_STREQ(db::ConnectionError("c", "s", 1).what(), "db::ConnectionError");
    EXPECT_STREQ(db::StatementPreparationError("c", "s", 1).what(), "db::StatementPreparationError");
    EXPECT_STREQ(db::StatementStepError("c", "s", 1).what(), "db::StatementStepError");
    EXPECT_STREQ(db::TransactionError("c", "s", 1).what(), "db::TransactionError");
}

}  // namespace
