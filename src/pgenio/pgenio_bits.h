// Word-parallel routines over the packed arrays of the PGEN reader: 2-bit
// genotype arrays (genovecs), bitarrays over samples, and compact bitarrays
// that lie byte-aligned inside a variant record.
//
// Layouts. A word is 64 bits, a vector two words (16 bytes). Bit k of a
// bitarray is bit k%64 of word k/64. Entry k of a genovec is bits 2(k%32) and
// 2(k%32)+1 of word k/32; codes 0, 1, 2 count copies of the counted allele and
// 3 is missing. Arrays that vector routines touch are allocated in whole
// vectors, so "whole vector" routines may read and write the final vector up
// to its end. Compact bitarrays are read with unaligned loads and a partial
// final load; they are never read past the byte holding their last used bit.
//
// Every routine trusts its preconditions; none reports errors.
#pragma once

#include <cstdint>
#include <cstring>

#include "util/bytes.h"

namespace pgenio {

// A 16-byte vector of two words (GCC/Clang vector extension; SSE2 on x86-64).
// May alias other types, like the compiler's own vector types, so that record
// bytes and word arrays can be read through it.
typedef uint64_t VecW __attribute__((vector_size(16), may_alias));

constexpr uint32_t kBitsPerWord = 64;
constexpr uint32_t kBitsPerWordD2 = 32;  // genovec entries per word
constexpr uint32_t kBytesPerWord = 8;
constexpr uint32_t kBytesPerVec = 16;
constexpr uint32_t kWordsPerVec = 2;
constexpr uint32_t kQuatersPerVec = 64;  // genovec entries per vector
constexpr uint32_t kBitsPerVec = 128;
constexpr uint32_t kCacheline = 64;  // bytes; unit of the reader's arena

constexpr uint64_t kMask5555 = 0x5555555555555555ULL;  // low bit of every 2-bit field
constexpr uint64_t kMaskAAAA = 0xAAAAAAAAAAAAAAAAULL;  // high bit of every 2-bit field
constexpr uint64_t kMask3333 = 0x3333333333333333ULL;
constexpr uint64_t kMask0F0F = 0x0F0F0F0F0F0F0F0FULL;
constexpr uint64_t kMask0101 = 0x0101010101010101ULL;

// 16 bytes of 0x00 then 16 of 0xFF: the 16 bytes at offset r (0..16) keep the
// last r bytes of a 16-byte load.
alignas(16) extern const unsigned char kLeadMask[32];

// ---------------------------------------------------------------- small helpers

inline uint32_t PopcountWord(uint64_t x) {
  x -= (x >> 1) & kMask5555;
  x = (x & kMask3333) + ((x >> 2) & kMask3333);
  x = (x + (x >> 4)) & kMask0F0F;
  return static_cast<uint32_t>((x * kMask0101) >> 56);
}

inline uint32_t ctzw(uint64_t x) { return static_cast<uint32_t>(__builtin_ctzll(x)); }

using util::DivUp;

// Little-endian load of 1 to 8 bytes at any address; reads only those bytes.
inline uint64_t LoadPartialWord(const unsigned char* src, uint32_t byte_ct) {
  uint64_t result = 0;
  if (byte_ct >= 8) {
    memcpy(&result, src, 8);
    return result;
  }
  memcpy(&result, src, byte_ct);
  return result;
}

inline uint64_t LoadWordUnaligned(const unsigned char* src) {
  uint64_t result;
  memcpy(&result, src, 8);
  return result;
}

inline uint32_t GetQuaterarrEntry(const uint64_t* quaterarr, uint32_t idx) {
  return (quaterarr[idx / kBitsPerWordD2] >> (2 * (idx % kBitsPerWordD2))) & 3;
}

inline void AssignQuaterarrEntry(uint32_t idx, uint32_t code, uint64_t* quaterarr) {
  const uint32_t shift = 2 * (idx % kBitsPerWordD2);
  uint64_t& word = quaterarr[idx / kBitsPerWordD2];
  word = (word & ~(3ULL << shift)) | (static_cast<uint64_t>(code) << shift);
}

inline bool IsSet(const uint64_t* bitarr, uint64_t idx) {
  return (bitarr[idx / kBitsPerWord] >> (idx % kBitsPerWord)) & 1;
}

inline void SetBit(uint64_t idx, uint64_t* bitarr) { bitarr[idx / kBitsPerWord] |= 1ULL << (idx % kBitsPerWord); }

inline void ClearBit(uint64_t idx, uint64_t* bitarr) { bitarr[idx / kBitsPerWord] &= ~(1ULL << (idx % kBitsPerWord)); }

// Zeroes bits (entries) at and past `ct` in the last word; does nothing when
// `ct` is a multiple of the word's capacity.
inline void ZeroTrailingBits(uint64_t bit_ct, uint64_t* bitarr) {
  const uint32_t rem = bit_ct % kBitsPerWord;
  if (rem) bitarr[bit_ct / kBitsPerWord] &= (1ULL << rem) - 1;
}

inline void ZeroTrailingQuaters(uint32_t entry_ct, uint64_t* quaterarr) {
  const uint32_t rem = entry_ct % kBitsPerWordD2;
  if (rem) quaterarr[entry_ct / kBitsPerWordD2] &= (1ULL << (2 * rem)) - 1;
}

// Fills `vec_ct` whole vectors with the word `fill`.
inline void FillVecs(uint64_t fill, uint64_t vec_ct, uint64_t* dst) {
  for (uint64_t i = 0; i != vec_ct * kWordsPerVec; ++i) dst[i] = fill;
}

// Parallel bit deposit: the low popcount(mask) bits of `src` go, in order, to
// the set positions of `mask`.
uint64_t DepositBits(uint64_t src, uint64_t mask);
// Parallel bit extract: the bits of `src` at the set positions of `mask`,
// packed into the low bits.
uint64_t ExtractBits(uint64_t src, uint64_t mask);

// ---------------------------------------------------------------- public routines

// result[k] = table value for genovec entry k, k < sample_ct (>= 1). The table
// is 16 vector-aligned rows of two 8-byte values; row r = (v[r&3], v[r>>2]).
// Writes exactly sample_ct 8-byte slots; `result` may be unaligned.
void GenoarrLookup16x8bx2(const uint64_t* genoarr, const void* table16x8bx2, uint32_t sample_ct, void* result);

// Builds the pair table of GenoarrLookup16x8bx2 from four 8-byte values.
void InitLookup16x8bx2(const void* four_values, void* table16x8bx2);

// Output entry i = raw entry at the i-th set bit of subset_mask. The subset
// holds exactly subset_entry_ct (>= 1) set bits, none at or past
// raw_quaterarr_entry_ct. Writes ceil(subset_entry_ct/32) words; entries past
// the count are zero. Reads raw words only where subset bits are set.
void CopyQuaterarrNonemptySubset(const uint64_t* raw_quaterarr, const uint64_t* subset_mask,
                                 uint32_t raw_quaterarr_entry_ct, uint32_t subset_entry_ct, uint64_t* output_quaterarr);

// Output bit i = raw bit at the i-th set subset bit, for i < output_bit_ct.
// Writes ceil(output_bit_ct/64) words, trailing bits zero; 0 writes nothing.
void CopyBitarrSubset(const uint64_t* raw_bitarr, const uint64_t* subset_mask, uint32_t output_bit_ct,
                      uint64_t* output_bitarr);

// Counts entries equal to 1 and to 2 over ceil(sample_ct/32) whole words, so
// entries past sample_ct must be zero. Genovec vector-aligned.
void GenovecCount12Unsafe(const uint64_t* genovec, uint32_t sample_ct, uint32_t* raw_01_ctp, uint32_t* raw_10_ctp);

// Vector kernel of GenovecCount12Unsafe; vec_ct is a multiple of 6. Adds
// nothing to earlier counts: writes the count of 1s and of 1s-and-2s.
void Count12Vec6(const VecW* geno_vvec, uint32_t vec_ct, uint32_t* ct1p, uint32_t* ct12p);

// Bit j of output halfword w is set iff entry 32w+j is 1. Writes word_ct
// halfwords; the caller clears trailing bits.
void DetectGenovecHetsHw(const uint64_t* genovec, uint32_t word_ct, uint32_t* het_hw);

// Number of set bits in word_ct words; vector-aligned.
uint64_t PopcountWordArr(const uint64_t* bitarr, uint64_t word_ct);

// Number of set bits in vec_ct (a multiple of 3) aligned vectors.
uint64_t PopcountVecsNoAvx2(const VecW* bit_vvec, uint64_t vec_ct);

// Number of set bits in byte_ct bytes at any address; reads only those bytes.
uint64_t PopcountBytes(const void* bitarr, uint64_t byte_ct);

// Sets bits 0..ct-1; a partial last word becomes (1 << (ct%64)) - 1; when ct is
// a multiple of 64 word ct/64 is not touched.
void SetAllBits(uint64_t ct, uint64_t* bitarr);

// main op= arg over word_ct words; both vector-aligned.
void BitvecAnd(const uint64_t* arg_bitvec, uint64_t word_ct, uint64_t* main_bitvec);
void BitvecOr(const uint64_t* arg_bitvec, uint64_t word_ct, uint64_t* main_bitvec);
void BitvecInvmask(const uint64_t* exclude_bitvec, uint64_t word_ct, uint64_t* main_bitvec);

// Clears word_ct words of target, then places compact bits
// read_start_bit..read_start_bit+expand_size-1 at the set bits of expand_mask
// (which holds expand_size >= 1 set bits). Reads the compact array only up to
// the byte holding bit read_start_bit+expand_size-1.
void ExpandBytearr(const void* compact_bitarr, const uint64_t* expand_mask, uint32_t word_ct, uint32_t expand_size,
                   uint32_t read_start_bit, uint64_t* target);

// ExpandBytearr into a full array followed by CopyBitarrSubset(subset_mask,
// subset_size), without the intermediate array. Writes ceil(subset_size/64)
// words of target; subset_size 0 writes nothing.
void ExpandThenSubsetBytearr(const void* compact_bitarr, const uint64_t* expand_mask, const uint64_t* subset_mask,
                             uint32_t expand_size, uint32_t subset_size, uint32_t read_start_bit, uint64_t* target);

// Clears word_ct words of both targets. The k-th set bit of top_expand_mask, at
// position p, consults bit mid_start_bit+k of the compact middle array; if set,
// bit p of mid_target is set and bit p of compact_target takes the next compact
// bit. The middle array holds mid_popcount set bits in that range. Both compact
// arrays are read only up to their last used byte.
void ExpandBytearrNested(const void* compact_bitarr, const void* mid_bitarr, const uint64_t* top_expand_mask,
                         uint32_t word_ct, uint32_t mid_popcount, uint32_t mid_start_bit, uint64_t* mid_target,
                         uint64_t* compact_target);

// ExpandBytearrNested followed by subsetting both targets to subset_mask
// (subset_size bits each; ceil(subset_size/64) words written, trailing zero).
void ExpandThenSubsetBytearrNested(const void* compact_bitarr, const void* mid_bitarr, const uint64_t* top_expand_mask,
                                   const uint64_t* subset_mask, uint32_t subset_size, uint32_t mid_popcount,
                                   uint32_t mid_start_bit, uint64_t* mid_target, uint64_t* compact_target);

// 1 if the byte ranges are equal (also for 0 bytes), else 0. Any alignment.
[[nodiscard]] int memequal(const void* m1, const void* m2, uint64_t byte_ct);

// Sum of the bytes as unsigned values. Any alignment; reads only the range.
uint64_t BytesumArr(const void* bytearr, uint64_t byte_ct);

// In place over ceil(sample_ct/64) whole vectors: 0 <-> 2, 1 and 3 stay;
// trailing zero entries become 2.
void GenovecInvertUnsafe(uint32_t sample_ct, uint64_t* genovec);

// In place: each value v becomes 32768 - v.
void BiallelicDosage16Invert(uint32_t dosage_ct, uint16_t* dosage_main);

// Converts PLINK 1 .bed codes (00 hom first allele, 01 missing, 10 het, 11
// hom second allele) to counts of the first allele (2, 3, 1, 0), in place over
// ceil(sample_ct/64) whole vectors.
void PgrPlink1ToInternalInplaceUnsafe(uint32_t sample_ct, uint64_t* genovec);

}  // namespace pgenio
