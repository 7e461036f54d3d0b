// Every combination that matters of layout, compression, bit width, ploidy,
// phasing, allele count and missing samples, written by the project's writer
// with known stored values and decoded through the View, call by call.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace bgenio_test {
namespace {

using bgenwrite::Compression;

struct Case {
    // Used as the test name, so it must be unique and made of letters, digits and underscores
    // only. It also becomes part of the variant identifiers.
    const char* name;
    uint32_t layout;
    Compression compression;
    uint32_t bits;                // layout 2 only
    // The low six bits are the ploidy; a higher bit may be set to check that it is ignored.
    std::vector<uint8_t> ploidy;  // per sample; empty: all diploid
    bool phased;
    uint32_t alleles;
    std::vector<uint8_t> missing;  // per sample; empty: none
};

// A ploidy or missing list that is not empty is indexed up to this number, so it needs six
// entries.
const uint32_t kSamples = 6;

// Stored values of one group (the unphased sample, or one haplotype): `count`
// pseudo-random values summing to at most `maximum`.
std::vector<uint64_t> GroupValues(uint32_t count, uint64_t maximum, uint64_t& seed) {
    // Each value is drawn from what the earlier ones left, which keeps the sum within the maximum.
    // With a maximum of 7, a first value of 5 leaves 2, so the second is 0, 1 or 2. A count of 0
    // gives an empty list, as happens with a single allele.
    std::vector<uint64_t> values;
    uint64_t left = maximum;
    for (uint32_t i = 0; i < count; ++i) {
        // Unsigned multiplication wraps, so the sequence is the same on every run. The seed is
        // taken by reference and moves on from group to group.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so they are dropped. The +
        // 1 makes the whole remainder reachable and avoids a modulo by zero when nothing is left.
        const uint64_t v = (seed >> 11) % (left + 1);
        // Taking the whole maximum first forces the later values to 0, which covers probabilities
        // of exactly 1 and 0.
        values.push_back(i == 0 && count > 1 && (seed & 1) ? left : v);  // sometimes certain
        left -= values.back();
    }
    return values;
}

// Builds one variant of `c` and the calls a correct decoder makes for it.
bgenwrite::Variant MakeVariant(const Case& c, uint32_t which, std::vector<Call>* expected) {
    bgenwrite::Variant v;
    v.snpid = std::string("snp_") + c.name + std::to_string(which);
    v.rsid = "rs" + std::to_string(100 + which);
    v.chromosome = "07";
    v.position = 1000 + which;
    v.alleles.clear();
    // Allele k is k + 1 copies of one letter, giving A, CC, GGG, TTTT, so a wrong length or order
    // shows.
    for (uint32_t k = 0; k < c.alleles; ++k) v.alleles.push_back(std::string(k + 1, "ACGT"[k % 4]));
    v.phased = c.phased;
    v.ploidy = c.ploidy;
    v.missing = c.missing;
    // Differs between the two variants of a case, so genotypes decoded from the wrong block would
    // not match.
    uint64_t seed = 12345 + which * 977 + c.bits;
    auto is_missing = [&](uint32_t i) { return !c.missing.empty() && c.missing[i]; };

    if (c.layout == 1) {
        // The range of ploidies and entry counts is announced once before the first sample. Layout
        // 1 is fixed at ploidy 2 and 3 entries.
        expected->push_back(MinMax(2, 2, 3, 3));
        for (uint32_t i = 0; i < kSamples; ++i) {
            expected->push_back(Count(3));
            std::vector<uint64_t> s = GroupValues(3, 32768, seed);
            if (is_missing(i)) s.assign(3, 0);  // layout 1 stores missing samples as zeros
            // All three values are stored here, so no last one is derived. A missing sample gives
            // the writer no probabilities, yet the decoder still reports three zeros as ordinary
            // values, unlike layout 2.
            for (uint32_t j = 0; j < 3; ++j) {
                if (!is_missing(i)) v.probabilities.push_back(double(s[j]) / 32768.0);
                expected->push_back(Prob(j, double(s[j]) / 32768.0));
            }
        }
        return v;
    }

    // The largest stored value, which stands for probability 1: 255 for 8 bits and 1 for 1 bit.
    // The shift is done in 64 bits because a width of 32 would overflow a 32-bit one.
    const double maximum = double((uint64_t(1) << c.bits) - 1);
    // The mask turns 0x42 into 2, so the bit6 case is expected to decode as plain diploid.
    auto ploidy_of = [&](uint32_t i) { return c.ploidy.empty() ? 2u : uint32_t(c.ploidy[i] & 0x3F); };
    uint32_t lowest = 63, highest = 0;
    for (uint32_t i = 0; i < kSamples; ++i) {
        lowest = std::min(lowest, ploidy_of(i));
        highest = std::max(highest, ploidy_of(i));
    }
    const uint32_t K = c.alleles;
    expected->push_back(MinMax(lowest, highest, bgenwrite::EntryCount(lowest, K, c.phased),
                               bgenwrite::EntryCount(highest, K, c.phased)));
    // The expected last probability depends on this. The order of subtraction affects
    // floating-point rounding, so the expectation has to follow the order used for unphased
    // diploid samples with two alleles.
    const bool fast = K == 2 && lowest == 2 && highest == 2;
    for (uint32_t i = 0; i < kSamples; ++i) {
        const uint32_t P = ploidy_of(i);
        const uint32_t E = bgenwrite::EntryCount(P, K, c.phased);
        expected->push_back(Count(E));
        // Phased data has one group per haplotype, each summing to 1 on its own; unphased data is
        // one group per sample. Phased ploidy 0 has no groups, so only the count is reported.
        const uint32_t groups = c.phased ? P : 1;
        const uint32_t per_group = c.phased ? K : E;
        uint32_t j = 0;
        for (uint32_t g = 0; g < groups; ++g) {
            // The last value of a group is implied by the others and not stored, hence one fewer.
            // per_group is unsigned and must be at least 1. The draw also happens for missing
            // samples, so the sequence does not depend on who is missing.
            const std::vector<uint64_t> s = GroupValues(per_group - 1, uint64_t(maximum), seed);
            double sum = 0.0;
            for (uint64_t value : s) {
                const double p = double(value) / maximum;
                if (!is_missing(i)) v.probabilities.push_back(p);
                sum += p;
            }
            if (!is_missing(i)) v.probabilities.push_back(1.0 - sum);
            // j runs on across the groups: two haplotypes with two alleles are entries 0 and 1,
            // then 2 and 3.
            for (uint32_t e = 0; e < per_group; ++e, ++j) {
                if (is_missing(i)) {
                    expected->push_back(Missing(j));
                    continue;
                }
                double value;
                if (e + 1 < per_group) {
                    value = double(s[e]) / maximum;
                } else if (fast && !c.phased) {
                    // When the two stored values use up the maximum, rounding can leave a tiny
                    // negative remainder, so it is held at 0.
                    const double rest = (1.0 - double(s[0]) / maximum) - double(s[1]) / maximum;
                    value = rest > 0.0 ? rest : 0.0;
                } else {
                    value = 1.0 - sum;
                }
                expected->push_back(Prob(j, value));
            }
        }
    }
    return v;
}

class DecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTable, ViewReportsEveryCallOfTheProtocol) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("case.bgen");
    bgenwrite::FileOptions options;
    options.layout = c.layout;
    options.compression = c.compression;
    // Layout 1 values are 16 bits wide whatever the case says.
    options.bits = c.layout == 2 ? c.bits : 16;
    options.number_of_samples = kSamples;
    std::vector<std::vector<Call>> expected(2);
    std::vector<bgenwrite::Variant> variants = {MakeVariant(c, 0, &expected[0]), MakeVariant(c, 1, &expected[1])};
    WriteBgen(path, options, variants);

    bgenio::View::UniquePtr view = bgenio::View::create(path);
    EXPECT_EQ(view->number_of_samples(), kSamples);
    EXPECT_EQ(view->number_of_variants(), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        std::string snpid, rsid, chromosome;
        uint32_t position = 0;
        std::vector<std::string> alleles;
        ASSERT_TRUE(view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles));
        EXPECT_EQ(snpid, variants[k].snpid);
        EXPECT_EQ(rsid, variants[k].rsid);
        EXPECT_EQ(chromosome, "07");
        EXPECT_EQ(position, variants[k].position);
        // Layout 1 has room for two alleles only, so the comparison takes the first two of what
        // was given to the writer.
        const std::vector<std::string> written(variants[k].alleles.begin(),
                                               variants[k].alleles.begin() + (c.layout == 1 ? 2 : c.alleles));
        EXPECT_EQ(alleles, written);
        // Reading a variant and decoding its genotypes alternate. The state tells which is due,
        // and the index goes up only once the genotypes have been consumed.
        EXPECT_EQ(view->state(), bgenio::View::awaiting_genotypes);
        RecordingSetter setter;
        view->decode_genotype_data_block(setter);
        EXPECT_EQ(setter.calls, expected[k]) << "variant " << k;
        EXPECT_EQ(view->state(), bgenio::View::awaiting_variant);
        EXPECT_EQ(view->variant_index(), k + 1);
    }
    std::string snpid, rsid, chromosome;
    uint32_t position = 0;
    std::vector<std::string> alleles;
    // Both variants are used up, so the clean end is reported as false and not as an exception.
    EXPECT_FALSE(view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles));
}

const std::vector<uint8_t> kOneMissing = {0, 0, 1, 0, 0, 0};
const std::vector<uint8_t> kTwoMissing = {1, 0, 0, 0, 1, 0};

// Widths that are not whole bytes, such as 1, 3, 5, 7, 10 and 12, make values straddle byte
// boundaries. The mixed rows include ploidy 0, and the one-allele rows store no probability values
// because the single entry is implied.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(
        Case{"l1_none", 1, Compression::none, 16, {}, false, 2, {}},
        Case{"l1_zlib_missing", 1, Compression::zlib, 16, {}, false, 2, kOneMissing},
        Case{"l1_zstd", 1, Compression::zstd, 16, {}, false, 2, {}},
        Case{"l2_16_none_missing", 2, Compression::none, 16, {}, false, 2, kOneMissing},
        Case{"l2_8_zlib_missing", 2, Compression::zlib, 8, {}, false, 2, kTwoMissing},
        Case{"l2_16_zstd_phased", 2, Compression::zstd, 16, {}, true, 2, kOneMissing},
        Case{"l2_8_none_phased", 2, Compression::none, 8, {}, true, 2, {}},
        Case{"l2_1_none", 2, Compression::none, 1, {}, false, 2, kOneMissing},
        Case{"l2_5_zstd_phased", 2, Compression::zstd, 5, {}, true, 2, kTwoMissing},
        Case{"l2_10_zlib", 2, Compression::zlib, 10, {}, false, 2, {}},
        Case{"l2_32_none", 2, Compression::none, 32, {}, false, 2, kTwoMissing},
        Case{"l2_3_mixed_ploidy", 2, Compression::zlib, 3, {1, 2, 3, 4, 0, 2}, false, 2, kOneMissing},
        Case{"l2_24_mixed_phased", 2, Compression::none, 24, {0, 3, 2, 1, 2, 2}, true, 2, kTwoMissing},
        Case{"l2_16_haploid", 2, Compression::none, 16, {1, 1, 1, 1, 1, 1}, false, 2, {}},
        Case{"l2_10_three_alleles", 2, Compression::zstd, 10, {}, false, 3, kOneMissing},
        Case{"l2_8_four_alleles_mixed", 2, Compression::none, 8, {2, 3, 1, 2, 0, 2}, false, 4, kTwoMissing},
        Case{"l2_32_three_alleles_phased", 2, Compression::zlib, 32, {3, 3, 3, 3, 3, 3}, true, 3, {}},
        Case{"l2_16_one_allele", 2, Compression::none, 16, {}, false, 1, kOneMissing},
        Case{"l2_7_one_allele_phased", 2, Compression::none, 7, {2, 1, 2, 0, 2, 2}, true, 1, {}},
        Case{"l2_12_bit6_set", 2, Compression::none, 12, {0x42, 0x42, 0x42, 0x42, 0x42, 0x42}, false, 2, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bgenio_test
