/*
 * GoogleTest cases that pin down the db layer over SQLite: which error type and code a failure
 * raises, how paths become file URIs, how a progress handler interrupts a statement, and how
 * transactions commit or give up. Tests that touch files work in their own TempDir, and the rest
 * use :memory: or plain strings. Failures go through expect_error, which runs an action and passes
 * the caught exception to a check. The numbers compared with error_code() are SQLite result codes,
 * such as 5 for SQLITE_BUSY.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/file_uri.hpp"
#include "db/sqlite3_connection.hpp"
#include "support/temp_dir.hpp"

namespace {

// Raises E from `action` and hands it to `check`; fails the test otherwise.
template <typename E, typename Action, typename Check>
void expect_error(Action action, Check check) {
    // Only E and types derived from it are caught, so an exception of another type leaves the
    // helper and fails the test as unexpected.
    try {
        action();
        // Reached only when the action returns normally. ADD_FAILURE is not fatal, so the calling
        // test goes on with its next case.
        ADD_FAILURE() << "no error raised";
    } catch (const E& error) {
        check(error);
    }
}

TEST(DbConnection, OpenFailuresRaiseConnectionError) {
    TempDir dir;
    const std::string missing = dir.file("missing.db");
    struct Case {
        std::string mode;
        int code;
    };
    // Reading a file that does not exist gives 14 (SQLITE_CANTOPEN). The modes "w" and "" are
    // refused with 21 (SQLITE_MISUSE).
    const Case cases[] = {{"r", 14}, {"w", 21}, {"", 21}};
    for (const Case& c : cases) {
        expect_error<db::ConnectionError>([&] { (void)db::Connection::create(missing, c.mode); },
                                          [&](const db::ConnectionError& error) {
                                              EXPECT_EQ(error.error_code(), c.code) << c.mode;
                                              // rfind with position 0 can match only at the start,
                                              // so this is a prefix test: the description must
                                              // begin with SQLite's own text, but more may follow.
                                              EXPECT_EQ(error.description().rfind(sqlite3_errstr(c.code), 0), 0u);
                                              EXPECT_EQ(error.caller(), "SQLite3Connection::open_db_connection()");
                                              EXPECT_EQ(error.spec(), missing);
                                              // No statement exists yet while opening, so the
                                              // error carries this placeholder.
                                              EXPECT_EQ(error.sql(), "(unknown)");
                                          });
    }
}

TEST(DbConnection, ReadWriteCreatesAndReadOnlyRefusesWrites) {
    TempDir dir;
    const std::string path = dir.file("new.db");
    {
        db::Connection::UniquePtr rw = db::Connection::create(path, "rw");
        EXPECT_EQ(rw->get_spec(), path);
        rw->run_statement("CREATE TABLE t (x INTEGER)");
        rw->run_statement("INSERT INTO t VALUES (7)");
        rw->run_statement("INSERT INTO t VALUES (8)");
        // Without an INTEGER PRIMARY KEY the table gets automatic rowids, 1 and then 2. The value
        // is the rowid, not the inserted 8.
        EXPECT_EQ(rw->get_last_insert_row_id(), 2);
        // Text holding only a comment compiles to no statement in SQLite; it must pass without
        // raising.
        rw->run_statement("  -- no statement at all\n");
    }
    db::Connection::UniquePtr r = db::Connection::create(path, "r");
    db::SQLStatement::UniquePtr select = r->get_statement("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(select->step());
    EXPECT_EQ(select->get_column<int32_t>(0), 7);
    // Preparing an INSERT works on a read-only connection; SQLite refuses it with 8
    // (SQLITE_READONLY) when it runs, hence a step error and not a preparation error.
    expect_error<db::StatementStepError>([&] { r->run_statement("INSERT INTO t VALUES (9)"); },
                                         [](const db::StatementStepError& error) { EXPECT_EQ(error.error_code(), 8); });
}

TEST(DbConnection, PreparationErrorCarriesStatement) {
    db::Connection::UniquePtr c = db::Connection::create(":memory:", "rw");
    const std::string sql = "SELECT * FROM no_such_table";
    expect_error<db::StatementPreparationError>(
        [&] { (void)c->get_statement(sql); },
        [&](const db::StatementPreparationError& error) {
            EXPECT_EQ(error.error_code(), 1);
            EXPECT_EQ(error.sql(), sql);
            EXPECT_EQ(error.spec(), ":memory:");
            EXPECT_EQ(error.caller(), "SQLite3Connection::prepare_sql()");
            EXPECT_EQ(error.description(), std::string(sqlite3_errstr(1)) + ", in statement \"" + sql + "\"");
        });
}

TEST(DbConnection, NotADatabaseFailsAtFirstStatement) {
    TempDir dir;
    const std::string path = dir.file("text.db");
    // The temporary stream is destroyed at the end of this expression, which flushes and closes
    // the file before SQLite opens it.
    std::ofstream(path) << "this is not an SQLite database, only some text that is long enough to matter\n";
    // This succeeds because SQLite does not read the file header on opening. The first statement
    // needs the schema, and only then does 26 (SQLITE_NOTADB) appear.
    db::Connection::UniquePtr c = db::Connection::create(path, "r");
    expect_error<db::StatementPreparationError>([&] { (void)c->get_statement("SELECT * FROM sqlite_master"); },
                                                [](const db::Error& error) { EXPECT_EQ(error.error_code(), 26); });
}

TEST(DbFileUri, EncodesEverythingThatCouldChangeTheName) {
    struct Case {
        const char* path;
        const char* uri;
    };
    const Case cases[] = {
        {"/data/a b/x.bgen.bgi", "file:///data/a%20b/x.bgen.bgi?nolock=1"},
        {"rel/we?ird#na%me&mode=memory", "file:rel/we%3Fird%23na%25me%26mode%3Dmemory?nolock=1"},
        {"//server/share/x.bgi", "file:////server/share/x.bgi?nolock=1"},
        {"C:\\dir\\x.bgi", "file:///C:%5Cdir%5Cx.bgi?nolock=1"},
        {"\xc3\xa9t\xc3\xa9.bgi", "file:%C3%A9t%C3%A9.bgi?nolock=1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db::file_uri(c.path, "nolock=1"), c.uri);
    }
    // With no query the question mark is left out as well.
    EXPECT_EQ(db::file_uri("x.db", ""), "file:x.db");
}

TEST(DbFileUri, OpensTheFileWhoseNameHoldsUriCharacters) {
    TempDir dir;
    // Left unescaped, "?" would start the query and select a memory database, "#" would start a
    // fragment, and "%41" would decode to "A".
    const std::string path = dir.file("a?mode=memory#b%41c.db");
    {
        db::Connection::UniquePtr c = db::Connection::create(db::file_uri(path, ""), "rw");
        c->run_statement("CREATE TABLE marker (x INTEGER)");
    }
    // The database went to exactly that file name, not to memory or "a".
    std::ifstream created(path);
    EXPECT_TRUE(created.good());
    db::Connection::UniquePtr c = db::Connection::create(db::file_uri(path, "nolock=1"), "r");
    db::SQLStatement::UniquePtr s = c->get_statement("SELECT name FROM sqlite_master");
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->get_column<std::string>(0), "marker");
}

TEST(DbConnection, ProgressHandlerStopsARunningStatement) {
    db::Connection::UniquePtr c = db::Connection::create(":memory:", "rw");
    // About a million steps of the virtual machine in one sqlite3_step.
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) SELECT sum(i) FROM n";
    struct Case {
        const char* name;
        // A handler that throws must also end in an interrupted step: a std::runtime_error
        // reaching the test would not match the expected type.
        std::function<bool(int)> answer;  // given the call number, from 1
        bool stops;
    };
    const Case cases[] = {
        {"true at once", [](int) { return true; }, true},
        {"true at the third call", [](int call) { return call == 3; }, true},
        {"throws", [](int) -> bool { throw std::runtime_error("from the handler"); }, true},
        {"never true", [](int) { return false; }, false},
    };
    for (const Case& k : cases) {
        int calls = 0;
        // The lambda refers to this iteration's counter and case, so it must be removed before
        // they go out of scope.
        c->set_progress_handler(1000, [&] { return k.answer(++calls); });
        db::SQLStatement::UniquePtr s = c->get_statement(sql);
        if (k.stops) {
            expect_error<db::StatementStepError>([&] { (void)s->step(); },
                                                 [&](const db::StatementStepError& error) {
                                                     EXPECT_EQ(error.error_code(), 9) << k.name;
                                                     EXPECT_EQ(error.message(), "interrupted") << k.name;
                                                 });
        } else {
            ASSERT_TRUE(s->step()) << k.name;
            // The sum of 0 to 200000 is 20000100000, too large for 32 bits, hence int64_t and the
            // ll suffix.
            EXPECT_EQ(s->get_column<int64_t>(0), 200000ll * 200001 / 2);
        }
        EXPECT_GE(calls, 1) << k.name;
        // Removed, the handler is never asked again.
        c->set_progress_handler(0, db::Connection::ProgressHandler());
        const int before = calls;
        // Running the full query again also shows that the connection stays usable after an
        // interrupt.
        db::SQLStatement::UniquePtr again = c->get_statement(sql);
        ASSERT_TRUE(again->step()) << k.name;
        EXPECT_EQ(calls, before) << k.name;
    }
}

// Trace callback for SQLITE_TRACE_STMT: SQLite passes the statement text as the last argument, and
// context points to the caller's counter. Comparing 15 characters, the length of "BEGIN
// IMMEDIATE", lets the trailing "TRANSACTION" pass.
int count_begin_statements(unsigned, void* context, void*, void* sql) {
    if (std::strncmp(static_cast<const char*>(sql), "BEGIN IMMEDIATE", 15) == 0) {
        ++*static_cast<int*>(context);
    }
    return 0;
}

TEST(DbTransaction, CommitsWhenDestroyed) {
    TempDir dir;
    const std::string path = dir.file("t.db");
    db::Connection::UniquePtr writer = db::Connection::create(path, "rw");
    writer->run_statement("CREATE TABLE t (x INTEGER)");
    {
        db::Transaction::UniquePtr transaction = writer->open_transaction(0);
        writer->run_statement("INSERT INTO t VALUES (1)");
        writer->run_statement("INSERT INTO t VALUES (2)");
    }
    // A second connection sees only committed rows, so a count of 2 proves that leaving the scope
    // above committed both inserts.
    db::Connection::UniquePtr reader = db::Connection::create(path, "r");
    db::SQLStatement::UniquePtr count = reader->get_statement("SELECT count(*) FROM t");
    ASSERT_TRUE(count->step());
    EXPECT_EQ(count->get_column<int64_t>(0), 2);
}

TEST(DbTransaction, LockedDatabaseIsRetriedThenRaises) {
    TempDir dir;
    const std::string path = dir.file("locked.db");
    db::Connection::UniquePtr holder = db::Connection::create(path, "rw");
    holder->run_statement("CREATE TABLE t (x INTEGER)");
    // This lock is held until the test ends, so no waiting connection can ever begin its
    // transaction.
    holder->run_statement("BEGIN EXCLUSIVE");

    struct Case {
        double timeout;
        int attempts;  // attempt a is the last when a * 0.2 > timeout
    };
    // Attempts count from 0 in that rule. For 0.3, 0 and 0.2 do not exceed the timeout but 0.4
    // does, giving three attempts; for 0.0, attempt 1 is the last, giving two; for -1.0, attempt 0
    // already is.
    const Case cases[] = {{-1.0, 1}, {0.0, 2}, {0.3, 3}};
    for (const Case& c : cases) {
        db::Connection::UniquePtr waiting = db::Connection::create(path, "rw");
        int attempts = 0;
        // Tracing needs the raw SQLite handle, hence the cast to the concrete class. It must be in
        // place before open_transaction so that the first attempt is counted.
        sqlite3_trace_v2(dynamic_cast<db::SQLite3Connection&>(*waiting).handle(), SQLITE_TRACE_STMT,
                         &count_begin_statements, &attempts);
        const auto start = std::chrono::steady_clock::now();
        expect_error<db::TransactionError>([&] { (void)waiting->open_transaction(c.timeout); },
                                           [&](const db::TransactionError& error) {
                                               EXPECT_EQ(error.error_code(), 5);
                                               EXPECT_EQ(error.sql(), "BEGIN IMMEDIATE TRANSACTION");
                                               EXPECT_EQ(error.caller(), "SQLite3Connection::open_transaction()");
                                               EXPECT_EQ(error.spec(), path);
                                           });
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(attempts, c.attempts) << c.timeout;
        // Each attempt spends 11 busy-handler waits of 10 ms; 100 ms pause at the end.
        EXPECT_GE(waited, 0.110 * c.attempts + 0.100 - 0.005) << c.timeout;
    }
}

}  // namespace
