// Opening files, positioning through the index query, and the View's errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <utility>

#include "bgenio/bgen.hpp"
#include "bgenio/file_mapping.hpp"
#include "test_support.hpp"

namespace bgenio_test {
namespace {

using bgenio::BGenError;
using bgenio::View;

struct Variant {
    std::string snpid, rsid, chromosome;
    uint32_t position = 0;
    std::vector<std::string> alleles;
};

bool Read(View& view, Variant* v) {
    return view.read_variant(&v->snpid, &v->rsid, &v->chromosome, &v->position, &v->alleles);
}

bgenwrite::FileOptions Options(uint32_t samples, uint32_t layout = 2,
                               bgenwrite::Compression compression = bgenwrite::Compression::none) {
    bgenwrite::FileOptions o;
    o.number_of_samples = samples;
    o.layout = layout;
    o.compression = compression;
    return o;
}

// Expects `f` to raise an exception of type E whose text is `text`, or begins
// with it when `prefix` is set.
template <typename E, typename F>
void ExpectError(F f, const std::string& text, bool prefix = false) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const E& e) {
        const std::string what = e.what();
        if (prefix) {
            EXPECT_EQ(what.substr(0, text.size()), text);
        } else {
            EXPECT_EQ(what, text);
        }
    }
}

TEST(View, OpeningReadsHeaderSamplesAndLeadingBytes) {
    TempDir dir;
    const std::string path = dir.file("small.bgen");
    bgenwrite::FileOptions o = Options(3);
    o.sample_identifiers = {"ann", "bob", "cy"};
    o.extra_bytes = "PAD!";
    o.free_data = "free";
    WriteBgen(path, o, {SimpleVariant(3, 10, "rs1")});
    View::UniquePtr view = View::create(path);
    EXPECT_EQ(view->state(), View::awaiting_variant);
    EXPECT_TRUE(view->has_sample_identifiers());
    EXPECT_EQ(view->sample_identifiers(), (std::vector<std::string>{"ann", "bob", "cy"}));
    EXPECT_EQ(view->bytes_before_first_variant(), (bgenio::ByteBuffer{'P', 'A', 'D', '!'}));
    EXPECT_EQ(view->context().free_data, "free");
    EXPECT_EQ(view->current_file_position(), int64_t(view->first_variant_offset()) + 4);
    // A file shorter than 1000 bytes: its metadata holds all of it.
    const std::vector<uint8_t> bytes = ReadFile(path);
    ASSERT_LT(bytes.size(), 1000u);
    EXPECT_EQ(view->file_metadata().first_1000_bytes, bytes);
    EXPECT_EQ(view->file_metadata().file_size, int64_t(bytes.size()));
    EXPECT_EQ(view->file_metadata().filename, path);
    std::ostringstream summary;
    view->summarise(summary);
    EXPECT_NE(summary.str().find("layout 2"), std::string::npos);

    // Without flag bit 31 no identifiers are read, whatever follows the header.
    o.write_sample_identifiers = false;
    o.extra_bytes = std::string("\x08\0\0\0\x01\0\0\0", 8);
    std::vector<bgenwrite::Variant> many;
    for (uint32_t i = 0; i < 60; ++i) many.push_back(SimpleVariant(3, 10 + i, "rs"));
    WriteBgen(path, o, many);
    view = View::create(path);
    EXPECT_FALSE(view->has_sample_identifiers());
    EXPECT_TRUE(view->sample_identifiers().empty());
    EXPECT_EQ(view->bytes_before_first_variant().size(), 8u);
    EXPECT_EQ(view->file_metadata().first_1000_bytes.size(), 1000u);
    EXPECT_EQ(view->number_of_variants(), 60u);
}

TEST(View, OpeningRefusesMalformedFiles) {
    TempDir dir;
    const std::string path = dir.file("bad.bgen");
    const std::string quoted = "BGEN file (\"" + path + "\")";
    struct Row {
        const char* name;
        std::function<void()> damage;
        std::string text;  // expected start of the kind and message
    };
    const std::vector<Row> rows = {
        {"offset beyond the file", [&] { PatchFile(path, 0, U32(5000)); },
         "malformed: " + quoted + " appears malformed - offset specifies more bytes (5000) than are in the file."},
        {"offset inside the header", [&] { PatchFile(path, 0, U32(10)); },
         "malformed: " + quoted + " appears malformed"},
        {"header length below 20", [&] { PatchFile(path, 4, U32(12)); },
         "malformed: " + quoted + ": header block length 12"},
        {"magic",
         [&] {
             PatchFile(path, 16, {'b', 'g', 'e', 'x'});
         },
         "malformed: " + quoted + ": magic"},
        {"layout field 0", [&] { PatchFile(path, 20, U32(0)); },
         "unsupported: " + quoted + ": layout 0 cannot be read; layouts 1 and 2 can"},
        {"layout field 3", [&] { PatchFile(path, 20, U32(3 << 2)); },
         "unsupported: " + quoted + ": layout 3 cannot be read"},
    };
    for (const Row& r : rows) {
        bgenwrite::FileOptions o = Options(2);
        o.write_sample_identifiers = false;
        WriteBgen(path, o, {SimpleVariant(2, 1, "rs1")});
        r.damage();
        const std::string raised = RaisedBy([&] { View::create(path); });
        EXPECT_EQ(raised.substr(0, r.text.size()), r.text) << r.name;
    }
    EXPECT_EQ(RaisedBy([&] { View::create(dir.file("absent.bgen")); }),
              "cannot_open: " + dir.file("absent.bgen") + ": No such file or directory");
}

// A FIFO would block the open itself; a directory or a device holds no BGEN
// data. Each is refused from the path alone, before anything is opened.
TEST(View, OpeningRefusesWhatIsNotARegularFile) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.bgen");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.bgen");
    std::filesystem::create_directory(folder);
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        EXPECT_EQ(RaisedBy([&] { View::create(path); }), "cannot_open: " + path + " is not a regular file");
    }
}

TEST(View, SequentialReadingEndsCleanly) {
    TempDir dir;
    const std::string path = dir.file("seq.bgen");
    WriteBgen(path, Options(2), {});
    View::UniquePtr view = View::create(path);
    Variant v;
    EXPECT_FALSE(Read(*view, &v));
    EXPECT_EQ(view->state(), View::awaiting_variant);

    WriteBgen(path, Options(2, 1, bgenwrite::Compression::zlib), {SimpleVariant(2, 1, "a"), SimpleVariant(2, 2, "b")});
    view = View::create(path);
    ASSERT_TRUE(Read(*view, &v));
    view->ignore_genotype_data_block();
    ASSERT_TRUE(Read(*view, &v));
    EXPECT_EQ(v.rsid, "b");
    EXPECT_EQ(view->read_and_uncompress_genotype_data_block().size(), 12u);
    EXPECT_EQ(view->variant_index(), 1u);  // uncompressing alone does not count the variant
    EXPECT_FALSE(Read(*view, &v));
    EXPECT_EQ(view->current_file_position(), int64_t(std::filesystem::file_size(path)));
}

// A file whose records are stored in descending position order, so that the
// index (ordered by chromosome and position) visits them backwards.
struct IndexedFile {
    TempDir dir;
    std::string path = dir.file("indexed.bgen");
    std::vector<bgenwrite::RecordLocation> where;
    explicit IndexedFile(uint32_t count, bgenwrite::Compression compression = bgenwrite::Compression::zstd) {
        std::vector<bgenwrite::Variant> variants;
        for (uint32_t i = 0; i < count; ++i) {
            bgenwrite::Variant v = SimpleVariant(4, 100 - i, "rs" + std::to_string(100 - i));
            v.probabilities[0] = 0.0;
            v.probabilities[2] = 1.0;  // sample 0 certain BB, the others AA
            variants.push_back(v);
        }
        where = WriteBgen(path, Options(4, 2, compression), variants, true);
    }
    View::UniquePtr open(int from_row) {
        View::UniquePtr view = View::create(path);
        bgenio::IndexQuery::UniquePtr query = bgenio::IndexQuery::create(path + ".bgi");
        query->from_row(from_row);
        query->initialise();
        view->set_query(std::move(query));
        return view;
    }
};

TEST(View, QueryRowsAreVisitedInIndexOrder) {
    IndexedFile file(5);
    View::UniquePtr view = file.open(2);
    EXPECT_EQ(view->number_of_variants(), 3u);
    // Row 0 of the query from row 2 is the third-lowest position: the record written third from last.
    EXPECT_EQ(view->current_file_position(), file.where[2].file_start_position);
    for (uint32_t row = 0; row < 3; ++row) {
        Variant v;
        ASSERT_TRUE(Read(*view, &v));
        EXPECT_EQ(v.position, 98u + row);
        EXPECT_EQ(v.alleles, (std::vector<std::string>{"A", "G"}));
        if (row == 0) {
            Variant again;  // a second read_variant reads the same variant again
            ASSERT_TRUE(Read(*view, &again));
            EXPECT_EQ(again.rsid, v.rsid);
        }
        RecordingSetter setter;
        view->decode_genotype_data_block(setter);
        ASSERT_EQ(setter.calls.size(), 1u + 4 * 4);
        EXPECT_EQ(setter.calls[2], Prob(0, 0.0));
        EXPECT_EQ(setter.calls[4], Prob(2, 1.0));
    }
    Variant v;
    const int64_t before = view->current_file_position();
    EXPECT_FALSE(Read(*view, &v));  // the fourth read: no more rows, stream untouched
    EXPECT_EQ(view->current_file_position(), before);

    // A query that selects nothing leaves the stream where it was.
    view = file.open(5);
    EXPECT_EQ(view->number_of_variants(), 0u);
    EXPECT_EQ(view->current_file_position(), int64_t(view->first_variant_offset()) + 4);
    EXPECT_FALSE(Read(*view, &v));
}

TEST(View, ConsecutiveRowsFollowEachOtherWithoutRepositioning) {
    // Records in ascending order: after each block the stream stands at the next row.
    TempDir dir;
    const std::string path = dir.file("asc.bgen");
    std::vector<bgenwrite::Variant> variants;
    for (uint32_t i = 0; i < 4; ++i) variants.push_back(SimpleVariant(3, 10 + i, "rs"));
    const std::vector<bgenwrite::RecordLocation> where = WriteBgen(path, Options(3), variants, true);
    View::UniquePtr view = View::create(path);
    bgenio::IndexQuery::UniquePtr query = bgenio::IndexQuery::create(path + ".bgi");
    query->initialise();
    view->set_query(std::move(query));
    for (uint32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(view->current_file_position(), where[row].file_start_position);
        Variant v;
        ASSERT_TRUE(Read(*view, &v));
        EXPECT_EQ(v.position, 10 + row);
        RecordingSetter setter;
        view->decode_genotype_data_block(setter);
        EXPECT_EQ(view->current_file_position(), where[row].file_start_position + where[row].size_in_bytes);
    }
}

TEST(View, DamagedBlocksRaiseErrorsNamingTheFile) {
    struct Row {
        const char* name;
        uint32_t layout;
        bgenwrite::Compression compression;
        bgenwrite::Damage damage;
    };
    const Row rows[] = {
        {"zlib corrupt", 2, bgenwrite::Compression::zlib, bgenwrite::Damage::corrupt},
        {"zstd corrupt", 2, bgenwrite::Compression::zstd, bgenwrite::Damage::corrupt},
        {"zlib length mismatch", 2, bgenwrite::Compression::zlib, bgenwrite::Damage::length_mismatch},
        {"zstd length mismatch", 2, bgenwrite::Compression::zstd, bgenwrite::Damage::length_mismatch},
        {"uncompressed corrupt sample count", 2, bgenwrite::Compression::none, bgenwrite::Damage::corrupt},
        {"layout 1 zlib short", 1, bgenwrite::Compression::zlib, bgenwrite::Damage::length_mismatch},
        {"layout 1 zstd corrupt", 1, bgenwrite::Compression::zstd, bgenwrite::Damage::corrupt},
    };
    for (const Row& r : rows) {
        TempDir dir;
        const std::string path = dir.file("damaged.bgen");
        bgenwrite::Variant bad = SimpleVariant(3, 2, "rs2");
        bad.damage = r.damage;
        WriteBgen(path, Options(3, r.layout, r.compression), {SimpleVariant(3, 1, "rs1"), bad});
        View::UniquePtr view = View::create(path);
        Variant v;
        RecordingSetter setter;
        ASSERT_TRUE(Read(*view, &v));
        view->decode_genotype_data_block(setter);
        ASSERT_TRUE(Read(*view, &v));
        setter.calls.clear();
        ExpectError<BGenError>([&] { view->decode_genotype_data_block(setter); },
                               "BGEN file (\"" + path + "\"): ", true);
        EXPECT_TRUE(setter.calls.empty()) << r.name;
        EXPECT_EQ(view->state(), View::awaiting_genotypes) << r.name;
        EXPECT_EQ(view->variant_index(), 1u) << r.name;
    }
}

TEST(View, FilesCutShort) {
    TempDir dir;
    const std::string path = dir.file("cut.bgen");
    const std::vector<bgenwrite::RecordLocation> where =
        WriteBgen(path, Options(3), {SimpleVariant(3, 1, "rs1"), SimpleVariant(3, 2, "rs2")});
    const uint64_t second = uint64_t(where[1].file_start_position);
    const uint64_t end = second + uint64_t(where[1].size_in_bytes);
    // Cut one byte before the end of the block, inside the identifying data,
    // and inside the first field of the record.
    for (uint64_t size : {end - 1, second + 10, second + 1}) {
        std::filesystem::copy_file(path, dir.file("copy.bgen"), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(dir.file("copy.bgen"), size);
        View::UniquePtr view = View::create(dir.file("copy.bgen"));
        Variant v;
        RecordingSetter setter;
        ASSERT_TRUE(Read(*view, &v));
        view->decode_genotype_data_block(setter);
        EXPECT_THROW(
            {
                if (Read(*view, &v)) view->decode_genotype_data_block(setter);
            },
            BGenError)
            << size;
    }
}

// A file cut shorter while a View has it open (another job rewriting it in
// place) is an error at the next read, never the SIGBUS that reading its lost
// pages through the mapping would raise: cut to a page boundary before the
// second variant, either before its identifying data is read or between that
// and its genotype block, for each way a block is stored.
TEST(View, FilesCutWhileOpenRaiseErrors) {
    const long page = ::sysconf(_SC_PAGESIZE);
    for (bgenwrite::Compression compression :
         {bgenwrite::Compression::none, bgenwrite::Compression::zlib, bgenwrite::Compression::zstd}) {
        for (bool cutBeforeIdentifyingData : {true, false}) {
            SCOPED_TRACE(std::to_string(int(compression)) + (cutBeforeIdentifyingData ? " before" : " between"));
            TempDir dir;
            const std::string path = dir.file("rewritten.bgen");
            // Blocks of several pages each, compressed too (genotypes drawn at
            // random), so that the cut drops whole pages.
            const uint32_t samples = 40000;
            bgenwrite::FileOptions o = Options(samples, 2, compression);
            std::vector<bgenwrite::Variant> variants;
            std::mt19937 rng(11);
            for (uint32_t i = 0; i < 3; ++i) {
                bgenwrite::Variant v = SimpleVariant(samples, 10 + i, "rs" + std::to_string(i));
                for (uint32_t j = 0; j < samples; ++j)
                    std::swap(v.probabilities[3 * j], v.probabilities[3 * j + rng() % 3]);
                variants.push_back(v);
            }
            const std::vector<bgenwrite::RecordLocation> where = WriteBgen(path, o, variants);
            const uint64_t whole = std::filesystem::file_size(path);
            const uint64_t second = uint64_t(where[1].file_start_position);
            const uint64_t cut = (cutBeforeIdentifyingData ? second : second + 64) / uint64_t(page) * uint64_t(page);
            ASSERT_GT(cut, uint64_t(where[0].file_start_position));

            View::UniquePtr view = View::create(path);
            Variant v;
            RecordingSetter setter;
            ASSERT_TRUE(Read(*view, &v));
            view->decode_genotype_data_block(setter);
            if (!cutBeforeIdentifyingData) {
                ASSERT_TRUE(Read(*view, &v));
            }
            std::filesystem::resize_file(path, cut);
            const std::string expected = "malformed: BGEN file (\"" + path + "\"): " + path +
                                         " was cut short while open: now " + std::to_string(cut) + " bytes, " +
                                         std::to_string(whole) + " expected; open it again once it is whole";
            EXPECT_EQ(RaisedBy([&] {
                          if (cutBeforeIdentifyingData) (void)Read(*view, &v);
                          view->decode_genotype_data_block(setter);
                      }),
                      expected);
        }
    }
}

TEST(View, IndexRowsOutsideTheFile) {
    IndexedFile file(3, bgenwrite::Compression::none);
    const int64_t size = int64_t(std::filesystem::file_size(file.path));
    for (int64_t position : {size + 100, size}) {
        bgiwrite::ExecSql(file.path + ".bgi", "UPDATE Variant SET file_start_position = " + std::to_string(position) +
                                                  " WHERE position = 99");
        View::UniquePtr view = file.open(0);
        Variant v;
        RecordingSetter setter;
        ASSERT_TRUE(Read(*view, &v));
        view->decode_genotype_data_block(setter);
        ExpectError<BGenError>([&] { (void)Read(*view, &v); }, "BGEN file (\"" + file.path + "\"): index row 1", true);
    }
}

// An index whose rows do not describe the file's records is refused, never
// read: rows that share or overlap records when the query runs, rows that
// name another chromosome or position than the record they point at when
// that record is read. Positions 97 to 100 are written last to first, so the
// index order (97, 98, 99, 100 as rows 0 to 3) is not the file order.
TEST(View, DamagedIndexRowsAreRefused) {
    struct Case {
        const char* name;
        std::string sql;
        // The error, with {bgi} for the index's path, {bgen} for the file's,
        // {N} for the file position of the variant at position N.
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a row points at another variant's bytes",
         "UPDATE Variant SET file_start_position = (SELECT file_start_position FROM Variant WHERE position = 100), "
         "size_in_bytes = (SELECT size_in_bytes FROM Variant WHERE position = 100) WHERE position = 98",
         "malformed: Index file \"{bgi}\" appears malformed (rows 1 and 3 both place a variant at byte {100})"},
        {"a repeated row", "INSERT INTO Variant SELECT * FROM Variant WHERE position = 99",
         "malformed: Index file \"{bgi}\" appears malformed (rows 2 and 3 both place a variant at byte {99})"},
        {"a row points inside another record",
         "UPDATE Variant SET file_start_position = file_start_position - 3 WHERE position = 98",
         "malformed: Index file \"{bgi}\" appears malformed (row 1 places a variant at byte {98}-3, inside the "
         "record of row 2 at bytes {99} to {98}-1)"},
        {"the index of another file", "UPDATE Variant SET position = position + 1000",
         "malformed: BGEN file (\"{bgen}\"): index row 0 of {bgi} names 01:1097, but the file holds 01:97 there: "
         "the index may belong to another file"},
        {"two rows swap their records",
         "UPDATE Variant SET position = CASE position WHEN 98 THEN 99 ELSE 98 END WHERE position IN (98, 99)",
         "malformed: BGEN file (\"{bgen}\"): index row 1 of {bgi} names 01:98, but the file holds 01:99 there: "
         "the index may belong to another file"},
        {"a row names another chromosome", "UPDATE Variant SET chromosome = '02' WHERE position = 97",
         "malformed: BGEN file (\"{bgen}\"): index row 3 of {bgi} names 02:97, but the file holds 01:97 there: "
         "the index may belong to another file"},
        {"a record at the largest offsets, whose end no int64 holds",
         "UPDATE Variant SET file_start_position = 9223372036854775000, size_in_bytes = 9223372036854775000 "
         "WHERE position = 99",
         "malformed: BGEN file (\"{bgen}\"): index row 2 places a variant at byte 9223372036854775000, outside the "
         "file of {size} bytes"},
        {"a row's position is no integer", "UPDATE Variant SET position = 'x' WHERE position = 100",
         "malformed: BGEN file (\"{bgen}\"): index row 3 of {bgi} names 01:?, but the file holds 01:100 there: "
         "the index may belong to another file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedFile file(4);
        bgiwrite::ExecSql(file.path + ".bgi", c.sql);
        std::string expected = c.expected;
        auto replace = [&expected](const std::string& what, const std::string& with) {
            for (std::size_t at; (at = expected.find(what)) != std::string::npos;)
                expected.replace(at, what.size(), with);
        };
        // Plain arithmetic on the positions: "{98}-3" and "{98}-1".
        for (uint32_t position = 97; position <= 100; ++position) {
            const int64_t at = file.where[100 - position].file_start_position;
            replace("{" + std::to_string(position) + "}-3", std::to_string(at - 3));
            replace("{" + std::to_string(position) + "}-1", std::to_string(at - 1));
            replace("{" + std::to_string(position) + "}", std::to_string(at));
        }
        replace("{bgi}", file.path + ".bgi");
        replace("{size}", std::to_string(std::filesystem::file_size(file.path)));
        replace("{bgen}", file.path);
        EXPECT_EQ(RaisedBy([&] {
                      View::UniquePtr view = file.open(0);
                      Variant v;
                      RecordingSetter setter;
                      while (Read(*view, &v)) view->decode_genotype_data_block(setter);
                  }),
                  expected);
    }
}

TEST(View, LayoutTwoBlocksUnpacked) {
    IndexedFile file(2);
    View::UniquePtr view = file.open(0);
    Variant v;
    ASSERT_TRUE(Read(*view, &v));
    const bgenio::v12::GenotypeDataBlock block = view->read_and_unpack_v12_genotype_data_block();
    EXPECT_EQ(block.number_of_samples, 4u);
    EXPECT_EQ(block.number_of_alleles, 2u);
    EXPECT_EQ(block.bits, 16u);
    EXPECT_EQ(block.values_end - block.values_begin, 4 * 4);
    EXPECT_EQ(view->variant_index(), 1u);
}

// The decoders of one layout refuse data of the other, before any setter call.
TEST(View, DecodersOfTheOtherLayoutRefuseTheData) {
    TempDir dir;
    const std::string path = dir.file("one.bgen");
    WriteBgen(path, Options(2, 1), {SimpleVariant(2, 1, "rs1")});
    View::UniquePtr view = View::create(path);
    Variant v;
    ASSERT_TRUE(Read(*view, &v));
    EXPECT_EQ(RaisedBy([&] { (void)view->read_and_unpack_v12_genotype_data_block(); }),
              "improper_call: BGEN file (\"" + path + "\"): layout-1 data has no layout-2 genotype data block");

    RecordingSetter setter;
    const uint8_t data[6] = {0, 0x80, 0, 0, 0, 0};
    EXPECT_EQ(RaisedBy([&] { bgenio::v11::parse_probability_data(data, sizeof data, Layout2Context(1), setter); }),
              "improper_call: layout 2 data is not layout-1 probability data");
    EXPECT_TRUE(setter.calls.empty());
}

// Decodes the first variant of `path` and returns, per sample, the
// probabilities the setter received.
std::vector<std::vector<double>> DecodeFirst(const std::string& path) {
    View::UniquePtr view = View::create(path);
    Variant v;
    RecordingSetter setter;
    EXPECT_TRUE(Read(*view, &v));
    view->decode_genotype_data_block(setter);
    std::vector<std::vector<double>> samples;
    for (const Call& call : setter.calls) {
        if (call.kind == Call::entry_count) samples.emplace_back();
        if (call.kind == Call::probability) samples.back().push_back(call.value);
        if (call.kind == Call::missing_entry) samples.back().push_back(std::nan(""));
    }
    return samples;
}

// The writer rounds each sample (each haplotype when phased) by largest
// remainder: the stored values never sum past the maximum, so the implied
// last probability is never negative, and every probability stays within one
// stored unit of what was asked for.
TEST(View, WrittenProbabilitiesRoundWithinEachSample) {
    const std::vector<std::vector<double>> unphased = {{0.5, 0.5, 0},     {1.0 / 3, 1.0 / 3, 1.0 / 3},
                                                       {0.25, 0.5, 0.25}, {0.999, 0.0005, 0.0005},
                                                       {0, 0, 1},         {0.1, 0.2, 0.7},
                                                       {0.6, 0.4, 0},     {0.5, 0, 0.5}};
    struct Row {
        uint32_t layout, bits;
        bool phased;
    };
    const Row rows[] = {{1, 16, false}, {2, 1, false}, {2, 8, false}, {2, 16, false}, {2, 32, false},
                        {2, 13, false}, {2, 1, true},  {2, 8, true},  {2, 16, true},  {2, 32, true}};
    for (const Row& r : rows) {
        TempDir dir;
        const std::string path = dir.file("rounded.bgen");
        const double maximum = r.layout == 1 ? 32768.0 : std::ldexp(1.0, int(r.bits)) - 1;
        bgenwrite::Variant v;
        // Phased: each haplotype takes the first two values of a row, made to sum to 1.
        for (const std::vector<double>& p : unphased) {
            if (r.phased) {
                v.probabilities.insert(v.probabilities.end(), {p[0], 1 - p[0], p[1], 1 - p[1]});
            } else {
                v.probabilities.insert(v.probabilities.end(), p.begin(), p.end());
            }
        }
        v.phased = r.phased;
        bgenwrite::FileOptions o = Options(uint32_t(unphased.size()), r.layout);
        o.bits = r.bits;
        WriteBgen(path, o, {v});
        const std::vector<std::vector<double>> got = DecodeFirst(path);
        const std::string info = "layout " + std::to_string(r.layout) + ", " + std::to_string(r.bits) + " bits" +
                                 (r.phased ? ", phased" : "");
        ASSERT_EQ(got.size(), unphased.size()) << info;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::size_t width = r.phased ? 4 : 3;
            ASSERT_EQ(got[i].size(), width) << info;
            for (std::size_t j = 0; j < width; ++j) {
                const double asked = v.probabilities[i * width + j];
                EXPECT_GE(got[i][j], 0.0) << info << ", sample " << i << ", entry " << j;
                EXPECT_LE(std::fabs(got[i][j] - asked), 1.0 / maximum + 1e-12) << info << ", sample " << i;
            }
            if (!r.phased) {
                EXPECT_LE(got[i][0] + got[i][1] + got[i][2], 1.0 + 1e-12) << info << ", sample " << i;
            }
        }
        // (0.5, 0.5, 0) has the dosage 1.5; rounding one value up and the
        // other down is the closest a stored sum of at most the maximum gets
        // (half a unit off; layout 1 stores it exactly). Phased, each of the
        // two haplotypes (0.5, 0.5) is half a unit off.
        const double dosage = r.phased ? got[0][0] + got[0][2] : 2 * got[0][0] + got[0][1];
        const double exact = r.phased ? 1.0 : 1.5;
        EXPECT_LE(std::fabs(dosage - exact), (r.phased ? 1.0 : 0.5) / maximum + 1e-12) << info << ": " << dosage;
        if (r.layout == 1) {
            EXPECT_EQ(dosage, 1.5) << info;
        }
    }
}

// Layout-1 values of one sample may sum to 32768 plus a rounding slack of 2;
// past that the block is refused, naming the sample, before any setter call.
TEST(View, LayoutOneSamplesSummingPastOneAreRefused) {
    struct Row {
        std::vector<uint32_t> second;  // the second sample's three stored values
        bool refused;
    };
    const Row rows[] = {{{32768, 0, 0}, false},    {{16384, 16384, 2}, false}, {{16385, 16385, 0}, false},
                        {{16385, 16386, 0}, true}, {{32768, 32768, 0}, true},  {{65535, 65535, 65535}, true},
                        {{0, 0, 32771}, true}};
    for (const Row& r : rows) {
        TempDir dir;
        const std::string path = dir.file("sums.bgen");
        bgenwrite::Variant v;
        v.stored_values = {0, 32768, 0};
        v.stored_values.insert(v.stored_values.end(), r.second.begin(), r.second.end());
        v.stored_values.insert(v.stored_values.end(), {0, 0, 0});
        WriteBgen(path, Options(3, 1, bgenwrite::Compression::zlib), {v});
        View::UniquePtr view = View::create(path);
        Variant variant;
        RecordingSetter setter;
        ASSERT_TRUE(Read(*view, &variant));
        const uint32_t sum = r.second[0] + r.second[1] + r.second[2];
        if (!r.refused) {
            view->decode_genotype_data_block(setter);
            EXPECT_EQ(setter.calls.size(), 1u + 3 * 4);
            continue;
        }
        ExpectError<BGenError>([&] { view->decode_genotype_data_block(setter); },
                               "BGEN file (\"" + path +
                                   "\"): layout-1 probability data of sample 1 stores values "
                                   "summing to " +
                                   std::to_string(sum) + ", past 32768",
                               true);
        EXPECT_TRUE(setter.calls.empty()) << sum;
    }
}

// Everything a whole read of `path` shows, block by block: identifying data,
// setter calls, uncompressed data, file positions and the error that ends it.
// Variant i is decoded, uncompressed or skipped by i mod 3.
std::string ReadTranscript(const std::string& path) {
    std::ostringstream out;
    try {
        View::UniquePtr view = View::create(path);
        Variant v;
        for (uint32_t i = 0; Read(*view, &v); ++i) {
            out << v.snpid << ' ' << v.rsid << ' ' << v.chromosome << ' ' << v.position << ' ' << v.alleles.size()
                << " @" << view->current_file_position() << '\n';
            if (i % 3 == 0) {
                RecordingSetter setter;
                view->decode_genotype_data_block(setter);
                for (const Call& call : setter.calls) out << call << '\n';
            } else if (i % 3 == 1) {
                const bgenio::ByteBuffer& data = view->read_and_uncompress_genotype_data_block();
                for (uint8_t byte : data) out << int(byte) << ',';
                out << '\n';
            } else {
                view->ignore_genotype_data_block();
            }
            out << "@" << view->current_file_position() << '\n';
        }
        out << "end\n";
    } catch (const std::exception& e) {
        out << "error: " << e.what() << '\n';
    }
    return out.str();
}

// Views read regular files through a mapping; the reads through the stream
// alone must show the same, on whole, cut and damaged files of every layout
// and compression.
TEST(View, MappedReadsMatchStreamReads) {
    struct Row {
        uint32_t layout;
        bgenwrite::Compression compression;
        bgenwrite::Damage damage;  // of the fourth variant, which is decoded
    };
    const Row rows[] = {
        {2, bgenwrite::Compression::none, bgenwrite::Damage::none},
        {2, bgenwrite::Compression::zlib, bgenwrite::Damage::none},
        {2, bgenwrite::Compression::zstd, bgenwrite::Damage::none},
        {1, bgenwrite::Compression::none, bgenwrite::Damage::none},
        {1, bgenwrite::Compression::zlib, bgenwrite::Damage::none},
        {2, bgenwrite::Compression::none, bgenwrite::Damage::corrupt},
        {2, bgenwrite::Compression::zlib, bgenwrite::Damage::corrupt},
        {2, bgenwrite::Compression::zstd, bgenwrite::Damage::length_mismatch},
    };
    struct RestoreMapping {
        ~RestoreMapping() { (void)bgenio::impl::allow_file_mapping(true); }
    } restore;
    for (const Row& r : rows) {
        TempDir dir;
        const std::string path = dir.file("whole.bgen");
        std::vector<bgenwrite::Variant> variants;
        for (uint32_t i = 0; i < 5; ++i) {
            variants.push_back(SimpleVariant(3, 10 + i, "rs" + std::to_string(i)));
            variants.back().probabilities[3 * (i % 3) + 1] = 0.25;
            variants.back().probabilities[3 * (i % 3)] = 0.75;
        }
        variants[3].damage = r.damage;
        WriteBgen(path, Options(3, r.layout, r.compression), variants);
        const uint64_t size = std::filesystem::file_size(path);
        const std::string cut = dir.file("cut.bgen");
        // The whole file, then every length of it from the first variant on.
        for (uint64_t length = size + 1; length-- > 20;) {
            std::filesystem::copy_file(path, cut, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::resize_file(cut, length);
            ASSERT_TRUE(bgenio::impl::allow_file_mapping(false));
            const std::string streamed = ReadTranscript(cut);
            ASSERT_FALSE(bgenio::impl::allow_file_mapping(true));
            const std::string mapped = ReadTranscript(cut);
            ASSERT_EQ(mapped, streamed) << "layout " << r.layout << ", " << length << " of " << size << " bytes";
            if (length == size) {
                EXPECT_NE(mapped.find(r.damage == bgenwrite::Damage::none ? "end\n" : "error: BGEN file"),
                          std::string::npos)
                    << mapped;
            }
        }
    }
}

// A setter that keeps a checksum of every call instead of the calls.
struct HashingSetter {
    uint64_t hash = 1469598103934665603ull;
    void mix(uint64_t x) { hash = (hash ^ x) * 1099511628211ull; }
    void set_min_max_ploidy(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { mix(a + 3 * b + 5 * c + 7 * d); }
    void set_entry_count(uint32_t n) { mix(n); }
    void set_probability(uint32_t j, double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        mix(j ^ bits);
    }
    void set_missing_entry(uint32_t j) { mix(~uint64_t(j)); }
};

// A file larger than the span after which a mapping gives back the pages it
// has read, in file order and then in the reverse order of an index: the same
// values and positions as the reads through the stream.
TEST(View, MappedReadsOfALargeFileMatchStreamReads) {
    TempDir dir;
    const std::string path = dir.file("large.bgen");
    const uint32_t samples = 50000;
    std::vector<bgenwrite::Variant> variants;
    for (uint32_t i = 0; i < 80; ++i) {
        variants.push_back(SimpleVariant(samples, 100 - i, "rs" + std::to_string(i)));
        for (uint32_t k = 0; k < samples; k += 7 + i) {
            variants.back().probabilities[3 * k] = 0.5;
            variants.back().probabilities[3 * k + 1] = 0.5;
        }
    }
    WriteBgen(path, Options(samples), variants, true);
    ASSERT_GT(std::filesystem::file_size(path), uint64_t(16) << 20);
    struct RestoreMapping {
        ~RestoreMapping() { (void)bgenio::impl::allow_file_mapping(true); }
    } restore;
    auto read_all = [&](bool indexed) {
        View::UniquePtr view = View::create(path);
        if (indexed) {
            bgenio::IndexQuery::UniquePtr query = bgenio::IndexQuery::create(path + ".bgi");
            query->initialise();
            view->set_query(std::move(query));
        }
        std::vector<uint64_t> seen;
        Variant v;
        while (Read(*view, &v)) {
            HashingSetter setter;
            view->decode_genotype_data_block(setter);
            seen.push_back(setter.hash);
            seen.push_back(uint64_t(view->current_file_position()));
        }
        return seen;
    };
    for (bool indexed : {false, true}) {
        (void)bgenio::impl::allow_file_mapping(false);
        const std::vector<uint64_t> streamed = read_all(indexed);
        (void)bgenio::impl::allow_file_mapping(true);
        EXPECT_EQ(read_all(indexed), streamed) << (indexed ? "index order" : "file order");
        EXPECT_EQ(streamed.size(), 160u);
    }
}

TEST(View, MoveToReadsAnyQueryRowNextAndIsRefusedWithoutAQueryOrMidVariant) {
    // The read-ahead workers jump their View from row to row: each read must
    // be the row moved to, forwards and back, with the index checks of that row.
    IndexedFile file(6);
    View::UniquePtr view = file.open(0);
    for (uint64_t row : {3u, 5u, 0u, 4u, 4u, 1u}) {
        view->move_to(row);
        Variant v;
        ASSERT_TRUE(Read(*view, &v)) << row;
        EXPECT_EQ(v.position, 95u + row) << row;
        RecordingSetter setter;
        view->decode_genotype_data_block(setter);
        EXPECT_EQ(view->variant_index(), row + 1) << row;
    }
    view->move_to(6);  // past the last row: nothing more to read
    Variant v;
    EXPECT_FALSE(Read(*view, &v));

    view->move_to(2);
    ASSERT_TRUE(Read(*view, &v));
    EXPECT_THROW(view->move_to(0), bgenio::BGenError);  // its genotypes are awaited

    TempDir dir;
    const std::string path = dir.file("plain.bgen");
    WriteBgen(path, Options(2), {SimpleVariant(2, 1, "rs1")});
    View::UniquePtr plain = View::create(path);
    EXPECT_THROW(plain->move_to(0), bgenio::BGenError);
}

}  // namespace
}  // namespace bgenio_test
