// The command-line writer: descriptions in, files read back through the View
// and the index query.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "test_support.hpp"

namespace bgenio_test {
namespace {

// Runs the writer on `description`; returns its exit status.
int RunWriter(const std::string& output, const std::string& description, const std::string& errors_to) {
    // The description goes to the writer's standard input and its messages go to a file that the
    // tests can search. The single quotes keep spaces in paths intact, so the paths must not
    // contain single quotes themselves.
    const std::string command = std::string("'") + TARVEX_BGEN_WRITE + "' '" + output + "' 2> '" + errors_to + "'";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) return -1;
    std::fwrite(description.data(), 1, description.size(), pipe);
    // pclose closes the pipe, which ends the writer's input, and waits for it to finish. The
    // output must not be read before that.
    const int status = pclose(pipe);
    // -1 stands for a run without a normal exit, so it cannot be confused with the status 1
    // expected for bad descriptions.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Parallel lists with one element per variant, in the order the View returned them.
struct Decoded {
    std::vector<std::string> rsids;
    std::vector<std::vector<std::string>> alleles;
    std::vector<std::vector<Call>> calls;
};

// Needs the index file next to the data, named `path` plus ".bgi". The query is initialised before
// it is moved into the View, which owns it from then on.
Decoded ReadThroughIndex(const std::string& path) {
    bgenio::View::UniquePtr view = bgenio::View::create(path);
    bgenio::IndexQuery::UniquePtr query = bgenio::IndexQuery::create(path + ".bgi");
    query->initialise();
    view->set_query(std::move(query));
    Decoded d;
    std::string snpid, rsid, chromosome;
    uint32_t position = 0;
    std::vector<std::string> alleles;
    while (view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles)) {
        // A new setter for each variant keeps its calls apart from those of the variant before.
        RecordingSetter setter;
        view->decode_genotype_data_block(setter);
        d.rsids.push_back(rsid);
        d.alleles.push_back(alleles);
        d.calls.push_back(setter.calls);
    }
    return d;
}

TEST(WriterCommand, LayoutTwoVariantsOfEveryKind) {
    TempDir dir;
    const std::string path = dir.file("cli.bgen");
    // A "." marks a whole sample as missing. The number of values per sample follows from the
    // variant: 3 by default, 2 with ploidy=1, 4 with phased=1 and 6 with alleles=3.
    const std::string description =
        "# two samples\n"
        "layout 2\ncompression zlib\nbits 8\nsamples 2\nshuffle_index 1\n\n"
        "variant s1 rs1 01 100 A G : 1 0 0 . \n"
        "variant s2 rs2 01 200 C T ploidy=1 : 0.2 0.8 1 0\n"
        "variant s3 rs3 01 300 A C phased=1 : 1 0 0 1 . \n"
        "variant s4 rs4 01 400 A C alleles=3 : 0 0 0 0 0 1 . \n";
    ASSERT_EQ(RunWriter(path, description, dir.file("err")), 0);
    const Decoded d = ReadThroughIndex(path);
    EXPECT_EQ(d.rsids, (std::vector<std::string>{"rs1", "rs2", "rs3", "rs4"}));
    // Only two alleles are named in the description; the writer makes up the third.
    EXPECT_EQ(d.alleles[3], (std::vector<std::string>{"A", "C", "A3"}));
    ASSERT_EQ(d.calls.size(), 4u);
    EXPECT_EQ(d.calls[0], (std::vector<Call>{MinMax(2, 2, 3, 3), Count(3), Prob(0, 1.0), Prob(1, 0.0), Prob(2, 0.0),
                                             Count(3), Missing(0), Missing(1), Missing(2)}));
    // 0.2 * 255 is exactly 51, so 8 bits store it without rounding. The second value is expected
    // as one minus the first.
    EXPECT_EQ(d.calls[1], (std::vector<Call>{MinMax(1, 1, 2, 2), Count(2), Prob(0, 51 / 255.0), Prob(1, 1 - 51 / 255.0),
                                             Count(2), Prob(0, 1.0), Prob(1, 0.0)}));
    EXPECT_EQ(d.calls[2], (std::vector<Call>{MinMax(2, 2, 4, 4), Count(4), Prob(0, 1.0), Prob(1, 0.0), Prob(2, 0.0),
                                             Prob(3, 1.0), Count(4), Missing(0), Missing(1), Missing(2), Missing(3)}));
    // One call for the limits, then for each of the two samples a count and six entries.
    ASSERT_EQ(d.calls[3].size(), 1u + 7 + 7);
    EXPECT_EQ(d.calls[3][0], MinMax(2, 2, 6, 6));
    // Call 0 holds the limits, call 1 the count and calls 2 to 7 entries 0 to 5, so this is the
    // last entry of the first sample.
    EXPECT_EQ(d.calls[3][7], Prob(5, 1.0));
    bgenio::View::UniquePtr view = bgenio::View::create(path);
    EXPECT_EQ(view->sample_identifiers(), (std::vector<std::string>{"sample_0", "sample_1"}));
}

TEST(WriterCommand, SampleNamesReplaceTheDefaults) {
    TempDir dir;
    const std::string path = dir.file("names.bgen");
    // The names are stored as given, and the repeated "b" is accepted.
    ASSERT_EQ(RunWriter(path, "layout 2\nsamples 3\nsample_names b a b\nvariant s1 rs1 01 1 A G : 1 0 0 . 0 1 0\n",
                        dir.file("err")),
              0);
    EXPECT_EQ(bgenio::View::create(path)->sample_identifiers(), (std::vector<std::string>{"b", "a", "b"}));
    // With fewer names than samples, the rest keep their defaults. A description without variants
    // still succeeds.
    ASSERT_EQ(RunWriter(path, "layout 2\nsamples 3\nsample_names x\n", dir.file("err")), 0);
    EXPECT_EQ(bgenio::View::create(path)->sample_identifiers(),
              (std::vector<std::string>{"x", "sample_1", "sample_2"}));
}

TEST(WriterCommand, LayoutOneMissingAndDamage) {
    TempDir dir;
    const std::string path = dir.file("l1.bgen");
    ASSERT_EQ(RunWriter(path,
                        "layout 1\ncompression zstd\nsamples 2\nsample_ids 0\n"
                        "variant s1 rs1 02 5 A G : . 0 0.5 0.5\n"
                        "variant s2 rs2 02 6 A G damage=1 : 1 0 0 1 0 0\n",
                        dir.file("err")),
              0);
    bgenio::View::UniquePtr view = bgenio::View::create(path);
    EXPECT_FALSE(view->has_sample_identifiers());
    std::string snpid, rsid, chromosome;
    uint32_t position = 0;
    std::vector<std::string> alleles;
    ASSERT_TRUE(view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles));
    RecordingSetter setter;
    view->decode_genotype_data_block(setter);
    // The missing sample comes back as three zero probabilities, not as missing entries; the
    // dosage setter is what reads such a triple as NA.
    EXPECT_EQ(setter.calls, (std::vector<Call>{MinMax(2, 2, 3, 3), Count(3), Prob(0, 0.0), Prob(1, 0.0), Prob(2, 0.0),
                                               Count(3), Prob(0, 0.0), Prob(1, 0.5), Prob(2, 0.5)}));
    // The damage leaves the identifying data readable and shows only when the genotypes are
    // decoded.
    ASSERT_TRUE(view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles));
    EXPECT_THROW(view->decode_genotype_data_block(setter), bgenio::BGenError);
}

TEST(WriterCommand, BadDescriptionsFail) {
    TempDir dir;
    // Each description is paired with a piece of the message it must cause. With 2 samples, three
    // values cover only the first; with 1 sample, the fourth value is left over.
    const std::pair<const char*, const char*> rows[] = {
        {"samples 2\nvariant a b 1 1 A G : 1 0 0 1 0 0\n", "no layout given"},
        {"layout 2\nsamples 2\nvariant a b 1 1 A G : 1 0 0\n", "too few samples"},
        {"layout 2\nsamples 1\nvariant a b 1 1 A G : 1 0 0 1\n", "more values than samples"},
        {"layout 1\nsamples 1\nvariant a b 1 1 A G ploidy=1 : 1 0\n", "need layout 2"},
        {"layout 2\nsamples 1\ncolour red\n", "unknown setting"},
        {"layout 2\nsamples 1\nvariant a b 1 1 A G : 1 0 0\nbits 8\n", "settings must come before"},
        {"layout 2\nsamples 1\nvariant a b 1 1 A G : x 0 0\n", "not a probability"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(RunWriter(dir.file("x.bgen"), r.first, dir.file("err")), 1) << r.first;
        const std::vector<uint8_t> err = ReadFile(dir.file("err"));
        // A substring search, so the message may hold more text around the expected words.
        EXPECT_NE(std::string(err.begin(), err.end()).find(r.second), std::string::npos) << r.first;
    }
    // Turning the index off must leave out only the .bgi file; the data file is still written.
    ASSERT_EQ(RunWriter(dir.file("noindex.bgen"), "layout 2\nsamples 1\nindex 0\n", dir.file("err")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("noindex.bgen.bgi")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("noindex.bgen")));
}

}  // namespace
}  // namespace bgenio_test
