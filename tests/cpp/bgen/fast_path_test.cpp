// The layout-2 fast path (one pass into the setter's block) against the
// per-probability paths, on random blocks of every width: the dosages must be
// the same bit for bit, and so must the frequency sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <limits>
#include <random>
#include <vector>

#include "bgen/xfer.h"
#include "../bgenio/test_support.hpp"
#include "../support/cpu_levels.hpp"
#include "bgenio/bgen_v12.hpp"
#include "bgenio/kept_dosages.hpp"

namespace {

using bgenio_test::Layout2Context;

// Forwards the setter protocol to a BgenXfer but hides its block interface,
// so the decoders feed it per probability.
struct PerProbability {
  BgenXfer& xfer;
  void set_min_max_ploidy(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { xfer.set_min_max_ploidy(a, b, c, d); }
  void set_entry_count(uint32_t n) { xfer.set_entry_count(n); }
  void set_probability(uint32_t j, double v) { xfer.set_probability(j, v); }
  void set_missing_entry(uint32_t j) { xfer.set_missing_entry(j); }
};

// Forwards everything and counts the blocks it hands out.
struct Counting {
  BgenXfer& xfer;
  int blocks = 0;
  void set_min_max_ploidy(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { xfer.set_min_max_ploidy(a, b, c, d); }
  void set_entry_count(uint32_t n) { xfer.set_entry_count(n); }
  void set_probability(uint32_t j, double v) { xfer.set_probability(j, v); }
  void set_missing_entry(uint32_t j) { xfer.set_missing_entry(j); }
  double* begin_dosage_block(uint32_t n) {
    double* at = xfer.begin_dosage_block(n);
    blocks += at != nullptr;
    return at;
  }
  void end_dosage_block(uint32_t n) { xfer.end_dosage_block(n); }
};

static_assert(bgenio::v12::impl::has_dosage_block<BgenXfer>::value, "BgenXfer offers the block interface");
static_assert(!bgenio::v12::impl::has_dosage_block<PerProbability>::value, "the wrapper hides it");
static_assert(bgenio::v12::impl::has_dosage_rows<BgenXfer>::value &&
                  !bgenio::v12::impl::has_dosage_rows<Counting>::value,
              "BgenXfer offers the rows form; the counting wrapper only the block");

// One loop of a block decoder, `decode`, over the first `length` pairs of
// `values`: what it returns, every dosage it writes against `expected`, and
// nothing written past the block.
template <typename Decode>
void ExpectLoopDecodes(const Decode& decode, const std::string& loop, const std::vector<uint8_t>& values,
                       const std::vector<double>& expected, uint32_t length, uint32_t returned) {
  std::vector<double> out(length + 1, -7.0);
  EXPECT_EQ(decode(values.data(), length, out.data()), returned) << "loop " << loop << ", " << length << " samples";
  for (uint32_t i = 0; i < length; ++i) {
    ASSERT_EQ(out[i], expected[i]) << "loop " << loop << ", pair " << i;
  }
  EXPECT_EQ(out[length], -7.0);
}

double NaValue() {
  const uint64_t bits = 0x7FF00000000007A2ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Diploid two-allele unphased probability data of n samples at `bits`,
// values random but valid (each pair sums to at most 2^B - 1), with the
// extremes (certain genotypes, pairs summing to exactly the maximum) common.
std::vector<uint8_t> RandomBlock(uint32_t n, uint32_t bits, const std::vector<uint32_t>& missing,
                                 std::mt19937_64& rng) {
  const uint64_t top = (uint64_t(1) << bits) - 1;
  std::vector<uint8_t> d = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 2, 0, 2, 2};
  for (uint32_t i = 0; i < n; ++i) d.push_back(2);
  for (uint32_t i : missing) d[8 + i] |= bgenio::v12::e_MissingBit;
  d.push_back(0);
  d.push_back(uint8_t(bits));
  const std::size_t values_at = d.size();
  d.resize(values_at + (2 * uint64_t(n) * bits + 7) / 8, 0);
  uint64_t bit = 0;
  auto put = [&](uint64_t v) {
    for (uint32_t k = 0; k < bits; ++k, ++bit) d[values_at + bit / 8] |= uint8_t(((v >> k) & 1) << (bit % 8));
  };
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t a, b;
    switch (rng() % 6) {
      case 0:
        a = top, b = 0;
        break;
      case 1:
        a = 0, b = top;
        break;
      case 2:
        a = 0, b = 0;
        break;
      case 3:
        a = rng() % (top + 1), b = top - a;
        break;  // the exact maximum
      default:
        a = rng() % (top + 1), b = rng() % (top - a + 1);
        break;
    }
    put(a);
    put(b);
  }
  return d;
}

struct Result {
  std::vector<double> out;
  double sum = 0;
  int count = 0;
};

enum class Path { fast, direct, diploid, general };  // direct: the setter itself, rows form included

Result Decode(const std::vector<uint8_t>& data, uint32_t n, Path path, const int32_t* routing, int rows,
              int* blocks = nullptr, const int32_t* sampleOfRow = nullptr) {
  const bgenio::Context context = Layout2Context(n);
  const bgenio::v12::GenotypeDataBlock block(context, data.data(), data.data() + data.size());
  Result r;
  r.out.assign(rows, -7.0);
  std::vector<double> scratch(n);
  BgenXfer xfer(r.out.data(), rows, NaValue(), routing, routing ? static_cast<int>(n) : 0, scratch.data(), sampleOfRow);
  if (path == Path::direct) {
    bgenio::v12::parse_probability_data(block, xfer);
  } else if (path == Path::fast) {
    Counting counting{xfer};
    bgenio::v12::parse_probability_data(block, counting);
    if (blocks) *blocks = counting.blocks;
  } else if (path == Path::diploid) {
    PerProbability plain{xfer};
    bgenio::v12::parse_probability_data(block, plain);
  } else {
    PerProbability plain{xfer};
    if (block.bits == 8) {
      bgenio::v12::SpecialisedBitParser<8> reader(block.values_begin, block.values_end);
      bgenio::v12::parse_probability_data_general(block, reader, plain);
    } else if (block.bits == 16) {
      bgenio::v12::SpecialisedBitParser<16> reader(block.values_begin, block.values_end);
      bgenio::v12::parse_probability_data_general(block, reader, plain);
    } else {
      bgenio::v12::BitParser reader(block.values_begin, block.values_end, block.bits);
      bgenio::v12::parse_probability_data_general(block, reader, plain);
    }
  }
  xfer.sum_dosages(&r.sum, &r.count);
  return r;
}

void ExpectSameBits(const Result& a, const Result& b, const std::string& label) {
  ASSERT_EQ(a.out.size(), b.out.size());
  for (std::size_t i = 0; i < a.out.size(); ++i) {
    uint64_t x, y;
    std::memcpy(&x, &a.out[i], 8);
    std::memcpy(&y, &b.out[i], 8);
    ASSERT_EQ(x, y) << label << ", row " << i << ": " << a.out[i] << " vs " << b.out[i];
  }
  uint64_t sx, sy;
  std::memcpy(&sx, &a.sum, 8);
  std::memcpy(&sy, &b.sum, 8);
  EXPECT_EQ(sx, sy) << label;
  EXPECT_EQ(a.count, b.count) << label;
}

TEST(FastPath, SameBitsAsThePerProbabilityPathsAtEveryWidth) {
  std::mt19937_64 rng(20261221);
  for (uint32_t bits = 1; bits <= 32; ++bits) {
    for (uint32_t n : {1u, 2u, 7u, 1001u}) {
      for (bool with_missing : {false, true}) {
        const std::vector<uint32_t> missing = with_missing ? std::vector<uint32_t>{0, n / 2} : std::vector<uint32_t>{};
        const std::vector<uint8_t> data = RandomBlock(n, bits, missing, rng);
        const std::string label =
            std::to_string(bits) + " bits, " + std::to_string(n) + " samples" + (with_missing ? ", missing" : "");
        int blocks = 0;
        const Result fast = Decode(data, n, Path::fast, nullptr, static_cast<int>(n), &blocks);
        // The block is taken exactly where the fast path applies.
        EXPECT_EQ(blocks, (bits == 8 || bits == 16) && !with_missing ? 1 : 0) << label;
        ExpectSameBits(fast, Decode(data, n, Path::diploid, nullptr, static_cast<int>(n)), label + " (diploid)");
        ExpectSameBits(fast, Decode(data, n, Path::general, nullptr, static_cast<int>(n)), label + " (general)");
        for (double v : fast.out) {
          if (v == v) {
            ASSERT_GE(v, 0.0) << label;
            ASSERT_LE(v, 2.0) << label;
          }
        }
      }
    }
  }
}

TEST(FastPath, RoutedBlocksMatchTheRoutedPerProbabilityPath) {
  std::mt19937_64 rng(7);
  const uint32_t n = 501;
  // Half of the samples in a shuffled order.
  std::vector<int32_t> rows(n);
  for (uint32_t i = 0; i < n; ++i) rows[i] = static_cast<int32_t>(i);
  std::shuffle(rows.begin(), rows.end(), rng);
  std::vector<int32_t> routing(n, -1);
  const int selected = 250;
  for (int r = 0; r < selected; ++r) routing[rows[r]] = r;
  for (uint32_t bits : {8u, 16u, 12u}) {
    const std::vector<uint8_t> data = RandomBlock(n, bits, {}, rng);
    int blocks = 0;
    const Result fast = Decode(data, n, Path::fast, routing.data(), selected, &blocks);
    EXPECT_EQ(blocks, bits == 12 ? 0 : 1);
    const Result plain = Decode(data, n, Path::diploid, routing.data(), selected);
    ExpectSameBits(fast, plain, std::to_string(bits) + " bits, routed");
    // The same block gathered row by row through the routing's inverse.
    const Result gathered = Decode(data, n, Path::fast, routing.data(), selected, nullptr, rows.data());
    ExpectSameBits(gathered, plain, std::to_string(bits) + " bits, gathered");
    // And written row by row from the stored pairs, by the setter's rows form.
    const Result direct = Decode(data, n, Path::direct, routing.data(), selected, nullptr, rows.data());
    ExpectSameBits(direct, plain, std::to_string(bits) + " bits, by row");
    // Row r holds the dosage of file sample rows[r], as the full load has it.
    const Result full = Decode(data, n, Path::fast, nullptr, static_cast<int>(n));
    for (int r = 0; r < selected; ++r) ASSERT_EQ(fast.out[r], full.out[rows[r]]) << bits << " bits, row " << r;
  }
}

}  // namespace

namespace {

TEST(FastPath, DosageSumsFollowTheirStatedOrder) {
  // The documented order, written out plainly: eight partial sums, combined
  // pairwise, then the tail one by one; NaN values left out of both.
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> dosage(0.0, 2.0);
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 1001u}) {
    std::vector<double> values(n);
    for (double& v : values) v = rng() % 5 == 0 ? NaValue() : dosage(rng);
    double partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int expected_count = 0;
    const std::size_t whole = n / 8 * 8;
    for (std::size_t i = 0; i < whole; ++i) {
      if (values[i] == values[i]) {
        partial[i % 8] += values[i];
        ++expected_count;
      }
    }
    double expected = ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
                      ((partial[4] + partial[5]) + (partial[6] + partial[7]));
    for (std::size_t i = whole; i < n; ++i) {
      if (values[i] == values[i]) {
        expected += values[i];
        ++expected_count;
      }
    }
    // Every loop the processor has: the same bits from each.
    cputest::ForEachCpuLevel([&](const std::string& level) {
      double sum = -1;
      int count = -1;
      bgenio::sum_dosages(values.data(), n, &sum, &count);
      uint64_t a, b;
      std::memcpy(&a, &sum, 8);
      std::memcpy(&b, &expected, 8);
      EXPECT_EQ(a, b) << n << ", " << level << ": " << sum << " vs " << expected;
      EXPECT_EQ(count, expected_count) << n << ", " << level;
    });
  }
}

}  // namespace

namespace {

TEST(FastPath, EverySixteenBitLoopGivesTheExactQuotients) {
  // Every stored value in both places of a pair, and pairs at and past the
  // maximum, through each loop the processor can run.
  std::vector<uint8_t> values;
  std::vector<double> expected;
  auto pair = [&](uint32_t a, uint32_t b) {
    for (uint32_t v : {a, b}) {
      values.push_back(uint8_t(v));
      values.push_back(uint8_t(v >> 8));
    }
    expected.push_back(bgenio::unphased_dosage(double(a) / 65535.0, double(b) / 65535.0));
  };
  for (uint32_t v = 0; v < 65536; ++v) {
    pair(v, 0);
    pair(0, v);
    pair(v, 65535 - v);
  }
  const uint32_t n = static_cast<uint32_t>(expected.size());
  // Every loop the processor has: 512-bit, 256-bit with FMA, SSE2, plain.
  const auto decode = [](const uint8_t* in, uint32_t length, double* out) {
    return bgenio::v12::impl::decode_dosages_16(in, length, out);
  };
  cputest::ForEachCpuLevel([&](const std::string& level) {
    ExpectLoopDecodes(decode, level, values, expected, n, n);
    std::vector<double> out(n);
    // A sum past the maximum (65535 + 1) at one place: that pair is named.
    for (uint32_t at : {0u, 5u, n / 2, n - 1}) {
      std::vector<uint8_t> bad = values;
      bad[4 * std::size_t(at)] = 0xFF, bad[4 * std::size_t(at) + 1] = 0xFF;
      bad[4 * std::size_t(at) + 2] = 0x01;
      // Every other pair sums to at most the maximum, so `at` is the first past it.
      EXPECT_EQ(decode(bad.data(), n, out.data()), at) << "loop " << level << ", at " << at;
    }
  });
}

}  // namespace

namespace {

TEST(FastPath, EveryEightBitLoopGivesTheReadersQuotients) {
  // All 65,536 pairs of stored bytes, each through every loop: the dosage of
  // the 8-bit reader's quotients, and the first pair past 255 named.
  std::vector<uint8_t> values;
  std::vector<double> expected;
  for (uint32_t b = 0; b < 256; ++b) {
    for (uint32_t a = 0; a < 256; ++a) {
      values.push_back(uint8_t(a));
      values.push_back(uint8_t(b));
      expected.push_back(bgenio::unphased_dosage(double(a) / 255.0, double(b) / 255.0));
    }
  }
  const uint32_t n = 65536;
  const uint32_t first_past = 255 + 256;  // a = 255, b = 1
  // Every loop the processor has: 512-bit, 256-bit with FMA, the table with
  // the sums checked by SSE2, and the table alone.
  const auto decode = [](const uint8_t* in, uint32_t length, double* out) {
    return bgenio::v12::impl::decode_dosages_8(in, length, out);
  };
  cputest::ForEachCpuLevel([&](const std::string& level) {
    for (uint32_t length : {n, first_past, 13u, 64u + 31u}) {
      ExpectLoopDecodes(decode, level, values, expected, length, length > first_past ? first_past : length);
    }
  });
}

}  // namespace

namespace {

// A block kept by the sink (keep_in) and decoded afterwards in `parts`
// ranges, the output `offset` doubles past a 64-byte line, streamed or not;
// *kept tells whether the sink kept it.
Result DecodeKept(const std::vector<uint8_t>& data, uint32_t n, unsigned parts, std::size_t offset, bool stream,
                  bool* kept) {
  const bgenio::Context context = Layout2Context(n);
  const bgenio::v12::GenotypeDataBlock block(context, data.data(), data.data() + data.size());
  std::vector<double> storage(n + 16, -7.0);
  double* out = storage.data();
  while (reinterpret_cast<std::uintptr_t>(out) % 64 != 0) ++out;
  out += offset;
  bgenio::ByteBuffer store;
  BgenXfer xfer(out, static_cast<int>(n), NaValue());
  xfer.keep_in(&store);
  bgenio::v12::parse_probability_data(block, xfer);
  *kept = xfer.kept() != nullptr;
  if (*kept) {
    // The store holds only the stored values, and the sink wrote no dosage.
    EXPECT_EQ(xfer.kept()->values, store.data());
    EXPECT_EQ(store.size(), std::size_t(n) * (block.bits / 4));
    EXPECT_EQ(std::count(out, out + n, -7.0), static_cast<std::ptrdiff_t>(n));
    const uint32_t per = (n + parts - 1) / parts;
    for (unsigned p = 0; p < parts; ++p) bgenio::decode_kept_dosages(*xfer.kept(), p * per, (p + 1) * per, out, stream);
  }
  EXPECT_EQ(out[n], -7.0);
  Result r;
  r.out.assign(out, out + n);
  xfer.sum_dosages(&r.sum, &r.count);
  return r;
}

TEST(FastPath, KeptBlocksDecodeInAnyRangesAsTheWholeBlockDoes) {
  // Kept exactly where the one-pass decoders apply; then decoded in ranges
  // (unaligned cuts, an output at every offset from a line, streamed or
  // not) at every processor level, the same bits and sums as the fast path.
  std::mt19937_64 rng(2612);
  for (uint32_t bits : {8u, 16u, 12u}) {
    for (uint32_t n : {1u, 9u, 1003u, 5000u}) {
      for (bool with_missing : {false, true}) {
        const std::vector<uint8_t> data =
            RandomBlock(n, bits, with_missing ? std::vector<uint32_t>{n / 2} : std::vector<uint32_t>{}, rng);
        const Result fast = Decode(data, n, Path::fast, nullptr, static_cast<int>(n));
        cputest::ForEachCpuLevel([&](const std::string& level) {
          for (const unsigned parts : {1u, 3u, 7u}) {
            for (const std::size_t offset : {std::size_t(0), std::size_t(3)}) {
              for (const bool stream : {false, true}) {
                const std::string label = std::to_string(bits) + " bits, " + std::to_string(n) + " samples" +
                                          (with_missing ? ", missing" : "") + ", " + std::to_string(parts) +
                                          " parts, offset " + std::to_string(offset) + (stream ? ", streamed" : "") +
                                          ", " + level;
                bool kept = false;
                const Result r = DecodeKept(data, n, parts, offset, stream, &kept);
                EXPECT_EQ(kept, bits != 12 && !with_missing) << label;
                ExpectSameBits(r, fast, label);
              }
            }
          }
        });
      }
    }
  }
}

TEST(FastPath, KeptBlocksAreCheckedAndRoutedOnesDecoded) {
  std::mt19937_64 rng(5);
  const uint32_t n = 700;
  for (uint32_t bits : {8u, 16u}) {
    // A pair past the maximum is refused as the fast path refuses it: among
    // the first samples, and among the last, at every processor level.
    for (const uint32_t bad : {5u, n - 2}) {
      std::vector<uint8_t> data = RandomBlock(n, bits, {}, rng);
      const std::size_t at = 8 + n + 2 + std::size_t(bad) * (bits / 4);
      for (uint32_t k = 0; k < bits / 4; ++k) data[at + k] = 0xFF;
      std::string expected;
      try {
        Decode(data, n, Path::fast, nullptr, static_cast<int>(n));
      } catch (const bgenio::BGenError& e) {
        expected = e.reason;
      }
      EXPECT_NE(expected.find("sample " + std::to_string(bad) + " "), std::string::npos) << expected;
      cputest::ForEachCpuLevel([&](const std::string& level) {
        std::string refused;
        bool kept = true;
        try {
          DecodeKept(data, n, 1, 0, false, &kept);
        } catch (const bgenio::BGenError& e) {
          refused = e.reason;
        }
        EXPECT_EQ(refused, expected) << bits << " bits, sample " << bad << ", " << level;
      });
    }
    // With a routing, the sink decodes into its rows and keeps nothing.
    const std::vector<uint8_t> good = RandomBlock(n, bits, {}, rng);
    std::vector<int32_t> routing(n, -1);
    for (uint32_t i = 0; i < n; i += 2) routing[i] = static_cast<int32_t>(i / 2);
    std::vector<double> out(n / 2), scratch(n);
    bgenio::ByteBuffer store;
    BgenXfer xfer(out.data(), static_cast<int>(n / 2), NaValue(), routing.data(), static_cast<int>(n), scratch.data());
    xfer.keep_in(&store);
    const bgenio::Context context = Layout2Context(n);
    bgenio::v12::parse_probability_data(bgenio::v12::GenotypeDataBlock(context, good.data(), good.data() + good.size()),
                                        xfer);
    EXPECT_EQ(xfer.kept(), nullptr);
    const Result full = Decode(good, n, Path::fast, nullptr, static_cast<int>(n));
    for (uint32_t r = 0; r < n / 2; ++r) ASSERT_EQ(out[r], full.out[2 * r]) << bits << " bits, row " << r;
  }
}

TEST(FastPath, DosageSumsInPartsAreTheWholeSum) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> dosage(0.0, 2.0);
  std::vector<double> values(1003);
  for (double& v : values) v = rng() % 7 == 0 ? NaValue() : dosage(rng);
  cputest::ForEachCpuLevel([&](const std::string& level) {
    double whole = 0;
    int whole_count = 0;
    bgenio::sum_dosages(values.data(), values.size(), &whole, &whole_count);
    for (const std::size_t part : {8u, 16u, 512u, 1000u}) {
      bgenio::DosageSum running;
      for (std::size_t from = 0; from < values.size(); from += part) {
        running.add(values.data() + from, std::min(part, values.size() - from));
      }
      double sum = -1;
      int count = -1;
      running.finish(&sum, &count);
      uint64_t a, b;
      std::memcpy(&a, &sum, 8);
      std::memcpy(&b, &whole, 8);
      EXPECT_EQ(a, b) << "parts of " << part << ", " << level;
      EXPECT_EQ(count, whole_count) << "parts of " << part << ", " << level;
    }
  });
}

TEST(FastPath, RowDecodersMatchTheBlockDecodersAndCheckEverySample) {
  // Each row decoder against the block decoder of its width, on random pairs
  // (the extremes common), rows in a shuffled order: the same bits at every
  // row, and a sum past the maximum found at the same sample whether or not
  // that sample is selected, with nothing written.
  std::mt19937_64 rng(31);
  const uint32_t n = 1003;
  // Every loop the processor has (the gathering one needs AVX-512); half
  // the samples as rows, then all of them (the last sample among them).
  cputest::ForEachCpuLevel([&](const std::string& level) {
    for (const uint32_t rows : {n / 2, n}) {
      for (uint32_t bits : {8u, 16u}) {
        const uint32_t top = (1u << bits) - 1, bytes = bits / 4;
        std::vector<uint8_t> values(std::size_t(n) * bytes);
        auto put = [&](uint32_t i, uint32_t a, uint32_t b) {
          for (uint32_t k = 0; k < bytes / 2; ++k) {
            values[std::size_t(i) * bytes + k] = uint8_t(a >> (8 * k));
            values[std::size_t(i) * bytes + bytes / 2 + k] = uint8_t(b >> (8 * k));
          }
        };
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t a = rng() % 3 == 0 ? (rng() % 2) * top : uint32_t(rng() % (top + 1));
          put(i, a, rng() % 4 == 0 ? top - a : uint32_t(rng() % (top - a + 1)));
        }
        std::vector<int32_t> order(n);
        for (uint32_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i);
        std::shuffle(order.begin(), order.end(), rng);
        auto block = [&](double* out) {
          return bits == 8 ? bgenio::v12::impl::decode_dosages_8(values.data(), n, out)
                           : bgenio::v12::impl::decode_dosages_16(values.data(), n, out);
        };
        auto byRow = [&](double* out) {
          return bits == 8 ? bgenio::v12::impl::decode_dosage_rows_8(values.data(), n, order.data(), rows, out)
                           : bgenio::v12::impl::decode_dosage_rows_16(values.data(), n, order.data(), rows, out);
        };
        std::vector<double> full(n), picked(rows + 1, -7.0);
        ASSERT_EQ(block(full.data()), n);
        ASSERT_EQ(byRow(picked.data()), n);
        for (uint32_t r = 0; r < rows; ++r) {
          uint64_t x, y;
          std::memcpy(&x, &picked[r], 8);
          std::memcpy(&y, &full[order[r]], 8);
          ASSERT_EQ(x, y) << bits << " bits, row " << r << " of " << rows << ", " << level;
        }
        EXPECT_EQ(picked[rows], -7.0);
        // A bad pair in a selected sample, in one left out (when some are), and
        // two (the first named).
        const uint32_t left_out = uint32_t(order[rows < n ? rows + 5 : 5]);
        struct Case {
          const char* what;
          std::vector<uint32_t> bad;
          uint32_t named;
        };
        const Case cases[] = {{"selected", {uint32_t(order[3])}, uint32_t(order[3])},
                              {"left out", {left_out}, left_out},
                              {"last sample", {n - 1}, n - 1},
                              {"two", {n - 2, 1}, 1}};
        for (const Case& c : cases) {
          const std::vector<uint8_t> kept = values;
          for (uint32_t i : c.bad) put(i, top, 1);
          std::vector<double> out(rows, -7.0);
          EXPECT_EQ(byRow(out.data()), c.named) << bits << " bits, " << c.what << ", " << level;
          EXPECT_EQ(block(full.data()), c.named) << bits << " bits, " << c.what << ", " << level;
          for (double v : out) ASSERT_EQ(v, -7.0) << bits << " bits, " << c.what << ", " << level;
          values = kept;
        }
      }
    }
  });
}

}  // namespace
