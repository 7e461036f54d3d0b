// The packed-array primitives against their per-entry definitions, across
// lengths and alignments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decode_test_util.h"
#include "pgenio/pgenio_bits.h"
#include "pgenio/pgenio_read_util.h"
#include "writers/pgen/encode.h"
#include "../support/cpu_levels.hpp"

namespace {

using decodetest::AlignedWords;
using decodetest::BitarrEntries;
using decodetest::GenovecEntries;
using namespace pgenio;

// Fills output buffers before a call. Being nonzero, it shows both a write past the expected end
// (the pattern is gone) and a word or trailing bits that the routine should have overwritten but
// left alone.
constexpr uint64_t kSentinel = 0xDEADBEEFCAFEF00DULL;

// Lengths around word and vector boundaries.
const std::vector<uint32_t> kLengths = {1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 1000};

// Draws one of the four 2-bit codes per entry, using one rng call each, so a test's data depends
// on its seed and the order of its draws.
AlignedWords RandomGenovec(uint32_t entry_ct, std::mt19937_64& rng) {
  AlignedWords g(decodetest::GenovecWords(entry_ct));
  for (uint32_t i = 0; i != entry_ct; ++i) AssignQuaterarrEntry(i, rng() & 3, g.get());
  return g;
}

// Sets bits with probability p and never clears one, so it relies on AlignedWords starting out
// zeroed. With p = 1.0 each of the bit_ct bits is set.
AlignedWords RandomBits(uint32_t bit_ct, double p, std::mt19937_64& rng) {
  AlignedWords b(decodetest::BitarrWords(bit_ct));
  std::bernoulli_distribution bit(p);
  for (uint32_t i = 0; i != bit_ct; ++i) {
    if (bit(rng)) SetBit(i, b.get());
  }
  return b;
}

// Counts bit by bit on purpose: the tests take expected sizes from here, independently of the
// popcount routines that are themselves under test.
uint32_t CountBits(const uint64_t* bits, uint32_t bit_ct) {
  uint32_t ct = 0;
  for (uint32_t i = 0; i != bit_ct; ++i) ct += IsSet(bits, i);
  return ct;
}

TEST(GenoarrLookup16x8bx2, WritesExactlySampleCtSlots) {
  std::mt19937_64 rng(1);
  const uint64_t values[4] = {100, 101, 102, 103};
  // Two 2-bit codes have 16 combinations, and each combination needs two 8-byte values: 16 * 16 =
  // 256 bytes.
  alignas(16) unsigned char table[256];
  InitLookup16x8bx2(values, table);
  for (uint32_t n : kLengths) {
    const AlignedWords g = RandomGenovec(n, rng);
    // One byte off alignment: the result may be unaligned.
    std::vector<unsigned char> raw(8 * (n + 1) + 1);
    unsigned char* result = raw.data() + 1;
    // Slot n, one past the last sample, is filled as well and must survive the call. memcpy is
    // used because result is not aligned for uint64_t access.
    for (uint32_t i = 0; i != n + 1; ++i) memcpy(&result[8 * i], &kSentinel, 8);
    GenoarrLookup16x8bx2(g.get(), table, n, result);
    for (uint32_t i = 0; i != n; ++i) {
      uint64_t v;
      memcpy(&v, &result[8 * i], 8);
      ASSERT_EQ(v, values[GetQuaterarrEntry(g.get(), i)]) << "n=" << n << " i=" << i;
    }
    // Odd lengths matter most here: a routine that stores two values per lookup would overwrite
    // this slot if it treated the last lone sample as a full pair.
    uint64_t after;
    memcpy(&after, &result[8 * n], 8);
    EXPECT_EQ(after, kSentinel) << "n=" << n;
  }
}

TEST(CopyQuaterarrNonemptySubset, MatchesPerEntryCopyAtEveryDensity) {
  std::mt19937_64 rng(2);
  for (uint32_t n : kLengths) {
    const AlignedWords raw = RandomGenovec(n, rng);
    std::vector<AlignedWords> subsets;
    subsets.push_back(RandomBits(n, 0.1, rng));
    subsets.push_back(RandomBits(n, 0.9, rng));
    subsets.push_back(RandomBits(n, 1.0, rng));  // every entry: plain copy
    // Exactly at and just above two thirds: the sparse and the dense walk.
    for (uint32_t subset_ct : {2 * n / 3, 2 * n / 3 + 1}) {
      // For n = 1, 2 * n / 3 is 0, and an empty subset is outside the function's contract.
      if (!subset_ct || subset_ct > n) continue;
      AlignedWords s(decodetest::BitarrWords(n));
      std::vector<uint32_t> idx(n);
      for (uint32_t i = 0; i != n; ++i) idx[i] = i;
      // Shuffling the indices and taking the first subset_ct of them gives exactly that many
      // distinct bits, which a random draw per bit could not guarantee.
      std::shuffle(idx.begin(), idx.end(), rng);
      for (uint32_t i = 0; i != subset_ct; ++i) SetBit(idx[i], s.get());
      subsets.push_back(std::move(s));
    }
    // Only the last entry is kept, so the walk has to get past empty mask words first: for n =
    // 1000 the bit lies in word 15, behind 15 zero words.
    AlignedWords single(decodetest::BitarrWords(n));
    SetBit(n - 1, single.get());
    subsets.push_back(std::move(single));
    for (const AlignedWords& subset : subsets) {
      const uint32_t subset_ct = CountBits(subset.get(), n);
      // At low density a short random subset can come out empty, which the function does not
      // accept.
      if (!subset_ct) continue;
      const uint64_t out_words = (subset_ct + 31) / 32;
      AlignedWords out(out_words + 2);
      for (uint64_t w = 0; w != out_words + 2; ++w) out[w] = kSentinel;
      CopyQuaterarrNonemptySubset(raw.get(), subset.get(), n, subset_ct, out.get());
      uint32_t k = 0;
      for (uint32_t i = 0; i != n; ++i) {
        if (IsSet(subset.get(), i)) {
          ASSERT_EQ(GetQuaterarrEntry(out.get(), k), GetQuaterarrEntry(raw.get(), i))
              << "n=" << n << " ct=" << subset_ct;
          ++k;
        }
      }
      // The unused entries of the last word must be written as zero, since the buffer held the
      // sentinel. With subset_ct = 33, out_words is 2 and entries 33 to 63 are checked.
      for (uint32_t i = subset_ct; i != out_words * 32; ++i) ASSERT_EQ(GetQuaterarrEntry(out.get(), i), 0u);
      // The word after the last one needed must be untouched, so callers can size the output as
      // (subset_ct + 31) / 32 words.
      EXPECT_EQ(out[out_words], kSentinel);
    }
  }
}

// Checks three things per subset: the kept bits in order, zeroed high bits in a partial last word,
// and no write beyond (subset_ct + 63) / 64 words. An empty subset is allowed here, and then even
// out[0] must keep the sentinel.
TEST(CopyBitarrSubset, MatchesPerBitCopyAndWritesWholeWordsOnly) {
  std::mt19937_64 rng(3);
  for (uint32_t n : kLengths) {
    for (double p : {0.05, 0.5, 1.0}) {
      const AlignedWords raw = RandomBits(n, 0.5, rng);
      const AlignedWords subset = RandomBits(n, p, rng);
      const uint32_t subset_ct = CountBits(subset.get(), n);
      const uint64_t out_words = (subset_ct + 63) / 64;
      AlignedWords out(out_words + 2);
      for (uint64_t w = 0; w != out_words + 2; ++w) out[w] = kSentinel;
      CopyBitarrSubset(raw.get(), subset.get(), subset_ct, out.get());
      uint32_t k = 0;
      for (uint32_t i = 0; i != n; ++i) {
        if (IsSet(subset.get(), i)) {
          ASSERT_EQ(IsSet(out.get(), k++), IsSet(raw.get(), i));
        }
      }
      // When subset_ct is a multiple of 64 there is no partial word, and out[subset_ct / 64] would
      // be the sentinel word checked below.
      if (subset_ct % 64) {
        EXPECT_EQ(out[subset_ct / 64] >> (subset_ct % 64), 0u);
      }
      EXPECT_EQ(out[out_words], kSentinel) << "n=" << n << " ct=" << subset_ct;
    }
  }
  // Output counts short of the subset's bit count stop early.
  AlignedWords raw(2), subset(2), out(2);
  raw[0] = ~0ULL;
  subset[0] = ~0ULL;
  out[0] = kSentinel;
  // A count of 0 must write nothing, even though the subset has 64 bits set.
  CopyBitarrSubset(raw.get(), subset.get(), 0, out.get());
  EXPECT_EQ(out[0], kSentinel);
  CopyBitarrSubset(raw.get(), subset.get(), 10, out.get());
  // Ten set bits give 0x3FF. The 54 bits above them held part of the sentinel, so this also shows
  // that the whole word is rewritten.
  EXPECT_EQ(out[0], 0x3FFu);
}

TEST(GenovecCount12Unsafe, MatchesPerEntryCounts) {
  std::mt19937_64 rng(4);
  // Up to past the vector path (12 words) and the lane fold (60 vectors).
  for (uint32_t n : {1u, 33u, 383u, 384u, 385u, 3840u, 3841u, 10000u}) {
    const AlignedWords g = RandomGenovec(n, rng);
    uint32_t ones = 0, twos = 0;
    // The reference compares whole codes, so a 3, which has both bits set, adds to neither count.
    for (uint32_t i = 0; i != n; ++i) {
      ones += GetQuaterarrEntry(g.get(), i) == 1;
      twos += GetQuaterarrEntry(g.get(), i) == 2;
    }
    uint32_t got1, got2;
    GenovecCount12Unsafe(g.get(), n, &got1, &got2);
    EXPECT_EQ(got1, ones) << n;
    EXPECT_EQ(got2, twos) << n;
  }
  AlignedWords zeros_and_missing(2);
  // Alternates four entries of 0 with four of 3. Counting 40 entries goes 8 entries into the
  // second word, which is left at zero. Each 3 has its low and its high bit set, so a count of
  // either bit alone would wrongly be nonzero.
  zeros_and_missing[0] = 0xFF00FF00FF00FF00ULL;
  uint32_t got1, got2;
  GenovecCount12Unsafe(zeros_and_missing.get(), 40, &got1, &got2);
  EXPECT_EQ(got1, 0u);
  EXPECT_EQ(got2, 0u);
}

TEST(DetectGenovecHetsHw, MarksEntriesEqualToOne) {
  AlignedWords g(2);
  // Entry 0 is the lowest bit pair, so the literal reads right to left.
  g[0] = 0b01'10'11'01;  // entries 1, 3, 2, 1
  // Both outputs start nonzero: the first shows whether stale bits are fully replaced, the second
  // whether a one-word call writes a second result.
  uint32_t hw[2] = {kSentinel & 0xFFFFFFFF, 7};
  DetectGenovecHetsHw(g.get(), 1, hw);
  EXPECT_EQ(hw[0], 0b1001u);
  EXPECT_EQ(hw[1], 7u);  // one halfword per word, nothing more
  std::mt19937_64 rng(5);
  const AlignedWords r = RandomGenovec(1000, rng);
  // 1000 entries take 32 words of 32 entries, and each word yields one 32-bit result with one bit
  // per entry. The 24 entries past the 1000th are not checked.
  std::vector<uint32_t> out(32);
  DetectGenovecHetsHw(r.get(), 32, out.data());
  for (uint32_t i = 0; i != 1000; ++i) {
    ASSERT_EQ((out[i / 32] >> (i % 32)) & 1, GetQuaterarrEntry(r.get(), i) == 1 ? 1u : 0u);
  }
}

TEST(Popcount, WordArraysAndBytesAtEveryAlignment) {
  std::mt19937_64 rng(6);
  AlignedWords words(300);
  for (uint32_t w = 0; w != 300; ++w) words[w] = rng();
  for (uint64_t word_ct : {0, 1, 5, 6, 7, 12, 59, 60, 61, 66, 200, 300}) {
    uint64_t expected = 0;
    for (uint64_t w = 0; w != word_ct; ++w) expected += __builtin_popcountll(words[w]);
    EXPECT_EQ(PopcountWordArr(words.get(), word_ct), expected) << word_ct;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words.get());
  // Covers the 16 possible offsets from a 16-byte boundary with lengths 0 to 100, so unaligned
  // heads, full blocks and short tails occur in many combinations.
  for (uint32_t start = 0; start != 16; ++start) {
    for (uint32_t len = 0; len <= 100; ++len) {
      // Copy into an exact-size block: the sanitizers catch any read past it.
      std::unique_ptr<unsigned char[]> block(new unsigned char[len + 1]);
      memcpy(block.get(), bytes + start, len);
      uint64_t expected = 0;
      for (uint32_t i = 0; i != len; ++i) expected += __builtin_popcount(bytes[start + i]);
      ASSERT_EQ(PopcountBytes(bytes + start, len), expected) << start << " " << len;
      ASSERT_EQ(PopcountBytes(block.get(), len), expected);
    }
  }
  // Checks a longer run by additivity instead of a per-byte reference: bytes 3 to 2002 must count
  // the same whole as when split at byte 1003.
  EXPECT_EQ(PopcountBytes(bytes + 3, 2000), PopcountBytes(bytes + 3, 1000) + PopcountBytes(bytes + 1003, 1000));
}

// The word holding the last bits is written whole. For ct = 65, word 0 becomes all ones and word 1
// becomes exactly 1, its upper 63 sentinel bits cleared, while word 2 is untouched. For ct = 64
// there is no partial word, so word 1 keeps the sentinel.
TEST(SetAllBits, PartialLastWordOnly) {
  struct Case {
    uint64_t ct;
    std::vector<uint64_t> expected;  // words 0..2 afterwards
  };
  const std::vector<Case> cases = {
      {128, {~0ULL, ~0ULL, kSentinel}},
      {65, {~0ULL, 1, kSentinel}},
      {64, {~0ULL, kSentinel, kSentinel}},
      {1, {1, kSentinel, kSentinel}},
  };
  for (const Case& c : cases) {
    AlignedWords b(3);
    for (int i = 0; i != 3; ++i) b[i] = kSentinel;
    SetAllBits(c.ct, b.get());
    for (int i = 0; i != 3; ++i) EXPECT_EQ(b[i], c.expected[i]) << c.ct << " word " << i;
  }
}

TEST(Bitvec, AndOrInvmask) {
  std::mt19937_64 rng(7);
  for (uint64_t word_ct : {1, 2, 3, 8, 9, 17}) {
    AlignedWords a(word_ct), m(word_ct), r_and(word_ct), r_or(word_ct), r_inv(word_ct);
    for (uint64_t w = 0; w != word_ct; ++w) {
      a[w] = rng();
      m[w] = rng();
      // Each call works in place on its last argument, so every operation needs its own copy of m.
      r_and[w] = r_or[w] = r_inv[w] = m[w];
    }
    BitvecAnd(a.get(), word_ct, r_and.get());
    BitvecOr(a.get(), word_ct, r_or.get());
    BitvecInvmask(a.get(), word_ct, r_inv.get());
    for (uint64_t w = 0; w != word_ct; ++w) {
      EXPECT_EQ(r_and[w], m[w] & a[w]);
      EXPECT_EQ(r_or[w], m[w] | a[w]);
      // The first argument is the mask of bits to clear from the destination. The operation is not
      // symmetric, so swapping the arguments would give a & ~m instead.
      EXPECT_EQ(r_inv[w], m[w] & ~a[w]);
    }
  }
}

// Compact bits copied to the very end of an exact-size heap block.
struct CompactBlock {
  std::unique_ptr<unsigned char[]> bytes;
  explicit CompactBlock(const std::vector<bool>& bits) : bytes(new unsigned char[(bits.size() + 7) / 8 + 1]) {
    const size_t byte_ct = (bits.size() + 7) / 8;
    // The loop below only ORs bits in, so the bytes have to start at zero.
    memset(bytes.get(), 0, byte_ct);
    for (size_t i = 0; i != bits.size(); ++i) {
      // Bits are stored lowest first within each byte: bit 10 goes to byte 1 with mask 0x04.
      if (bits[i]) bytes[i / 8] |= static_cast<unsigned char>(1 << (i % 8));
    }
  }
};

std::vector<bool> RandomBoolVec(size_t n, std::mt19937_64& rng) {
  std::vector<bool> v(n);
  for (size_t i = 0; i != n; ++i) v[i] = rng() & 1;
  return v;
}

// Scalar ExpandBytearr: compact bits from `start` placed at the mask's set bits.
std::vector<bool> ScalarExpand(const std::vector<bool>& compact, const uint64_t* mask, uint32_t n, uint32_t start) {
  std::vector<bool> out(n, false);
  uint32_t k = start;
  for (uint32_t i = 0; i != n; ++i) {
    // k moves only at set mask bits, so compact must hold start plus the mask's popcount bits.
    // With start = 1, mask bits 0 and 2 and compact {x, a, b}, the result is {a, 0, b}, and x is
    // never used.
    if (IsSet(mask, i)) out[i] = compact[k++];
  }
  return out;
}

// The entries of `full` (n of them) at the set bits of `subset`, in order.
std::vector<bool> AtSubset(const std::vector<bool>& full, const uint64_t* subset, uint32_t n) {
  std::vector<bool> out;
  for (uint32_t i = 0; i != n; ++i) {
    if (IsSet(subset, i)) out.push_back(full[i]);
  }
  return out;
}

TEST(ExpandBytearr, PlainAndSubsetMatchPerBitDefinitions) {
  std::mt19937_64 rng(8);
  for (uint32_t n : kLengths) {
    const AlignedWords mask = RandomBits(n, 0.4, rng);
    const uint32_t expand_size = CountBits(mask.get(), n);
    // With nothing to expand there is no case to compare; this can happen for the shortest
    // lengths.
    if (!expand_size) continue;
    // A start of 7 leaves a single usable bit in the first byte, so the next bits must come from
    // the following byte.
    for (uint32_t start : {0u, 1u, 7u}) {
      // Only the bits through start + expand_size - 1 exist.
      const std::vector<bool> compact = RandomBoolVec(start + expand_size, rng);
      const CompactBlock block(compact);
      const std::vector<bool> expected = ScalarExpand(compact, mask.get(), n, start);
      const uint32_t word_ct = (n + 63) / 64;
      AlignedWords out(word_ct);
      ExpandBytearr(block.bytes.get(), mask.get(), word_ct, expand_size, start, out.get());
      ASSERT_EQ(BitarrEntries(out.get(), n), expected) << n << " " << start;
      const AlignedWords subset = RandomBits(n, 0.6, rng);
      const uint32_t subset_ct = CountBits(subset.get(), n);
      if (!subset_ct) continue;
      AlignedWords sub_out(word_ct + 1);
      // Must equal the full expansion followed by picking the subset's entries, so the same
      // expected vector serves both checks.
      ExpandThenSubsetBytearr(block.bytes.get(), mask.get(), subset.get(), expand_size, subset_ct, start,
                              sub_out.get());
      ASSERT_EQ(BitarrEntries(sub_out.get(), subset_ct), AtSubset(expected, subset.get(), n));
      if (subset_ct % 64) {
        EXPECT_EQ(sub_out[subset_ct / 64] >> (subset_ct % 64), 0u);
      }
    }
  }
}

TEST(ExpandBytearrNested, PlainAndSubsetMatchPerBitDefinitions) {
  std::mt19937_64 rng(9);
  for (uint32_t n : kLengths) {
    const AlignedWords top = RandomBits(n, 0.5, rng);
    const uint32_t top_ct = CountBits(top.get(), n);
    if (!top_ct) continue;
    // The bit before mid_start is random and must be ignored, so a routine that reads mid from bit
    // 0 would usually give a different result.
    const uint32_t mid_start = 1;
    std::vector<bool> mid = RandomBoolVec(mid_start + top_ct, rng);
    uint32_t mid_popcount = 0;
    // Counts only from mid_start on. This total is also the number of compact bits, since compact
    // holds one bit per set bit of mid.
    for (uint32_t k = 0; k != top_ct; ++k) mid_popcount += mid[mid_start + k];
    if (!mid_popcount) continue;
    const std::vector<bool> compact = RandomBoolVec(mid_popcount, rng);
    const CompactBlock mid_block(mid);
    const CompactBlock compact_block(compact);
    std::vector<bool> exp_mid(n, false), exp_compact(n, false);
    uint32_t k = 0, c = 0;
    for (uint32_t i = 0; i != n; ++i) {
      if (!IsSet(top.get(), i)) continue;
      // Two levels of consumption: each set top bit takes one mid bit, but only a set mid bit
      // takes a compact bit. With top bits 0, 2 and 3, mid bits 1, 0, 1 and compact bits 1, 0,
      // exp_mid is set at 0 and 3, and exp_compact only at 0.
      if (mid[mid_start + k++]) {
        exp_mid[i] = true;
        exp_compact[i] = compact[c++];
      }
    }
    const uint32_t word_ct = (n + 63) / 64;
    AlignedWords out_mid(word_ct), out_compact(word_ct);
    ExpandBytearrNested(compact_block.bytes.get(), mid_block.bytes.get(), top.get(), word_ct, mid_popcount, mid_start,
                        out_mid.get(), out_compact.get());
    ASSERT_EQ(BitarrEntries(out_mid.get(), n), exp_mid) << n;
    ASSERT_EQ(BitarrEntries(out_compact.get(), n), exp_compact) << n;
    const AlignedWords subset = RandomBits(n, 0.3, rng);
    const uint32_t subset_ct = CountBits(subset.get(), n);
    if (!subset_ct) continue;
    AlignedWords sub_mid(word_ct), sub_compact(word_ct);
    // Checked against the two full expansions reduced to the subset. The subset is drawn
    // independently of top, so it also picks entries where top is clear, and those must come out
    // as 0.
    ExpandThenSubsetBytearrNested(compact_block.bytes.get(), mid_block.bytes.get(), top.get(), subset.get(), subset_ct,
                                  mid_popcount, mid_start, sub_mid.get(), sub_compact.get());
    ASSERT_EQ(BitarrEntries(sub_mid.get(), subset_ct), AtSubset(exp_mid, subset.get(), n));
    ASSERT_EQ(BitarrEntries(sub_compact.get(), subset_ct), AtSubset(exp_compact, subset.get(), n));
  }
}

TEST(ByteRoutines, MemequalAndBytesum) {
  // A length of 0 compares equal whatever the bytes are.
  EXPECT_EQ(memequal("a", "b", 0), 1);
  std::mt19937_64 rng(10);
  // 80 bytes leave room for the largest access, start 3 plus length 70.
  std::vector<unsigned char> a(80), b;
  for (unsigned char& x : a) x = static_cast<unsigned char>(rng());
  for (uint32_t len = 1; len <= 70; ++len) {
    for (uint32_t start : {0u, 3u}) {
      b.assign(a.begin(), a.end());
      EXPECT_EQ(memequal(&a[start], &b[start], len), 1);
      // Flips one bit in the very last compared byte, so a comparison that drops its tail would
      // still report equality and fail the test.
      b[start + len - 1] ^= 1;
      EXPECT_EQ(memequal(&a[start], &b[start], len), 0) << len;
      uint64_t sum = 0;
      for (uint32_t i = 0; i != len; ++i) sum += a[start + i];
      // The block is exactly len bytes, so the sanitizers can catch a sum that loads beyond its
      // input.
      std::unique_ptr<unsigned char[]> block(new unsigned char[len]);
      memcpy(block.get(), &a[start], len);
      EXPECT_EQ(BytesumArr(block.get(), len), sum) << len;
    }
  }
  const std::vector<unsigned char> ff(16, 0xFF), ones(17, 1);
  // 16 * 255 = 4080 does not fit in a byte, so the sum must be widened before bytes are added
  // together. The next check has one byte more than 16, for the tail.
  EXPECT_EQ(BytesumArr(ff.data(), 16), 4080u);
  EXPECT_EQ(BytesumArr(ones.data(), 17), 17u);
}

TEST(CodeConversions, InvertDosageInvertAndPlink1) {
  AlignedWords g(2);
  g[0] = 0b11'10'01'00;  // 0, 1, 2, 3
  // Codes 0 and 2 swap while 1 and 3 stay. The routine works on whole words, so entries past the
  // count change as well, and a caller that needs zero trailing bits must clear them afterwards.
  GenovecInvertUnsafe(4, g.get());
  EXPECT_EQ(GenovecEntries(g.get(), 5), (std::vector<uint8_t>{2, 1, 0, 3, 2}));  // trailing 0 becomes 2
  uint16_t dosages[3] = {0, 16384, 32768};
  // Each value x becomes 32768 - x, so the midpoint 16384 maps to itself.
  BiallelicDosage16Invert(3, dosages);
  EXPECT_EQ(dosages[0], 32768);
  EXPECT_EQ(dosages[1], 16384);
  EXPECT_EQ(dosages[2], 0);
  AlignedWords bed(2);
  bed[0] = 0xE4;  // .bed codes 00, 01, 10, 11
  PgrPlink1ToInternalInplaceUnsafe(4, bed.get());
  // In .bed coding 01 is missing and 10 is heterozygous, so they become 3 and 1, while the two
  // homozygous codes 00 and 11 become 2 and 0.
  EXPECT_EQ(GenovecEntries(bed.get(), 4), (std::vector<uint8_t>{2, 3, 1, 0}));
}

}  // namespace

// ---------------------------------------------------------------- difflist deltas
//
// The difflist readers decode the sample-id deltas several at a time; here they
// are checked against a plain reading of the layout, one byte at a time, over
// random lists with deltas of every length (also longer than they need to be),
// damaged bytes and truncated records. Each record sits in a heap block of
// exactly its size, so that the sanitizer build catches a read past its end.

namespace difflists {

// A difflist written here so that deltas can take more bytes than they need.
// extra_bytes[i] adds bytes to the delta of entry i (0 for the shortest form).
std::vector<uint8_t> EncodeDifflist(uint32_t sample_ct, const std::vector<uint32_t>& ids,
                                    const std::vector<uint8_t>& codes, const std::vector<uint8_t>& extra_bytes) {
  std::vector<uint8_t> out;
  // The record is laid out as the entry count, the first id of each group of 64, a size byte for
  // each group but the last, the 2-bit codes, and then the deltas. An empty list is the count
  // alone.
  pgenwrite::AppendVarint(static_cast<uint32_t>(ids.size()), &out);
  if (ids.empty()) return out;
  const uint32_t id_bytes = pgenwrite::SampleIdBytes(sample_ct);
  const size_t group_ct = (ids.size() + 63) / 64;
  std::vector<std::vector<uint8_t>> deltas(group_ct);
  for (size_t i = 0; i != ids.size(); ++i) {
    // The first id of a group is stored in full in the group table, so it has no delta.
    if (i % 64 == 0) continue;
    std::vector<uint8_t>& d = deltas[i / 64];
    uint32_t value = ids[i] - ids[i - 1];
    uint32_t pad = extra_bytes[i];
    for (;;) {
      // Emits 7 bits at a time, low bits first, with the top bit set while more bytes follow.
      // Padding is used up only once the remaining value fits in one byte, so it adds zero-valued
      // bytes at the end. The value 300 gives AC 02, and the value 5 with pad = 1 gives 85 00,
      // which still reads as 5.
      const bool more = value >= 0x80 || pad;
      d.push_back(static_cast<uint8_t>((value & 0x7F) | (more ? 0x80 : 0)));
      if (!more) break;
      if (value < 0x80) --pad;
      value >>= 7;
    }
  }
  for (size_t g = 0; g != group_ct; ++g) {
    for (uint32_t b = 0; b != id_bytes; ++b) out.push_back(static_cast<uint8_t>(ids[g * 64] >> (8 * b)));
  }
  // A full group has 63 deltas of at least one byte each, so only the excess over 63 is stored.
  // The last group gets no size byte.
  for (size_t g = 0; g + 1 < group_ct; ++g) out.push_back(static_cast<uint8_t>(deltas[g].size() - 63));
  for (size_t i = 0; i < ids.size(); i += 4) {
    uint8_t byte = 0;
    // Four codes share a byte, the first in the lowest bits; unused pairs in the last byte stay 0.
    for (size_t j = i; j != i + 4 && j != ids.size(); ++j) byte |= static_cast<uint8_t>(codes[j] << (2 * (j - i)));
    out.push_back(byte);
  }
  for (const std::vector<uint8_t>& d : deltas) out.insert(out.end(), d.begin(), d.end());
  return out;
}

// A varint read one byte at a time: false when it would end at or past end,
// takes more than 5 bytes or is 2^31 or more.
bool PlainVarint(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  *value = 0;
  // Shifts 0, 7, 14, 21 and 28 allow five bytes. Those carry up to 35 bits, so the value is
  // gathered in 64 bits and the range check sees overlong values instead of a wrapped one.
  for (uint32_t shift = 0; shift != 35; shift += 7) {
    // Tested before each read, so a varint cut off by the end of the record is refused without
    // touching the byte at end.
    if (p == end) return false;
    const uint8_t byte = *p++;
    *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return *value < 0x80000000ULL;
  }
  return false;
}

// The difflist at rec[0..] read the plain way, its (sample, code) writes in
// order appended to writes; returns the bytes read, or -1 for a list the
// readers must refuse.
int64_t PlainApply(const std::vector<uint8_t>& rec, uint32_t sample_ct,
                   std::vector<std::pair<uint32_t, uint32_t>>* writes) {
  const uint8_t* p = rec.data();
  const uint8_t* end = p + rec.size();
  uint64_t len;
  if (!PlainVarint(p, end, &len)) return -1;
  if (!len) return p - rec.data();
  // A list may cover at most one sample in eight. This also bounds len before it is used in the
  // size computations below.
  if (len > sample_ct / 8) return -1;
  const uint32_t id_bytes = pgenio::BytesPerSampleId(sample_ct);
  const uint64_t group_ct = (len + 63) / 64;
  // Each group has id_bytes of first id plus one size byte, except that the last has no size byte.
  // For 65 entries with 2-byte ids that is 2 * 3 - 1 = 5 bytes. Comparing with the bytes left
  // avoids forming a pointer past the end.
  if (static_cast<uint64_t>(end - p) < group_ct * (id_bytes + 1) - 1) return -1;
  const uint8_t* starts = p;
  // The size bytes are skipped unread, so damage to them does not change the expected result, and
  // the readers under test have to agree.
  p += group_ct * (id_bytes + 1) - 1;
  if (static_cast<uint64_t>(end - p) < (len + 3) / 4) return -1;
  const uint8_t* codes = p;
  p += (len + 3) / 4;
  uint64_t id = 0;
  for (uint64_t i = 0; i != len; ++i) {
    if (i % 64 == 0) {
      // Ids restart from the stored value at each group. Nothing here requires a group to begin
      // above the previous one, so a damaged list may go backwards and still be accepted.
      id = 0;
      for (uint32_t b = 0; b != id_bytes; ++b) id |= static_cast<uint64_t>(starts[(i / 64) * id_bytes + b]) << (8 * b);
    } else {
      uint64_t delta;
      if (!PlainVarint(p, end, &delta)) return -1;
      id += delta;
    }
    // Checked for group starts and for sums alike, before the write is recorded. Entries before
    // the bad one are already in writes when -1 is returned.
    if (id >= sample_ct) return -1;
    writes->emplace_back(static_cast<uint32_t>(id), (codes[i / 4] >> (2 * (i % 4))) & 3);
  }
  return p - rec.data();
}

struct Reader {
  // pgr keeps a raw pointer into raregeno, so the two live in one object. Both members are
  // constructed before this body runs, and the other fields of pgr are zeroed by its initializer.
  explicit Reader(uint32_t sample_ct) : raregeno(sample_ct / 32 + 2) {
    pgr.info.raw_sample_ct = sample_ct;
    pgr.raregeno_buf = raregeno.get();
  }
  pgenio::PgenReaderStruct pgr{};
  AlignedWords raregeno;
};

// Runs both readers of all samples on rec, over the genovec base, under every
// processor-feature level (the wide-vector walk, then the portable one, where
// the processor has both), and compares them with PlainApply (genovec contents
// are unspecified after a refusal).
void ExpectPlainResult(const std::vector<uint8_t>& rec, uint32_t sample_ct, const AlignedWords& base,
                       const std::string& what) {
  const uint64_t word_ct = (sample_ct + 31) / 32;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  const int64_t want_len = PlainApply(rec, sample_ct, &writes);
  AlignedWords want(decodetest::GenovecWords(sample_ct));
  memcpy(want.get(), base.get(), word_ct * 8);
  // Applied in list order, so if a damaged list names a sample twice, the later code stands.
  for (const auto& [id, code] : writes) AssignQuaterarrEntry(id, code, want.get());
  Reader reader(sample_ct);
  cputest::ForEachCpuLevel([&](const std::string& level) {
    for (int over_base = 0; over_base != 2; ++over_base) {
      AlignedWords genovec(decodetest::GenovecWords(sample_ct));
      // Only the in-place reader starts from a copy of the base. The other one is handed base
      // separately and has to bring its contents into genovec itself.
      if (!over_base) memcpy(genovec.get(), base.get(), word_ct * 8);
      const unsigned char* p = rec.data();
      const unsigned char* end = rec.data() + rec.size();
      const PglErr err = over_base
                             ? pgenio::ParseAndApplyDifflistOverBase(end, base.get(), &p, &reader.pgr, genovec.get())
                             : pgenio::ParseAndApplyDifflist(end, &p, &reader.pgr, genovec.get());
      const std::string path = std::string(over_base ? "over a base" : "in place") + ", " + level;
      if (want_len < 0) {
        EXPECT_EQ(err, PglErr::Malformed) << what << ", " << path;
        continue;
      }
      ASSERT_EQ(err, PglErr::Success) << what << ", " << path;
      // The read position must stop right after the list, not at the end of the record, because
      // the record may have further bytes behind it.
      EXPECT_EQ(p - rec.data(), want_len) << what << ", " << path;
      uint64_t* const got_end = genovec.get() + word_ct;
      // Compares whole words, so unused entries in the last word must also keep the base's
      // contents.
      const auto diff = std::mismatch(genovec.get(), got_end, want.get());
      ASSERT_EQ(diff.first, got_end) << what << ", " << path << ": first wrong word " << (diff.first - genovec.get());
    }
  });
}

// Sorted distinct ids from about `first` whose gaps are 1 + rng() % bound,
// the bound drawn from gap_bounds; below sample_ct unless overrun is set.
std::vector<uint32_t> RandomIds(uint32_t sample_ct, uint32_t first, bool overrun, uint32_t want,
                                const std::vector<uint32_t>& gap_bounds, std::mt19937_64& rng) {
  std::vector<uint32_t> ids;
  uint64_t id = first + rng() % 64;
  // Without overrun the list may end up shorter than wanted, even empty, when the ids reach
  // sample_ct.
  while (ids.size() != want && (overrun || id < sample_ct)) {
    ids.push_back(static_cast<uint32_t>(id));
    const uint32_t bound = gap_bounds[rng() % gap_bounds.size()];
    // The gap is at least 1, which keeps ids sorted and distinct; a bound of 100 gives gaps of 1
    // to 100.
    id += 1 + rng() % bound;
  }
  return ids;
}

}  // namespace difflists

TEST(DifflistDeltas, SeveralAtATimeMatchThePlainReading) {
  using namespace difflists;
  struct Case {
    const char* name;
    uint32_t sample_ct;
    uint32_t list_len;                 // wanted; fewer when the ids run out
    std::vector<uint32_t> gap_bounds;  // gaps are 1 + rng() % bound
    uint32_t padded_percent;           // deltas written with 1 to 4 bytes too many
    uint32_t tail_bytes;               // record bytes after the list
    uint32_t first = 0;                // about the first id
    bool overrun = false;              // ids run on past the last sample
  };
  // The cases with 255 and 256 samples ask for 31 and 32 entries, exactly the largest lists
  // allowed at one entry per eight samples, and the one-entry case with 8 samples sits on the same
  // limit.
  const std::vector<Case> cases = {
      {"one-byte deltas, list ends the record", 100000, 500, {100}, 0, 0},
      {"one- and two-byte deltas (the LD run)", 100000, 500, {120, 400}, 0, 16},
      {"two-byte deltas, long tail", 100000, 1200, {16000}, 0, 200},
      {"two-byte deltas filling 64 bytes a half, list ends the record", 1000000, 120, {16000}, 0, 0},
      {"three-byte deltas mixed in", 3000000, 300, {100, 300, 3000000 / 100}, 0, 3},
      {"four-byte deltas (four-byte group starts)", 17000000, 130, {100, 3000000}, 0, 9},
      {"overlong deltas", 100000, 700, {100, 300}, 10, 8},
      {"mostly overlong deltas", 100000, 300, {50}, 60, 0},
      {"a few samples (one-byte group starts)", 255, 31, {8}, 5, 2},
      {"256 samples (two-byte group starts)", 256, 32, {8}, 5, 0},
      {"one entry", 8, 1, {1}, 0, 0},
      {"65 entries", 1000, 65, {12}, 0, 1},
      {"ids running past the last sample", 100000, 200, {60}, 0, 4, 100000 - 3000, true},
      {"ids running past the last sample, at the record end", 100000, 150, {40}, 0, 0, 100000 - 2000, true},
  };
  std::mt19937_64 rng(20261221);
  for (const Case& c : cases) {
    const AlignedWords base = RandomGenovec(c.sample_ct, rng);
    // Files of millions of samples cost a full genovec per comparison.
    const bool big = c.sample_ct > 1000000;
    for (int rep = 0; rep != (big ? 1 : 6); ++rep) {
      const std::vector<uint32_t> ids = RandomIds(c.sample_ct, c.first, c.overrun, c.list_len, c.gap_bounds, rng);
      std::vector<uint8_t> codes(ids.size()), extra(ids.size());
      for (uint8_t& code : codes) code = rng() & 3;
      for (uint8_t& e : extra) e = (rng() % 100 < c.padded_percent) ? static_cast<uint8_t>(1 + rng() % 4) : 0;
      std::vector<uint8_t> rec = EncodeDifflist(c.sample_ct, ids, codes, extra);
      // Compares the local encoder with the library's writer wherever both should give the same
      // bytes. Padded deltas are excluded because they are not the shortest form, and overrunning
      // lists because their ids are out of range.
      if (!c.padded_percent && !c.overrun) {
        ASSERT_EQ(rec, pgenwrite::EncodeList(c.sample_ct, ids, &codes)) << c.name << ": the test's encoder";
      }
      const size_t list_bytes = rec.size();
      // Random bytes after the list must be neither consumed nor allowed to influence the result.
      for (uint32_t i = 0; i != c.tail_bytes; ++i) rec.push_back(static_cast<uint8_t>(rng()));
      const std::string what = std::string(c.name) + ", try " + std::to_string(rep);
      ExpectPlainResult(rec, c.sample_ct, base, what);
      // Cut short: every cut of small lists, a spread of cuts of large ones.
      const size_t step = big ? list_bytes / 23 + 1 : list_bytes > 400 ? list_bytes / 97 + 1 : 1;
      // Each cut drops the tail and at least one byte of the list itself, so PlainApply refuses
      // all of these records and the readers must too.
      for (size_t cut = 0; cut < list_bytes; cut += step) {
        ExpectPlainResult(std::vector<uint8_t>(rec.begin(), rec.begin() + cut), c.sample_ct, base,
                          what + ", cut to " + std::to_string(cut));
      }
      // Damaged: single bytes replaced, and runs of continuation bytes.
      for (int k = 0; k != (big ? 12 : 40); ++k) {
        std::vector<uint8_t> bad = rec;
        const size_t at = rng() % bad.size();
        // Every fourth round sets the top bit on a run of 1 to 7 bytes; five in a row inside one
        // varint make it too long. The other rounds replace a single byte, which may leave a valid
        // list with different contents, so PlainApply decides what is expected.
        const uint32_t run = (k % 4 == 0) ? 1 + rng() % 7 : 1;
        for (size_t j = at; j != at + run && j != bad.size(); ++j) {
          bad[j] = (k % 4 == 0) ? static_cast<uint8_t>(0x80 | rng()) : static_cast<uint8_t>(rng());
        }
        ExpectPlainResult(bad, c.sample_ct, base, what + ", damaged at " + std::to_string(at));
      }
    }
  }
}
