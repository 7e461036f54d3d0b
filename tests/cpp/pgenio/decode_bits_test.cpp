// The packed-array primitives against their per-entry definitions, across
// lengths and alignments.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decode_test_util.h"
#include "pgenio/pgenio_bits.h"

namespace {

using decodetest::AlignedWords;
using decodetest::BitarrEntries;
using decodetest::GenovecEntries;
using namespace pgenio;

constexpr uint64_t kSentinel = 0xDEADBEEFCAFEF00DULL;

// Lengths around word and vector boundaries.
const std::vector<uint32_t> kLengths = {1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 1000};

AlignedWords RandomGenovec(uint32_t entry_ct, std::mt19937_64& rng) {
  AlignedWords g(decodetest::GenovecWords(entry_ct));
  for (uint32_t i = 0; i != entry_ct; ++i) AssignQuaterarrEntry(i, rng() & 3, g.get());
  return g;
}

AlignedWords RandomBits(uint32_t bit_ct, double p, std::mt19937_64& rng) {
  AlignedWords b(decodetest::BitarrWords(bit_ct));
  std::bernoulli_distribution bit(p);
  for (uint32_t i = 0; i != bit_ct; ++i) {
    if (bit(rng)) SetBit(i, b.get());
  }
  return b;
}

uint32_t CountBits(const uint64_t* bits, uint32_t bit_ct) {
  uint32_t ct = 0;
  for (uint32_t i = 0; i != bit_ct; ++i) ct += IsSet(bits, i);
  return ct;
}

TEST(GenoarrLookup16x8bx2, WritesExactlySampleCtSlots) {
  std::mt19937_64 rng(1);
  const uint64_t values[4] = {100, 101, 102, 103};
  alignas(16) unsigned char table[256];
  InitLookup16x8bx2(values, table);
  for (uint32_t n : kLengths) {
    const AlignedWords g = RandomGenovec(n, rng);
    // One byte off alignment: the result may be unaligned.
    std::vector<unsigned char> raw(8 * (n + 1) + 1);
    unsigned char* result = raw.data() + 1;
    for (uint32_t i = 0; i != n + 1; ++i) memcpy(&result[8 * i], &kSentinel, 8);
    GenoarrLookup16x8bx2(g.get(), table, n, result);
    for (uint32_t i = 0; i != n; ++i) {
      uint64_t v;
      memcpy(&v, &result[8 * i], 8);
      ASSERT_EQ(v, values[GetQuaterarrEntry(g.get(), i)]) << "n=" << n << " i=" << i;
    }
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
      if (!subset_ct || subset_ct > n) continue;
      AlignedWords s(decodetest::BitarrWords(n));
      std::vector<uint32_t> idx(n);
      for (uint32_t i = 0; i != n; ++i) idx[i] = i;
      std::shuffle(idx.begin(), idx.end(), rng);
      for (uint32_t i = 0; i != subset_ct; ++i) SetBit(idx[i], s.get());
      subsets.push_back(std::move(s));
    }
    AlignedWords single(decodetest::BitarrWords(n));
    SetBit(n - 1, single.get());
    subsets.push_back(std::move(single));
    for (const AlignedWords& subset : subsets) {
      const uint32_t subset_ct = CountBits(subset.get(), n);
      if (!subset_ct) continue;
      const uint64_t out_words = (subset_ct + 31) / 32;
      AlignedWords out(out_words + 2);
      for (uint64_t w = 0; w != out_words + 2; ++w) out[w] = kSentinel;
      CopyQuaterarrNonemptySubset(raw.get(), subset.get(), n, subset_ct, out.get());
      uint32_t k = 0;
      for (uint32_t i = 0; i != n; ++i) {
        if (IsSet(subset.get(), i)) {
          ASSERT_EQ(GetQuaterarrEntry(out.get(), k), GetQuaterarrEntry(raw.get(), i)) << "n=" << n << " ct=" << subset_ct;
          ++k;
        }
      }
      for (uint32_t i = subset_ct; i != out_words * 32; ++i) ASSERT_EQ(GetQuaterarrEntry(out.get(), i), 0u);
      EXPECT_EQ(out[out_words], kSentinel);
    }
  }
}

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
  CopyBitarrSubset(raw.get(), subset.get(), 0, out.get());
  EXPECT_EQ(out[0], kSentinel);
  CopyBitarrSubset(raw.get(), subset.get(), 10, out.get());
  EXPECT_EQ(out[0], 0x3FFu);
}

TEST(GenovecCount12Unsafe, MatchesPerEntryCounts) {
  std::mt19937_64 rng(4);
  // Up to past the vector path (12 words) and the lane fold (60 vectors).
  for (uint32_t n : {1u, 33u, 383u, 384u, 385u, 3840u, 3841u, 10000u}) {
    const AlignedWords g = RandomGenovec(n, rng);
    uint32_t ones = 0, twos = 0;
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
  zeros_and_missing[0] = 0xFF00FF00FF00FF00ULL;
  uint32_t got1, got2;
  GenovecCount12Unsafe(zeros_and_missing.get(), 40, &got1, &got2);
  EXPECT_EQ(got1, 0u);
  EXPECT_EQ(got2, 0u);
}

TEST(DetectGenovecHetsHw, MarksEntriesEqualToOne) {
  AlignedWords g(2);
  g[0] = 0b01'10'11'01;  // entries 1, 3, 2, 1
  uint32_t hw[2] = {kSentinel & 0xFFFFFFFF, 7};
  DetectGenovecHetsHw(g.get(), 1, hw);
  EXPECT_EQ(hw[0], 0b1001u);
  EXPECT_EQ(hw[1], 7u);  // one halfword per word, nothing more
  std::mt19937_64 rng(5);
  const AlignedWords r = RandomGenovec(1000, rng);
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
  EXPECT_EQ(PopcountBytes(bytes + 3, 2000), PopcountBytes(bytes + 3, 1000) + PopcountBytes(bytes + 1003, 1000));
}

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
      r_and[w] = r_or[w] = r_inv[w] = m[w];
    }
    BitvecAnd(a.get(), word_ct, r_and.get());
    BitvecOr(a.get(), word_ct, r_or.get());
    BitvecInvmask(a.get(), word_ct, r_inv.get());
    for (uint64_t w = 0; w != word_ct; ++w) {
      EXPECT_EQ(r_and[w], m[w] & a[w]);
      EXPECT_EQ(r_or[w], m[w] | a[w]);
      EXPECT_EQ(r_inv[w], m[w] & ~a[w]);
    }
  }
}

// Compact bits copied to the very end of an exact-size heap block.
struct CompactBlock {
  std::unique_ptr<unsigned char[]> bytes;
  explicit CompactBlock(const std::vector<bool>& bits) : bytes(new unsigned char[(bits.size() + 7) / 8 + 1]) {
    const size_t byte_ct = (bits.size() + 7) / 8;
    memset(bytes.get(), 0, byte_ct);
    for (size_t i = 0; i != bits.size(); ++i) {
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
    if (IsSet(mask, i)) out[i] = compact[k++];
  }
  return out;
}

TEST(ExpandBytearr, PlainAndSubsetMatchPerBitDefinitions) {
  std::mt19937_64 rng(8);
  for (uint32_t n : kLengths) {
    const AlignedWords mask = RandomBits(n, 0.4, rng);
    const uint32_t expand_size = CountBits(mask.get(), n);
    if (!expand_size) continue;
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
      ExpandThenSubsetBytearr(block.bytes.get(), mask.get(), subset.get(), expand_size, subset_ct, start, sub_out.get());
      std::vector<bool> sub_expected;
      for (uint32_t i = 0; i != n; ++i) {
        if (IsSet(subset.get(), i)) sub_expected.push_back(expected[i]);
      }
      ASSERT_EQ(BitarrEntries(sub_out.get(), subset_ct), sub_expected);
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
    const uint32_t mid_start = 1;
    std::vector<bool> mid = RandomBoolVec(mid_start + top_ct, rng);
    uint32_t mid_popcount = 0;
    for (uint32_t k = 0; k != top_ct; ++k) mid_popcount += mid[mid_start + k];
    if (!mid_popcount) continue;
    const std::vector<bool> compact = RandomBoolVec(mid_popcount, rng);
    const CompactBlock mid_block(mid);
    const CompactBlock compact_block(compact);
    std::vector<bool> exp_mid(n, false), exp_compact(n, false);
    uint32_t k = 0, c = 0;
    for (uint32_t i = 0; i != n; ++i) {
      if (!IsSet(top.get(), i)) continue;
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
    ExpandThenSubsetBytearrNested(compact_block.bytes.get(), mid_block.bytes.get(), top.get(), subset.get(), subset_ct,
                                  mid_popcount, mid_start, sub_mid.get(), sub_compact.get());
    std::vector<bool> s_mid, s_compact;
    for (uint32_t i = 0; i != n; ++i) {
      if (IsSet(subset.get(), i)) {
        s_mid.push_back(exp_mid[i]);
        s_compact.push_back(exp_compact[i]);
      }
    }
    ASSERT_EQ(BitarrEntries(sub_mid.get(), subset_ct), s_mid);
    ASSERT_EQ(BitarrEntries(sub_compact.get(), subset_ct), s_compact);
  }
}

TEST(ByteRoutines, MemequalAndBytesum) {
  EXPECT_EQ(memequal("a", "b", 0), 1);
  std::mt19937_64 rng(10);
  std::vector<unsigned char> a(80), b;
  for (unsigned char& x : a) x = static_cast<unsigned char>(rng());
  for (uint32_t len = 1; len <= 70; ++len) {
    for (uint32_t start : {0u, 3u}) {
      b.assign(a.begin(), a.end());
      EXPECT_EQ(memequal(&a[start], &b[start], len), 1);
      b[start + len - 1] ^= 1;
      EXPECT_EQ(memequal(&a[start], &b[start], len), 0) << len;
      uint64_t sum = 0;
      for (uint32_t i = 0; i != len; ++i) sum += a[start + i];
      std::unique_ptr<unsigned char[]> block(new unsigned char[len]);
      memcpy(block.get(), &a[start], len);
      EXPECT_EQ(BytesumArr(block.get(), len), sum) << len;
    }
  }
  const std::vector<unsigned char> ff(16, 0xFF), ones(17, 1);
  EXPECT_EQ(BytesumArr(ff.data(), 16), 4080u);
  EXPECT_EQ(BytesumArr(ones.data(), 17), 17u);
}

TEST(CodeConversions, InvertDosageInvertAndPlink1) {
  AlignedWords g(2);
  g[0] = 0b11'10'01'00;  // 0, 1, 2, 3
  GenovecInvertUnsafe(4, g.get());
  EXPECT_EQ(GenovecEntries(g.get(), 5), (std::vector<uint8_t>{2, 1, 0, 3, 2}));  // trailing 0 becomes 2
  uint16_t dosages[3] = {0, 16384, 32768};
  BiallelicDosage16Invert(3, dosages);
  EXPECT_EQ(dosages[0], 32768);
  EXPECT_EQ(dosages[1], 16384);
  EXPECT_EQ(dosages[2], 0);
  AlignedWords bed(2);
  bed[0] = 0xE4;  // .bed codes 00, 01, 10, 11
  PgrPlink1ToPlink2InplaceUnsafe(4, bed.get());
  EXPECT_EQ(GenovecEntries(bed.get(), 4), (std::vector<uint8_t>{2, 3, 1, 0}));
}

}  // namespace
