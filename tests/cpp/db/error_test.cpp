#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "db/Error.hpp"
#include "db/FileUri.hpp"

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

TEST(DbError, WhatNamesTheClassSqlitesMessageTheDatabaseAndTheStatement) {
    struct Case {
        const char* name;
        std::function<db::Error()> make;
        const char* what;
    };
    const Case cases[] = {
        {"plain error, SQLite's text for the code",
         [] { return db::Error("c", "x.db", 1); },
         "db::Error: SQL logic error (database \"x.db\")"},
        {"connection, own message, URI name shown as its path",
         [] { return db::ConnectionError("c", "file:///d/a%20b%3F.bgi?nolock=1", 14, "(unknown)", "unable to open"); },
         "db::ConnectionError: unable to open (database \"/d/a b?.bgi\")"},
        {"preparation with its statement",
         [] { return db::StatementPreparationError("c", "s.db", 1, "SELECT * FROM V", "no such table: V"); },
         "db::StatementPreparationError: no such table: V (database \"s.db\", in statement \"SELECT * FROM V\")"},
        {"step",
         [] { return db::StatementStepError("c", "s.db", 19, "INSERT", "UNIQUE constraint failed: t.id"); },
         "db::StatementStepError: UNIQUE constraint failed: t.id (database \"s.db\", in statement \"INSERT\")"},
        {"transaction",
         [] { return db::TransactionError("c", "s.db", 5, "BEGIN", ""); },
         "db::TransactionError: database is locked (database \"s.db\", in statement \"BEGIN\")"},
        {"bind names the parameter",
         [] { return db::ValueBindError("c", "file:rel/x.db", 25, 3); },
         "db::ValueBindError: column index out of range (database \"rel/x.db\", parameter 3)"},
    };
    for (const Case& c : cases) {
        const db::Error error = c.make();
        EXPECT_STREQ(error.what(), c.what) << c.name;
    }
}

TEST(DbError, FieldsKeepTheDetail) {
    const db::ValueBindError bind("SQLite3Statement::bind()", "x.db", 25, 12345678901ull, "out of range");
    EXPECT_EQ(bind.bind_position(), "12345678901");
    EXPECT_EQ(bind.sql(), "(unknown)");
    EXPECT_EQ(bind.caller(), "SQLite3Statement::bind()");
    EXPECT_EQ(bind.spec(), "x.db");
    EXPECT_EQ(bind.error_code(), 25);
    EXPECT_EQ(bind.message(), "out of range");
    // A message of thousands of characters is kept whole.
    const std::string long_name(5000, 'n');
    const db::ConnectionError open("c", long_name, 14, "(unknown)", "unable to open database file");
    EXPECT_EQ(std::string(open.what()), "db::ConnectionError: unable to open database file (database \"" + long_name + "\")");
}

TEST(DbFileUri, DatabasePathUndoesFileUri) {
    const std::string paths[] = {"/data/a b/x.bgen.bgi", "/we?mode=memory&ird#na%41me.bgi", "//server/share/x.bgi",
                                 "/C:/tiny.bgen.bgi", "/\xc3\xa9t\xc3\xa9 %2F.bgi"};
    for (const std::string& path : paths) {
        EXPECT_EQ(db::database_path(db::file_uri(path, "nolock=1")), path);
        EXPECT_EQ(db::database_path(db::file_uri(path, "")), path);
    }
    // Names that are not URIs, and escapes that are not whole, stay as they are.
    EXPECT_EQ(db::database_path("plain/x.db"), "plain/x.db");
    EXPECT_EQ(db::database_path(":memory:"), ":memory:");
    EXPECT_EQ(db::database_path("file:a%4"), "a%4");
    EXPECT_EQ(db::database_path("file:a%zz%"), "a%zz%");
}

TEST(DbFileUri, AbsolutePathJoinsTheWorkingDirectory) {
    const std::string cwd = std::filesystem::current_path().string();
    const std::string base = cwd == "/" ? cwd : cwd + "/";
    EXPECT_EQ(db::absolute_path("/abs/x.bgi"), "/abs/x.bgi");
    EXPECT_EQ(db::absolute_path(""), "");
    // On this platform "C:/x" is the file x in a directory named "C:".
    EXPECT_EQ(db::absolute_path("C:/tiny.bgen.bgi"), base + "C:/tiny.bgen.bgi");
    EXPECT_EQ(db::absolute_path("a b/x?.bgi"), base + "a b/x?.bgi");
}

}  // namespace
