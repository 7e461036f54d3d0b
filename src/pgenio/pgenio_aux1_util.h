// Shared pieces of the multiallelic patch-track readers (not public API):
// the track modes, the field widths by allele count, and the reading of a
// track's presence part and packed fields. Nothing here reads past the record
// end it is given.
#pragma once

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_read_util.h"

namespace pgenio {

// Adds the raw aux1b hets that GetAux1bHets left in aux_bitarray_buf to
// all_hets, and returns them over the selection: aux_bitarray_buf itself when
// every sample is selected, else packed into genovec_work_buf, whose raw
// calls must no longer be needed.
inline const uint64_t* MergeAux1bHets(const uint64_t* sample_subset, uint32_t sample_ct, PgenReaderStruct* pgrp,
                                      uint64_t* all_hets) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  BitvecOr(pgrp->aux_bitarray_buf, DivUp(raw_sample_ct, kBitsPerWord), all_hets);
  if (sample_ct == raw_sample_ct) return pgrp->aux_bitarray_buf;
  CopyBitarrSubset(pgrp->aux_bitarray_buf, sample_subset, sample_ct, pgrp->genovec_work_buf);
  return pgrp->genovec_work_buf;
}

// Alleles of variant vidx: from the loaded allele counts, else 2 (without
// them every variant counts as biallelic).
inline uint32_t VariantAlleleCt(const PgenFileInfoStruct& info, uint32_t vidx) {
  if (!info.allele_idx_offsets) return 2;
  return static_cast<uint32_t>(info.allele_idx_offsets[vidx + 1] - info.allele_idx_offsets[vidx]);
}

// Per-track mode (low nibble of the mode byte: aux1a, high nibble: aux1b).
constexpr uint32_t kAux1ModeAbsent = 15;   // track not stored
constexpr uint32_t kAux1ModeBitarray = 0;  // presence bit per patchable call; any other mode is a deltalist

// The mode byte of a multiallelic variant's tracks, and the counts of raw hard
// calls 1 and 2 that size a bitarray presence part (counted only when a track
// uses that form; 0 otherwise).
struct Aux1Modes {
  uint32_t aux1a = kAux1ModeAbsent;
  uint32_t aux1b = kAux1ModeAbsent;
  uint32_t raw_01_ct = 0;
  uint32_t raw_10_ct = 0;
};

// Reads the mode byte at *pp and advances past it. Returns false, reading
// nothing, when the record ends before it. raw_genovec holds all samples'
// hard calls with zero entries past raw_sample_ct.
[[nodiscard]] inline bool ReadAux1Modes(const unsigned char** pp, const unsigned char* end, const uint64_t* raw_genovec,
                                        uint32_t raw_sample_ct, Aux1Modes* modes) {
  if (*pp == end) return false;
  modes->aux1a = **pp & 15;
  modes->aux1b = **pp >> 4;
  ++*pp;
  modes->raw_01_ct = 0;
  modes->raw_10_ct = 0;
  if (modes->aux1a == kAux1ModeBitarray || modes->aux1b == kAux1ModeBitarray) {
    GenovecCount12Unsafe(raw_genovec, raw_sample_ct, &modes->raw_01_ct, &modes->raw_10_ct);
  }
  return true;
}

// Bits of one aux1a value field (allele - 2 of a 0/x call) for a variant of
// allele_ct >= 3 alleles.
inline uint32_t Aux1aFieldBits(uint32_t allele_ct) {
  return (allele_ct == 3) ? 0 : (allele_ct == 4) ? 1 : (allele_ct <= 6) ? 2 : (allele_ct <= 18) ? 4 : 8;
}

// Bits of one aux1b pair field (codes x - 1 and y - 1 of an x/y call).
inline uint32_t Aux1bPairBits(uint32_t allele_ct) {
  return (allele_ct == 3) ? 1 : (allele_ct <= 5) ? 4 : (allele_ct <= 17) ? 8 : 16;
}

// Bytes of field_ct packed fields of field_bits bits each.
inline uint64_t PackedFieldBytes(uint64_t field_ct, uint32_t field_bits) { return DivUp(field_ct * field_bits, 8); }

// A track's presence part, read and bounds-checked. Bitarray form: `bits`
// points at the presence bytes inside the record (one bit per patchable call
// in sample order). Deltalist form: `ids` holds the patched raw sample ids.
// patched_ct is the number of value fields that follow.
struct Aux1Presence {
  const unsigned char* bits = nullptr;
  uint64_t bit_bytes = 0;
  const uint32_t* ids = nullptr;
  uint32_t patched_ct = 0;
};

// Reads the presence part at *fread_pp and moves past it. patchable_ct: the
// raw count of calls the track can patch (for the bitarray form; 0 there is
// Malformed). The deltalist goes to deltalist_workspace (raw_sample_ct/8
// entries); an empty list, an id at or above raw_sample_ct, or any part past
// fread_end is Malformed.
[[nodiscard]] PglErr ReadAux1Presence(const unsigned char* fread_end, uint32_t mode, uint32_t raw_sample_ct,
                                      uint32_t patchable_ct, const unsigned char** fread_pp,
                                      uint32_t* deltalist_workspace, Aux1Presence* presence);

// Tests packed fields of a power-of-two width (1 to 16 bits) against a target
// value, one 64-bit word of fields at a time, reading only the bytes given.
class FieldMatcher {
 public:
  // A target of 2^field_bits or more matches nothing.
  FieldMatcher(const unsigned char* fields, uint64_t byte_ct, uint32_t field_bits, uint32_t target);
  // 1 when field idx equals the target, else 0. Fields are normally asked
  // for in increasing order; the word of fields is reloaded when idx leaves it.
  uint32_t Match(uint64_t idx);

 private:
  const unsigned char* fields_;
  uint64_t byte_ct_;
  uint32_t field_bits_;
  uint64_t target_word_;  // target repeated in every field
  uint64_t low_ones_;     // lowest bit of every field
  uint64_t top_ones_;     // highest bit of every field
  bool never_ = false;
  uint64_t word_idx_ = UINT64_MAX;
  uint64_t match_top_ = 0;  // top bit of each matching field of the loaded word
};

// Word word_idx of a packed field area of byte_ct bytes; the last word loads
// only the bytes that remain (zeros above them), and a word past the area is 0.
inline uint64_t LoadFieldWord(const unsigned char* fields, uint64_t byte_ct, uint64_t word_idx) {
  const uint64_t start = word_idx * kBytesPerWord;
  if (start >= byte_ct) return 0;
  const uint64_t left = byte_ct - start;
  return LoadPartialWord(&fields[start], left >= 8 ? 8 : static_cast<uint32_t>(left));
}

// Calls visit(raw_sample_idx, field_idx) for every patched call of a track, in
// sample order. Bitarray form: the patchable calls are the raw samples whose
// entry in raw_genovec (trailing entries clear) equals `code`; presence bits
// past the presence bytes count as clear.
template <typename Visit>
void VisitAux1Patched(const Aux1Presence& presence, const uint64_t* raw_genovec, uint32_t raw_sample_ct, uint32_t code,
                      Visit&& visit) {
  if (presence.ids) {
    for (uint32_t j = 0; j != presence.patched_ct; ++j) visit(presence.ids[j], j);
    return;
  }
  // Entries equal to code have both bits of (entry ^ ~code) set.
  const uint64_t flip = RepeatedCode(3 - code);
  const uint64_t word_ct = DivUp(raw_sample_ct, kBitsPerWordD2);
  uint64_t presence_pos = 0;  // presence bit of the next patchable call
  uint32_t field_idx = 0;
  for (uint64_t widx = 0; widx != word_ct; ++widx) {
    uint64_t x = raw_genovec[widx] ^ flip;
    x &= x >> 1;
    x &= kMask5555;  // low bit of every entry equal to code
    if (!x) continue;
    const uint32_t entry_ct = PopcountWord(x);
    uint64_t bits = LoadFieldWord(presence.bits, presence.bit_bytes, presence_pos / 64);
    const uint32_t shift = presence_pos % 64;
    bits >>= shift;
    if (shift + entry_ct > 64) {
      bits |= LoadFieldWord(presence.bits, presence.bit_bytes, presence_pos / 64 + 1) << (64 - shift);
    }
    presence_pos += entry_ct;
    uint64_t patched = DepositBits(bits, x);
    for (; patched; patched &= patched - 1) {
      visit(static_cast<uint32_t>(widx * kBitsPerWordD2 + ctzw(patched) / 2), field_idx++);
    }
  }
}

// Exclusive-or of xor_code into the output entry of raw sample raw_idx
// (skipped when sample_subset is non-null and the sample is not selected).
inline void XorPatch(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts, uint32_t raw_idx,
                     uint64_t xor_code, uint64_t* genovec) {
  uint32_t out_idx = raw_idx;
  if (sample_subset) {
    if (!IsSet(sample_subset, raw_idx)) return;
    out_idx = RawToSubsetIdx(sample_subset, subset_cumulative_popcounts, raw_idx);
  }
  genovec[out_idx / kBitsPerWordD2] ^= xor_code << (2 * (out_idx % kBitsPerWordD2));
}

}  // namespace pgenio
