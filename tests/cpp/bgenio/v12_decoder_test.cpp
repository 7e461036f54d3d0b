// The layout-2 decoder on hand-built probability data, where the bytes are
// the point: clamping, bit readers at the end of the data, exact quotients,
// malformed heads and entry arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "bgenio/bgen.hpp"
#include "test_support.hpp"

namespace bgenio_test {
namespace {

using bgenio::v12::GenotypeDataBlock;

// Layout-2 probability data: head, per-sample bytes, phased flag, bit width, values.
std::vector<uint8_t> Data(uint32_t n, uint16_t alleles, uint8_t lowest, uint8_t highest,
                          const std::vector<uint8_t>& ploidy, bool phased, uint8_t bits,
                          const std::vector<uint8_t>& values) {
    std::vector<uint8_t> d;
    d.reserve(10 + ploidy.size() + values.size());
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(n >> (8 * i)));
    for (uint8_t byte : {uint8_t(alleles), uint8_t(alleles >> 8), lowest, highest}) d.push_back(byte);
    for (uint8_t byte : ploidy) d.push_back(byte);
    d.push_back(phased ? 1 : 0);
    d.push_back(bits);
    for (uint8_t byte : values) d.push_back(byte);
    return d;
}

// `values` packed at `bits` each, lowest bit first, as layout 2 stores them.
std::vector<uint8_t> Pack(uint32_t bits, const std::vector<uint64_t>& values) {
    std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (uint32_t k = 0; k < bits; ++k) {
            const uint64_t bit = i * bits + k;
            out[bit / 8] |= uint8_t(((values[i] >> k) & 1) << (bit % 8));
        }
    }
    return out;
}

// Decodes `data` from an allocation of exactly its size, so that a read past
// the end is caught by the address sanitizer.
std::vector<Call> Decode(const std::vector<uint8_t>& data, bool* raised = nullptr) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() ? data.size() : 1]);
    std::copy(data.begin(), data.end(), exact.get());
    const bgenio::Context context = Layout2Context(data.size() >= 4 ? data[0] | (data[1] << 8) : 0);
    RecordingSetter setter;
    try {
        GenotypeDataBlock block(context, exact.get(), exact.get() + data.size());
        bgenio::v12::parse_probability_data(block, setter);
        if (raised) *raised = false;
    } catch (const bgenio::BGenError&) {
        if (!raised) throw;
        *raised = true;
    }
    return setter.calls;
}

TEST(V12Decoder, DiploidTwoAlleleSixteenBitValues) {
    struct Row {
        uint16_t a, b;
        double p0, p1, p2;
    };
    const Row rows[] = {
        {65535, 0, 1.0, 0.0, 0.0},
        {0, 0, 0.0, 0.0, 1.0},
        {32768, 32767, 32768 / 65535.0, 32767 / 65535.0, 0.0},
        {1, 2, 1 / 65535.0, 2 / 65535.0, (1.0 - 1 / 65535.0) - 2 / 65535.0},
    };
    for (const Row& r : rows) {
        const std::vector<Call> calls = Decode(
            Data(1, 2, 2, 2, {2}, false, 16, {uint8_t(r.a), uint8_t(r.a >> 8), uint8_t(r.b), uint8_t(r.b >> 8)}));
        EXPECT_EQ(calls, (std::vector<Call>{MinMax(2, 2, 3, 3), Count(3), Prob(0, r.p0), Prob(1, r.p1), Prob(2, r.p2)}))
            << r.a << ", " << r.b;
    }
    EXPECT_EQ(32768 / 65535.0 + 32767 / 65535.0, 1.0);
}

TEST(V12Decoder, TenBitsClampedOnlyByTheDiploidPath) {
    // Sample 0 stores 176 and 847 (sum 1023, a probability of exactly 1), yet
    // (1 - a) - b rounds to -2^-53.
    const std::vector<uint8_t> values = Pack(10, {176, 847});
    const double a = 176 / 1023.0, b = 847 / 1023.0;
    ASSERT_LT((1.0 - a) - b, 0.0);
    EXPECT_EQ(Decode(Data(1, 2, 2, 2, {2}, false, 10, values)),
              (std::vector<Call>{MinMax(2, 2, 3, 3), Count(3), Prob(0, a), Prob(1, b), Prob(2, 0.0)}));
    // A maximum ploidy of 3 sends the same sample through the general decoder,
    // whose 1 - (a + b) is computed in another order and is exactly 0 here.
    const std::vector<Call> general = Decode(Data(1, 2, 2, 3, {2}, false, 10, values));
    EXPECT_EQ(general,
              (std::vector<Call>{MinMax(2, 3, 3, 4), Count(3), Prob(0, a), Prob(1, b), Prob(2, 1.0 - (0.0 + a + b))}));
    EXPECT_EQ(general.back().value, 0.0);
}

TEST(V12Decoder, EightBitValuesAreDividedBy255) {
    EXPECT_EQ(
        Decode(Data(2, 2, 2, 2, {2, 2}, false, 8, {255, 0, 51, 102})),
        (std::vector<Call>{MinMax(2, 2, 3, 3), Count(3), Prob(0, 1.0), Prob(1, 0.0), Prob(2, 0.0), Count(3),
                           Prob(0, 51 / 255.0), Prob(1, 102 / 255.0), Prob(2, (1.0 - 51 / 255.0) - 102 / 255.0)}));
}

TEST(V12Decoder, SpecialisedReadersGiveTheExactQuotient) {
    for (uint32_t v = 0; v < 65536; ++v) {
        const uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
        bgenio::v12::SpecialisedBitParser<16> reader(bytes, bytes + 2);
        ASSERT_EQ(reader.read(), double(v) / 65535.0) << v;
        if (v < 256) {
            bgenio::v12::SpecialisedBitParser<8> reader8(bytes, bytes + 1);
            ASSERT_EQ(reader8.read(), double(v) / 255.0) << v;
        }
    }
}

TEST(V12Decoder, GeneralReaderStopsAtTheEndOfTheData) {
    // One diploid sample whose two values end exactly at the end of the data:
    // the reader must assemble its last window from the bytes that remain.
    for (uint8_t bits : {1, 3, 7, 10, 13, 24, 31, 32}) {
        const uint64_t maximum = (uint64_t(1) << bits) - 1;
        const uint64_t a = maximum / 3, b = maximum / 2;
        const uint64_t packed = a | (b << bits);
        std::vector<uint8_t> values((2 * bits + 7) / 8);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(packed >> (8 * i));
        const double pa = double(a) / double(maximum), pb = double(b) / double(maximum);
        const double rest = (1.0 - pa) - pb;
        EXPECT_EQ(
            Decode(Data(1, 2, 2, 2, {2}, false, bits, values)),
            (std::vector<Call>{MinMax(2, 2, 3, 3), Count(3), Prob(0, pa), Prob(1, pb), Prob(2, rest > 0 ? rest : 0.0)}))
            << int(bits);
    }
}

TEST(V12Decoder, SamplesThatStoreNoValues) {
    // K = 1 unphased, and ploidy 0 with two alleles: each sample reports the
    // single entry 1 from data that ends right after the bit width.
    EXPECT_EQ(Decode(Data(2, 1, 2, 2, {2, 2}, false, 16, {})),
              (std::vector<Call>{MinMax(2, 2, 1, 1), Count(1), Prob(0, 1.0), Count(1), Prob(0, 1.0)}));
    EXPECT_EQ(Decode(Data(2, 2, 0, 0, {0, 0}, false, 16, {})),
              (std::vector<Call>{MinMax(0, 0, 1, 1), Count(1), Prob(0, 1.0), Count(1), Prob(0, 1.0)}));
    // Phased ploidy 0: an entry count of 0 and no value calls.
    EXPECT_EQ(Decode(Data(2, 2, 0, 1, {0, 1}, true, 8, {255})),
              (std::vector<Call>{MinMax(0, 1, 0, 2), Count(0), Count(2), Prob(0, 1.0), Prob(1, 0.0)}));
}

TEST(V12Decoder, DataEndingOneByteEarlyStopsAtThatSample) {
    struct Row {
        const char* name;
        uint16_t alleles;
        uint8_t highest;
        uint8_t bits;
        uint32_t values_per_sample;
    };
    const Row rows[] = {
        {"diploid 16 bits", 2, 2, 16, 2},
        {"diploid 10 bits", 2, 2, 10, 2},
        {"general 8 bits", 3, 2, 8, 5},
        {"general 12 bits", 2, 3, 12, 2},
    };
    for (const Row& r : rows) {
        const uint32_t n = 3;
        const std::size_t bytes = (uint64_t(n) * r.values_per_sample * r.bits + 7) / 8 - 1;
        const std::vector<uint8_t> values(bytes, 0);
        bool raised = false;
        const std::vector<Call> calls =
            Decode(Data(n, r.alleles, 2, r.highest, {2, 2, 2}, false, r.bits, values), &raised);
        EXPECT_TRUE(raised) << r.name;
        const uint32_t entries = r.values_per_sample + 1;
        // set_min_max_ploidy, two whole samples, then the third one's entry count.
        ASSERT_EQ(calls.size(), 1 + 2 * (1 + entries) + 1) << r.name;
        EXPECT_EQ(calls.back(), Count(entries)) << r.name;
    }
}

TEST(V12Decoder, MalformedHeadsRaiseBeforeAnyCall) {
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t header_samples;
    };
    const Row rows[] = {
        {"shorter than 8 bytes", {1, 0, 0, 0, 2, 0, 2}, 1},
        {"sample count differs", Data(2, 2, 2, 2, {2, 2}, false, 8, {0, 0, 0, 0}), 3},
        {"ends inside the ploidy table", {2, 0, 0, 0, 2, 0, 2, 2, 2, 2, 0}, 2},
        {"no alleles", Data(1, 0, 2, 2, {2}, false, 8, {}), 1},
        {"zero bits", Data(1, 2, 2, 2, {2}, false, 0, {}), 1},
        {"33 bits", Data(1, 2, 2, 2, {2}, false, 33, std::vector<uint8_t>(9, 0)), 1},
    };
    for (const Row& r : rows) {
        const bgenio::Context context = Layout2Context(r.header_samples);
        EXPECT_THROW(GenotypeDataBlock(context, r.data.data(), r.data.data() + r.data.size()), bgenio::BGenError)
            << r.name;
    }
}

TEST(V12Decoder, EntryCountsBeyond32BitsAreRejected) {
    // 65535 alleles at ploidy 63: C(65597, 63) entries.
    bool raised = false;
    EXPECT_TRUE(Decode(Data(1, 65535, 63, 63, {63}, false, 8, {}), &raised).empty());
    EXPECT_TRUE(raised);
    // The stated range is small but one sample's ploidy is not.
    const std::vector<Call> calls = Decode(Data(2, 65535, 1, 1, {0, 63}, false, 8, {}), &raised);
    EXPECT_TRUE(raised);
    EXPECT_EQ(calls, (std::vector<Call>{MinMax(1, 1, 65535, 65535), Count(1), Prob(0, 1.0)}));
}

TEST(V12Decoder, BinomialArithmetic) {
    struct Row {
        uint32_t n, k;
        bool fits;
        uint32_t value;
    };
    const Row rows[] = {
        {4, 0, true, 1},    {7, 1, true, 7},      {5, 2, true, 10}, {3, 5, true, 0}, {34, 17, true, 2333606220u},
        {35, 17, false, 0}, {65597, 63, false, 0}};
    for (const Row& r : rows) {
        uint32_t value = 0;
        EXPECT_EQ(bgenio::v12::n_choose_k(r.n, r.k, &value), r.fits) << r.n << " " << r.k;
        if (r.fits) {
            EXPECT_EQ(value, r.value) << r.n << " " << r.k;
        }
    }
    bgenio::v12::EntryCounts counts;
    ASSERT_TRUE(bgenio::v12::count_entries(2, 3, false, &counts));
    EXPECT_EQ(counts.entries, 6u);
    EXPECT_EQ(counts.stored, 5u);
    ASSERT_TRUE(bgenio::v12::count_entries(3, 2, true, &counts));
    EXPECT_EQ(counts.entries, 6u);
    EXPECT_EQ(counts.stored, 3u);
    EXPECT_FALSE(bgenio::v12::count_entries(2, 0, false, &counts));
}

TEST(V12Decoder, DiploidRunsWithAndWithoutMissingSamples) {
    // 200 samples: the run of 64 from 0 holds missing samples (5 and 63), the
    // next run none, the third one at its start (128) and the tail one at the
    // last sample. Every width and phasing must give the per-sample calls in
    // order; a truncated copy stops inside the clean run.
    const uint32_t n = 200;
    std::vector<uint8_t> ploidy(n, 2);
    for (uint32_t i : {5u, 63u, 128u, 199u}) ploidy[i] |= bgenio::v12::e_MissingBit;
    struct Row {
        uint8_t bits;
        bool phased;
        uint32_t samples_with_data;
    };
    const Row rows[] = {{8, false, n}, {16, false, n}, {12, false, n},  {8, true, n},
                        {16, true, n}, {12, true, n},  {8, false, 100}, {16, true, 100}};
    for (const Row& r : rows) {
        const uint64_t top = (uint64_t(1) << r.bits) - 1;
        std::vector<uint8_t> values((2 * r.samples_with_data * r.bits + 7) / 8, 0);
        std::vector<Call> expected = {MinMax(2, 2, r.phased ? 4 : 3, r.phased ? 4 : 3)};
        for (uint32_t i = 0; i < r.samples_with_data; ++i) {
            double p[2];
            uint64_t left = top;  // unphased, the two values sum to at most the maximum
            for (uint32_t j = 0; j < 2; ++j) {
                const uint64_t v = (uint64_t(i) * 2654435761u + j * 40503u) % ((r.phased ? top : left) + 1);
                left -= r.phased ? 0 : v;
                for (uint32_t k = 0; k < r.bits; ++k) {
                    const uint64_t bit = (2 * uint64_t(i) + j) * r.bits + k;
                    values[bit / 8] |= uint8_t(((v >> k) & 1) << (bit % 8));
                }
                p[j] = double(v) / double(top);
            }
            expected.push_back(Count(r.phased ? 4 : 3));
            if (ploidy[i] & bgenio::v12::e_MissingBit) {
                for (uint32_t j = 0; j < (r.phased ? 4u : 3u); ++j) expected.push_back(Missing(j));
            } else if (r.phased) {
                for (const Call& c : {Prob(0, p[0]), Prob(1, 1.0 - p[0]), Prob(2, p[1]), Prob(3, 1.0 - p[1])})
                    expected.push_back(c);
            } else {
                for (const Call& c : {Prob(0, p[0]), Prob(1, p[1]), Prob(2, std::max(0.0, (1.0 - p[0]) - p[1]))})
                    expected.push_back(c);
            }
        }
        const bool truncated = r.samples_with_data < n;
        if (truncated) expected.push_back(Count(r.phased ? 4 : 3));
        bool raised = false;
        EXPECT_EQ(Decode(Data(n, 2, 2, 2, ploidy, r.phased, r.bits, values), &raised), expected)
            << int(r.bits) << " bits, phased " << r.phased << ", " << r.samples_with_data;
        EXPECT_EQ(raised, truncated);
    }
}

TEST(V12Decoder, SetterExceptionsPropagateUnchanged) {
    struct Refusing : RecordingSetter {
        void set_probability(uint32_t, double) { throw std::runtime_error("not implemented"); }
    };
    const std::vector<uint8_t> data = Data(1, 2, 2, 2, {2}, false, 8, {1, 2});
    const bgenio::Context context = Layout2Context(1);
    GenotypeDataBlock block(context, data.data(), data.data() + data.size());
    Refusing setter;
    try {
        bgenio::v12::parse_probability_data(block, setter);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not implemented");
    }
}

}  // namespace
}  // namespace bgenio_test

namespace bgenio_test {
namespace {

// A setter with the block interface of the fast path, recording the dosages.
struct BlockSetter : RecordingSetter {
    std::vector<double> dosages;
    bool ended = false;
    double* begin_dosage_block(uint32_t n) {
        dosages.assign(n, -7.0);
        return dosages.data();
    }
    void end_dosage_block(uint32_t) { ended = true; }
};

TEST(V12Decoder, StoredValuesMustNotSumPastTheMaximum) {
    // Three samples; sample 1 stores `middle`, the others valid values. The
    // exact boundary: a sum of 2^B - 1 is accepted and 2^B refused.
    struct Row {
        const char* name;
        uint16_t alleles;
        uint8_t highest;  // maximum ploidy: 3 sends K = 2 through the general decoder
        bool phased;
        bool missing;                  // sample 1 missing: its values are not checked
        std::vector<uint64_t> middle;  // in units of 2^B - 1 when below 2, else the excess
        bool refused;
        int haplotype;  // named in the message when phased
    };
    const uint64_t M = ~uint64_t(0);  // placeholder for "the maximum"
    const Row rows[] = {
        {"diploid at the maximum", 2, 2, false, false, {M, 0}, false, -1},
        {"diploid one past", 2, 2, false, false, {M, 1}, true, -1},
        {"diploid split one past", 2, 2, false, false, {M - 1, 2}, true, -1},
        {"diploid missing one past", 2, 2, false, true, {M, M}, false, -1},
        {"general at the maximum", 2, 3, false, false, {M - 1, 1}, false, -1},
        {"general one past", 2, 3, false, false, {1, M}, true, -1},
        {"three alleles at the maximum", 3, 2, false, false, {0, M, 0, 0, 0}, false, -1},
        {"three alleles one past", 3, 2, false, false, {0, 0, 1, 0, M}, true, -1},
        {"phased haplotype 1 one past", 3, 2, true, false, {M, 0, M, 1}, true, 1},
        {"phased haplotype 0 one past", 3, 2, true, false, {1, M, 0, 0}, true, 0},
        {"phased each at the maximum", 3, 2, true, false, {M, 0, 0, M}, false, -1},
        {"phased missing one past", 3, 2, true, true, {M, M, M, M}, false, -1},
    };
    for (uint8_t bits : {1, 8, 11, 16, 32}) {
        const uint64_t top = (uint64_t(1) << bits) - 1;
        for (const Row& r : rows) {
            // M stands for the maximum and M - 1 for one less; small numbers are themselves.
            std::vector<uint64_t> middle;
            bool fits = true;
            for (uint64_t v : r.middle) {
                middle.push_back(v == M ? top : v == M - 1 ? top - 1 : v);
                fits = fits && middle.back() <= top;
            }
            if (!fits) continue;
            const uint64_t per_sample = middle.size();
            std::vector<uint64_t> values;
            for (uint64_t k = 0; k < per_sample; ++k) values.push_back(k == 0 ? top : 0);  // sample 0
            values.insert(values.end(), middle.begin(), middle.end());
            for (uint64_t k = 0; k < per_sample; ++k) values.push_back(0);  // sample 2
            const std::vector<uint8_t> ploidy = {2, uint8_t(r.missing ? 0x82 : 2), 2};
            const std::vector<uint8_t> data =
                Data(3, r.alleles, 2, r.highest, ploidy, r.phased, bits, Pack(bits, values));
            const std::string label = std::string(r.name) + " at " + std::to_string(bits) + " bits";

            const bgenio::Context context = Layout2Context(3);
            GenotypeDataBlock block(context, data.data(), data.data() + data.size());
            for (bool fast : {false, true}) {
                RecordingSetter plain;
                BlockSetter with_block;
                RecordingSetter& calls = fast ? with_block : plain;
                std::string message;
                try {
                    if (fast)
                        bgenio::v12::parse_probability_data(block, with_block);
                    else
                        bgenio::v12::parse_probability_data(block, plain);
                } catch (const bgenio::BGenError& e) {
                    message = e.what();
                }
                EXPECT_EQ(!message.empty(), r.refused) << label << (fast ? " (block setter)" : "") << ": " << message;
                if (!r.refused) continue;
                EXPECT_NE(message.find("layout-2 sample 1"), std::string::npos) << label << ": " << message;
                EXPECT_NE(message.find("more than the " + std::to_string(top)), std::string::npos) << message;
                if (r.haplotype >= 0) {
                    EXPECT_NE(message.find("haplotype " + std::to_string(r.haplotype)), std::string::npos) << message;
                }
                const bool took_block = fast && !with_block.dosages.empty();
                if (!took_block) {
                    // Fed per probability: sample 1 stops after its entry count.
                    ASSERT_FALSE(calls.calls.empty()) << label;
                    EXPECT_EQ(calls.calls.back().kind, Call::entry_count) << label;
                }
                EXPECT_FALSE(with_block.ended) << label;
            }
        }
    }
}

TEST(V12Decoder, SixteenBitQuotientsExactInPairs) {
    // The pair conversion and the refinement give v / 65535 correctly rounded
    // for every stored value, in either place of the pair.
    bgenio::v12::SpecialisedBitParser<16> reader(nullptr, nullptr);
    for (uint32_t v = 0; v < 65536; ++v) {
        double first, second;
        reader.probability_pair(v, 65535 - v, &first, &second);
        ASSERT_EQ(first, double(v) / 65535.0) << v;
        ASSERT_EQ(second, double(65535 - v) / 65535.0) << v;
        ASSERT_EQ(bgenio::v12::impl::exact_quotient_16(double(v)), double(v) / 65535.0) << v;
    }
}

}  // namespace
}  // namespace bgenio_test
