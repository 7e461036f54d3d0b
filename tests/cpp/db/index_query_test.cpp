/*
 * Writes small index files with bgiwrite and checks which variants IndexQuery selects from them,
 * and in what order. A query is created on a path, which already reads the metadata, then narrowed
 * by ranges, rsids and a first row; initialise() runs the selection, and only then do
 * number_of_variants() and locate_variant() describe its result. The fixture tests share seven
 * rows whose start offsets identify them, so an expected result is a list of offsets. The
 * remaining tests cover the generated SQL, damaged rows, metadata and files that cannot be opened.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "bgenio/index_query.hpp"
#include "bgiwrite/bgi_writer.h"
#include "db/Error.hpp"
#include "temp_dir.h"

namespace {

using bgenio::GenomicRange;
using bgenio::IndexQuery;
using bgiwrite::BgiRow;

// Seven variants whose table order differs from the query order, which is
// A B C F D E G: ties on position fall to rsid, then allele1, then allele2.
// Each record starts at a distinct offset that names it.
const int64_t A = 1000, B = 2000, C = 3000, D = 4000, E = 5000, F = 6000, G = 7000;
// The size is a tenth of the start, so D is the span (4000, 400) and a mix-up of the two columns
// would show. Four rows share 01:200. B, C and F also share rs2 and are separated by their alleles
// A/C, A/T and G/A; D comes after them because "rs3" sorts after "rs2".
std::vector<BgiRow> seven_variants() {
    return {
        {"01", 200, "rs3", 2, "C", "A", D, D / 10}, {"02", 50, "rs0", 2, "A", "G", E, E / 10},
        {"01", 100, "rs1", 2, "A", "G", A, A / 10}, {"01", 200, "rs2", 2, "G", "A", F, F / 10},
        {"01", 200, "rs2", 2, "A", "T", C, C / 10}, {"X'1", 10, "rsq", 2, "A", "C", G, G / 10},
        {"01", 200, "rs2", 2, "A", "C", B, B / 10},
    };
}

// Reads the spans in index order, so comparing the result checks the order as well as the
// membership. The query must have been initialised.
std::vector<int64_t> starts(const IndexQuery& query) {
    std::vector<int64_t> result;
    for (uint64_t i = 0; i < query.number_of_variants(); ++i) {
        result.push_back(query.locate_variant(i).first);
    }
    return result;
}

class IndexQueryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test may change its index file without
    // affecting the others. No metadata is passed, so these files have no Metadata table.
    void SetUp() override {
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
    // Skipping exactly seven rows, or far more than exist, gives an empty selection and not an
    // error.
    const Case cases[] = {
        {0, {A, B, C, F, D, E, G}}, {2, {C, F, D, E, G}}, {6, {G}}, {7, {}}, {1000000, {}},
    };
    for (const Case& c : cases) {
        IndexQuery::UniquePtr query = IndexQuery::create(path, "Variant");
        query->from_row(c.row).initialise();
        EXPECT_EQ(starts(*query), c.expected) << "from_row " << c.row;
    }
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    query->initialise();
    // Fatal on purpose: the spans read below make sense only if all seven rows are there.
    ASSERT_EQ(query->number_of_variants(), 7u);
    // In query order the indices are A 0, B 1, C 2, F 3 and D 4.
    EXPECT_EQ(query->locate_variant(4), IndexQuery::FileSpan(D, D / 10));
    // Valid indices run from 0 to 6, so the count itself is the first one refused.
    EXPECT_THROW((void)query->locate_variant(7), std::out_of_range);
    // A negative row is rejected by the setter at once, without waiting for initialise().
    EXPECT_THROW(query->from_row(-1), std::invalid_argument);
}

// Inclusions widen the selection: a row passes if it matches any included range or rsid.
// Exclusions then remove rows whatever included them. With no inclusion at all, every row is a
// candidate. An empty inclusion list is different from none: it selects nothing.
TEST_F(IndexQueryTest, FiltersSelectTheirVariants) {
    struct Case {
        const char* name;
        std::function<void(IndexQuery&)> configure;
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        {"bounds inclusive", [](IndexQuery& q) { q.include_range(GenomicRange("01", 100, 200)); },
         {A, B, C, F, D}},
        {"union of ranges",
         [](IndexQuery& q) { q.include_range(GenomicRange("01", 101, 300)).include_range(GenomicRange("02", 0, 50)); },
         {B, C, F, D, E}},
        {"range less range",
         [](IndexQuery& q) {
             // The first range takes all five rows on 01; the second removes the four at position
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
        {"rsids", [](IndexQuery& q) { q.include_rsids({"rs2", "rsq", "rs-absent"}); }, {B, C, F, G}},
        {"empty rsid list selects none", [](IndexQuery& q) { q.include_rsids({}); }, {}},
        {"rsids over two calls", [](IndexQuery& q) { q.include_rsids({"rs1"}).include_rsids({"rs3"}); }, {A, D}},
        {"range or rsid",
         [](IndexQuery& q) { q.include_range(GenomicRange("02", 0, 100)).include_rsids({"rs1"}); },
         {A, E}},
        {"excluded rsids", [](IndexQuery& q) { q.exclude_rsids({"rs2", "rs0"}).exclude_rsids({"rsq"}); }, {A, D}},
        {"empty exclusion list keeps all", [](IndexQuery& q) { q.exclude_rsids({}); }, {A, B, C, F, D, E, G}},
        {"everything together",
         [](IndexQuery& q) {
             // The range gives A B C F D and rs0 adds E. Position 100 removes A and rs3 removes D,
             // leaving B C F E. from_row(1) counts in that filtered list, so it skips B and the
             // result is C F E.
             q.include_range(GenomicRange("01", 0, 1000))
                 .include_rsids({"rs0"})
                 .exclude_range(GenomicRange("01", 100, 100))
                 .exclude_rsids({"rs3"})
                 .from_row(1);
         },
         {C, F, E}},
    };
    for (const Case& c : cases) {
        // Filters accumulate on a query, so each case needs a new one.
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        c.configure(*query);
        query->initialise();
        EXPECT_EQ(starts(*query), c.expected) << c.name;
    }
}

// Included rsids go into a temporary table where the identifier is a key, so a repeated one is a
// constraint failure (19) and is not merged silently. The second case shows that the table lasts
// from one call to the next.
TEST_F(IndexQueryTest, RepeatedRsidViolatesTheKey) {
    struct Case {
        std::vector<std::string> first, second;
    };
    const Case cases[] = {{{"rs1", "rs2", "rs1"}, {}}, {{"rs1"}, {"rs3", "rs1"}}};
    for (const Case& c : cases) {
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        try {
            // The error comes from include_rsids() itself; initialise() is not called here.
            query->include_rsids(c.first).include_rsids(c.second);
            ADD_FAILURE() << "no error raised";
        } catch (const db::StatementStepError& error) {
            EXPECT_EQ(error.error_code(), 19);
            EXPECT_EQ(error.sql(), "INSERT INTO tmpIncludedId( identifier ) VALUES( ? )");
        }
    }
}

TEST_F(IndexQueryTest, SecondInitialiseReplacesTheFirst) {
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    query->initialise();
    query->initialise();
    // Seven and not fourteen: a second run discards the earlier rows before it collects its own.
    EXPECT_EQ(query->number_of_variants(), 7u);
    // A query can be changed after it has run, and the next initialise() applies the change.
    // Skipping five rows passes over A B C F D.
    query->from_row(5).initialise();
    EXPECT_EQ(starts(*query), (std::vector<int64_t>{E, G}));
}

TEST_F(IndexQueryTest, ProgressCallbackCountsRows) {
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    std::vector<uint64_t> counts;
    // Skipping four of seven rows leaves three, yet there are four calls: one with 0 and one for
    // each row read. The total stays empty, so a callback must cope without it.
    query->from_row(4).initialise([&](uint64_t n, std::optional<uint64_t> total) {
        EXPECT_FALSE(total.has_value());
        counts.push_back(n);
    });
    EXPECT_EQ(counts, (std::vector<uint64_t>{0, 1, 2, 3}));
}

TEST_F(IndexQueryTest, TableNameIsQuotedAsIdentifier) {
    // Inside a quoted SQL identifier a double quote is written twice, so the table's real name has
    // just one. The query is given that real name and must do the doubling itself. Only E lies on
    // chromosome 02.
    bgiwrite::ExecSql(path, "CREATE TABLE \"Odd`na\"\"me\" AS SELECT * FROM Variant WHERE chromosome == '02'");
    IndexQuery::UniquePtr query = IndexQuery::create(path, "Odd`na\"me");
    query->initialise();
    EXPECT_EQ(starts(*query), (std::vector<int64_t>{E}));
}

TEST_F(IndexQueryTest, SqlIsBuiltPieceByPiece) {
    // The table is missing, so the preparation error shows the statement.
    struct Case {
        std::function<void(IndexQuery&)> configure;
        std::string sql;
    };
    // The statement is compared character for character, so the runs of spaces count: an optional
    // piece that is left out still leaves its separators behind.
    const std::string select = "SELECT file_start_position, size_in_bytes FROM \"Missing\" V";
    const std::string order = "ORDER BY chromosome, position, rsid, allele1, allele2";
    // A later from_row() replaces the earlier one, hence OFFSET 7 and not 10. SQLite accepts
    // OFFSET only after a LIMIT, so a huge limit is given where none is wanted.
    const Case cases[] = {
        {[](IndexQuery&) {}, select + "   " + order + " "},
        {[](IndexQuery& q) { q.from_row(3).from_row(7); }, select + "   " + order + " LIMIT 1e+13 OFFSET 7"},
        {[](IndexQuery& q) {
             // Both id lists are empty and still add their joins and conditions. The outer join
             // keeps variants without a match and gives them a NULL identifier, so "IS NOT NULL"
             // picks listed ids and "IS NULL" drops excluded ones. With an empty table the first
             // is false for every row, which is how an empty inclusion list selects nothing.
             q.include_range(GenomicRange("1", 10, 20))
                 .exclude_range(GenomicRange("2", 5, 6))
                 .include_rsids({})
                 .exclude_rsids({});
         },
         select +
             "  LEFT OUTER JOIN tmpIncludedId TI ON TI.identifier == V.rsid"
             " LEFT OUTER JOIN tmpExcludedId TE ON TE.identifier == V.rsid"
             " WHERE (( chromosome == '1' AND position BETWEEN 10 AND 20 ) OR TI.identifier IS NOT NULL)"
             "AND (NOT ( chromosome == '2' AND position BETWEEN 5 AND 6 ) AND TE.identifier IS NULL) " +
             order + " "},
    };
    for (const Case& c : cases) {
        // Creating the query on a missing table succeeds; the table name is first checked when
        // initialise() prepares the selection.
        IndexQuery::UniquePtr query = IndexQuery::create(path, "Missing");
        c.configure(*query);
        try {
            query->initialise();
            ADD_FAILURE() << "no error raised";
        } catch (const db::StatementPreparationError& error) {
            EXPECT_EQ(error.sql(), c.sql);
        }
    }
}

TEST_F(IndexQueryTest, DamagedPositionsAreRefused) {
    struct Case {
        const char* column;
        const char* value;
    };
    const Case cases[] = {
        {"file_start_position", "NULL"}, {"file_start_position", "-1"},  {"file_start_position", "'12abc'"},
        {"file_start_position", "12.5"}, {"size_in_bytes", "NULL"},      {"size_in_bytes", "-400"},
        {"size_in_bytes", "x'00'"},
    };
    for (const Case& c : cases) {
        // Restores the seven rows, so the damage of one case does not carry over to the next.
        bgiwrite::WriteBgi(path, seven_variants());
        bgiwrite::ExecSql(path, std::string("UPDATE Variant SET ") + c.column + " = " + c.value + " WHERE rsid == 'rs3'");
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        // The damaged row D is the third one read after skipping two, but the message must say row
        // 4. The number counts from 0 in the whole ordered selection, skipped rows included.
        query->from_row(2);
        try {
            query->initialise();
            ADD_FAILURE() << "no error for " << c.column << " = " << c.value;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Index file \"" + path + "\" appears malformed (" + c.column +
                                                     " is not a non-negative integer in row 4 of the selection)");
        }
    }
    // Text that is a whole number is stored as one by the column's affinity.
    bgiwrite::WriteBgi(path, seven_variants());
    bgiwrite::ExecSql(path, "UPDATE Variant SET file_start_position = '4000' WHERE rsid == 'rs3'");
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    query->initialise();
    EXPECT_EQ(query->locate_variant(4).first, D);
}

// Three states are told apart: a filled Metadata table gives values, a missing one gives no value,
// and an empty one makes create() throw.
TEST(IndexQueryMetadata, PresentAbsentAndEmpty) {
    TempDir dir;
    const std::string path = dir.file("m.bgi");
    bgiwrite::BgiMetadata metadata;
    metadata.filename = "m.bgen";
    // Larger than 32 bits can hold, so a narrowed size would not compare equal.
    metadata.file_size = 123456789012;
    // The zero byte would cut the value short if it were handled as a C string, and 255 would
    // expose a signed conversion.
    metadata.first_1000_bytes = {0, 1, 2, 255};
    bgiwrite::WriteBgi(path, seven_variants(), metadata);
    {
        // The block closes this query before the file is changed below.
        IndexQuery::UniquePtr query = IndexQuery::create(path);
        ASSERT_TRUE(query->file_metadata().has_value());
        EXPECT_EQ(query->file_metadata()->filename, "m.bgen");
        EXPECT_EQ(query->file_metadata()->file_size, 123456789012);
        EXPECT_EQ(query->file_metadata()->first_1000_bytes, metadata.first_1000_bytes);
    }
    // Only the first row counts; a NULL size stays unknown.
    bgiwrite::ExecSql(path, "UPDATE Metadata SET file_size = NULL; INSERT INTO Metadata (filename) VALUES ('other')");
    EXPECT_EQ(IndexQuery::create(path)->file_metadata()->file_size, -1);

    // Rewriting without metadata leaves no Metadata table, which is also why the CREATE TABLE
    // further down does not clash.
    bgiwrite::WriteBgi(path, seven_variants());
    EXPECT_FALSE(IndexQuery::create(path)->file_metadata().has_value());

    bgiwrite::ExecSql(path, "CREATE TABLE Metadata (filename TEXT, file_size INTEGER, first_1000_bytes BLOB)");
    try {
        (void)IndexQuery::create(path);
        FAIL() << "no error raised";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Index file appears malformed (empty \"Metadata\" table)");
    }
}

// A file that is absent is reported as std::invalid_argument with its path. One that exists but is
// no database gets past the opening, because SQLite reads the header only when it first needs the
// content, and so fails in preparing a statement.
TEST(IndexQueryOpen, MissingOrForeignIndexFile) {
    TempDir dir;
    const std::string missing = dir.file("none.bgen.bgi");
    try {
        (void)IndexQuery::create(missing);
        FAIL() << "no error raised";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Could not open the index file \"" + missing + "\"");
    }
    const std::string text = dir.file("text.bgi");
    std::ofstream(text) << "plain text, not an SQLite database; long enough to fill a header of one hundred bytes..";
    EXPECT_THROW((void)IndexQuery::create(text), db::StatementPreparationError);
}

TEST(IndexQueryOpen, PathWithUriCharacters) {
    TempDir dir;
    // Unescaped, "?" would start parameters (an in-memory database) and "#" end the name.
    const std::string path = dir.file("we?mode=memory&ird#na%41me.bgi");
    bgiwrite::WriteBgi(path, seven_variants());
    IndexQuery::UniquePtr query = IndexQuery::create(path);
    query->initialise();
    EXPECT_EQ(query->number_of_variants(), 7u);
    // "we" is what would remain of the name if it were cut at the "?". Failing to open it shows
    // that no file was written under the shortened name.
    EXPECT_THROW((void)IndexQuery::create(dir.file("we")), std::invalid_argument);
}

}  // namespace
