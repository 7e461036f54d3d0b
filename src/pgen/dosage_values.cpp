#include "pgen/dosage_values.h"

#include <cstring>

namespace {

// Dosages count allele copies in units of 2^-14.
constexpr double kDosageUnit = 1.0 / 16384;

// Code of sample s in a genovec: 32 samples a word, low bits first.
inline uint32_t CodeOf(const uint64_t* genovec, uint32_t s) {
  return static_cast<uint32_t>(genovec[s / 32] >> (2 * (s % 32))) & 3;
}

// The allele copies and missing calls of the hard calls, and the dosages
// that replace some of them.
struct Tally {
  uint64_t copies = 0;
  uint64_t missing = 0;
  uint64_t dosage_sum = 0;

  // A dosage replaces its sample's hard call, missing or not.
  void Replace(uint32_t code, uint16_t dosage) {
    if (code == 3) {
      --missing;
    } else {
      copies -= code;
    }
    dosage_sum += dosage;
  }
  // Both terms and their sum are exact: whole multiples of 2^-14 far below 2^39.
  double Sum() const { return static_cast<double>(copies) + static_cast<double>(dosage_sum) * kDosageUnit; }
};

// Calls apply(sample, dosage) for the i-th set bit of dosage_present and the
// i-th dosage, i < dosage_ct, samples below sample_ct (trailing bits are never
// samples).
template <typename Apply>
void ForEachDosage(const uint64_t* dosage_present, const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct,
                   Apply apply) {
  const uint32_t word_ct = (sample_ct + 63) / 64;
  uint32_t i = 0;
  for (uint32_t w = 0; w < word_ct && i < dosage_ct; ++w) {
    for (uint64_t bits = dosage_present[w]; bits && i < dosage_ct; bits &= bits - 1) {
      const uint32_t sample = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (sample >= sample_ct) return;
      apply(sample, dosage_main[i++]);
    }
  }
}

}  // namespace

void BuildDosagePairTable(const double code_values[4], double* pair_table) {
  for (int k = 0; k < 16; ++k) {
    pair_table[2 * k] = code_values[k & 3];
    pair_table[2 * k + 1] = code_values[k >> 2];
  }
}

double Dosage16ToDoublesMinus9(const double* pair_table, const uint64_t* genovec, const uint64_t* dosage_present,
                               const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct, double* out,
                               uint32_t* called) {
  // Four samples a genovec byte, two a pair-table row.
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(genovec);
  const uint32_t whole_bytes = sample_ct / 4;
  for (uint32_t b = 0; b < whole_bytes; ++b) {
    std::memcpy(out + 4 * b, pair_table + 2 * (codes[b] & 15), 2 * sizeof(double));
    std::memcpy(out + 4 * b + 2, pair_table + 2 * (codes[b] >> 4), 2 * sizeof(double));
  }
  for (uint32_t s = whole_bytes * 4; s < sample_ct; ++s) out[s] = pair_table[2 * CodeOf(genovec, s)];
  // The hard calls' copies and missing samples, 32 samples a word: a code's
  // low bit alone is 1 copy, its high bit alone 2, both missing.
  Tally tally;
  const uint32_t geno_word_ct = (sample_ct + 31) / 32;
  for (uint32_t w = 0; w < geno_word_ct; ++w) {
    uint64_t word = genovec[w];
    if (w + 1 == geno_word_ct && sample_ct % 32 != 0) word &= (uint64_t{1} << (2 * (sample_ct % 32))) - 1;
    const uint64_t low = word & 0x5555555555555555ULL;
    const uint64_t high = (word >> 1) & 0x5555555555555555ULL;
    const uint64_t both = low & high;
    tally.copies += static_cast<uint64_t>(__builtin_popcountll(low) + 2 * __builtin_popcountll(high) -
                                          3 * __builtin_popcountll(both));
    tally.missing += static_cast<uint64_t>(__builtin_popcountll(both));
  }
  ForEachDosage(dosage_present, dosage_main, sample_ct, dosage_ct, [&](uint32_t sample, uint16_t dosage) {
    tally.Replace(CodeOf(genovec, sample), dosage);
    out[sample] = dosage * kDosageUnit;
  });
  *called = sample_ct - static_cast<uint32_t>(tally.missing);
  return tally.Sum();
}

double GatherDosagesToDoubles(const double* pair_table, const uint64_t* genovec, const uint64_t* dosage_present,
                              const uint16_t* dosage_main, uint32_t read_ct, uint32_t dosage_ct,
                              const uint32_t* sample_of_row, const uint32_t* row_of_sample, uint32_t row_ct,
                              double* out, uint32_t* called) {
  uint64_t code_counts[4] = {0, 0, 0, 0};
  for (uint32_t r = 0; r < row_ct; ++r) {
    const uint32_t code = CodeOf(genovec, sample_of_row[r]);
    ++code_counts[code];
    out[r] = pair_table[2 * code];
  }
  Tally tally;
  tally.copies = code_counts[1] + 2 * code_counts[2];
  tally.missing = code_counts[3];
  ForEachDosage(dosage_present, dosage_main, read_ct, dosage_ct, [&](uint32_t sample, uint16_t dosage) {
    const uint32_t r = row_of_sample[sample];
    if (r == UINT32_MAX) return;
    tally.Replace(CodeOf(genovec, sample), dosage);
    out[r] = dosage * kDosageUnit;
  });
  *called = row_ct - static_cast<uint32_t>(tally.missing);
  return tally.Sum();
}
