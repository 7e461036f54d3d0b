/*
 * Writes small SQLite index files and checks which variants a query over them selects, in which
 * order, and how it fails. Most tests follow one path: create opens the file, the include, exclude
 * and from_row calls narrow the selection, initialise runs it, and locate_variant then gives the
 * file offset and size of a result. Settings made after a run take effect at the next initialise.
 * The fixture tests on the seven-row index get a fresh file each, while the interrupt test uses
 * one large index built once for its suite. Errors are compared by kind and text, because the
 * messages are part of what is promised.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "bgenio/index_query.hpp"
#include "bgenio/test_support.hpp"
#include "writers/bgi/bgi_writer.hpp"
#include "db/error.hpp"
#include "support/temp_dir.hpp"

namespace {

using bgenio::GenomicRange;
using bgenio::IndexQuery;
using bgenio_test::RaisedBy;
using bgiwrite::BgiRow;

// Seven variants whose table order differs from the query order, which is
// A B C F D E G: ties on position fall to rsid, then allele1, then allele2.
// Each record starts at a distinct offset that names it.
const int64_t A = 1000, B = 2000, C = 3000, D = 4000, E = 5000, F = 6000, G = 7000;
// The fields are chromosome, position, rsid, allele count, the two alleles, start offset and size.
// The size is a tenth of the offset, so a span that mixes two rows is noticed. Three rows share
// the rsid rs2, and one chromosome holds a quote to test how values reach the SQL.
std::vector<BgiRow> seven_variants() {
    return {
        {"01", 200, "rs3", 2, "C", "A", D, D / 10}, {"02", 50, "rs0", 2, "A", "G", E, E / 10},
        {"01", 100, "rs1", 2, "A", "G", A, A / 10}, {"01", 200, "rs2", 2, "G", "A", F, F / 10},
        {"01", 200, "rs2", 2, "A", "T", C, C / 10}, {"X'1", 10, "rsq", 2, "A", "C", G, G / 10},
        {"01", 200, "rs2", 2, "A", "C", B, B / 10},
    };
}

// Valid only after initialise, since the positions read here are what that run stored. Comparing
// the offsets checks membership and order together.
std::vector<int64_t> starts(const IndexQuery& query) {
    std::vector<int64_t> result;
    for (uint64_t i = 0; i < query.number_of_variants(); ++i) {
        result.push_back(query.locate_variant(i).first);
    }
    return result;
}

class IndexQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing but the file exists at this point; each test opens its own query, so settings
        // cannot carry over between cases.
        path = dir.file("data.bgen.bgi");
        bgiwrite::WriteBgi(path, seven_variants());
    }
    TempDir dir;
    std::string path;
};

TEST_F(IndexQueryTest, FromRowSkipsRowsOfTheOrderedSelection) {
    struct Case {
        int row;
        std::vector<int64_t> expected;
    };
    // Row 2 drops A and B, the first two in query order and not in table order. A first row equal
    // to the count, or far beyond it, gives an empty selection and no error.
    const Case cases[] = {
        {0, {A, B, C, F, D, E, G}}, {2, {C, F, D, E, G}}, {6, {G}}, {7, {}}, {1000000, {}},
    };
    for (const Case& c : cases) {
        // Names the table explicitly, while the query after the loop relies on the default; both
        // must reach the same table.
        IndexQuery::UniquePtr query = IndexQuery::create(path, "Variant");
        query->from_row(c.row).initialise();
        EXPECT_EQ(starts(*query), c.expected) << "from_row " << c.row;
    }
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    query->initialise();
    ASSERT_EQ(query->number_of_variants(), 7u);
    // Index 4 counts from 0 in query order A B C F D, so the span is 4000 with size 400.
    EXPECT_EQ(query->locate_variant(4), IndexQuery::FileSpan(D, D / 10));
    // Seven results have indexes 0 to 6, so 7 is the first one refused.
    EXPECT_EQ(RaisedBy([&] { (void)query->locate_variant(7); }),
              "improper_call: Index query has no variant 7 (7 selected)");
    // The negative row is refused by from_row itself, without waiting for initialise.
    EXPECT_EQ(RaisedBy([&] { query->from_row(-1); }), "improper_call: Index query cannot start at a negative row (-1)");
}

TEST_F(IndexQueryTest, FiltersSelectTheirVariants) {
    struct Case {
        const char* name;
        std::function<void(IndexQuery&)> configure;
        std::vector<int64_t> expected;
    };
    // Ranges and rsids to include are joined by "or", and with neither given everything is a
    // candidate. Exclusions are then taken away, and the first row is applied last to what
    // remains. Range ends are inclusive: 100 to 200 keeps both A at 100 and the four variants at
    // 200.
    const Case cases[] = {
        {"bounds inclusive", [](IndexQuery& q) { q.include_range(GenomicRange("01", 100, 200)); }, {A, B, C, F, D}},
        {"union of ranges",
         [](IndexQuery& q) { q.include_range(GenomicRange("01", 101, 300)).include_range(GenomicRange("02", 0, 50)); },
         {B, C, F, D, E}},
        {"range less range",
         [](IndexQuery& q) {
             // The inclusion gives A, B, C, F and D. The exclusion removes the four at position
             // 200 and leaves A at 100.
             q.include_range(GenomicRange("01", 0, 1000)).exclude_range(GenomicRange("01", 150, 250));
         },
         {A}},
        {"two exclusions",
         [](IndexQuery& q) { q.exclude_range(GenomicRange("01", 0, 150)).exclude_range(GenomicRange("02", 50, 50)); },
         {B, C, F, D, G}},
        {"chromosome with a quote", [](IndexQuery& q) { q.include_range(GenomicRange("X'1", 0, 4294967295u)); }, {G}},
        {"chromosome that tries to end the literal",
         [](IndexQuery& q) { q.include_range(GenomicRange("01' OR '1'=='1", 0, 4294967295u)); },
         {}},
        {"rsids",
         [](IndexQuery& q) {
             // An rsid selects every row that carries it, so rs2 alone brings B, C and F. One that
             // is absent from the index is no error.
             q.include_rsids({"rs2", "rsq", "rs-absent"});
         },
         {B, C, F, G}},
        {"empty rsid list selects none", [](IndexQuery& q) { q.include_rsids({}); }, {}},
        {"rsids over two calls", [](IndexQuery& q) { q.include_rsids({"rs1"}).include_rsids({"rs3"}); }, {A, D}},
        {"range or rsid",
         [](IndexQuery& q) { q.include_range(GenomicRange("02", 0, 100)).include_rsids({"rs1"}); },
         {A, E}},
        {"excluded rsids",
         [](IndexQuery& q) {
             // The lists of two calls add up: rs2 removes B, C and F, rs0 removes E, and rsq
             // removes G.
             q.exclude_rsids({"rs2", "rs0"}).exclude_rsids({"rsq"});
         },
         {A, D}},
        {"empty exclusion list keeps all", [](IndexQuery& q) { q.exclude_rsids({}); }, {A, B, C, F, D, E, G}},
        {"everything together",
         [](IndexQuery& q) {
             // The range gives A, B, C, F, D and rs0 adds E. Excluding position 100 drops A, and
             // rs3 drops D, leaving B, C, F, E. Starting at row 1 then skips B, which shows that
             // the skip counts rows after filtering.
             q.include_range(GenomicRange("01", 0, 1000))
                 .include_rsids({"rs0"})
                 .exclude_range(GenomicRange("01", 100, 100))
                 .exclude_rsids({"rs3"})
                 .from_row(1);
         },
         {C, F, E}},
        // Later settings replace or combine with earlier ones.
        {"nothing set selects all, in order", [](IndexQuery&) {}, {A, B, C, F, D, E, G}},
        {"a later first row replaces an earlier one",
         [](IndexQuery& q) { q.from_row(6).from_row(2); },
         {C, F, D, E, G}},
        {"a first row past the end selects none", [](IndexQuery& q) { q.from_row(3).from_row(7); }, {}},
        {"empty rsid lists add nothing to ranges",
         [](IndexQuery& q) {
             // On its own an empty inclusion list selects nothing, but beside a range it must not
             // cancel what the range selects.
             q.include_range(GenomicRange("01", 100, 200))
                 .exclude_range(GenomicRange("01", 150, 250))
                 .include_rsids({})
                 .exclude_rsids({});
         },
         {A}},
        {"exclusions alone, with a first row",
         [](IndexQuery& q) { q.exclude_range(GenomicRange("02", 0, 100)).exclude_rsids({"rs1"}).from_row(1); },
         {C, F, D, G}},
    };
    for (const Case& c : cases) {
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        // The settings are applied to a fresh query per row, so no case sees the filters of
        // another.
        c.configure(*query);
        query->initialise();
        EXPECT_EQ(starts(*query), c.expected) << c.name;
        // A second run of the same query replaces the first run's positions.
        query->initialise();
        EXPECT_EQ(starts(*query), c.expected) << c.name << ", run again";
    }
}

TEST_F(IndexQueryTest, RepeatedRsidViolatesTheKey) {
    struct Case {
        std::vector<std::string> first, second;
    };
    // The first case repeats an identifier within one list and the second across two calls, as
    // both calls fill the same keyed table.
    const Case cases[] = {{{"rs1", "rs2", "rs1"}, {}}, {{"rs1"}, {"rs3", "rs1"}}};
    for (const Case& c : cases) {
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        try {
            // The error comes from the insert itself, so initialise is not needed to provoke it.
            query->include_rsids(c.first).include_rsids(c.second);
            ADD_FAILURE() << "no error raised";
        } catch (const db::StatementStepError& error) {
            // 19 is SQLite's general constraint error, here raised by the duplicate key.
            EXPECT_EQ(error.error_code(), 19);
            EXPECT_EQ(error.sql(), "INSERT INTO tmpIncludedId( identifier ) VALUES( ? )");
        }
    }
}

TEST_F(IndexQueryTest, SecondInitialiseReplacesTheFirst) {
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    query->initialise();
    query->initialise();
    // Still 7 and not 14: a run replaces the stored positions and does not add to them.
    EXPECT_EQ(query->number_of_variants(), 7u);
    // A first row set after a run counts from the start of the full order, so five rows are
    // skipped and E and G remain.
    query->from_row(5).initialise();
    EXPECT_EQ(starts(*query), (std::vector<int64_t>{E, G}));
}

TEST_F(IndexQueryTest, ProgressCallbackCountsRows) {
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    std::vector<uint64_t> counts;
    // Starting at row 4 leaves D, E and G. The callback is asked once with 0 before the first row
    // and then after each of the three. The total is empty because the number of rows is not known
    // in advance.
    query->from_row(4).initialise([&](uint64_t n, std::optional<uint64_t> total) {
        EXPECT_FALSE(total.has_value());
        counts.push_back(n);
    });
    EXPECT_EQ(counts, (std::vector<uint64_t>{0, 1, 2, 3}));
}

TEST_F(IndexQueryTest, TableNameIsQuotedAsIdentifier) {
    // The SQL has to double the inner quote, while the query below is given the bare name and must
    // do its own quoting. The backtick checks that the other SQLite identifier quote has no
    // effect. The table holds only the row for chromosome 02, which is E.
    bgiwrite::ExecSql(path, "CREATE TABLE \"Odd`na\"\"me\" AS SELECT * FROM Variant WHERE chromosome == '02'");
    IndexQuery::UniquePtr query = IndexQuery::create(path, "Odd`na\"me");
    query->initialise();
    EXPECT_EQ(starts(*query), (std::vector<int64_t>{E}));
}

TEST_F(IndexQueryTest, DamagedPositionsAreRefused) {
    struct Case {
        const char* column;
        const char* value;
    };
    // SQLite columns accept values of other types: text that is not a number stays text, 12.5
    // stays a real and x'00' a blob. Each must be refused instead of being converted to some
    // integer.
    const Case cases[] = {
        {"file_start_position", "NULL"}, {"file_start_position", "-1"}, {"file_start_position", "'12abc'"},
        {"file_start_position", "12.5"}, {"size_in_bytes", "NULL"},     {"size_in_bytes", "-400"},
        {"size_in_bytes", "x'00'"},
    };
    for (const Case& c : cases) {
        // The index is written afresh for each case, so only one column is damaged at a time.
        bgiwrite::WriteBgi(path, seven_variants());
        bgiwrite::ExecSql(path,
                          std::string("UPDATE Variant SET ") + c.column + " = " + c.value + " WHERE rsid == 'rs3'");
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        // The damaged row D is at index 4 of the full order but only third after the skip. The
        // message must still say row 4, so skipped rows are counted.
        query->from_row(2);
        try {
            query->initialise();
            ADD_FAILURE() << "no error for " << c.column << " = " << c.value;
        } catch (const bgenio::BGenError& error) {
            EXPECT_EQ(error.kind, bgenio::ErrorKind::malformed);
            EXPECT_EQ(std::string(error.what()), "Index file \"" + path + "\" appears malformed (" + c.column +
                                                     " is not a non-negative integer in row 4 of the selection)");
        }
    }
    // Text that is a whole number is stored as one by the column's affinity.
    bgiwrite::WriteBgi(path, seven_variants());
    // The contrast to '12abc': this text converts to the integer 4000 without loss, so the query
    // must accept it.
    bgiwrite::ExecSql(path, "UPDATE Variant SET file_start_position = '4000' WHERE rsid == 'rs3'");
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    query->initialise();
    EXPECT_EQ(query->locate_variant(4).first, D);
}

TEST(IndexQueryMetadata, PresentAbsentAndEmpty) {
    TempDir dir;
    const std::string path = dir.file("m.bgi");
    bgiwrite::BgiMetadata metadata;
    metadata.filename = "m.bgen";
    // Larger than 32 bits can hold, so a size narrowed on the way would not compare equal.
    metadata.file_size = 123456789012;
    // The zero byte at the front would end the value early if it were handled as C text.
    metadata.first_1000_bytes = {0, 1, 2, 255};
    bgiwrite::WriteBgi(path, seven_variants(), metadata);
    {
        // The inner block closes this query before the statements below change the same database.
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        ASSERT_TRUE(query->file_metadata().has_value());
        EXPECT_EQ(query->file_metadata()->filename, "m.bgen");
        EXPECT_EQ(query->file_metadata()->file_size, 123456789012);
        EXPECT_EQ(query->file_metadata()->first_1000_bytes, metadata.first_1000_bytes);
    }
    // Only the first row counts; a NULL size stays unknown.
    bgiwrite::ExecSql(path, "UPDATE Metadata SET file_size = NULL; INSERT INTO Metadata (filename) VALUES ('other')");
    // -1 stands for a size that is not known. The added row must not supply the filename or the
    // size.
    EXPECT_EQ(IndexQuery::create(path)->file_metadata()->file_size, -1);

    // Written without metadata, the index has no such table, and that is acceptable. A table that
    // exists but has no row is refused below, already at create.
    bgiwrite::WriteBgi(path, seven_variants());
    EXPECT_FALSE(IndexQuery::create(path)->file_metadata().has_value());

    bgiwrite::ExecSql(path, "CREATE TABLE Metadata (filename TEXT, file_size INTEGER, first_1000_bytes BLOB)");
    EXPECT_EQ(RaisedBy([&] { (void)IndexQuery::create(path); }),
              "malformed: Index file appears malformed (empty \"Metadata\" table) in \"" + path + "\"");
}

TEST(IndexQueryOpen, FilesThatCannotBeAnIndexSayWhy) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.bgi");
    // The FIFO has no writer, so a plain open for reading would hang the test. The file type
    // therefore has to be checked before the database is opened.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string unreadable = dir.file("unreadable.bgi");
    bgiwrite::WriteBgi(unreadable, seven_variants());
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    // Permission bits do not stop root, so the unreadable case is added only when the file really
    // cannot be read.
    const bool root = access(unreadable.c_str(), R_OK) == 0;  // root reads it all the same
    struct Case {
        std::string path;
        std::string reason;
    };
    // An empty name within the temporary directory stands for the directory itself. The last path
    // needs its explicit length of 7, since a string built from the literal alone would stop at
    // the zero byte and name the file x.
    std::vector<Case> cases = {
        {dir.file("none.bgen.bgi"), "No such file or directory"},
        {dir.file("none/x.bgi"), "No such file or directory"},
        // A FIFO would block SQLite's open until a writer came.
        {fifo, "it is not a regular file"},
        {dir.file(""), "it is not a regular file"},
        {"/dev/zero", "it is not a regular file"},
        {"", "the path is empty"},
        {std::string("x\0y.bgi", 7), "the path holds a zero byte"},  // shown as x\0y.bgi
    };
    if (!root) {
        cases.push_back({unreadable, "Permission denied"});
    }
    for (const Case& c : cases) {
        // The expected message shows the zero byte as a backslash and a 0, so that the path stays
        // readable and is not cut short there.
        std::string shown = c.path;
        if (shown.find('\0') != std::string::npos) {
            shown.replace(shown.find('\0'), 1, "\\0");
        }
        EXPECT_EQ(RaisedBy([&] { (void)IndexQuery::create(c.path); }),
                  "cannot_open: Could not open the index file \"" + shown + "\": " + c.reason);
    }
}

TEST(IndexQueryOpen, DatabaseErrorsCarrySqlitesMessageAndTheIndexPath) {
    TempDir dir;
    const std::string text = dir.file("text.bgi");
    std::ofstream(text) << "plain text, not an SQLite database; long enough to fill a header of one hundred bytes..";
    const std::string other = dir.file("other.bgi");
    // A sound database that merely lacks the Variant table, so opening it gives no reason to
    // complain.
    bgiwrite::ExecSql(other, "CREATE TABLE Unrelated (x INTEGER)");
    struct Case {
        std::string path;
        // Tells at which step the error must appear: a file that is not a database fails in
        // create, while a missing table shows only when initialise prepares its selection.
        bool at_create;
        std::string message;
    };
    const Case cases[] = {
        {text, true, "db::StatementPreparationError: file is not a database (database \"" + text + "\""},
        {other, false, "db::StatementPreparationError: no such table: Variant (database \"" + other + "\""},
    };
    for (const Case& c : cases) {
        try {
            IndexQuery::UniquePtr query = IndexQuery::create(c.path);
            // Reached only if create succeeded, which is wrong for a case that should have failed
            // there.
            EXPECT_FALSE(c.at_create) << c.path;
            query->initialise();
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const db::StatementPreparationError& error) {
            // Finding the text at position 0 makes this a prefix comparison; what follows the
            // database path is left open.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

TEST(IndexQueryOpen, VariantTableThatIsAViewIsRefused) {
    TempDir dir;
    const std::string path = dir.file("view.bgi");
    // The second view is spelled in lower case. SQLite compares table names without regard to
    // case, so a check for the exact spelling would miss it.
    const std::string views[] = {
        // Endless: selecting from it would fill the disk with its sort.
        "CREATE VIEW Variant AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n) "
        "SELECT 'c' AS chromosome, i AS position, 'rs' AS rsid, 'A' AS allele1, 'G' AS allele2, "
        "i AS file_start_position, 1 AS size_in_bytes FROM n",
        "CREATE VIEW variant AS SELECT * FROM Real",
    };
    for (const std::string& view : views) {
        bgiwrite::WriteBgi(path, seven_variants());
        // Renaming the table frees its name for the view and keeps the rows within reach as Real.
        bgiwrite::ExecSql(path, "ALTER TABLE Variant RENAME TO Real; " + view);
        // Opening is expected to succeed. The refusal belongs to initialise and has to come before
        // the selection runs, as the first view would not end.
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        try {
            query->initialise();
            ADD_FAILURE() << "no error for " << view;
        } catch (const bgenio::BGenError& error) {
            EXPECT_EQ(error.kind, bgenio::ErrorKind::malformed);
            // The message gives the name that was asked for, so it reads "Variant" for the
            // lower-case view as well.
            EXPECT_EQ(std::string(error.what()),
                      "Index file \"" + path + "\" appears malformed (\"Variant\" is a view, not a table)");
        }
    }
}

TEST(IndexQueryOpen, RelativePathsAreFoundFromTheWorkingDirectory) {
    TempDir dir;
    // "C:" looks like a drive letter, "?" and "#" would end the URI's path, "%"
    // would start an escape.
    const std::string names[] = {"C:/tiny.bgen.bgi", "a b/we?i#r%41d.bgi", "C:x.bgi", "./plain.bgi"};
    // The working directory belongs to the whole process, so it is remembered here and put back
    // after the loop for the tests that follow.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));
    for (const std::string& name : names) {
        // A name such as C:x.bgi has no directory part, and "." stands in for the empty parent
        // path. On POSIX systems "C:" is an ordinary directory name.
        std::filesystem::create_directories(std::filesystem::path(name).parent_path().empty()
                                                ? std::filesystem::path(".")
                                                : std::filesystem::path(name).parent_path());
        bgiwrite::WriteBgi(name, seven_variants());
        try {
            IndexQuery::UniquePtr query = IndexQuery::create(name);
            query->initialise();
            EXPECT_EQ(query->number_of_variants(), 7u) << name;
        } catch (const std::exception& error) {
            ADD_FAILURE() << name << ": " << error.what();
        }
    }
    std::filesystem::current_path(before);
}

// An index large enough that its ordered selection needs a long sort: rows
// stored in the reverse of the query order.
class LargeIndexQuery : public ::testing::Test {
protected:
    // Runs once for the suite, because writing 200000 rows for every test would be slow. The
    // directory is held by pointer so that the teardown decides when it goes.
    static void SetUpTestSuite() {
        dir = new TempDir();
        path = dir->file("large.bgi");
        std::vector<BgiRow> rows;
        for (int i = rows_in_index - 1; i >= 0; --i) {
            // Position, rsid number and start offset are all i, so in query order the offset of a
            // result equals its index.
            rows.push_back({"01", static_cast<uint32_t>(i), "rs" + std::to_string(i), 2, "A", "G", i, 1});
        }
        bgiwrite::WriteBgi(path, rows);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static constexpr int rows_in_index = 200000;
    static TempDir* dir;
    static std::string path;
};
// Static members that are not constant need a definition outside the class.
TempDir* LargeIndexQuery::dir = nullptr;
std::string LargeIndexQuery::path;

TEST_F(LargeIndexQuery, InterruptCheckStopsTheQueryAndIsRemovedAfterwards) {
    struct Case {
        const char* name;
        // Counts from 1, because the lambda increments before it compares.
        int true_at_call;  // 0: never
        bool interrupted;
    };
    const Case cases[] = {
        {"pending at the first check, inside the sort", 1, true},
        {"pending later", 5, true},
        {"never pending", 0, false},
    };
    for (const Case& c : cases) {
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        int calls = 0;
        // True at exactly one call and false again after it. A query that asked once more would
        // get a false answer and raise the call count, which the checks below would show.
        query->set_interrupt_check([&] { return ++calls == c.true_at_call; });
        uint64_t rows_seen = 0;
        // Keeps only the latest count, enough to tell whether the first row was ever reached.
        const auto count_rows = [&](uint64_t n, std::optional<uint64_t>) { rows_seen = n; };
        if (c.interrupted) {
            try {
                query->initialise(count_rows);
                ADD_FAILURE() << c.name << ": not interrupted";
            } catch (const bgenio::BGenError& error) {
                EXPECT_EQ(error.kind, bgenio::ErrorKind::interrupted) << c.name;
                EXPECT_STREQ(error.what(), "interrupted") << c.name;
            }
            EXPECT_EQ(calls, c.true_at_call) << c.name;  // the answer sticks; the check is not asked again
            // An interrupted run leaves an empty selection, not the rows gathered up to that
            // point.
            EXPECT_EQ(query->number_of_variants(), 0u) << c.name;
            if (c.true_at_call == 1) {
                EXPECT_EQ(rows_seen, 0u) << "the sort comes before the first row";
            }
        } else {
            query->initialise(count_rows);
            EXPECT_EQ(query->number_of_variants(), static_cast<uint64_t>(rows_in_index));
            // More than one call shows that the check is repeated while the query works and not
            // just asked once at the start.
            EXPECT_GT(calls, 1) << "the check is asked during the run";
        }
        // The handler goes with the run: later statements on the connection,
        // thousands of inserts among them, never ask it.
        const int after_run = calls;
        std::vector<std::string> ids;
        for (int i = 0; i < 5000; ++i) {
            ids.push_back("rs" + std::to_string(i));
        }
        // These identifiers, rs0 to rs4999, also serve as the filter of the final run.
        query->include_rsids(ids);
        EXPECT_EQ(calls, after_run) << c.name;
        // The same query runs to its end once the check is taken away.
        query->set_interrupt_check(IndexQuery::InterruptCheck());
        // The filter keeps 5000 rows and the skip leaves the last five. It also shows that a query
        // that was interrupted can be used again.
        query->from_row(4995).initialise();
        EXPECT_EQ(starts(*query), (std::vector<int64_t>{4995, 4996, 4997, 4998, 4999})) << c.name;
        EXPECT_EQ(calls, after_run) << c.name;
    }
}

TEST(IndexQueryOpen, PathWithUriCharacters) {
    TempDir dir;
    // Unescaped, "?" would start parameters (an in-memory database) and "#" end the name.
    const std::string path = dir.file("we?mode=memory&ird#na%41me.bgi");
    // The writer is given the same odd name, so both sides must treat it as a literal file name.
    bgiwrite::WriteBgi(path, seven_variants());
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    query->initialise();
    // Seven rows show that the real file was opened; an in-memory database would have no Variant
    // table.
    EXPECT_EQ(query->number_of_variants(), 7u);
    // "we" is what would be left of the name if it were cut at the "?". That file must not exist,
    // neither written nor created by the opening above.
    EXPECT_EQ(RaisedBy([&] { (void)IndexQuery::create(dir.file("we")); }).rfind("cannot_open: ", 0), 0u);
}

}  // namespace
