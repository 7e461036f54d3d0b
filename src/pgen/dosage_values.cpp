#include "pgen/dosage_values.h"

#include <cstring>

namespace {

constexpr HardCallCounts MakeHardCallCounts() {
  HardCallCounts t{};
  for (int byte = 0; byte < 256; ++byte) {
    for (int k = 0; k < 4; ++k) {
      const int code = (byte >> (2 * k)) & 3;
      if (code != 3) {
        ++t.called[byte];
        t.copies[byte] = static_cast<unsigned char>(t.copies[byte] + code);
      }
    }
  }
  return t;
}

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

constexpr HardCallCounts kHardCallCounts = MakeHardCallCounts();

void BuildDosagePairTable(const double code_values[4], double* pair_table) {
  for (int k = 0; k < 16; ++k) {
    pair_table[2 * k] = code_values[k & 3];
    pair_table[2 * k + 1] = code_values[k >> 2];
  }
}

double Dosage16ToDoublesMinus9(const double* pair_table, const uint64_t* genovec, const uint64_t* dosage_present,
                               const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct, double* out,
                               uint32_t* called) {
  // Four samples a genovec byte, two a pair-table row; the byte tables count
  // the hard calls' copies and called samples on the way.
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(genovec);
  const uint32_t whole_bytes = sample_ct / 4;
  Tally tally;
  uint64_t called_ct = 0;
  for (uint32_t b = 0; b < whole_bytes; ++b) {
    std::memcpy(out + 4 * b, pair_table + 2 * (codes[b] & 15), 2 * sizeof(double));
    std::memcpy(out + 4 * b + 2, pair_table + 2 * (codes[b] >> 4), 2 * sizeof(double));
    called_ct += kHardCallCounts.called[codes[b]];
    tally.copies += kHardCallCounts.copies[codes[b]];
  }
  for (uint32_t s = whole_bytes * 4; s < sample_ct; ++s) {
    const uint32_t code = CodeOf(genovec, s);
    out[s] = pair_table[2 * code];
    if (code != 3) {
      ++called_ct;
      tally.copies += code;
    }
  }
  tally.missing = sample_ct - called_ct;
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
