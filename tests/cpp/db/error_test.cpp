/*
 * Provokes real SQLite failures through db::Connection and checks what the raised errors of the
 * db::Error family carry: exact class, code, message, database, statement and the assembled what()
 * text. Further tests build such errors by hand, so classes and codes can be checked without a
 * database. The last two cover the path helpers: db::database_path has to undo db::file_uri,
 * because what() shows a URI as its plain path, and db::absolute_path puts the working directory
 * before relative names. No test depends on another having run.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <typeinfo>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/file_uri.hpp"
#include "db/sqlite3_connection.hpp"
#include "support/temp_dir.hpp"

namespace {

// The databases the failures below are provoked on.
class Databases {
public:
    // Both files are complete before a case opens them: the connection is released when c leaves
    // scope, and the temporary stream is flushed and closed at the end of its statement. The
    // folder of `missing` is deliberately not made, so opening that path has to fail.
    Databases() {
        db::Connection::UniquePtr c = db::Connection::create(table, "rw");
        c->run_statement("CREATE TABLE t (id INTEGER PRIMARY KEY)");
        c->run_statement("INSERT INTO t VALUES (1)");
        std::ofstream(text) << "this is not an SQLite database, only some text that is long enough to matter\n";
    }

    // Declared first because members are initialised in declaration order and the paths below call
    // dir.file(). It is also destroyed last.
    TempDir dir;
    const std::string table = dir.file("t.db");  // table t (id INTEGER PRIMARY KEY) holding id 1
    const std::string text = dir.file("text.db");
    const std::string missing = dir.file("missing dir/x?.db");  // its folder does not exist
};

// Takes the expected wording from the linked SQLite itself, so a test that uses it does not depend
// on how one SQLite release phrases a code.
std::string code_text(int code) { return sqlite3_errstr(code); }

TEST(DbError, RealFailuresCarrySqlitesMessageCodeTextDatabaseAndStatement) {
    Databases d;
    const std::string unknown = "(unknown)";
    struct Case {
        const char* name;
        std::function<void()> fail;
        // A reference is enough, since type_info objects live until the program ends.
        const std::type_info& type;  // the exact class raised
        const char* kind;
        int code;
        int text_code;  // the code whose SQLite text the description starts with
        std::string message;
        std::string spec;
        std::string database;  // as `what` names it
        std::string sql;
        std::string extra;  // after the statement in `what`
    };
    const std::string no_table = "SELECT * FROM nope";
    const std::string syntax = "SELEC 1";
    const std::string master = "SELECT * FROM sqlite_master";
    const std::string insert = "INSERT INTO t VALUES (1)";
    // The spec keeps this URI as it was passed, while what() has to show the decoded path. The
    // space and "?" in `missing` make the two differ visibly.
    const std::string uri = db::file_uri(d.missing, "nolock=1");
    // The lambdas capture the locals above by reference, which holds because they run only inside
    // this test. Most of them use a temporary connection that is gone by the time the error is
    // caught, so the error must own its strings rather than point into the connection.
    const Case cases[] = {
        {"no such table", [&] { (void)db::Connection::create(d.table, "r")->get_statement(no_table); },
         typeid(db::StatementPreparationError), "db::StatementPreparationError", 1, 1, "no such table: nope", d.table,
         d.table, no_table, ""},
        {"syntax error", [&] { (void)db::Connection::create(d.table, "r")->get_statement(syntax); },
         typeid(db::StatementPreparationError), "db::StatementPreparationError", 1, 1, "near \"SELEC\": syntax error",
         d.table, d.table, syntax, ""},
        {"not a database", [&] { (void)db::Connection::create(d.text, "r")->get_statement(master); },
         typeid(db::StatementPreparationError), "db::StatementPreparationError", 26, 26, "file is not a database",
         d.text, d.text, master, ""},
        {"missing file", [&] { (void)db::Connection::create(d.missing, "r"); }, typeid(db::ConnectionError),
         "db::ConnectionError", 14, 14, "unable to open database file", d.missing, d.missing, unknown, ""},
        {"missing file by URI, named by its path", [&] { (void)db::Connection::create(uri, "r"); },
         typeid(db::ConnectionError), "db::ConnectionError", 14, 14, "unable to open database file", uri, d.missing,
         unknown, ""},
        // SQLite refuses the open flags before it has a handle with a message.
        {"unknown mode", [&] { (void)db::Connection::create(d.table, "w"); }, typeid(db::ConnectionError),
         "db::ConnectionError", 21, 21, code_text(21), d.table, d.table, unknown, ""},
        {"read-only write", [&] { db::Connection::create(d.table, "r")->run_statement(insert); },
         typeid(db::StatementStepError), "db::StatementStepError", 8, 8, "attempt to write a readonly database",
         d.table, d.table, insert, ""},
        {"duplicate key", [&] { db::Connection::create(d.table, "rw")->run_statement(insert); },
         typeid(db::StatementStepError), "db::StatementStepError", 19, 19, "UNIQUE constraint failed: t.id", d.table,
         d.table, insert, ""},
        // An extended code reads as its primary code.
        {"duplicate key, extended code",
         [&] {
             // With extended codes on, the same duplicate insert reports 1555 (19 + 6 * 256)
             // instead of 19. The error keeps the full 1555, but its description starts with the
             // text for 19. The switch needs the raw handle, hence the cast; a connection of
             // another class would throw std::bad_cast, which the loop does not catch as a
             // db::Error.
             db::Connection::UniquePtr c = db::Connection::create(d.table, "rw");
             sqlite3_extended_result_codes(dynamic_cast<db::SQLite3Connection&>(*c).handle(), 1);
             c->run_statement(insert);
         },
         typeid(db::StatementStepError), "db::StatementStepError", SQLITE_CONSTRAINT_PRIMARYKEY, SQLITE_CONSTRAINT,
         "UNIQUE constraint failed: t.id", d.table, d.table, insert, ""},
        {"reset after a failed step",
         [&] {
             db::Connection::UniquePtr c = db::Connection::create(d.table, "rw");
             db::SQLStatement::UniquePtr s = c->get_statement(insert);
             // The step's own error is swallowed here so that the one reaching the loop comes from
             // reset(). SQLite's reset returns the code of the last failed step, so the same 19
             // appears a second time.
             try {
                 (void)s->step();
             } catch (const db::StatementStepError&) {
             }
             // Raised as the base class and without the SQL, which is why this row expects
             // "(unknown)" although a statement was at hand.
             s->reset();
         },
         typeid(db::Error), "db::Error", 19, 19, "UNIQUE constraint failed: t.id", d.table, d.table, unknown, ""},
        {"bind out of range",
         [&] { db::Connection::create(d.table, "r")->get_statement("SELECT ?1")->bind(3, int32_t(1)); },
         typeid(db::ValueBindError), "db::ValueBindError", 25, 25, "column index out of range", d.table, d.table,
         unknown, ", parameter 3"},
        // An index beyond SQLite's int is refused before SQLite is asked.
        {"bind index beyond an int",
         [&] { db::Connection::create(d.table, "r")->get_statement("SELECT ?1")->bind(uint64_t(1) << 40, 1.0); },
         typeid(db::ValueBindError), "db::ValueBindError", 25, 25, code_text(25), d.table, d.table, unknown,
         ", parameter 1099511627776"},
    };
    // Failures are recorded without leaving the loop, and each check prints the case name, so one
    // run shows the state of the whole table.
    for (const Case& c : cases) {
        try {
            c.fail();
            ADD_FAILURE() << c.name << ": no error raised";
        } catch (const db::Error& error) {
            // Catching by reference keeps the dynamic type, and typeid compares it exactly. The
            // catch clause alone would also accept a base or sibling class.
            EXPECT_TRUE(typeid(error) == c.type) << c.name;
            EXPECT_EQ(error.error_code(), c.code) << c.name;
            EXPECT_EQ(error.message(), c.message) << c.name;
            EXPECT_EQ(error.spec(), c.spec) << c.name;
            EXPECT_EQ(error.sql(), c.sql) << c.name;
            // description() keeps the statement clause even when the statement is "(unknown)";
            // what() leaves it out in that case, as the next line works out.
            EXPECT_EQ(error.description(), code_text(c.text_code) + ", in statement \"" + c.sql + "\"") << c.name;
            const std::string statement = c.sql == unknown ? "" : ", in statement \"" + c.sql + "\"";
            EXPECT_EQ(std::string(error.what()), std::string(c.kind) + ": " + c.message + " (database \"" + c.database +
                                                     "\"" + statement + c.extra + ")")
                << c.name;
        }
    }
}

TEST(DbError, DescriptionNeverDropsTheCodesText) {
    // Codes no failure carries still read as SQLite names them.
    for (const int code : {0, 27, -1, SQLITE_ROW, SQLITE_DONE}) {
        // Built without a message, so the description can come only from the code and the
        // statement.
        const db::Error error("caller()", "spec", code, "SELECT 1");
        EXPECT_EQ(error.description(), code_text(code) + ", in statement \"SELECT 1\"") << code;
        // Guards the check above: were SQLite's text empty, a description that had lost it would
        // still compare equal.
        EXPECT_NE(code_text(code), "") << code;
    }
}

// The `what` of an error of class E built from the fields; for ValueBindError
// `sql` holds the parameter's index.
template <typename E>
std::string what_of(const char* spec, int code, const char* sql, const char* message) {
    // The result is copied into a std::string before the temporary error is destroyed, so no
    // pointer into it escapes.
    return E("c", spec, code, sql, message).what();
}

// The specialisation is needed because this class takes a numeric index where the others take SQL.
// Keeping the same signature lets it sit in the same table of function pointers. std::stoull
// throws on text without a leading number, so such rows need digits in `sql`.
template <>
std::string what_of<db::ValueBindError>(const char* spec, int code, const char* sql, const char* message) {
    return db::ValueBindError("c", spec, code, std::stoull(sql), message).what();
}

TEST(DbError, WhatNamesTheClassSqlitesMessageTheDatabaseAndTheStatement) {
    struct Case {
        const char* name;
        // A function pointer lets each row choose the error class, which is otherwise fixed at
        // compile time.
        std::string (*what_of)(const char* spec, int code, const char* sql, const char* message);
        const char* spec;
        int code;
        const char* sql;
        const char* message;
        const char* what;
    };
    // Two fallbacks show in these rows. An empty message is replaced by SQLite's text for the
    // code, so 5 gives "database is locked", and a statement of "(unknown)" drops its clause. For
    // the URI row, the scheme and "?nolock=1" go, %20 becomes a space and %3F a "?", which leaves
    // "/d/a b?.bgi".
    const Case cases[] = {
        {"plain error, SQLite's text for the code", &what_of<db::Error>, "x.db", 1, "(unknown)", "",
         "db::Error: SQL logic error (database \"x.db\")"},
        {"connection, own message, URI name shown as its path", &what_of<db::ConnectionError>,
         "file:///d/a%20b%3F.bgi?nolock=1", 14, "(unknown)", "unable to open",
         "db::ConnectionError: unable to open (database \"/d/a b?.bgi\")"},
        {"preparation with its statement", &what_of<db::StatementPreparationError>, "s.db", 1, "SELECT * FROM V",
         "no such table: V",
         "db::StatementPreparationError: no such table: V (database \"s.db\", in statement \"SELECT * FROM V\")"},
        {"step", &what_of<db::StatementStepError>, "s.db", 19, "INSERT", "UNIQUE constraint failed: t.id",
         "db::StatementStepError: UNIQUE constraint failed: t.id (database \"s.db\", in statement \"INSERT\")"},
        {"transaction", &what_of<db::TransactionError>, "s.db", 5, "BEGIN", "",
         "db::TransactionError: database is locked (database \"s.db\", in statement \"BEGIN\")"},
        {"bind names the parameter", &what_of<db::ValueBindError>, "file:rel/x.db", 25, "3", "",
         "db::ValueBindError: column index out of range (database \"rel/x.db\", parameter 3)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.what_of(c.spec, c.code, c.sql, c.message), c.what) << c.name;
    }
}

TEST(DbError, FieldsKeepTheDetail) {
    // The index is larger than 4294967295, so it would come back changed if it passed through 32
    // bits on its way to bind_position().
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
    EXPECT_EQ(std::string(open.what()),
              "db::ConnectionError: unable to open database file (database \"" + long_name + "\")");
}

TEST(DbFileUri, DatabasePathUndoesFileUri) {
    // The names hold characters with a meaning in URIs. A literal "%41" is the sharpest one:
    // unless its "%" is itself escaped, decoding would turn it into "A" and name another file.
    const std::string paths[] = {"/data/a b/x.bgen.bgi", "/we?mode=memory&ird#na%41me.bgi", "//server/share/x.bgi",
                                 "/C:/tiny.bgen.bgi", "/\xc3\xa9t\xc3\xa9 %2F.bgi"};
    for (const std::string& path : paths) {
        EXPECT_EQ(db::database_path(db::file_uri(path, "nolock=1")), path);
        // Without parameters the round trip must hold as well, so decoding may not rely on finding
        // a "?".
        EXPECT_EQ(db::database_path(db::file_uri(path, "")), path);
    }
    // Names that are not URIs, and escapes that are not whole, stay as they are.
    EXPECT_EQ(db::database_path("plain/x.db"), "plain/x.db");
    EXPECT_EQ(db::database_path(":memory:"), ":memory:");
    // One hex digit after "%" is not an escape, so only the scheme is removed. In the next name
    // "zz" is not hex and the last "%" has nothing after it.
    EXPECT_EQ(db::database_path("file:a%4"), "a%4");
    EXPECT_EQ(db::database_path("file:a%zz%"), "a%zz%");
}

TEST(DbFileUri, AbsolutePathJoinsTheWorkingDirectory) {
    const std::string cwd = std::filesystem::current_path().string();
    // In the root directory the working directory already ends in "/", and adding another would
    // make the expected path start with "//".
    const std::string base = cwd == "/" ? cwd : cwd + "/";
    EXPECT_EQ(db::absolute_path("/abs/x.bgi"), "/abs/x.bgi");
    EXPECT_EQ(db::absolute_path(""), "");
    // On this platform "C:/x" is the file x in a directory named "C:".
    EXPECT_EQ(db::absolute_path("C:/tiny.bgen.bgi"), base + "C:/tiny.bgen.bgi");
    EXPECT_EQ(db::absolute_path("a b/x?.bgi"), base + "a b/x?.bgi");
}

}  // namespace
