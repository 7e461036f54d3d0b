// Packed-array routines of the PGEN reader. Results equal the plain per-entry
// definitions in pgenio_bits.h; the word and vector forms exist for speed.
#include "pgenio/pgenio_bits.h"

namespace pgenio {

// BytesumArr loads 16 consecutive bytes at an offset r from 1 to 16, so the window holds 16 - r
// zero bytes and then r bytes of 0xFF. At r = 16 it ends exactly at the last entry, so the table
// cannot be shorter than 32 bytes.
alignas(16) const unsigned char kLeadMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

constexpr uint64_t kMask00FF = 0x00FF00FF00FF00FFULL;
constexpr uint64_t kMask0001 = 0x0001000100010001ULL;

inline VecW VecSet1(uint64_t w) { return VecW{w, w}; }

// Sum of the 16 byte lanes of a vector whose lanes are at most 255.
inline uint64_t HsumByteLanes(VecW acc) {
  const VecW m = VecSet1(kMask00FF);
  // Byte lanes are widened to 16 bits before anything is added, because two lanes of 255 would
  // overflow a byte. The 16-bit lanes stay at 510 or less here and at 1020 or less once both words
  // are added.
  const VecW halves = (acc & m) + ((acc >> 8) & m);
  const uint64_t sum16 = halves[0] + halves[1];
  // The multiplication gathers the sum of all four 16-bit lanes in the top lane, and the shift
  // brings it down. That sum is at most 4080, so it fits in the lane.
  return (sum16 * kMask0001) >> 48;
}

// Reads consecutive bits of a compact bitarray lying at any byte address.
// Never touches a byte at or past the one holding bit end_bit - 1; a request
// running past end_bit returns zeros for the missing bits.
class CompactBitReader {
 public:
  CompactBitReader(const void* data, uint64_t start_bit, uint64_t end_bit)
      : p_(static_cast<const unsigned char*>(data)), pos_(start_bit), end_(end_bit) {}

  // Returns the next k bits (0 to 64) in the low end of the result. The position moves even when
  // nothing is left, so a caller can keep asking past the end and gets zeros.
  uint64_t Next(uint32_t k) {
    if (k == 0 || pos_ >= end_) {
      pos_ += k;
      return 0;
    }
    if (pos_ + k > end_) k = static_cast<uint32_t>(end_ - pos_);
    const uint64_t byte_off = pos_ >> 3;
    const uint32_t shift = pos_ & 7;
    // Bytes from the current one through the byte holding the last valid bit. With fewer than 8
    // left a full word load would run past the data, so only those bytes are loaded.
    const uint64_t avail = ((end_ + 7) >> 3) - byte_off;
    uint64_t result = (avail >= 8 ? LoadWordUnaligned(&p_[byte_off])
                                  : LoadPartialWord(&p_[byte_off], static_cast<uint32_t>(avail))) >>
                      shift;
    // An unaligned run can span nine bytes: with shift 5 and k 62 the first word supplies 59 bits
    // and the ninth byte the other 3. The ninth byte is inside the data because k was already cut
    // to the bits that remain.
    if (shift + k > 64) result |= static_cast<uint64_t>(p_[byte_off + 8]) << (64 - shift);
    if (k < 64) result &= (1ULL << k) - 1;
    pos_ += k;
    return result;
  }

 private:
  const unsigned char* p_;
  uint64_t pos_;
  uint64_t end_;
};

// Appends bit runs to a bitarray; words past out_end are never written.
class BitWriter {
 public:
  // Between calls fill_ stays below 64 and acc_ holds the fill_ bits not yet stored, with zeros
  // above them. Append relies on both when it shifts and ORs.
  BitWriter(uint64_t* out, uint64_t word_ct) : out_(out), out_end_(out + word_ct) {}

  // `bits` holds ct (1..64) bits, higher bits zero.
  void Append(uint64_t bits, uint32_t ct) {
    acc_ |= bits << fill_;
    const uint32_t new_fill = fill_ + ct;
    if (new_fill >= 64) {
      if (out_ != out_end_) *out_++ = acc_;
      // Keeps the bits that did not fit. With fill_ at 60 and a run of 10, four bits complete the
      // stored word and bits >> 4 leaves six. A fill_ of 0 is handled apart because a shift by 64
      // is undefined.
      acc_ = fill_ ? bits >> (64 - fill_) : 0;
      fill_ = new_fill - 64;
    } else {
      fill_ = new_fill;
    }
  }

  // Must be called once after the last Append, or a partly filled last word is lost. The unused
  // high bits of that word are written as zeros.
  void Finish() {
    if (fill_ && out_ != out_end_) *out_ = acc_;
  }

 private:
  uint64_t* out_;
  uint64_t* out_end_;
  uint64_t acc_ = 0;
  uint32_t fill_ = 0;
};

}  // namespace

// Hands the low bits of src, in order, to the set positions of mask. With src 101 and mask 11010
// in binary, positions 1, 3 and 4 receive 1, 0 and 1, giving 10010. Bits of src beyond the mask's
// popcount are ignored.
uint64_t DepositBits(uint64_t src, uint64_t mask) {
  uint64_t result = 0;
  while (mask) {
    const uint64_t lowbit = mask & (~mask + 1);
    if (src & 1) result |= lowbit;
    src >>= 1;
    mask ^= lowbit;
  }
  return result;
}

// The reverse of DepositBits: gathers the bits of src at the mask's set positions into the low
// end. With src 10010 and mask 11010 in binary the result is 101.
uint64_t ExtractBits(uint64_t src, uint64_t mask) {
  uint64_t result = 0;
  uint32_t out_bit = 0;
  while (mask) {
    const uint32_t pos = ctzw(mask);
    result |= ((src >> pos) & 1) << out_bit;
    ++out_bit;
    mask &= mask - 1;
  }
  return result;
}

// Translates two 2-bit entries at a time: four genotype bits pick a 16-byte table row holding both
// 8-byte results. sample_ct must be at least 1, since last_widx is computed from sample_ct - 1.
void GenoarrLookup16x8bx2(const uint64_t* genoarr, const void* table16x8bx2, uint32_t sample_ct, void* result) {
  const unsigned char* table = static_cast<const unsigned char*>(table16x8bx2);
  unsigned char* out = static_cast<unsigned char*>(result);
  const uint32_t last_widx = (sample_ct - 1) / kBitsPerWordD2;
  for (uint32_t widx = 0;; ++widx) {
    uint64_t word = genoarr[widx];
    uint32_t pair_ct = 16;
    // Full pairs in the last word. For 35 samples the last word holds 3 entries, so this gives 1
    // pair and the odd entry is copied after the loop; for 64 samples it gives 16.
    if (widx == last_widx) pair_ct = (((sample_ct + 31) % kBitsPerWordD2) + 1) / 2;
    for (uint32_t pidx = 0; pidx != pair_ct; ++pidx) {
      memcpy(out, &table[16 * (word & 15)], 16);
      out += 16;
      word >>= 4;
    }
    if (widx == last_widx) {
      // Only 8 bytes are copied for an odd last entry, so the output never extends past sample_ct
      // results. Masking with 3 picks a row whose first half is that entry's value.
      if (sample_ct & 1) memcpy(out, &table[16 * (word & 3)], 8);
      return;
    }
  }
}

// Builds the table for GenoarrLookup16x8bx2 from four 8-byte values. The low two bits of the row
// number are the earlier entry and so fill the first half: row 6 (binary 0110) holds value 2 and
// then value 1.
void InitLookup16x8bx2(const void* four_values, void* table16x8bx2) {
  const unsigned char* vals = static_cast<const unsigned char*>(four_values);
  unsigned char* table = static_cast<unsigned char*>(table16x8bx2);
  for (uint32_t row = 0; row != 16; ++row) {
    memcpy(&table[16 * row], &vals[8 * (row & 3)], 8);
    memcpy(&table[16 * row + 8], &vals[8 * (row >> 2)], 8);
  }
}

namespace {

// The walk of CopyQuaterarrNonemptySubset: take(raw_word, h) for every half
// of a subset word that selects something (h: its 32 selection bits, at
// least one set; raw_word: the genovec word of those 32 entries), in order,
// until the halves have taken entry_ct entries. take returns how many it took
// (the set bits of h).
template <typename TakeHalf>
inline void ForEachSelectingHalf(const uint64_t* raw_quaterarr, const uint64_t* subset_mask, uint32_t entry_ct,
                                 TakeHalf&& take) {
  // entry_ct must equal the number of set bits in the mask. The count is unsigned and reaching
  // zero is the only stop, so a mismatch would carry the walk past the end of the mask.
  uint32_t remaining = entry_ct;
  for (uint32_t widx = 0; remaining; ++widx) {
    const uint64_t subset_word = subset_mask[widx];
    if (!subset_word) continue;
    for (uint32_t half = 0; half != 2; ++half) {
      const uint64_t h = half ? (subset_word >> 32) : (subset_word & 0xFFFFFFFFULL);
      if (h) remaining -= take(raw_quaterarr[2 * widx + half], h);
    }
  }
}

}  // namespace

// Packs the selected 2-bit entries together in order and leaves the unused high bits of the last
// output word zero. subset_entry_ct must match the mask's popcount; when it equals the raw count
// the mask is not consulted at all.
void CopyQuaterarrNonemptySubset(const uint64_t* raw_quaterarr, const uint64_t* subset_mask,
                                 uint32_t raw_quaterarr_entry_ct, uint32_t subset_entry_ct,
                                 uint64_t* output_quaterarr) {
  if (subset_entry_ct == raw_quaterarr_entry_ct) {
    memcpy(output_quaterarr, raw_quaterarr, DivUp(subset_entry_ct, kBitsPerWordD2) * kBytesPerWord);
    ZeroTrailingQuaters(subset_entry_ct, output_quaterarr);
    return;
  }
  uint64_t* out = output_quaterarr;
  uint64_t acc = 0;
  uint32_t fill = 0;  // entries in acc
  // Sparse selections go entry by entry; dense ones copy runs of selected entries.
  if (3 * static_cast<uint64_t>(subset_entry_ct) <= 2 * static_cast<uint64_t>(raw_quaterarr_entry_ct)) {
    // One raw word holds 32 entries while one mask word selects 64, hence the halves. The
    // accumulator and its fill carry over from one half to the next, so output words need not line
    // up with input words.
    ForEachSelectingHalf(raw_quaterarr, subset_mask, subset_entry_ct, [&](uint64_t raw_word, uint64_t h) {
      uint32_t taken = 0;
      do {
        acc |= ((raw_word >> (2 * ctzw(h))) & 3) << (2 * fill);
        if (++fill == kBitsPerWordD2) {
          *out++ = acc;
          acc = 0;
          fill = 0;
        }
        ++taken;
        h &= h - 1;
      } while (h);
      return taken;
    });
  } else {
    ForEachSelectingHalf(raw_quaterarr, subset_mask, subset_entry_ct, [&](uint64_t raw_word, uint64_t h) {
      uint32_t taken = 0;
      do {
        const uint32_t start = ctzw(h);
        const uint32_t len = ctzw(~(h >> start));  // h < 2^32, so len <= 32
        uint64_t entries = raw_word >> (2 * start);
        // A run of 32 entries fills the whole word and needs no mask; a shift by 64 there would be
        // undefined.
        if (len < kBitsPerWordD2) entries &= (1ULL << (2 * len)) - 1;
        acc |= entries << (2 * fill);
        const uint32_t new_fill = fill + len;
        if (new_fill >= kBitsPerWordD2) {
          *out++ = acc;
          // Entries that did not fit start the next word. With fill 30 and a run of 5, two entries
          // complete the stored word and the other three remain, so fill becomes 3.
          acc = fill ? entries >> (2 * (kBitsPerWordD2 - fill)) : 0;
          fill = new_fill - kBitsPerWordD2;
        } else {
          fill = new_fill;
        }
        taken += len;
        // Adding 1 after filling the zeros below the run carries through the run and clears it.
        // For h = 1101100 in binary the sum is 1110000, and the AND leaves 1100000. The carry
        // cannot overflow because h is below 2^32.
        h &= (h | (h - 1)) + 1;  // drops the lowest run of set bits
      } while (h);
      return taken;
    });
  }
  if (fill) *out = acc;
}

// The bit-array counterpart of CopyQuaterarrNonemptySubset, which also accepts an empty selection
// and then writes nothing. The mask must have at least output_bit_ct set bits, because the walk
// ends only once that many were produced.
void CopyBitarrSubset(const uint64_t* raw_bitarr, const uint64_t* subset_mask, uint32_t output_bit_ct,
                      uint64_t* output_bitarr) {
  if (!output_bit_ct) return;
  BitWriter writer(output_bitarr, DivUp(output_bit_ct, kBitsPerWord));
  uint64_t produced = 0;
  for (uint32_t widx = 0; produced < output_bit_ct; ++widx) {
    const uint64_t subset_word = subset_mask[widx];
    if (!subset_word) continue;
    if (subset_word == ~0ULL) {
      writer.Append(raw_bitarr[widx], 64);
      produced += 64;
    } else {
      const uint32_t ct = PopcountWord(subset_word);
      writer.Append(ExtractBits(raw_bitarr[widx], subset_word), ct);
      produced += ct;
    }
  }
  writer.Finish();
  ZeroTrailingBits(output_bit_ct, output_bitarr);
}

// Counts entries equal to 1, and entries equal to 1 or 2, by adding in ever wider lanes. vec_ct
// must be a multiple of 6, since the inner loop steps by 6 and stops only on exact equality.
void Count12Vec6(const VecW* geno_vvec, uint32_t vec_ct, uint32_t* ct1p, uint32_t* ct12p) {
  const VecW m1 = VecSet1(kMask5555);
  const VecW m2 = VecSet1(kMask3333);
  const VecW m4 = VecSet1(kMask0F0F);
  uint64_t tot1 = 0;
  uint64_t tot12 = 0;
  const VecW* end = &geno_vvec[vec_ct];
  while (geno_vvec != end) {
    // At most 10 blocks of 6 vectors per fold: each byte lane gains <= 24 per block.
    VecW acc1 = VecSet1(0);
    VecW acc12 = VecSet1(0);
    const VecW* fold_end = (end - geno_vvec > 60) ? geno_vvec + 60 : end;
    for (; geno_vvec != fold_end; geno_vvec += 6) {
      VecW n1 = VecSet1(0);
      VecW n12 = VecSet1(0);
      for (uint32_t pair = 0; pair != 3; ++pair) {
        const VecW a = geno_vvec[2 * pair];
        const VecW b = geno_vvec[2 * pair + 1];
        // The two bits of an entry differ only for values 1 and 2, so this leaves a 1 in the low
        // bit for those. ANDing with the entry itself then keeps just the 1s, whose low bit is
        // set.
        const VecW da = (a ^ (a >> 1)) & m1;
        const VecW db = (b ^ (b >> 1)) & m1;
        const VecW s12 = da + db;  // 2-bit lanes <= 2
        const VecW s1 = (da & a) + (db & b);
        n12 += (s12 & m2) + ((s12 >> 2) & m2);  // 4-bit lanes <= 12 after 3 pairs
        n1 += (s1 & m2) + ((s1 >> 2) & m2);
      }
      acc12 += (n12 & m4) + ((n12 >> 4) & m4);
      acc1 += (n1 & m4) + ((n1 >> 4) & m4);
    }
    tot1 += HsumByteLanes(acc1);
    tot12 += HsumByteLanes(acc12);
  }
  *ct1p = static_cast<uint32_t>(tot1);
  *ct12p = static_cast<uint32_t>(tot12);
}

// Whole words are counted, so entries past sample_ct in the last word must be 0 or 3, which add
// nothing. Twelve words make one block of 6 vectors: with 30 words, 24 go through Count12Vec6 and
// 6 through the loop.
void GenovecCount12Unsafe(const uint64_t* genovec, uint32_t sample_ct, uint32_t* raw_01_ctp, uint32_t* raw_10_ctp) {
  const uint32_t word_ct = static_cast<uint32_t>(DivUp(sample_ct, kBitsPerWordD2));
  uint32_t ct1 = 0;
  uint32_t ct12 = 0;
  const uint32_t vec_ct = (word_ct / 12) * 6;
  if (vec_ct) Count12Vec6(reinterpret_cast<const VecW*>(genovec), vec_ct, &ct1, &ct12);
  for (uint32_t widx = vec_ct * kWordsPerVec; widx != word_ct; ++widx) {
    const uint64_t word = genovec[widx];
    const uint64_t diff = (word ^ (word >> 1)) & kMask5555;
    ct12 += PopcountWord(diff);
    ct1 += PopcountWord(diff & word);
  }
  *raw_01_ctp = ct1;
  *raw_10_ctp = ct12 - ct1;
}

void DetectGenovecHetsHw(const uint64_t* genovec, uint32_t word_ct, uint32_t* het_hw) {
  for (uint32_t widx = 0; widx != word_ct; ++widx) {
    const uint64_t word = genovec[widx];
    // Marks entries equal to 1, low bit set and high bit clear. The steps below squeeze the 32
    // even-position bits into the low half: entries 1, 0, 1 give 10001 in binary here and 101 at
    // the end.
    uint64_t h = word & (~(word >> 1)) & kMask5555;
    h = (h | (h >> 1)) & kMask3333;
    h = (h | (h >> 2)) & kMask0F0F;
    h = (h | (h >> 4)) & kMask00FF;
    h = (h | (h >> 8)) & 0x0000FFFF0000FFFFULL;
    h |= h >> 16;
    // Stored bytewise: callers read the halfwords back as words.
    const uint32_t hw = static_cast<uint32_t>(h);
    memcpy(&het_hw[widx], &hw, sizeof(hw));
  }
}

// vec_ct must be a multiple of 3, because the loop steps by 3 and stops only on equality with the
// end.
uint64_t PopcountVecsNoAvx2(const VecW* bit_vvec, uint64_t vec_ct) {
  const VecW m1 = VecSet1(kMask5555);
  const VecW m2 = VecSet1(kMask3333);
  const VecW m4 = VecSet1(kMask0F0F);
  uint64_t tot = 0;
  const VecW* end = &bit_vvec[vec_ct];
  while (bit_vvec != end) {
    // Each block of 3 vectors adds at most 24 to a byte lane: fold after 30 vectors.
    VecW acc = VecSet1(0);
    const VecW* fold_end = (end - bit_vvec > 30) ? bit_vvec + 30 : end;
    for (; bit_vvec != fold_end; bit_vvec += 3) {
      VecW c1 = bit_vvec[0];
      VecW c2 = bit_vvec[1];
      const VecW v3 = bit_vvec[2];
      // Turns each 2-bit lane into its own popcount, at most 2. That leaves room for one more bit,
      // so the third vector is split, its even bits going to c1 and its odd bits to c2, and lanes
      // reach at most 3.
      c1 -= (c1 >> 1) & m1;
      c2 -= (c2 >> 1) & m1;
      c1 += v3 & m1;
      c2 += (v3 >> 1) & m1;
      c1 = (c1 & m2) + ((c1 >> 2) & m2);
      c1 += (c2 & m2) + ((c2 >> 2) & m2);
      acc += (c1 & m4) + ((c1 >> 4) & m4);
    }
    tot += HsumByteLanes(acc);
  }
  return tot;
}

uint64_t PopcountWordArr(const uint64_t* bitarr, uint64_t word_ct) {
  uint64_t tot = 0;
  uint64_t widx = 0;
  if (word_ct >= 6) {
    const uint64_t block_ct = word_ct / 6;
    tot = PopcountVecsNoAvx2(reinterpret_cast<const VecW*>(bitarr), block_ct * 3);
    widx = block_ct * 6;
  }
  for (; widx != word_ct; ++widx) tot += PopcountWord(bitarr[widx]);
  return tot;
}

uint64_t PopcountBytes(const void* bitarr, uint64_t byte_ct) {
  const unsigned char* p = static_cast<const unsigned char*>(bitarr);
  uint64_t tot = 0;
  // Bytes up to the next vector boundary, 0 if already on one. The vector loop runs only if a full
  // 48-byte block remains after them; shorter input goes straight to the word loop.
  const uint64_t lead = (kBytesPerVec - (reinterpret_cast<uintptr_t>(p) % kBytesPerVec)) % kBytesPerVec;
  if (byte_ct >= lead + 48) {
    uint64_t lead_left = lead;
    // For an address 5 past a boundary the lead is 11 bytes, counted as one word of 8 and a
    // partial load of 3.
    if (lead_left >= 8) {
      tot += PopcountWord(LoadWordUnaligned(p));
      p += 8;
      lead_left -= 8;
    }
    if (lead_left) {
      tot += PopcountWord(LoadPartialWord(p, static_cast<uint32_t>(lead_left)));
      p += lead_left;
    }
    byte_ct -= lead;
    const uint64_t block_ct = byte_ct / 48;
    tot += PopcountVecsNoAvx2(reinterpret_cast<const VecW*>(p), block_ct * 3);
    p += block_ct * 48;
    byte_ct -= block_ct * 48;
  }
  for (; byte_ct >= 8; byte_ct -= 8, p += 8) tot += PopcountWord(LoadWordUnaligned(p));
  if (byte_ct) tot += PopcountWord(LoadPartialWord(p, static_cast<uint32_t>(byte_ct)));
  return tot;
}

void SetAllBits(uint64_t ct, uint64_t* bitarr) {
  const uint64_t full_word_ct = ct / kBitsPerWord;
  for (uint64_t widx = 0; widx != full_word_ct; ++widx) bitarr[widx] = ~0ULL;
  const uint32_t rem = ct % kBitsPerWord;
  // Overwrites the whole last word, clearing the bits above ct: for ct = 70 the second word
  // becomes 63. When ct is a multiple of 64 no further word is touched.
  if (rem) bitarr[full_word_ct] = (1ULL << rem) - 1;
}

void BitvecAnd(const uint64_t* arg_bitvec, uint64_t word_ct, uint64_t* main_bitvec) {
  for (uint64_t widx = 0; widx != word_ct; ++widx) main_bitvec[widx] &= arg_bitvec[widx];
}

void BitvecOr(const uint64_t* arg_bitvec, uint64_t word_ct, uint64_t* main_bitvec) {
  for (uint64_t widx = 0; widx != word_ct; ++widx) main_bitvec[widx] |= arg_bitvec[widx];
}

void BitvecInvmask(const uint64_t* exclude_bitvec, uint64_t word_ct, uint64_t* main_bitvec) {
  for (uint64_t widx = 0; widx != word_ct; ++widx) main_bitvec[widx] &= ~exclude_bitvec[widx];
}

// Puts the n-th compact bit at the position of the n-th set bit of expand_mask. The target is
// zeroed first because words with an empty mask, and those after expand_size bits are used up, are
// skipped.
void ExpandBytearr(const void* compact_bitarr, const uint64_t* expand_mask, uint32_t word_ct, uint32_t expand_size,
                   uint32_t read_start_bit, uint64_t* target) {
  memset(target, 0, word_ct * static_cast<uint64_t>(kBytesPerWord));
  CompactBitReader reader(compact_bitarr, read_start_bit, static_cast<uint64_t>(read_start_bit) + expand_size);
  uint32_t left = expand_size;
  for (uint32_t widx = 0; left && widx != word_ct; ++widx) {
    const uint64_t mask_word = expand_mask[widx];
    if (!mask_word) continue;
    const uint32_t ct = PopcountWord(mask_word);
    target[widx] = DepositBits(reader.Next(ct), mask_word);
    left -= (ct < left) ? ct : left;
  }
}

void ExpandThenSubsetBytearr(const void* compact_bitarr, const uint64_t* expand_mask, const uint64_t* subset_mask,
                             uint32_t expand_size, uint32_t subset_size, uint32_t read_start_bit, uint64_t* target) {
  if (!subset_size) return;
  CompactBitReader reader(compact_bitarr, read_start_bit, static_cast<uint64_t>(read_start_bit) + expand_size);
  BitWriter writer(target, DivUp(subset_size, kBitsPerWord));
  uint64_t produced = 0;
  for (uint32_t widx = 0; produced < subset_size; ++widx) {
    const uint64_t mask_word = expand_mask[widx];
    const uint64_t subset_word = subset_mask[widx];
    uint64_t expanded = 0;
    // The compact bits of this word are consumed before the subset is checked. Skipping the read
    // for a word with nothing selected would shift every later bit onto the wrong sample.
    if (mask_word) expanded = DepositBits(reader.Next(PopcountWord(mask_word)), mask_word);
    if (!subset_word) continue;
    const uint32_t ct = PopcountWord(subset_word);
    writer.Append(ExtractBits(expanded, subset_word), ct);
    produced += ct;
  }
  writer.Finish();
  ZeroTrailingBits(subset_size, target);
}

// Expands in two levels: the middle bits go to the set positions of the top mask, and the compact
// bits to the positions where a middle bit is set. With top 1111, middle 1010 and compact 01 in
// binary, mid_target becomes 1010 and compact_target 0010.
void ExpandBytearrNested(const void* compact_bitarr, const void* mid_bitarr, const uint64_t* top_expand_mask,
                         uint32_t word_ct, uint32_t mid_popcount, uint32_t mid_start_bit, uint64_t* mid_target,
                         uint64_t* compact_target) {
  memset(mid_target, 0, word_ct * static_cast<uint64_t>(kBytesPerWord));
  memset(compact_target, 0, word_ct * static_cast<uint64_t>(kBytesPerWord));
  uint64_t top_ct = 0;
  for (uint32_t widx = 0; widx != word_ct; ++widx) top_ct += PopcountWord(top_expand_mask[widx]);
  CompactBitReader mid_reader(mid_bitarr, mid_start_bit, mid_start_bit + top_ct);
  CompactBitReader compact_reader(compact_bitarr, 0, mid_popcount);
  // mid_popcount must be the number of set middle bits. The walk stops once that many were placed,
  // and the words after it stay zero from the memset.
  uint32_t left = mid_popcount;
  for (uint32_t widx = 0; left && widx != word_ct; ++widx) {
    const uint64_t top_word = top_expand_mask[widx];
    if (!top_word) continue;
    const uint64_t mid_word = DepositBits(mid_reader.Next(PopcountWord(top_word)), top_word);
    if (!mid_word) continue;
    mid_target[widx] = mid_word;
    const uint32_t ct = PopcountWord(mid_word);
    compact_target[widx] = DepositBits(compact_reader.Next(ct), mid_word);
    left -= (ct < left) ? ct : left;
  }
}

// Does the expansion of ExpandBytearrNested, but packs both results down to the selected samples.
// The two outputs stay aligned: bit i of each belongs to the i-th selected sample.
void ExpandThenSubsetBytearrNested(const void* compact_bitarr, const void* mid_bitarr, const uint64_t* top_expand_mask,
                                   const uint64_t* subset_mask, uint32_t subset_size, uint32_t mid_popcount,
                                   uint32_t mid_start_bit, uint64_t* mid_target, uint64_t* compact_target) {
  if (!subset_size) return;
  // The walk ends at the word holding the last selected bit; the middle array
  // is read only as far as the top mask's bits in those words reach.
  uint32_t word_ct = 0;
  uint64_t top_ct = 0;
  for (uint64_t seen = 0; seen < subset_size; ++word_ct) {
    seen += PopcountWord(subset_mask[word_ct]);
    top_ct += PopcountWord(top_expand_mask[word_ct]);
  }
  CompactBitReader mid_reader(mid_bitarr, mid_start_bit, mid_start_bit + top_ct);
  CompactBitReader compact_reader(compact_bitarr, 0, mid_popcount);
  const uint64_t out_word_ct = DivUp(subset_size, kBitsPerWord);
  BitWriter mid_writer(mid_target, out_word_ct);
  BitWriter compact_writer(compact_target, out_word_ct);
  for (uint32_t widx = 0; widx != word_ct; ++widx) {
    const uint64_t top_word = top_expand_mask[widx];
    const uint64_t subset_word = subset_mask[widx];
    uint64_t mid_word = 0;
    uint64_t compact_word = 0;
    if (top_word) {
      mid_word = DepositBits(mid_reader.Next(PopcountWord(top_word)), top_word);
      // Both readers advance even in words that select nothing, and the compact reader moves by
      // the set middle bits only, which keeps each value with its sample.
      if (mid_word) compact_word = DepositBits(compact_reader.Next(PopcountWord(mid_word)), mid_word);
    }
    if (!subset_word) continue;
    const uint32_t ct = PopcountWord(subset_word);
    mid_writer.Append(ExtractBits(mid_word, subset_word), ct);
    compact_writer.Append(ExtractBits(compact_word, subset_word), ct);
  }
  mid_writer.Finish();
  compact_writer.Finish();
  ZeroTrailingBits(subset_size, mid_target);
  ZeroTrailingBits(subset_size, compact_target);
}

// Returns nonzero on equality, the opposite sense of memcmp. With zero bytes the pointers are not
// used.
int memequal(const void* m1, const void* m2, uint64_t byte_ct) { return byte_ct == 0 || memcmp(m1, m2, byte_ct) == 0; }

uint64_t BytesumArr(const void* bytearr, uint64_t byte_ct) {
  const unsigned char* p = static_cast<const unsigned char*>(bytearr);
  uint64_t tot = 0;
  if (byte_ct < kBytesPerVec) {
    for (uint64_t i = 0; i != byte_ct; ++i) tot += p[i];
    return tot;
  }
  // Sums 16 bytes given as two words (16-bit lanes stay below 1021).
  auto sum16 = [](uint64_t lo, uint64_t hi) {
    const uint64_t lanes = (lo & kMask00FF) + ((lo >> 8) & kMask00FF) + (hi & kMask00FF) + ((hi >> 8) & kMask00FF);
    return (lanes * kMask0001) >> 48;
  };
  uint64_t done = 0;
  // The strict comparison leaves 1 to 16 bytes for the masked step, never 0, so r is a valid table
  // offset.
  for (; done + kBytesPerVec < byte_ct; done += kBytesPerVec) {
    tot += sum16(LoadWordUnaligned(&p[done]), LoadWordUnaligned(&p[done + 8]));
  }
  // The last 16 bytes of the range, masked to the r bytes not yet summed.
  const uint64_t r = byte_ct - done;
  // Loads backwards from the end so that nothing past the range is read. For 40 bytes, 32 are
  // already summed and r = 8; the load covers bytes 24 to 39 and the mask drops 24 to 31, which
  // would otherwise count twice.
  const unsigned char* last = &p[byte_ct - kBytesPerVec];
  uint64_t mask_lo;
  uint64_t mask_hi;
  memcpy(&mask_lo, &kLeadMask[r], 8);
  memcpy(&mask_hi, &kLeadMask[r + 8], 8);
  tot += sum16(LoadWordUnaligned(last) & mask_lo, LoadWordUnaligned(last + 8) & mask_hi);
  return tot;
}

// Swaps entries 0 and 2 and keeps 1 and 3, by flipping the high bit wherever the low bit is 0. It
// works on whole vectors, so zero entries past sample_ct become 2 and must be cleared before a
// routine that counts whole words.
void GenovecInvertUnsafe(uint32_t sample_ct, uint64_t* genovec) {
  const uint64_t word_ct = DivUp(sample_ct, kQuatersPerVec) * kWordsPerVec;
  for (uint64_t widx = 0; widx != word_ct; ++widx) {
    const uint64_t word = genovec[widx];
    genovec[widx] = word ^ ((~(word << 1)) & kMaskAAAA);
  }
}

// Reflects each value about 16384: 0 becomes 32768 and 16384 stays. Applying it twice restores the
// input.
void BiallelicDosage16Invert(uint32_t dosage_ct, uint16_t* dosage_main) {
  for (uint32_t i = 0; i != dosage_ct; ++i) dosage_main[i] = static_cast<uint16_t>(32768 - dosage_main[i]);
}

// Maps entries 0, 1, 2, 3 to 2, 3, 1, 0: the new high bit is the inverted old one, and the new low
// bit is the XOR of both. Whole vectors are rewritten, so zero entries past sample_ct turn into 2.
// Running it twice does not restore the input.
void PgrPlink1ToInternalInplaceUnsafe(uint32_t sample_ct, uint64_t* genovec) {
  const uint64_t word_ct = DivUp(sample_ct, kQuatersPerVec) * kWordsPerVec;
  for (uint64_t widx = 0; widx != word_ct; ++widx) {
    const uint64_t word = genovec[widx];
    const uint64_t hi = (word >> 1) & kMask5555;
    const uint64_t lo = word & kMask5555;
    genovec[widx] = ((hi ^ kMask5555) << 1) | (lo ^ hi);
  }
}

}  // namespace pgenio
