// A VCF record's per-sample values turned into the host's column: dosages of
// allele 1 (the first ALT) from DS, GP or GT, or hard-call levels from GT,
// with the range checks that tell a damaged record from a loadable one and
// the sums the allele frequency is taken from. Free of R and of htslib: the
// inputs are the arrays htslib's bcf_get_format_* calls return, with their
// missing-value and vector-end codes, so the rules can be tested and fuzzed
// on their own.
#ifndef TARVEX_VCFIO_VALUES_H
#define TARVEX_VCFIO_VALUES_H

#include <cstdint>

namespace vcfio {

// How far a stored value may stray past its range and still count as
// rounding: DS is written with two or three decimals, and each of GP's
// values is rounded on its own, so three values written with two decimals
// may sum to 1.015. A value inside the slack is limited to the range.
constexpr double kDosageSlack = 1e-3;
constexpr double kProbabilitySumSlack = 0.02;

// The codes htslib stores for a missing value and for the end of a sample's
// vector (shorter than the record's longest), in a float and in a GT entry.
bool isMissingFloat(float value);
bool isVectorEndFloat(float value);
constexpr int32_t kGtVectorEnd = INT32_MIN + 1;

// Where one record's values go. `rowOf` gives, for each sample of the record
// (in the order htslib holds them), its row in the column, or -1 for a
// sample that fills no row; null means sample k fills row k.
struct Destination {
  const int32_t* rowOf = nullptr;
  int samples = 0;            // samples of the record
  double* dosages = nullptr;  // numeric column, or null
  int32_t* levels = nullptr;  // ordinal column, or null
  double naReal = 0;          // what a missing dosage is written as
  int32_t naLevel = 0;        // what a missing level is written as
};

// What the allele frequency is taken from: the dosages of the samples with a
// value, and the copies those samples carry (1 for a haploid call, 2 for a
// diploid one).
struct AlleleSums {
  double counted = 0;
  double copies = 0;
};

// The first sample whose value makes the record damaged, and why; sample is
// -1 when every value loaded. `value` is the offending number where there
// is one, `limit` the bound it broke.
struct Fault {
  enum class Kind {
    none,
    dosageOutOfRange,     // DS outside [0, ploidy]
    probabilityNegative,  // a GP value below 0
    probabilitySum,       // GP values summing past 1
    probabilityCount,     // a GP vector that fits neither one nor two copies
    levelPloidy,          // a hard call of more than two copies for an ordinal column
  };
  Kind kind = Kind::none;
  int sample = -1;
  double value = 0;
  double limit = 0;
};

// Where DS learns each sample's ploidy: from a per-sample count (0, no GT,
// counts as 2), or straight from the record's stored GT when it holds two
// one-byte entries per sample (a haploid call ends at its second: -127, the
// vector end), the common case, which then needs no pass of its own. With
// both null every sample counts as diploid.
struct Ploidy {
  const uint8_t* perSample = nullptr;
  const int8_t* gtPairs = nullptr;
};

// DS: `values` holds `stride` floats per sample (in memory's byte order, not
// necessarily aligned: a BCF record's stored DS can be read in place), the
// first of which is the dosage of allele 1. Missing values and vector ends are written as NA and
// left out of `sums`. Returns the first sample outside [0, ploidy] (after
// the slack); the values written are then not to be used.
Fault dosagesFromDs(const void* values, int stride, const Ploidy& ploidy, const Destination& to, AlleleSums* sums);

// GP: `stride` floats per sample, genotype probabilities in VCF order for
// a record of `alleles` alleles. A sample's vector ends at its first vector
// end: `alleles` values are a haploid call (dosage P[1]), alleles *
// (alleles + 1) / 2 a diploid one (dosage: the expected copies of allele 1).
// Any missing value makes the sample NA.
Fault dosagesFromGp(const float* values, int stride, int alleles, const Destination& to, AlleleSums* sums);

// GT: `stride` entries per sample in htslib's encoding ((allele + 1) << 1 |
// phased, 0 or 1 for a missing allele, kGtVectorEnd past the sample's
// ploidy). The dosage is the count of allele 1; a sample with a missing
// allele, or with no allele at all, is NA.
Fault dosagesFromGt(const int32_t* values, int stride, const Destination& to, AlleleSums* sums);

// GT as levels: 1 + the copies of allele 1 (haploid calls give 1 or 2).
// NA as for dosagesFromGt; a sample of more than two copies is refused.
Fault levelsFromGt(const int32_t* values, int stride, const Destination& to, AlleleSums* sums);

// The copies each sample's GT holds, read straight from a BCF record's
// stored GT (`width` 1, 2 or 4 bytes per entry, `stride` entries per
// sample, little-endian as htslib keeps them in memory), so that a DS record
// learns its samples' ploidy without decoding GT. Entries count up to the
// sample's first vector end; the result is at most 255.
void ploidyFromStoredGt(const uint8_t* data, int width, int stride, int samples, uint8_t* ploidy);

}  // namespace vcfio

#endif
