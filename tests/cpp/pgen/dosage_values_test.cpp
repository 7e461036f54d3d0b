// Hard calls and dosages into the host's doubles, whole records and
// selections gathered out of file order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pgen/dosage_values.h"

#include "../support/cpu_levels.hpp"

namespace {

// R's NA_real_: a NaN whose low word is 1954.
constexpr uint64_t kNaRealBits = 0x7FF00000000007A2ULL;

// The same 8 bytes as another type: a double's bit pattern, or the double
// of one.
template <typename To, typename From>
To SameBytes(From from) {
  static_assert(sizeof(To) == sizeof(From), "8 bytes either way");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

uint64_t Bits(double value) { return SameBytes<uint64_t>(value); }

struct PairTable {
  alignas(16) double entries[kDosagePairTableEntries];
  PairTable() {
    const double values[4] = {0.0, 1.0, 2.0, SameBytes<double>(kNaRealBits)};
    BuildDosagePairTable(values, entries);
  }
};

// A genovec of `codes`, in whole 16-byte vectors; the entries past the codes
// hold `fill`, which the conversion must never count.
std::vector<uint64_t> Genovec(const std::vector<uint8_t>& codes, uint8_t fill) {
  const size_t vec_ct = (codes.size() + 63) / 64;
  std::vector<uint64_t> words(vec_ct * 2 + 2, 0);
  for (size_t s = 0; s < words.size() * 32; ++s) {
    const uint64_t code = s < codes.size() ? codes[s] : fill;
    words[s / 32] |= code << (2 * (s % 32));
  }
  return words;
}

// A presence bitarray of `samples`, with `extra` set past the last sample.
std::vector<uint64_t> Presence(const std::vector<uint32_t>& samples, uint32_t sample_ct, bool extra) {
  std::vector<uint64_t> words((sample_ct + 63) / 64 + 1, 0);
  for (uint32_t s : samples) words[s / 64] |= uint64_t{1} << (s % 64);
  if (extra) words[sample_ct / 64] |= uint64_t{1} << (sample_ct % 64);
  return words;
}

// A record of n random codes, with a dosage at about a third of its samples.
struct RandomRecord {
  std::vector<uint8_t> codes;
  std::vector<uint32_t> dosage_samples;  // increasing
  std::vector<uint16_t> dosages;
};

RandomRecord MakeRandomRecord(uint32_t n, std::mt19937& rng) {
  RandomRecord r;
  r.codes.resize(n);
  for (uint8_t& c : r.codes) c = static_cast<uint8_t>(rng() % 4);
  for (uint32_t s = 0; s < n; ++s) {
    if (rng() % 3 == 0) {
      r.dosage_samples.push_back(s);
      r.dosages.push_back(static_cast<uint16_t>(rng() % 32769));
    }
  }
  return r;
}

struct WholeCase {
  const char* name;
  std::vector<uint8_t> codes;
  std::vector<uint32_t> dosage_samples;  // increasing
  std::vector<uint16_t> dosages;
  uint32_t dosage_ct;  // may be below the number of set bits
  bool bit_past_end;
  std::vector<double> want;  // -1 stands for NA
  uint32_t want_called;
};

TEST(Dosage16ToDoublesMinus9, ValuesSumAndCalledCount) {
  const WholeCase cases[] = {
      {"hard calls only, one partial byte", {0, 1, 2, 3, 1}, {}, {}, 0, false, {0, 1, 2, -1, 1}, 4},
      {"a dosage replaces a missing call", {3, 3, 0}, {1}, {8192}, 1, false, {-1, 0.5, 0}, 2},
      {"a dosage replaces a het", {1, 1}, {0}, {16384 + 4096}, 1, false, {1.25, 1}, 2},
      {"dosages of 0 and 2 copies", {2, 0, 1, 1}, {0, 1}, {0, 32768}, 2, false, {0, 2, 1, 1}, 4},
      {"33 samples: masking in the second word",
       std::vector<uint8_t>(33, 2),
       {32},
       {1},
       1,
       false,
       [] {
         std::vector<double> v(33, 2.0);
         v[32] = 1.0 / 16384;
         return v;
       }(),
       33},
      {"a presence bit past the last sample is no sample", {0, 2, 3}, {2}, {16384, 99}, 2, true, {0, 2, 1}, 3},
      {"dosage_ct ends the walk before the set bits do",
       {3, 3, 3},
       {0, 2},
       {100, 200},
       1,
       false,
       {100.0 / 16384, -1, -1},
       1},
  };
  const PairTable table;
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t n = static_cast<uint32_t>(c.codes.size());
    for (uint8_t fill : {0, 3}) {
      const std::vector<uint64_t> genovec = Genovec(c.codes, fill);
      const std::vector<uint64_t> present = Presence(c.dosage_samples, n, c.bit_past_end);
      // One slot past the samples, which must stay untouched.
      std::vector<double> out(n + 1, -7.0);
      uint32_t called = 0;
      const double sum = Dosage16ToDoublesMinus9(table.entries, genovec.data(), present.data(), c.dosages.data(), n,
                                                 c.dosage_ct, out.data(), &called);
      double want_sum = 0;
      for (uint32_t s = 0; s < n; ++s) {
        if (c.want[s] < 0) {
          EXPECT_EQ(Bits(out[s]), kNaRealBits) << s;
        } else {
          EXPECT_EQ(out[s], c.want[s]) << s;
          want_sum += c.want[s];
        }
      }
      EXPECT_EQ(out[n], -7.0);
      EXPECT_EQ(called, c.want_called);
      EXPECT_EQ(sum, want_sum);
    }
  }
}

// Random records of every shape: a gathered selection holds, row by row, the
// bits of the whole record's values at its samples, and the sum and count
// are those of the selected values.
TEST(GatherDosagesToDoubles, RowsAreTheWholeRecordsValuesAtTheirSamples) {
  const PairTable table;
  std::mt19937 rng(7);
  for (uint32_t n : {1u, 3u, 31u, 64u, 65u, 200u}) {
    SCOPED_TRACE(n);
    for (int rep = 0; rep < 20; ++rep) {
      const RandomRecord record = MakeRandomRecord(n, rng);
      const std::vector<uint8_t>& codes = record.codes;
      const std::vector<uint32_t>& dosage_samples = record.dosage_samples;
      const std::vector<uint16_t>& dosages = record.dosages;
      const std::vector<uint64_t> genovec = Genovec(codes, 3);
      const std::vector<uint64_t> present = Presence(dosage_samples, n, false);
      const uint32_t dosage_ct = static_cast<uint32_t>(dosages.size());
      std::vector<double> whole(n);
      uint32_t whole_called = 0;
      (void)Dosage16ToDoublesMinus9(table.entries, genovec.data(), present.data(), dosages.data(), n, dosage_ct,
                                    whole.data(), &whole_called);
      // A shuffled selection that leaves out about a quarter of the samples.
      std::vector<uint32_t> sample_of_row;
      for (uint32_t s = 0; s < n; ++s) {
        if (rng() % 4 != 0) sample_of_row.push_back(s);
      }
      if (sample_of_row.empty()) sample_of_row.push_back(n - 1);
      std::shuffle(sample_of_row.begin(), sample_of_row.end(), rng);
      const uint32_t row_ct = static_cast<uint32_t>(sample_of_row.size());
      std::vector<uint32_t> row_of_sample(n, UINT32_MAX);
      for (uint32_t r = 0; r < row_ct; ++r) row_of_sample[sample_of_row[r]] = r;

      std::vector<double> rows(row_ct + 1, -7.0);
      uint32_t called = 0;
      const double sum =
          GatherDosagesToDoubles(table.entries, genovec.data(), present.data(), dosages.data(), n, dosage_ct,
                                 sample_of_row.data(), row_of_sample.data(), row_ct, rows.data(), &called);
      double want_sum = 0;
      uint32_t want_called = 0;
      for (uint32_t r = 0; r < row_ct; ++r) {
        const double value = whole[sample_of_row[r]];
        EXPECT_EQ(Bits(rows[r]), Bits(value)) << r;
        if (Bits(value) != kNaRealBits) {
          want_sum += value;
          ++want_called;
        }
      }
      EXPECT_EQ(rows[row_ct], -7.0);
      EXPECT_EQ(called, want_called);
      EXPECT_EQ(sum, want_sum);
    }
  }
}

// Random records cut into ranges at random multiples of 64: the ranges,
// run in reverse order, streamed or not, write the whole record's bits at
// every processor level, and their tallies add up to the whole record's sum
// and count.
TEST(DosagesToDoublesRange, RangesCoveringARecordGiveTheWholeRecord) {
  const PairTable table;
  cputest::ForEachCpuLevel([&](const std::string& level) {
    SCOPED_TRACE(level);
    std::mt19937 rng(11);
    for (uint32_t n : {1u, 63u, 64u, 65u, 130u, 1000u}) {
      SCOPED_TRACE(n);
      for (int rep = 0; rep < 20; ++rep) {
        const RandomRecord record = MakeRandomRecord(n, rng);
        const std::vector<uint8_t>& codes = record.codes;
        const std::vector<uint32_t>& dosage_samples = record.dosage_samples;
        const std::vector<uint16_t>& dosages = record.dosages;
        // Now and then fewer dosages than set bits, and a bit past the end.
        const bool extra = rep % 4 == 1;
        const std::vector<uint64_t> genovec = Genovec(codes, 3);
        const std::vector<uint64_t> present = Presence(dosage_samples, n, extra);
        const uint32_t dosage_ct = static_cast<uint32_t>(dosages.size()) - (rep % 5 == 2 && !dosages.empty() ? 1 : 0);
        std::vector<double> whole(n);
        uint32_t whole_called = 0;
        const double whole_sum = Dosage16ToDoublesMinus9(table.entries, genovec.data(), present.data(), dosages.data(),
                                                         n, dosage_ct, whole.data(), &whole_called);
        std::vector<uint32_t> cuts = {0, n};
        for (uint32_t c = 64; c < n; c += 64) {
          if (rng() % 2 == 0) cuts.push_back(c);
        }
        std::sort(cuts.begin(), cuts.end());
        // Every other record to a place that is not 16-byte aligned, which
        // no streamed store may reach.
        std::vector<double> buffer(n + 2, -7.0);
        double* out = buffer.data() + rep % 2;
        // Where the dosages of every 64 samples begin; a range starts at one.
        std::vector<uint32_t> index_of(n / 64 + 1);
        DosageIndexOfParts(present.data(), n, 64, static_cast<uint32_t>(index_of.size()), dosage_ct, index_of.data());
        DosageTally tally;
        for (size_t k = cuts.size() - 1; k > 0; --k) {
          const uint32_t from = cuts[k - 1];
          const uint32_t index = index_of[from / 64];
          tally.Add(DosagesToDoublesRange(table.entries, genovec.data(), present.data(), dosages.data(), from, cuts[k],
                                          index, dosage_ct, out, k % 2 == 0));
        }
        for (uint32_t s = 0; s < n; ++s) ASSERT_EQ(Bits(out[s]), Bits(whole[s])) << s;
        EXPECT_EQ(out[n], -7.0);
        EXPECT_EQ(tally.called, whole_called);
        EXPECT_EQ(tally.Sum(), whole_sum);
      }
    }
  });
}

}  // namespace
