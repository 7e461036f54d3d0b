#include "pgen/dosage_values.h"

#include <algorithm>
#include <cstring>

#include "util/cpu.h"

#if defined(TARVEX_CPU_X86)
#include <immintrin.h>
#endif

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

// Calls apply(sample, dosage) for the set bits of dosage_present at samples
// from `from` (a multiple of 64) below `to`, the first of them with dosage
// number `index`, the next with index + 1, ..., while the index is below
// dosage_ct (trailing bits are never samples).
template <typename Apply>
void ForEachDosageIn(const uint64_t* dosage_present, const uint16_t* dosage_main, uint32_t from, uint32_t to,
                     uint32_t index, uint32_t dosage_ct, Apply apply) {
  const uint32_t word_end = (to + 63) / 64;
  for (uint32_t w = from / 64; w < word_end && index < dosage_ct; ++w) {
    for (uint64_t bits = dosage_present[w]; bits && index < dosage_ct; bits &= bits - 1) {
      const uint32_t sample = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (sample >= to) return;
      apply(sample, dosage_main[index++]);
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

void DosageTally::Replace(uint32_t code, uint16_t dosage) {
  if (code == 3) {
    ++called;
  } else {
    copies -= code;
  }
  dosage_sum += dosage;
}

void DosageIndexOfParts(const uint64_t* dosage_present, uint32_t sample_ct, uint32_t part_samples, uint32_t part_ct,
                        uint32_t dosage_ct, uint32_t* index_of_part) {
  const uint32_t word_ct = (sample_ct + 63) / 64;
  uint64_t before = 0;
  for (uint32_t p = 0; p < part_ct; ++p) {
    index_of_part[p] = before < dosage_ct ? static_cast<uint32_t>(before) : dosage_ct;
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(p + 1) * part_samples / 64, word_ct);
    for (uint64_t w = static_cast<uint64_t>(p) * part_samples / 64; w < end; ++w) {
      before += static_cast<uint64_t>(__builtin_popcountll(dosage_present[w]));
    }
  }
}

DosageTally DosagesToDoublesRange(const double* pair_table, const uint64_t* genovec, const uint64_t* dosage_present,
                                  const uint16_t* dosage_main, uint32_t from, uint32_t to, uint32_t dosage_index,
                                  uint32_t dosage_ct, double* out, bool stream) {
  // Four samples a genovec byte, two a pair-table row; the byte tables count
  // the hard calls' copies and called samples on the way.
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(genovec);
  // The counts stay in registers: kept in the returned tally, each byte's
  // sums would wait for the store of the last one's.
  uint64_t called = 0;
  uint64_t copies = 0;
  const uint32_t byte_end = to / 4;
  uint32_t b = from / 4;
#if defined(TARVEX_CPU_X86)
  // Streamed, each pair-table row whole to a 16-byte aligned place.
  if (stream && reinterpret_cast<uintptr_t>(out) % 16 == 0 && util::HasCpuFeatures(util::kCpuSse2)) {
    for (; b < byte_end; ++b) {
      const unsigned code = codes[b];
      _mm_stream_pd(out + 4 * b, _mm_load_pd(pair_table + 2 * (code & 15)));
      _mm_stream_pd(out + 4 * b + 2, _mm_load_pd(pair_table + 2 * (code >> 4)));
      called += kHardCallCounts.called[code];
      copies += kHardCallCounts.copies[code];
    }
    _mm_sfence();
  }
#else
  (void)stream;
#endif
  for (; b < byte_end; ++b) {
    const unsigned code = codes[b];
    std::memcpy(out + 4 * b, pair_table + 2 * (code & 15), 2 * sizeof(double));
    std::memcpy(out + 4 * b + 2, pair_table + 2 * (code >> 4), 2 * sizeof(double));
    called += kHardCallCounts.called[code];
    copies += kHardCallCounts.copies[code];
  }
  DosageTally tally;
  tally.called = called;
  tally.copies = copies;
  for (uint32_t s = byte_end * 4; s < to; ++s) {
    const uint32_t code = CodeOf(genovec, s);
    out[s] = pair_table[2 * code];
    if (code != 3) {
      ++tally.called;
      tally.copies += code;
    }
  }
  ForEachDosageIn(dosage_present, dosage_main, from, to, dosage_index, dosage_ct,
                  [&](uint32_t sample, uint16_t dosage) {
                    tally.Replace(CodeOf(genovec, sample), dosage);
                    out[sample] = dosage * kDosageUnit;
                  });
  return tally;
}

double Dosage16ToDoublesMinus9(const double* pair_table, const uint64_t* genovec, const uint64_t* dosage_present,
                               const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct, double* out,
                               uint32_t* called) {
  const DosageTally tally =
      DosagesToDoublesRange(pair_table, genovec, dosage_present, dosage_main, 0, sample_ct, 0, dosage_ct, out, false);
  *called = static_cast<uint32_t>(tally.called);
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
  DosageTally tally;
  tally.copies = code_counts[1] + 2 * code_counts[2];
  tally.called = row_ct - code_counts[3];
  ForEachDosageIn(dosage_present, dosage_main, 0, read_ct, 0, dosage_ct, [&](uint32_t sample, uint16_t dosage) {
    const uint32_t r = row_of_sample[sample];
    if (r == UINT32_MAX) return;
    tally.Replace(CodeOf(genovec, sample), dosage);
    out[r] = dosage * kDosageUnit;
  });
  *called = static_cast<uint32_t>(tally.called);
  return tally.Sum();
}
