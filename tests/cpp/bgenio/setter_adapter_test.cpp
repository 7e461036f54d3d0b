// A View hands a caller's setter to the library's decoders through the setter
// interface: each kind of setter gets the interface it offers (per
// probability, the block, the gathering rows), with the same dosages, and a
// setter that derives from DosageSetter itself is passed through as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bgenio/dosage.hpp"
#include "bgenio/setter.hpp"
#include "bgenio/view.hpp"
#include "test_support.hpp"

namespace {

using bgenio_test::TempDir;

constexpr uint32_t kSamples = 37;

// Counts each kind of call and keeps the dosage of every sample, however it
// arrives: computed from the probabilities, or written into the block or rows.
struct Tally {
    uint32_t probabilities = 0;
    uint32_t blocks = 0;
    uint32_t rows = 0;
    std::vector<double> dosages;
};

struct PerProbability {
    Tally* tally;
    double p[3] = {0, 0, 0};
    void set_min_max_ploidy(uint32_t, uint32_t, uint32_t, uint32_t) { tally->dosages.clear(); }
    void set_entry_count(uint32_t) {}
    void set_probability(uint32_t j, double v) {
        ++tally->probabilities;
        p[j] = v;
        if (j == 2) tally->dosages.push_back(bgenio::unphased_dosage(p[0], p[1]));
    }
    void set_missing_entry(uint32_t) {}
};

struct WithBlock : PerProbability {
    std::vector<double> block;
    double* begin_dosage_block(uint32_t n) {
        block.assign(n, -1.0);
        return block.data();
    }
    void end_dosage_block(uint32_t) {
        ++tally->blocks;
        tally->dosages = block;
    }
};

// Rows in reverse sample order, so that a gather that ignored them would show.
struct WithRows : WithBlock {
    std::vector<int32_t> sample_of_row;
    std::vector<double> out;
    const int32_t* begin_dosage_rows(uint32_t n, double** rows_out, uint32_t* rows) {
        sample_of_row.clear();
        for (uint32_t r = 0; r < n; ++r) sample_of_row.push_back(static_cast<int32_t>(n - 1 - r));
        out.assign(n, -1.0);
        *rows_out = out.data();
        *rows = n;
        return sample_of_row.data();
    }
    void end_dosage_rows(uint32_t n) {
        ++tally->rows;
        tally->dosages.assign(n, 0.0);
        for (uint32_t r = 0; r < n; ++r) tally->dosages[static_cast<uint32_t>(sample_of_row[r])] = out[r];
    }
};

// Rows without the block: the decoders never use rows alone.
struct RowsOnly : PerProbability {
    const int32_t* begin_dosage_rows(uint32_t, double**, uint32_t*) {
        ADD_FAILURE() << "rows offered without a block were used";
        return nullptr;
    }
    void end_dosage_rows(uint32_t) {}
};

// The interface itself, implemented directly.
struct Direct final : bgenio::DosageSetter {
    explicit Direct(Tally* t) { inner.tally = t; }
    WithBlock inner{};
    void set_min_max_ploidy(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
        inner.set_min_max_ploidy(a, b, c, d);
    }
    void set_entry_count(uint32_t n) override { inner.set_entry_count(n); }
    void set_probability(uint32_t j, double v) override { inner.set_probability(j, v); }
    void set_missing_entry(uint32_t j) override { inner.set_missing_entry(j); }
    double* begin_dosage_block(uint32_t n) override { return inner.begin_dosage_block(n); }
    void end_dosage_block(uint32_t n) override { inner.end_dosage_block(n); }
    const int32_t* begin_dosage_rows(uint32_t, double**, uint32_t*) override { return nullptr; }
    void end_dosage_rows(uint32_t) override {}
};

static_assert(!bgenio::has_dosage_block<PerProbability>::value && bgenio::has_dosage_block<WithBlock>::value &&
                  bgenio::has_dosage_rows<WithRows>::value && !bgenio::has_dosage_block<RowsOnly>::value,
              "the setters offer what their names say");

// Decodes the file's one variant into `setter`.
template <typename S>
void DecodeInto(const std::string& path, S& setter) {
    bgenio::View::UniquePtr view = bgenio::View::create(path);
    EXPECT_TRUE(bgenio_test::ReadNextVariant(*view));
    view->decode_genotype_data_block(setter);
}

// Decodes the file's one variant into a fresh setter of type S; returns what it saw.
template <typename S>
Tally Decode(const std::string& path) {
    Tally tally;
    S setter{};
    setter.tally = &tally;
    DecodeInto(path, setter);
    return tally;
}

Tally DecodeDirect(const std::string& path) {
    Tally tally;
    Direct setter(&tally);
    DecodeInto(path, setter);
    return tally;
}

// One unphased 8-bit variant whose samples are spread over the three genotypes.
std::string WriteFile(const TempDir& dir) {
    bgenwrite::FileOptions options;
    options.bits = 8;
    options.number_of_samples = kSamples;
    bgenwrite::Variant v;
    for (uint32_t i = 0; i < kSamples; ++i) {
        const double a = (i % 5) / 5.0, b = (1.0 - a) * ((i % 3) / 3.0);
        v.probabilities.insert(v.probabilities.end(), {a, b, 1.0 - a - b});
    }
    const std::string path = dir.file("one.bgen");
    bgenio_test::WriteBgen(path, options, {v});
    return path;
}

TEST(SetterAdapter, EachSetterGetsTheInterfaceItOffers) {
    TempDir dir;
    const std::string path = WriteFile(dir);
    const Tally plain = Decode<PerProbability>(path);
    ASSERT_EQ(plain.dosages.size(), kSamples);
    EXPECT_EQ(plain.probabilities, 3 * kSamples);
    EXPECT_EQ(plain.blocks + plain.rows, 0u);

    struct Case {
        const char* name;
        Tally tally;
        uint32_t probabilities, blocks, rows;
    };
    const Case cases[] = {
        {"block", Decode<WithBlock>(path), 0, 1, 0},
        {"rows", Decode<WithRows>(path), 0, 0, 1},
        {"rows without a block", Decode<RowsOnly>(path), 3 * kSamples, 0, 0},
        {"the interface itself", DecodeDirect(path), 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tally.probabilities, c.probabilities);
        EXPECT_EQ(c.tally.blocks, c.blocks);
        EXPECT_EQ(c.tally.rows, c.rows);
        EXPECT_EQ(c.tally.dosages, plain.dosages);  // bit for bit, whichever way they came
    }
}

}  // namespace
