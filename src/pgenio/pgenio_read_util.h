// Small helpers shared by the record decoders (not part of the public API).
#pragma once

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_bits.h"

namespace pgenio {

// Entries per group of a difflist or deltalist: each group starts with a
// stored sample id, the rest are deltas.
constexpr uint32_t kListGroupSize = 64;

// Drops the LD base cache and forces a seek on the next read: after a failed
// read the file position and the cache may no longer match next_vidx.
inline PglErr ResetReaderAfterError(PglErr reterr, PgenReaderStruct* pgrp) {
  pgrp->ld_base_vidx = UINT32_MAX;
  pgrp->ld_base_cache_flags = 0;
  pgrp->next_vidx = UINT32_MAX;
  return reterr;
}

// The word holding a repeated 2-bit code (kinds 4, 6, 7: codes 0, 2, 3).
inline uint64_t RepeatedCode(uint32_t code) { return code * kMask5555; }

// Output index of raw sample `sample_idx` within the selection.
inline uint32_t RawToSubsetIdx(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                               uint32_t sample_idx) {
  const uint32_t widx = sample_idx / kBitsPerWord;
  const uint64_t below = (1ULL << (sample_idx % kBitsPerWord)) - 1;
  return subset_cumulative_popcounts[widx] + PopcountWord(sample_subset[widx] & below);
}

// ReadVarint, inlined for the list walks: 7 bits per byte, low group first,
// bit 7 set on every byte but the last; at most 5 bytes.
inline uint32_t ReadVarintBounded(const unsigned char** fread_pp, const unsigned char* fread_end) {
  const unsigned char* p = *fread_pp;
  uint64_t value = 0;
  for (uint32_t shift = 0; shift != 35; shift += 7) {
    if (p >= fread_end) return kInvalidVarint;
    const uint32_t byte = *p++;
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) {
      *fread_pp = p;
      return (value < kInvalidVarint) ? static_cast<uint32_t>(value) : kInvalidVarint;
    }
  }
  return kInvalidVarint;
}

// Words of a genovec of `entry_ct` entries, whole vectors.
inline uint64_t GenovecWholeVecWords(uint32_t entry_ct) { return DivUp(entry_ct, kQuatersPerVec) * kWordsPerVec; }

}  // namespace pgenio
