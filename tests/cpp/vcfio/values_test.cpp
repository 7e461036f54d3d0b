// The value rules of a VCF record, on the arrays htslib hands out: which
// values load, which are NA, which make the record damaged, and what the
// allele frequency is taken from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vcfio/vcf_values.h"

namespace {

using vcfio::AlleleSums;
using vcfio::Destination;
using vcfio::Fault;

// Copies the bit pattern, because converting the integer by value would give a different float.
float bitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
// This code and the vector end below are both NaNs, so == and isnan cannot tell them from each
// other or from an ordinary NaN; only their bits differ.
const float kMissing = bitsToFloat(0x7F800001);
const float kEnd = bitsToFloat(0x7F800002);
const double kNa = -999;  // stands for R's NA; any value no rule produces

// GT entries as htslib encodes them.
int32_t allele(int a) { return (a + 1) << 1; }
// Bit 0 is the phase flag. Alleles are stored one higher, which leaves 0 for a missing allele:
// allele(1) is 4 and phased(1) is 5.
int32_t phased(int a) { return ((a + 1) << 1) | 1; }
const int32_t kNoAllele = 0;
const int32_t kGtEnd = vcfio::kGtVectorEnd;

struct Loaded {
  Fault fault;
  std::vector<double> values;
  AlleleSums sums;
};

// Builds a destination for dosages. rowOf gives the row of each sample, or -1 for none; an empty
// list becomes a null pointer, and the rows then follow the samples. The result keeps raw pointers
// to both vectors, so a rowOf written as a braced list lives only until the end of the full
// expression, and the destination has to be used within it.
Destination into(std::vector<double>* out, int samples, const std::vector<int32_t>& rowOf = {}) {
  Destination to;
  to.samples = samples;
  to.rowOf = rowOf.empty() ? nullptr : rowOf.data();
  to.dosages = out->data();
  to.naReal = kNa;
  return to;
}

// faultSample is the 0-based sample whose value is refused, or -1 when the record loads. `want` is
// read only for records that load.
struct DsCase {
  const char* name;
  std::vector<float> values;    // stride 1
  std::vector<uint8_t> ploidy;  // empty: none known
  std::vector<double> want;     // when no fault
  Fault::Kind fault;
  int faultSample;
};

// Small rounding errors are limited to the range, so -0.0005 and 2.0005 load as 0 and 2, while
// -0.01 and 2.01 are faults. The upper limit is the sample's ploidy: 1.5 loads with two copies and
// is refused with one.
TEST(VcfValues, DosagesFromDsTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<DsCase> cases = {
      {"in range", {0, 0.5f, 2}, {}, {0, 0.5, 2}, Fault::Kind::none, -1},
      {"missing and vector end are NA", {kMissing, 1, kEnd}, {}, {kNa, 1, kNa}, Fault::Kind::none, -1},
      {"rounding slack is limited to the range", {-0.0005f, 2.0005f}, {}, {0, 2}, Fault::Kind::none, -1},
      {"past the slack above", {1, 2.01f}, {}, {}, Fault::Kind::dosageOutOfRange, 1},
      {"below zero", {-0.01f}, {}, {}, Fault::Kind::dosageOutOfRange, 0},
      {"NaN that is not the missing code", {0, nan}, {}, {}, Fault::Kind::dosageOutOfRange, 1},
      {"infinity", {inf}, {}, {}, Fault::Kind::dosageOutOfRange, 0},
      {"haploid within 0..1", {0.9f, 1.5f}, {1, 2}, {0.9, 1.5}, Fault::Kind::none, -1},
      {"haploid past 1", {0.5f, 1.5f}, {2, 1}, {}, Fault::Kind::dosageOutOfRange, 1},
      {"ploidy 0 (no GT) counts as 2", {1.5f}, {0}, {1.5}, Fault::Kind::none, -1},
  };
  for (const DsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.values.size());
    // No case expects 12345, so an element that was never written shows up in the comparison.
    std::vector<double> out(static_cast<size_t>(n), 12345);
    AlleleSums sums;
    vcfio::Ploidy ploidy;
    // A null pointer means that no ploidy is known, and the cases then expect the limit of 2.
    ploidy.perSample = c.ploidy.empty() ? nullptr : c.ploidy.data();
    const Fault f = vcfio::dosagesFromDs(c.values.data(), 1, ploidy, into(&out, n), &sums);
    EXPECT_EQ(f.kind, c.fault);
    EXPECT_EQ(f.sample, c.faultSample);
    if (c.fault == Fault::Kind::none) {
      for (int k = 0; k < n; ++k) EXPECT_NEAR(out[static_cast<size_t>(k)], c.want[static_cast<size_t>(k)], 1e-6);
    }
  }
}

// The same ploidies are given in two forms, as raw GT pairs and as counts derived from those
// pairs, and both must lead to the same dosages, sums and faults.
TEST(VcfValues, DsPloidyFromStoredGtPairsAgreesWithPerSampleCounts) {
  // Diploid, haploid (vector end second), missing alleles, no call at all;
  // more than four samples, so that the unrolled steps and the tail both run.
  const int8_t pairs[] = {2, 4, 4, -127, 0, 0, -127, -127, 4, 4, 2, -127};
  std::vector<uint8_t> perSample(6);
  // The numbers after the data are one byte per entry, two entries per sample and six samples.
  vcfio::ploidyFromStoredGt(reinterpret_cast<const uint8_t*>(pairs), 1, 2, 6, perSample.data());
  const std::vector<float> ds = {1.5f, 0.5f, 2.0f, 1.2f, 0.1f, 1.0f};
  // -1 leaves the record intact. Sample 1 lies in the first group of four and sample 5 in the
  // tail, so a fault is looked for in both.
  for (const int bad : {-1, 1, 5}) {
    SCOPED_TRACE(bad);
    std::vector<float> values = ds;
    if (bad >= 0) values[static_cast<size_t>(bad)] = 1.5f;  // past 1 for the haploid samples 1 and 5
    std::vector<double> a(6), b(6);
    AlleleSums sa, sb;
    vcfio::Ploidy fromPairs, fromCounts;
    fromPairs.gtPairs = pairs;
    fromCounts.perSample = perSample.data();
    const Fault fa = vcfio::dosagesFromDs(values.data(), 1, fromPairs, into(&a, 6), &sa);
    const Fault fb = vcfio::dosagesFromDs(values.data(), 1, fromCounts, into(&b, 6), &sb);
    EXPECT_EQ(fa.kind, fb.kind);
    EXPECT_EQ(fa.sample, bad);
    EXPECT_EQ(fb.sample, bad);
    if (bad < 0) {
      EXPECT_EQ(a, b);
      // The fourth sample has no call but still adds 2 copies, as an unknown ploidy counts as 2.
      EXPECT_EQ(sa.copies, 2 + 1 + 2 + 2 + 2 + 1);
      EXPECT_EQ(sa.copies, sb.copies);
      EXPECT_NEAR(sa.counted, sb.counted, 1e-12);
    }
  }
}

// 1003 samples are 250 groups of four and a tail of three. The edge values repeat every 11 samples
// and the kinds of call every 7, so within 77 samples each value meets each kind, before the
// haploid values are adjusted below.
TEST(VcfValues, DsFourSamplesAStepAgreeWithOneAtATime) {
  // One value per sample takes the four-at-a-time pass; the same values two
  // per sample take the one-at-a-time pass. Missing values, vector ends,
  // haploid and absent calls, values at the slack's edges and a tail.
  const int n = 1003;
  std::vector<float> one(n), two(2 * static_cast<size_t>(n));
  std::vector<int8_t> pairs(2 * static_cast<size_t>(n));
  const float edges[] = {0, 2, 1, -0.0009f, 2.0009f, 1.0009f, 0.5f, kMissing, kEnd, 1.75f, 0.25f};
  for (int k = 0; k < n; ++k) {
    one[static_cast<size_t>(k)] = edges[k % 11];
    two[2 * static_cast<size_t>(k)] = edges[k % 11];
    two[2 * static_cast<size_t>(k) + 1] = 7;  // allele 2's dosage: never read
    const int kind = k % 7;                   // 5: haploid, 6: no call
    // -127 is the vector end in 8-bit GT data. Kind 6 has it in both entries, kind 5 only in the
    // second; 2 and 4 are alleles 0 and 1.
    pairs[2 * static_cast<size_t>(k)] = kind == 6 ? -127 : 2;
    pairs[2 * static_cast<size_t>(k) + 1] = kind >= 5 ? -127 : 4;
  }
  // Haploid samples hold values up to 1.0009 only, so that the record loads.
  for (int k = 0; k < n; ++k) {
    if (k % 7 == 5 && one[static_cast<size_t>(k)] > 1.0009f && !std::isnan(one[static_cast<size_t>(k)])) {
      // Replaces the edge values 2, 2.0009 and 1.75 where the sample is haploid. Both arrays are
      // changed together, or the two passes would no longer read the same record.
      one[static_cast<size_t>(k)] = two[2 * static_cast<size_t>(k)] = 0.75f;
    }
  }
  vcfio::Ploidy fromPairs;
  fromPairs.gtPairs = pairs.data();
  for (const bool withGt : {false, true}) {
    SCOPED_TRACE(withGt);
    const vcfio::Ploidy ploidy = withGt ? fromPairs : vcfio::Ploidy();
    std::vector<double> a(n), b(n);
    AlleleSums sa, sb;
    EXPECT_EQ(vcfio::dosagesFromDs(one.data(), 1, ploidy, into(&a, n), &sa).kind, Fault::Kind::none);
    EXPECT_EQ(vcfio::dosagesFromDs(two.data(), 2, ploidy, into(&b, n), &sb).kind, Fault::Kind::none);
    EXPECT_EQ(a, b);
    EXPECT_EQ(sa.copies, sb.copies);
    // The dosages must be equal, but the sums get a tolerance, because the result of
    // floating-point addition depends on its order.
    EXPECT_NEAR(sa.counted, sb.counted, 1e-9);
    // One value past the haploid limit, late in the array: both find it.
    std::vector<float> badOne = one, badTwo = two;
    // Sample 999 ends the last full group of four (996 to 999), and 1001 lies in the tail, so the
    // two rounds look for a fault in different parts. Without GT the limit is 2, hence the value
    // 2.5 there.
    const int at = withGt ? 999 : 1001;  // 999 % 7 == 5: haploid
    badOne[at] = badTwo[2 * static_cast<size_t>(at)] = withGt ? 1.5f : 2.5f;
    const Fault fa = vcfio::dosagesFromDs(badOne.data(), 1, ploidy, into(&a, n), &sa);
    const Fault fb = vcfio::dosagesFromDs(badTwo.data(), 2, ploidy, into(&b, n), &sb);
    EXPECT_EQ(fa.kind, Fault::Kind::dosageOutOfRange);
    EXPECT_EQ(fa.sample, at);
    EXPECT_EQ(fb.sample, at);
  }
}

TEST(VcfValues, DsTakesTheFirstValueOfEachSampleAndSumsOnlySelectedSamples) {
  // Three alleles: DS holds two values per sample, allele 1's first.
  const std::vector<float> ds = {0.5f, 1.0f, 2.0f, 0.0f, kMissing, kMissing, 1.0f, 0.5f};
  const std::vector<uint8_t> ploidy = {2, 2, 2, 1};
  std::vector<double> out(2, 12345);
  // Samples 1 and 3 fill rows 1 and 0; 0 and 2 fill none.
  AlleleSums sums;
  vcfio::Ploidy copies;
  copies.perSample = ploidy.data();
  const Fault f = vcfio::dosagesFromDs(ds.data(), 2, copies, into(&out, 4, {-1, 1, -1, 0}), &sums);
  EXPECT_EQ(f.kind, Fault::Kind::none);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 2.0);
  // Sample 1 gives 2.0 and sample 3 gives 1.0; the 0.5 of sample 0 fills no row and is not
  // counted.
  EXPECT_EQ(sums.counted, 3.0);
  EXPECT_EQ(sums.copies, 3.0);  // one diploid and one haploid sample
}

// `stride` is the number of values stored per sample, so the length of `values` divided by it
// gives the number of samples. `copies` holds its one expected number in the first element and
// stays empty for faults.
struct GpCase {
  const char* name;
  int alleles;
  int stride;
  std::vector<float> values;
  std::vector<double> want;
  std::vector<double> copies;  // sums.copies when no fault
  Fault::Kind fault;
  int faultSample;
};

// The dosage is the expected number of copies of allele 1. For a diploid sample with two alleles
// it is P(0,1) + 2 * P(1,1), so 0.5 + 2 * 0.3 = 1.1; a haploid sample gives P(1) itself.
// Probabilities within the slack are not rescaled: 0.34, 0.34, 0.33 add up to 1.01 and still give
// 0.34 + 0.66 = 1.0. Two alleles need 3 values for a diploid or 2 for a haploid sample, so a count
// of 4 fits neither.
TEST(VcfValues, DosagesFromGpTable) {
  const std::vector<GpCase> cases = {
      {"diploid, two alleles", 2, 3, {0.2f, 0.5f, 0.3f, 1, 0, 0}, {1.1, 0}, {4}, Fault::Kind::none, -1},
      {"haploid padded with vector ends", 2, 3, {0.3f, 0.7f, kEnd, 0, 0, 1}, {0.7, 2}, {3}, Fault::Kind::none, -1},
      {"any missing value is NA",
       2,
       3,
       {kMissing, kEnd, kEnd, 0.1f, kMissing, 0.9f},
       {kNa, kNa},
       {0},
       Fault::Kind::none,
       -1},
      {"three alleles: (0,1), (1,1) and (1,2) hold allele 1",
       3,
       6,
       {0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.1f},
       {0.2 + 0.6 + 0.2},
       {2},
       Fault::Kind::none,
       -1},
      {"three alleles, haploid", 3, 6, {0.2f, 0.5f, 0.3f, kEnd, kEnd, kEnd}, {0.5}, {1}, Fault::Kind::none, -1},
      {"sum within the rounding slack", 2, 3, {0.34f, 0.34f, 0.33f}, {1.0}, {2}, Fault::Kind::none, -1},
      {"sum past the slack", 2, 3, {1, 0, 0, 0.5f, 0.5f, 0.1f}, {}, {}, Fault::Kind::probabilitySum, 1},
      {"negative", 2, 3, {0.5f, -0.001f, 0.5f}, {}, {}, Fault::Kind::probabilityNegative, 0},
      {"NaN", 2, 3, {0.5f, std::nanf(""), 0.5f}, {}, {}, Fault::Kind::probabilityNegative, 0},
      {"a count that fits no ploidy", 2, 4, {0.25f, 0.25f, 0.25f, 0.25f}, {}, {}, Fault::Kind::probabilityCount, 0},
  };
  for (const GpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.values.size()) / c.stride;
    std::vector<double> out(static_cast<size_t>(n), 12345);
    AlleleSums sums;
    const Fault f = vcfio::dosagesFromGp(c.values.data(), c.stride, c.alleles, into(&out, n), &sums);
    EXPECT_EQ(f.kind, c.fault);
    EXPECT_EQ(f.sample, c.faultSample);
    if (c.fault != Fault::Kind::none) continue;
    for (int k = 0; k < n; ++k) EXPECT_NEAR(out[static_cast<size_t>(k)], c.want[static_cast<size_t>(k)], 1e-6);
    // An NA sample adds no copies, so the case with only missing results expects 0.
    EXPECT_EQ(sums.copies, c.copies[0]);
  }
}

TEST(VcfValues, GpDosageNeverPassesThePloidy) {
  // 0.01 + 2 * 1.005 sums to 1.015, inside the slack: limited to 2.
  const std::vector<float> gp = {0, 0.01f, 1.005f};
  std::vector<double> out(1);
  AlleleSums sums;
  // Without the limit the dosage would be 0.01 + 2 * 1.005 = 2.02, although the probabilities
  // themselves are accepted.
  EXPECT_EQ(vcfio::dosagesFromGp(gp.data(), 3, 2, into(&out, 1), &sums).kind, Fault::Kind::none);
  EXPECT_EQ(out[0], 2.0);
}

// Levels are one higher than the number of copies of allele 1, so the dosages 0, 1, 2 stand beside
// the levels 1, 2, 3.
struct GtCase {
  const char* name;
  int stride;
  std::vector<int32_t> values;
  std::vector<double> dosages;
  std::vector<int32_t> levels;  // -1 for NA
  double counted, copies;
};

// `copies` adds up the alleles of the samples that were called, and `counted` those that are
// allele 1. With three alleles, the calls 1/2, 2/2 and 0/2 hold six copies, one of them allele 1.
// A call with any missing allele adds to neither sum.
TEST(VcfValues, DosagesAndLevelsFromGtTable) {
  const std::vector<GtCase> cases = {
      {"unphased diploid",
       2,
       {allele(0), allele(0), allele(0), allele(1), allele(1), allele(1)},
       {0, 1, 2},
       {1, 2, 3},
       3,
       6},
      {"phased diploid", 2, {phased(1), phased(0), allele(0), phased(1)}, {1, 1}, {2, 2}, 2, 4},
      {"a missing allele makes the call NA",
       2,
       {allele(0), kNoAllele, kNoAllele, kNoAllele, allele(1), allele(1)},
       {kNa, kNa, 2},
       {-1, -1, 3},
       2,
       2},
      {"haploid calls padded with vector ends",
       2,
       {allele(0), kGtEnd, allele(1), kGtEnd, kNoAllele, kGtEnd},
       {0, 1, kNa},
       {1, 2, -1},
       1,
       2},
      {"a sample with no allele at all is NA", 1, {kGtEnd, allele(1)}, {kNa, 1}, {-1, 2}, 1, 1},
      {"three alleles count allele 1 only",
       2,
       {allele(1), allele(2), allele(2), allele(2), allele(0), allele(2)},
       {1, 0, 0},
       {2, 1, 1},
       1,
       6},
  };
  for (const GtCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.values.size()) / c.stride;
    std::vector<double> out(static_cast<size_t>(n), 12345);
    AlleleSums sums;
    EXPECT_EQ(vcfio::dosagesFromGt(c.values.data(), c.stride, into(&out, n), &sums).kind, Fault::Kind::none);
    // Exact comparison works because these dosages are small whole numbers or the unchanged NA
    // value.
    EXPECT_EQ(out, c.dosages);
    EXPECT_EQ(sums.counted, c.counted);
    EXPECT_EQ(sums.copies, c.copies);

    std::vector<int32_t> levels(static_cast<size_t>(n), 12345);
    // Filled in by hand because `into` sets up dosages only; levels have their own pointer and
    // their own NA value.
    Destination to;
    to.samples = n;
    to.levels = levels.data();
    to.naLevel = -1;
    AlleleSums levelSums;
    EXPECT_EQ(vcfio::levelsFromGt(c.values.data(), c.stride, to, &levelSums).kind, Fault::Kind::none);
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(levelSums.counted, c.counted);
  }
}

// Levels exist for 0, 1 and 2 copies of allele 1, so a call with three copies has none and the
// record is refused. Sample 0 stays diploid despite the stride of 3, because a vector end closes
// its call after two alleles.
TEST(VcfValues, LevelsRefuseCallsOfMoreThanTwoCopies) {
  const std::vector<int32_t> gt = {allele(0), allele(1), kGtEnd, allele(1), allele(1), allele(1)};
  std::vector<int32_t> levels(2);
  Destination to;
  to.samples = 2;
  to.levels = levels.data();
  AlleleSums sums;
  const Fault f = vcfio::levelsFromGt(gt.data(), 3, to, &sums);
  EXPECT_EQ(f.kind, Fault::Kind::levelPloidy);
  EXPECT_EQ(f.sample, 1);
  // As dosages the triploid call counts its copies.
  std::vector<double> out(2);
  EXPECT_EQ(vcfio::dosagesFromGt(gt.data(), 3, into(&out, 2), &sums).kind, Fault::Kind::none);
  EXPECT_EQ(out[1], 3.0);
}

// The vector-end code depends on the width of the entries: -127, -32767 or kGtEnd. A missing
// allele, stored as 0, still counts towards the ploidy, so the third sample is diploid.
TEST(VcfValues, PloidyFromStoredGtOfEachWidth) {
  // Samples: diploid, haploid (vector end), diploid with missing alleles.
  const int8_t narrow[] = {2, 4, 4, -127, 0, 0};
  const int16_t middle[] = {2, 4, 4, -32767, 0, 0};
  const int32_t wide[] = {2, 4, 4, kGtEnd, 0, 0};
  // The function takes raw bytes and a width, so this array and `widths` must list the three
  // encodings in the same order.
  const uint8_t* data[] = {reinterpret_cast<const uint8_t*>(narrow), reinterpret_cast<const uint8_t*>(middle),
                           reinterpret_cast<const uint8_t*>(wide)};
  const int widths[] = {1, 2, 4};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(widths[i]);
    // 9 is not an expected ploidy, so an entry left unwritten fails the checks.
    uint8_t ploidy[3] = {9, 9, 9};
    vcfio::ploidyFromStoredGt(data[i], widths[i], 2, 3, ploidy);
    EXPECT_EQ(ploidy[0], 2);
    EXPECT_EQ(ploidy[1], 1);
    EXPECT_EQ(ploidy[2], 2);
  }
}

}  // namespace
