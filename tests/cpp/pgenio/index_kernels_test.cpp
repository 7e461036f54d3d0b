// The index decoding loops against one-entry-at-a-time definitions, across
// lengths around their 8- and 16-entry steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pgenio/pgenio_index_kernels.h"

namespace {

// Compares each index decoding loop with a plain loop that recomputes the result one entry at a
// time: lengths to offsets, nibbles to record types, packed codes to both, and the scan over
// finished types. Bytes() supplies repeatable input, and several outputs carry guard values that
// show a write past the end. Running totals and OR masks start nonzero in places, because the
// kernels must add to what the caller passes in. The counts lie on both sides of the step sizes,
// so whole steps, leftovers and empty input all occur.
const uint32_t kCounts[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 65536};

// Pattern 0 gives the largest bytes, 1 gives zeros, and others give random bytes seeded from n and
// the pattern, so a failure repeats. The 16 extra bytes keep a wide load at the tail inside the
// buffer.
std::vector<unsigned char> Bytes(uint32_t n, int pattern) {
  std::mt19937 rng(n * 7 + pattern);
  std::vector<unsigned char> bytes(n + 16);
  for (unsigned char& b : bytes) b = pattern == 0 ? 255 : pattern == 1 ? 0 : static_cast<unsigned char>(rng());
  return bytes;
}

TEST(IndexKernels, ByteLengthsToOffsets) {
  for (uint32_t n : kCounts) {
    for (int pattern : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << n << " pattern " << pattern);
      const std::vector<unsigned char> lens = Bytes(n, pattern);
      // One slot more than needed, filled with 7, serves as the guard checked at the end.
      std::vector<uint64_t> offsets(n + 1, 7);
      // Starting above 2^40 exposes any step that keeps just 32 bits of the total.
      uint64_t running = (uint64_t{1} << 40) + 3;
      const uint64_t start = running;
      // One-byte lengths return 0 even when a length is 255; the wider forms return their maximum.
      EXPECT_EQ(pgenio::AccumulateLengths<1>(lens.data(), n, offsets.data(), &running), 0u);
      uint64_t pos = start;
      for (uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(offsets[k], pos) << k;
        pos += lens[k];
      }
      EXPECT_EQ(running, pos);
      EXPECT_EQ(offsets[n], 7u);  // nothing written past the n-th
    }
  }
}

TEST(IndexKernels, WideLengthsAndTheirMaximum) {
  // Lengths are little-endian: as 4-byte values these are 1, 0x7fffffff and 0x01000003. Read as
  // 3-byte values, the same bytes give 1, 0xffff00, 0x037fff and 0x010000, hence the second
  // maximum.
  const std::vector<unsigned char> lens = {1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 3, 0, 0, 1};
  std::vector<uint64_t> offsets(4);
  uint64_t running = 10;
  EXPECT_EQ(pgenio::AccumulateLengths<4>(lens.data(), 3, offsets.data(), &running), 0x7fffffffu);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{10, 11, 11 + 0x7fffffffULL, 0}));
  EXPECT_EQ(running, 11 + 0x7fffffffULL + 0x01000003ULL);
  running = 0;
  EXPECT_EQ(pgenio::AccumulateLengths<3>(lens.data(), 4, offsets.data(), &running), 0xffff00u);
  running = 0;
  EXPECT_EQ(pgenio::AccumulateLengths<2>(lens.data(), 2, offsets.data(), &running), 1u);
}

TEST(IndexKernels, NibbleVrtypes) {
  for (uint32_t n : kCounts) {
    for (bool random : {true, false}) {
      SCOPED_TRACE(testing::Message() << n << (random ? " random" : " kind 4"));
      std::vector<unsigned char> packed = Bytes((n + 1) / 2, 2);
      if (!random) {
        // No LD-compressed variant, but an LD-looking unused nibble.
        std::fill(packed.begin(), packed.end(), 0x44);
        // The last variant of an odd count is the low nibble, 4; the unused high nibble, 10, must
        // not set any_ld.
        if (n % 2) packed[n / 2] = 0xa4;
      }
      // An odd count may have its whole last pair written, so the guard moves with it: index 10
      // for n = 9, but index 8 for n = 8.
      std::vector<unsigned char> vrtypes(n + 2, 0xee);
      uint32_t or_all = 0;
      bool any_ld = false;
      pgenio::ExpandNibbleVrtypes(packed.data(), n, vrtypes.data(), &or_all, &any_ld);
      for (uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(vrtypes[k], (packed[k / 2] >> (4 * (k % 2))) & 15) << k;
      }
      EXPECT_EQ(vrtypes[n + n % 2], 0xee);  // nothing past the last pair
      // The scan sees the variants only, not the unused nibble of an odd count.
      uint32_t scan_or = 0;
      bool scan_ld = false;
      pgenio::ScanVrtypes(vrtypes.data(), n, &scan_or, &scan_ld);
      EXPECT_EQ(or_all, scan_or);
      EXPECT_EQ(any_ld, scan_ld);
    }
  }
}

TEST(IndexKernels, PackedCodes) {
  for (uint32_t layout : {8u, 9u, 10u, 11u, 12u, 14u}) {
    // Eight records of 2^29 bytes already total 2^32, so the largest value tests the 64-bit
    // offsets.
    for (uint32_t g : {1u, 25u, 536870912u}) {
      pgenio::PackedCodeTable table;
      pgenio::BuildPackedCodeTable(layout, g, &table);
      for (uint32_t n : kCounts) {
        SCOPED_TRACE(testing::Message() << "layout " << layout << " g " << g << " n " << n);
        std::vector<unsigned char> packed = Bytes(n, 2);
        // Replace unassigned codes so the whole run decodes.
        const uint32_t bits = table.code_bits;
        for (uint32_t k = 0; k < n; ++k) {
          const uint32_t shift = k * bits % 8;
          if (!table.assigned[(packed[k * bits / 8] >> shift) & ((1u << bits) - 1)]) {
            // Clears this code's bits and leaves its neighbours in the byte alone. The result is
            // code 0, which must be assigned in each layout tested.
            packed[k * bits / 8] &= static_cast<unsigned char>(~(((1u << bits) - 1) << shift));
          }
        }
        std::vector<unsigned char> vrtypes(n);
        std::vector<uint64_t> offsets(n);
        uint64_t running = 5;
        ASSERT_EQ(pgenio::DecodePackedCodes(table, packed.data(), n, vrtypes.data(), offsets.data(), &running), n);
        uint64_t pos = 5;
        for (uint32_t k = 0; k < n; ++k) {
          const uint32_t code = (packed[k * bits / 8] >> (k * bits % 8)) & ((1u << bits) - 1);
          ASSERT_EQ(vrtypes[k], table.vrtype[code]) << k;
          ASSERT_EQ(offsets[k], pos) << k;
          pos += table.record_len[code];
        }
        EXPECT_EQ(running, pos);
      }
    }
  }
}

TEST(IndexKernels, PackedCodesStopAtTheFirstUnassigned) {
  pgenio::PackedCodeTable table;
  pgenio::BuildPackedCodeTable(14, 3, &table);
  // Codes 1, 1, 1, then 2 (unassigned) in the high nibble of byte 1.
  const unsigned char packed[3] = {0x11, 0x21, 0x11};
  // The third code is the low nibble of byte 1, so decoding stops after three records of length 3.
  // The total is 9, with nothing added for the unassigned code.
  unsigned char vrtypes[6];
  uint64_t offsets[6];
  uint64_t running = 0;
  EXPECT_EQ(pgenio::DecodePackedCodes(table, packed, 6, vrtypes, offsets, &running), 3u);
  EXPECT_EQ(running, 9u);
}

TEST(IndexKernels, VrtypeScan) {
  for (uint32_t n : kCounts) {
    // Positions at or beyond n leave the run without an LD type, which tests the negative answer
    // as well.
    for (uint32_t ld_at : {0u, 5u, 16u, 40000u}) {
      std::vector<unsigned char> vrtypes(n, 0x04);
      if (n > 3) vrtypes[n - 3] = 0x41;
      const bool has_ld = ld_at < n;
      if (has_ld) vrtypes[ld_at] = 0x13;
      // No byte can set bit 0x100, so it survives only if the scan ORs into the caller's value.
      uint32_t or_all = 0x100;  // accumulates into what is there
      bool any_ld = false;
      pgenio::ScanVrtypes(vrtypes.data(), n, &or_all, &any_ld);
      uint32_t expected = 0x100;
      for (unsigned char v : vrtypes) expected |= v;
      EXPECT_EQ(or_all, expected) << n;
      EXPECT_EQ(any_ld, has_ld) << n << " " << ld_at;
    }
  }
}

}  // namespace
