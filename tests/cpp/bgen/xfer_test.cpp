// The dosage setter on its own (values, NA, clamping, refusals, routing,
// sums) and behind the View on files written by the project's writer
// (missing and phased layout-2 samples).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bgen/xfer.h"
#include "../bgenio/test_support.hpp"

namespace {

// Used only in the test tables: as an input entry it makes Feed report that entry missing, and as
// an expected dosage it asks for the NaValue() pattern. It is never compared with ==, because a
// NaN equals nothing, itself included.
const double kNa = std::numeric_limits<double>::quiet_NaN();
// R's NA_real is a NaN with a payload; a distinct pattern shows it is copied as given.
double NaValue() {
  // An exponent of all ones with a nonzero fraction makes this a NaN. memcpy moves the pattern as
  // it is, where a numeric conversion would turn the integer into an ordinary large number.
  const uint64_t bits = 0x7FF00000000007A2ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
// Comparing bits lets a NaN match itself and its payload be checked. It also tells 0.0 from -0.0,
// so a dosage clamped up to zero has to come out as positive zero.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Feeds one variant of samples, each a list of entries (NaN = missing entry).
void Feed(BgenXfer& xfer, uint32_t entries, const std::vector<std::vector<double>>& samples) {
  // The ploidy is fixed at 2 and both entry limits are equal, so `entries` alone picks the kind of
  // variant: 3 for unphased genotypes, 4 for two phased haplotypes.
  xfer.set_min_max_ploidy(2, 2, entries, entries);
  for (const std::vector<double>& s : samples) {
    // The count comes before the sample's entries, and the entries follow in index order from 0.
    // One sample may mix probabilities and missing entries.
    xfer.set_entry_count(entries);
    for (uint32_t j = 0; j < s.size(); ++j) {
      if (std::isnan(s[j])) {
        xfer.set_missing_entry(j);
      } else {
        xfer.set_probability(j, s[j]);
      }
    }
  }
}

// The text of the std::runtime_error that the setter raises.
std::string ErrorOf(const std::function<void()>& run) { return bgenio_test::RaisedBy<std::runtime_error>(run); }

// Each row feeds one sample to a fresh setter. Unphased dosage is twice entry 0 plus entry 1, so
// {0.25, 0.5, 0.25} gives 0.5 + 0.5 = 1.0. Phased dosage is entry 0 plus entry 2, so {0.25, 0.75,
// 0.5, 0.5} gives 0.75.
TEST(BgenXfer, DosagesMissingValuesAndClamping) {
  struct Row {
    const char* name;
    uint32_t entries;
    std::vector<double> sample;
    double dosage;  // NaN: the NA value
  };
  // Results are held to the range 0 to 2: 2 * 32770 / 32768 is about 2.0001 and must give 2.0.
  // Three unphased zeros mean NA, while four phased zeros are a dosage of 0, and one missing entry
  // is enough to make the whole sample NA.
  const Row rows[] = {
      {"unphased AA", 3, {1, 0, 0}, 2.0},
      {"unphased AB", 3, {0, 1, 0}, 1.0},
      {"unphased BB", 3, {0, 0, 1}, 0.0},
      {"unphased spread", 3, {0.25, 0.5, 0.25}, 1.0},
      {"unphased all zero (layout-1 missing)", 3, {0, 0, 0}, kNa},
      {"unphased negative zeros", 3, {-0.0, -0.0, -0.0}, kNa},
      {"unphased missing", 3, {kNa, kNa, kNa}, kNa},
      {"unphased one entry missing", 3, {0.5, kNa, 0.5}, kNa},
      {"layout-1 slack above 2", 3, {32770 / 32768.0, 0, 0}, 2.0},
      {"slack through the heterozygote", 3, {1.0, 1 / 32768.0, 0}, 2.0},
      {"rounding below 0", 3, {-1e-17, 0, 1}, 0.0},
      {"phased both first allele", 4, {1, 0, 1, 0}, 2.0},
      {"phased one each", 4, {1, 0, 0, 1}, 1.0},
      {"phased spread", 4, {0.25, 0.75, 0.5, 0.5}, 0.75},
      {"phased slack", 4, {1.0, 0, 1.0 + 1e-16, 0}, 2.0},
      {"phased first haplotype missing", 4, {kNa, kNa, 1, 0}, kNa},
      {"phased second haplotype missing", 4, {1, 0, kNa, kNa}, kNa},
      {"phased zeros are a value", 4, {0, 0, 0, 0}, 0.0},
  };
  for (const Row& r : rows) {
    // The setter is told of one row, so the second element is a guard. No dosage can be -7, which
    // makes a stray write visible.
    double out[2] = {-7, -7};
    BgenXfer xfer(out, 1, NaValue());
    Feed(xfer, r.entries, {r.sample});
    if (std::isnan(r.dosage)) {
      EXPECT_EQ(Bits(out[0]), Bits(NaValue())) << r.name;
    } else {
      EXPECT_EQ(Bits(out[0]), Bits(r.dosage)) << r.name << ": " << out[0];
    }
    EXPECT_EQ(out[1], -7) << r.name;
  }
}

// With independent haplotypes, 2 * P(AA) + P(AB) reduces to v1 + v2. For 0.5 and 0.3 that is 2 *
// 0.15 + 0.5 = 0.8. The two sums round differently, hence the tolerance. When both are 0 the
// unphased triple is {0, 0, 1}, not all zeros, so it still gives a value.
TEST(BgenXfer, PhasedDosageEqualsItsUnphasedEquivalent) {
  for (double v1 : {0.0, 0.1, 0.5, 0.9, 1.0}) {
    for (double v2 : {0.0, 0.3, 0.7, 1.0}) {
      double phased = 0, unphased = 0;
      BgenXfer a(&phased, 1, NaValue());
      Feed(a, 4, {{v1, 1 - v1, v2, 1 - v2}});
      BgenXfer b(&unphased, 1, NaValue());
      Feed(b, 3, {{v1 * v2, v1 * (1 - v2) + (1 - v1) * v2, (1 - v1) * (1 - v2)}});
      EXPECT_NEAR(phased, unphased, 1e-15) << v1 << ", " << v2;
    }
  }
}

TEST(BgenXfer, RefusalsSayWhatTheVariantHolds) {
  struct Row {
    uint32_t min_ploidy, max_ploidy, min_entries, max_entries;
    const char* message;
  };
  // Ploidy is judged before the entry counts: {1, 1, 2, 2} is refused for its ploidy although 2
  // entries would be refused as well. When the entry counts run from 3 to 4, the message names the
  // 4.
  const Row rows[] = {
      {1, 1, 2, 2, "ploidy 1"},  // haploid
      {1, 2, 2, 3, "ploidy 1"},  // the minimum when it is not 2
      {0, 3, 1, 4, "ploidy 0"},
      {2, 3, 3, 4, "ploidy 3"},                          // else the maximum
      {3, 3, 6, 6, "ploidy 3"},                          // phased triploid
      {2, 2, 6, 6, "6 genotype entries per sample"},     // three alleles, unphased
      {2, 2, 10, 10, "10 genotype entries per sample"},  // four alleles, unphased
      {2, 2, 1, 1, "1 genotype entries per sample"},     // one allele, unphased
      {2, 2, 2, 2, "2 genotype entries per sample"},     // one allele, phased
      {2, 2, 3, 4, "4 genotype entries per sample"},
  };
  for (const Row& r : rows) {
    double out[1];
    BgenXfer xfer(out, 1, NaValue());
    EXPECT_EQ(ErrorOf([&] { xfer.set_min_max_ploidy(r.min_ploidy, r.max_ploidy, r.min_entries, r.max_entries); }),
              r.message);
    // A refused variant accepts no sample.
    EXPECT_EQ(ErrorOf([&] { xfer.set_entry_count(3); }), "set_entry_count 3, not implemented");
  }
  double out[1];
  BgenXfer xfer(out, 1, NaValue());
  xfer.set_min_max_ploidy(2, 2, 3, 3);
  // Once a variant with 3 entries is accepted, each sample must announce exactly 3; one more or
  // one fewer is refused.
  EXPECT_EQ(ErrorOf([&] { xfer.set_entry_count(4); }), "set_entry_count 4, not implemented");
  EXPECT_EQ(ErrorOf([&] { xfer.set_entry_count(2); }), "set_entry_count 2, not implemented");
  xfer.set_entry_count(3);
  // Valid indices here are 0 to 2. A missing entry out of range is refused with the same
  // set_probability text as a probability.
  EXPECT_EQ(ErrorOf([&] { xfer.set_probability(3, 0.5); }), "set_probability 3, not implemented");
  EXPECT_EQ(ErrorOf([&] { xfer.set_missing_entry(7); }), "set_probability 7, not implemented");
}

TEST(BgenXfer, NeverWritesPastTheBuffer) {
  // Identity: a file reporting a third sample for two rows.
  double out[3] = {-7, -7, -7};
  BgenXfer xfer(out, 2, NaValue());
  EXPECT_EQ(ErrorOf([&] {
              Feed(xfer, 3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
            }),
            "set_probability: more samples than the 2 expected");
  // The two samples that fit keep their dosages after the refusal, and the guard behind them is
  // untouched.
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], -7);
  // A block larger than the buffer is declined with a null pointer. Without routing, a block that
  // fits is the output buffer itself, so the values need no copy.
  EXPECT_EQ(xfer.begin_dosage_block(3), nullptr);
  EXPECT_EQ(xfer.begin_dosage_block(2), out);

  // Routed: three file samples expected, a fourth reported.
  const int32_t routing[3] = {1, -1, 0};
  double routed[3] = {-7, -7, -7};
  // One slot per file sample, not per row, since a block arrives in file order before it is
  // routed.
  double scratch[3];
  BgenXfer r(routed, 2, NaValue(), routing, 3, scratch);
  // With routing the limit is the 3 file samples, not the 2 rows.
  EXPECT_EQ(ErrorOf([&] {
              Feed(r, 3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}});
            }),
            "set_probability: more samples than the 3 expected");
  // File sample 0 (dosage 2) goes to row 1 and file sample 2 (dosage 0) to row 0. The -1 drops
  // file sample 1, so its dosage of 1 appears nowhere.
  EXPECT_EQ(routed[0], 0.0);
  EXPECT_EQ(routed[1], 2.0);
  EXPECT_EQ(routed[2], -7);
  EXPECT_EQ(r.begin_dosage_block(4), nullptr);
}

TEST(BgenXfer, RoutingPlacesSamplesAndSumsInRowOrder) {
  // Five file samples, three rows: file sample 4 -> row 0, 0 -> row 2, 2 -> row 1.
  const int32_t routing[5] = {2, -1, 1, -1, 0};
  // In file order the dosages are 2, 1, NA, 0 and 2 * 0.5 + 0.25 = 1.25.
  const std::vector<std::vector<double>> samples = {
      {1, 0, 0}, {0, 1, 0}, {kNa, kNa, kNa}, {0, 0, 1}, {0.5, 0.25, 0.25}};
  const double expected[3] = {1.25, kNa, 2.0};
  // Scratch space matters only to the block interface; sample by sample, the results must be the
  // same with and without it.
  for (bool with_scratch : {false, true}) {
    double out[4] = {-7, -7, -7, -7};
    double scratch[5];
    BgenXfer xfer(out, 3, NaValue(), routing, 5, with_scratch ? scratch : nullptr);
    Feed(xfer, 3, samples);
    EXPECT_EQ(out[0], expected[0]);
    EXPECT_EQ(Bits(out[1]), Bits(NaValue()));
    EXPECT_EQ(out[2], expected[2]);
    EXPECT_EQ(out[3], -7);
    double sum = 0;
    int count = 0;
    xfer.sum_dosages(&sum, &count);
    // 1.25 + 2.0, without the NA row and without the dropped file samples 1 and 3.
    EXPECT_EQ(sum, 3.25);
    EXPECT_EQ(count, 2);

    // The same variant through the block interface.
    double block_out[4] = {-7, -7, -7, -7};
    BgenXfer block(block_out, 3, NaValue(), routing, 5, with_scratch ? scratch : nullptr);
    block.set_min_max_ploidy(2, 2, 3, 3);
    // The block is requested for the 5 file samples, not for the 3 rows.
    double* at = block.begin_dosage_block(5);
    if (!with_scratch) {
      // Without scratch there is nowhere to hold values in file order, so a routed setter offers
      // no block.
      EXPECT_EQ(at, nullptr);
      continue;
    }
    ASSERT_EQ(at, scratch);
    const double dosages[5] = {2.0, 1.0, NaValue(), 0.0, 1.25};
    std::memcpy(at, dosages, sizeof dosages);
    // Only this call moves the values from scratch to their rows. The comparison below covers the
    // guard element too.
    block.end_dosage_block(5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(block_out[i]), Bits(out[i])) << i;
    block.sum_dosages(&sum, &count);
    EXPECT_EQ(sum, 3.25);
    EXPECT_EQ(count, 2);
  }
}

TEST(BgenXfer, SumsCoverTheWrittenValuesInOrder) {
  double out[4] = {-7, -7, -7, -7};
  BgenXfer xfer(out, 4, NaValue());
  Feed(xfer, 3, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}});
  // Starting from -1 shows that sum_dosages overwrites both results instead of adding to them.
  double sum = -1;
  int count = -1;
  xfer.sum_dosages(&sum, &count);
  EXPECT_EQ(sum, 3.0);  // 2.0 and 1.0; the layout-1 missing sample and the unwritten row count in neither
  EXPECT_EQ(count, 2);
  // A new variant starts from the first row again.
  BgenXfer next(out, 4, NaValue());
  // The buffer still holds 2, NA, 1 and -7 from the first setter. Only the row written by this one
  // may count, so the sum is 1 and not 2.
  Feed(next, 4, {{1, 0, 0, 1}});
  next.sum_dosages(&sum, &count);
  EXPECT_EQ(sum, 1.0);
  EXPECT_EQ(count, 1);
}

// Through the View: layout-2 files with missing samples, and phased files
// against their unphased equivalents.
std::vector<double> LoadAll(const std::string& path, uint32_t samples, uint32_t variants) {
  // Variants lie one after another, `samples` values each. The product is widened to size_t first
  // so that it cannot wrap at 32 bits.
  std::vector<double> out(std::size_t(samples) * variants, -7);
  bgenio::View::UniquePtr view = bgenio::View::create(path);
  for (uint32_t v = 0; v < variants; ++v) {
    EXPECT_TRUE(bgenio_test::ReadNextVariant(*view));
    // A setter covers a single variant, so each one gets its own, placed at the start of that
    // variant's values.
    BgenXfer xfer(out.data() + std::size_t(v) * samples, static_cast<int>(samples), NaValue());
    view->decode_genotype_data_block(xfer);
  }
  return out;
}

TEST(BgenXfer, LayoutTwoMissingSamplesLoadAsNa) {
  bgenio_test::TempDir dir;
  const uint32_t n = 5;
  for (uint32_t bits : {1u, 8u, 16u}) {
    for (bgenwrite::Compression compression : {bgenwrite::Compression::none, bgenwrite::Compression::zlib}) {
      bgenwrite::FileOptions options;
      options.bits = bits;
      options.compression = compression;
      options.number_of_samples = n;
      bgenwrite::Variant v;
      // The flags cover all five samples, but missing ones contribute no probabilities. The three
      // triples therefore belong to samples 0, 2 and 3, with dosages 2, 1 and 0.
      v.missing = {0, 1, 0, 0, 1};
      v.probabilities = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // the three present samples
      const std::string path = dir.file("missing" + std::to_string(bits) + ".bgen");
      bgenio_test::WriteBgen(path, options, {v});
      const std::vector<double> got = LoadAll(path, n, 1);
      EXPECT_EQ(got[0], 2.0) << bits;
      EXPECT_EQ(Bits(got[1]), Bits(NaValue())) << bits;
      EXPECT_EQ(got[2], 1.0) << bits;
      EXPECT_EQ(got[3], 0.0) << bits;
      EXPECT_EQ(Bits(got[4]), Bits(NaValue())) << bits;
    }
  }
}

TEST(BgenXfer, PhasedFilesLoadTheirUnphasedDosages) {
  bgenio_test::TempDir dir;
  const uint32_t n = 4;
  // Haplotype probabilities of the first allele, exact at every width used.
  const double h[4][2] = {{1, 1}, {1, 0}, {0, 0}, {0.5, 0.5}};
  for (uint32_t bits : {1u, 8u, 16u, 32u}) {
    bgenwrite::FileOptions options;
    options.bits = bits;
    options.number_of_samples = n;
    bgenwrite::Variant phased, unphased;
    phased.phased = true;
    phased.missing = {0, 0, 0, bits == 1 ? uint8_t(1) : uint8_t(0)};  // 0.5 is not stored at 1 bit
    for (uint32_t i = 0; i < n; ++i) {
      // A missing sample must add nothing here, or the values of later samples would shift.
      if (phased.missing[i]) continue;
      phased.probabilities.insert(phased.probabilities.end(), {h[i][0], 1 - h[i][0], h[i][1], 1 - h[i][1]});
    }
    unphased.missing = phased.missing;
    for (uint32_t i = 0; i < n; ++i) {
      if (unphased.missing[i]) continue;
      const double a = h[i][0], b = h[i][1];
      unphased.probabilities.insert(unphased.probabilities.end(),
                                    {a * b, a * (1 - b) + (1 - a) * b, (1 - a) * (1 - b)});
    }
    const std::string p = dir.file("phased" + std::to_string(bits) + ".bgen");
    const std::string u = dir.file("unphased" + std::to_string(bits) + ".bgen");
    bgenio_test::WriteBgen(p, options, {phased});
    bgenio_test::WriteBgen(u, options, {unphased});
    const std::vector<double> from_phased = LoadAll(p, n, 1), from_unphased = LoadAll(u, n, 1);
    for (uint32_t i = 0; i < n; ++i) {
      if (phased.missing[i]) {
        EXPECT_EQ(Bits(from_phased[i]), Bits(NaValue())) << bits;
        continue;
      }
      // Certain haplotypes are stored exactly; spread ones to within a step.
      const double step = 1.0 / double((uint64_t(1) << bits) - 1);
      EXPECT_NEAR(from_phased[i], h[i][0] + h[i][1], 2 * step) << bits << " sample " << i;
      // The tolerance is wider than above because both sides carry rounding from storage.
      EXPECT_NEAR(from_phased[i], from_unphased[i], 4 * step) << bits << " sample " << i;
      // Samples 0 to 2 hold only zeros and ones, so they must agree exactly. Sample 3 holds 0.5,
      // which falls between two steps: 0.5 * 255 = 127.5.
      if (i < 3) {
        EXPECT_EQ(from_phased[i], from_unphased[i]) << bits << " sample " << i;
      }
    }
  }
}

}  // namespace
