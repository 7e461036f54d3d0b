// Hard-call decoding of one variant record: the eight genotype record kinds,
// LD-compressed records against the cached base variant, sample subsets, the
// PLINK 1 code conversion and allele orientation.
//
// LD base cache: ld_base_vidx names the cached base; flag 1 means
// ld_base_genovec holds its codes for the current selection, flag 4 that
// ld_base_raw_genovec holds them for all samples. ld_base_raw_genovec doubles
// as the scratch area where a kind 0/1 record is decoded before a subset is
// taken, which is why flag 4 can be lost. A non-LD variant is copied into the
// cache only when the next variant is LD-compressed.
#include <cstdio>

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_read_util.h"

namespace pgenio {

namespace {

constexpr uint32_t kCacheSubset = 1;  // ld_base_genovec valid
constexpr uint32_t kCacheRaw = 4;     // ld_base_raw_genovec valid

// Bit i of x moves to bit 2i (the low bit of genovec entry i).
inline uint64_t SpreadBitsToEntries(uint32_t x) {
  // Each step moves the upper half of every group up, by 16, 8, 4, 2 and then 1 bits, and the mask
  // clears the copies left behind. x = 6 (bits 1 and 2) ends as 0x14 (bits 2 and 4).
  uint64_t w = x;
  w = (w | (w << 16)) & 0x0000FFFF0000FFFFULL;
  w = (w | (w << 8)) & 0x00FF00FF00FF00FFULL;
  w = (w | (w << 4)) & 0x0F0F0F0F0F0F0F0FULL;
  w = (w | (w << 2)) & kMask3333;
  return (w | (w << 1)) & kMask5555;
}

// Dereferences vrtype_index, so callers test it for null first.
inline bool NextIsLdCompressed(const PgenFileInfoStruct& info, uint32_t vidx) {
  // vrtype_index is zero past the last variant, so vidx + 1 is always defined.
  return VrtypeLdCompressed(info.vrtype_index[vidx + 1]);
}

// Whether LdLoadNecessary would find vidx's base cached; changes nothing.
inline bool LdBaseCached(uint32_t vidx, const PgenReaderStruct& pgr) {
  // Must stay the same test as in LdLoadNecessary, less its write to ld_base_vidx:
  // ReadGenovecSubsetUnsafe picks the route that never loads a base on the strength of this
  // answer.
  if (!pgr.ld_base_cache_flags) return false;
  return vidx == pgr.next_vidx || GetLdbaseVidx(pgr.info.vrtype_index, vidx) == pgr.ld_base_vidx;
}

// A variant that can serve as an LD base: not LD-compressed itself and not an
// empty kind-5 record (which a writer never uses as a base).
inline bool UsableLdBase(uint32_t vrtype) { return !VrtypeLdCompressed(vrtype) && (vrtype & 7) != 5; }

// Fetches the record of the LD base named by ld_base_vidx: *base_vrtype is
// its vrtype, *fread_pp and *fread_endp span its record. Malformed when it
// cannot serve as a base, ReadFail when the record cannot be read.
PglErr FetchLdBaseRecord(PgenReaderStruct* pgrp, uint32_t* base_vrtype, const unsigned char** fread_pp,
                         const unsigned char** fread_endp) {
  // LdLoadNecessary must have run first, as it sets ld_base_vidx. Reading the base moves next_vidx
  // to base + 1, so the caller's later read of its own variant seeks unless that variant directly
  // follows the base.
  const uint32_t base_vidx = pgrp->ld_base_vidx;
  *base_vrtype = pgrp->info.vrtype_index[base_vidx];
  if (!UsableLdBase(*base_vrtype)) return PglErr::Malformed;
  if (InitReadPtrs(base_vidx, pgrp, fread_pp, fread_endp)) return PglErr::ReadFail;
  return PglErr::Success;
}

// Decodes a non-LD genotype part for all samples into raw_genovec.
PglErr ParseNonLdRaw(const unsigned char* fread_end, uint32_t vrtype, const unsigned char** fread_pp,
                     PgenReaderStruct* pgrp, uint64_t* raw_genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  const uint32_t kind = vrtype & 7;
  if (kind <= 1) return Parse1or2bitGenovecUnsafe(fread_end, vrtype, fread_pp, pgrp, raw_genovec);
  // Handled before the fill below: kind 5 has no difference list to parse, and its kind & 3 would
  // give code 1 instead of 0.
  if (kind == 5) {
    memset(raw_genovec, 0, DivUp(raw_sample_ct, kBitsPerWordD2) * kBytesPerWord);
    return PglErr::Success;
  }
  if (VrtypeLdCompressed(vrtype)) return PglErr::Malformed;
  // The low two bits of the kind are the common code: 4 gives 0, 6 gives 2, 7 gives 3. The list
  // then overwrites the exceptions. The fill runs in whole vectors, so the buffer must be sized in
  // whole vectors too.
  FillVecs(RepeatedCode(kind & 3), DivUp(raw_sample_ct, kQuatersPerVec), raw_genovec);
  return ParseAndApplyDifflist(fread_end, fread_pp, pgrp, raw_genovec);
}

}  // namespace

// Reads one whole record into record_buf and returns true on failure. The pointers handed out last
// only until the next call, which overwrites the same buffer; an LD base must therefore be fully
// decoded before the record that depends on it is read.
BoolErr InitReadPtrs(uint32_t vidx, PgenReaderStruct* pgrp, const unsigned char** fread_pp,
                     const unsigned char** fread_endp) {
  const PgenFileInfoStruct& info = pgrp->info;
  uint64_t start;
  uint32_t len;
  // With an offset table a record ends where the next one starts, so the table needs an entry past
  // the last variant: offsets 1000 and 1040 give start 1000, length 40. Otherwise the position is
  // computed: start 12, width 25 and vidx 4 give 112. The cast widens before multiplying, so large
  // files do not wrap at 32 bits.
  if (info.record_offsets) {
    start = info.record_offsets[vidx];
    len = static_cast<uint32_t>(info.record_offsets[vidx + 1] - start);
  } else {
    start = info.fixed_record_start + static_cast<uint64_t>(vidx) * info.fixed_record_width;
    len = info.fixed_record_width;
  }
  // next_vidx names the variant whose record begins at the current file position, so reads in file
  // order need no seek.
  if (vidx != pgrp->next_vidx) {
    if (fseeko(pgrp->file, static_cast<off_t>(start), SEEK_SET)) return true;
  }
  if (fread_checked(pgrp->record_buf, len, pgrp->file)) return true;
  *fread_pp = pgrp->record_buf;
  *fread_endp = pgrp->record_buf + len;
  // Advanced only after a complete read. On failure the file position may already have moved while
  // next_vidx has not, which is why the read functions below pass failures through
  // ResetReaderAfterError.
  pgrp->next_vidx = vidx + 1;
  return false;
}

uint32_t LdLoadNecessary(uint32_t vidx, PgenReaderStruct* pgrp) {
  // The variant just read was vidx - 1: either vidx's base (cached because vidx
  // is LD-compressed) or an LD-compressed variant with the same base.
  if (pgrp->ld_base_cache_flags && vidx == pgrp->next_vidx) return 0;
  const uint32_t base_vidx = GetLdbaseVidx(pgrp->info.vrtype_index, vidx);
  // Serves jumps between variants that share a base: with base 10 cached, reading 13 after 11
  // needs no reload.
  if (pgrp->ld_base_cache_flags && base_vidx == pgrp->ld_base_vidx) return 0;
  // The cache is renamed here while its flags and codes still belong to the old base. A caller
  // that gets 1 must load the new base or reset the reader.
  pgrp->ld_base_vidx = base_vidx;
  return 1;
}

PglErr Parse1or2bitGenovecUnsafe(const unsigned char* fread_end, uint32_t vrtype, const unsigned char** fread_pp,
                                 PgenReaderStruct* pgrp, uint64_t* genovec) {
  if (vrtype & 3) return ParseOnebitUnsafe(fread_end, fread_pp, pgrp, genovec);
  const uint64_t byte_ct = DivUp(pgrp->info.raw_sample_ct, 4);
  if (static_cast<uint64_t>(fread_end - *fread_pp) < byte_ct) return PglErr::Malformed;
  // Writes only the bytes the samples need. Five samples copy 2 bytes, and the other 6 bytes of
  // that word keep their old content.
  memcpy(genovec, *fread_pp, byte_ct);
  *fread_pp += byte_ct;
  return PglErr::Success;
}

PglErr ParseOnebitUnsafe(const unsigned char* fread_end, const unsigned char** fread_pp, PgenReaderStruct* pgrp,
                         uint64_t* genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  const unsigned char* p = *fread_pp;
  // One pair byte, then one bit per sample.
  const uint64_t part_bytes = (static_cast<uint64_t>(raw_sample_ct) + 15) / 8;
  // 100 samples take (100 + 15) / 8 = 14 bytes: the pair byte and 13 bytes of bits.
  if (static_cast<uint64_t>(fread_end - p) < part_bytes) return PglErr::Malformed;
  // The pair byte holds the lower code above bit 1 and the distance to the higher code in its low
  // two bits. 9 means codes 2 and 3; 10 would mean 2 and 4 and is refused, as is a distance of
  // zero.
  const uint32_t low_code = p[0] >> 2;
  const uint32_t code_diff = p[0] & 3;
  if (!code_diff || low_code + code_diff > 3) return PglErr::Malformed;
  const unsigned char* bits = &p[1];
  const uint64_t bit_bytes = part_bytes - 1;
  const uint64_t low_rep = RepeatedCode(low_code);
  const uint32_t word_ct = static_cast<uint32_t>(DivUp(raw_sample_ct, kBitsPerWordD2));
  // 32 samples (4 bitarray bytes) per genovec word; the last word loads only
  // the bytes that remain.
  const uint32_t full_word_ct = static_cast<uint32_t>(bit_bytes / 4);
  for (uint32_t widx = 0; widx != full_word_ct; ++widx) {
    uint32_t x;
    memcpy(&x, &bits[4 * widx], 4);
    // A clear bit yields the low code and a set bit the high one. Since their sum was checked to
    // be at most 3, no entry carries into its neighbour.
    genovec[widx] = low_rep + code_diff * SpreadBitsToEntries(x);
  }
  // 100 samples have 13 bit bytes: three full words, then one byte for the fourth. With 125
  // samples the 16 bytes fill four words exactly and this step is skipped, though the last word
  // holds only 29 samples. Entries past the last sample are not cleared in either case.
  if (full_word_ct != word_ct) {
    const uint32_t x = static_cast<uint32_t>(
        LoadPartialWord(&bits[4 * full_word_ct], static_cast<uint32_t>(bit_bytes - 4ULL * full_word_ct)));
    genovec[full_word_ct] = low_rep + code_diff * SpreadBitsToEntries(x);
  }
  *fread_pp = p + part_bytes;
  // The difference list follows the bits directly and supplies the samples that have neither of
  // the two codes.
  return ParseAndApplyDifflist(fread_end, fread_pp, pgrp, genovec);
}

PglErr ParseNonLdGenovecSubsetUnsafe(const unsigned char* fread_end, const uint64_t* sample_subset,
                                     const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct, uint32_t vrtype,
                                     const unsigned char** fread_pp, PgenReaderStruct* pgrp, uint64_t* genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  const uint32_t kind = vrtype & 7;
  if (kind <= 1) {
    if (sample_ct == raw_sample_ct) return Parse1or2bitGenovecUnsafe(fread_end, vrtype, fread_pp, pgrp, genovec);
    // A dense record has to be unpacked for all samples before a subset can be taken. This
    // overwrites whatever base was cached in the raw area and leaves the flags alone, so the
    // caller must bring flag 4 into line.
    uint64_t* raw_genovec = pgrp->ld_base_raw_genovec;
    const PglErr reterr = Parse1or2bitGenovecUnsafe(fread_end, vrtype, fread_pp, pgrp, raw_genovec);
    if (reterr != PglErr::Success) return reterr;
    CopyQuaterarrNonemptySubset(raw_genovec, sample_subset, raw_sample_ct, sample_ct, genovec);
    return PglErr::Success;
  }
  if (kind == 5) {
    memset(genovec, 0, DivUp(sample_ct, kBitsPerWordD2) * kBytesPerWord);
    return PglErr::Success;
  }
  if (VrtypeLdCompressed(vrtype)) return PglErr::Malformed;
  FillVecs(RepeatedCode(kind & 3), DivUp(sample_ct, kQuatersPerVec), genovec);
  // Sparse kinds are built directly at subset size, without the raw area. The cumulative popcounts
  // turn a raw index into a subset position: for subset {1, 4, 70}, sample 70 is in word 1, two
  // samples come before that word, and none precedes it within the word, so its position is 2.
  return ParseAndApplyDifflistSubset(fread_end, sample_subset, subset_cumulative_popcounts, sample_ct, fread_pp, pgrp,
                                     genovec);
}

// Leaves the base's codes in genovec, not those of vidx; the caller then reads vidx's own record
// and applies its differences.
PglErr LdLoadAndCopyGenovecSubset(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                                  uint32_t sample_ct, uint32_t vidx, PgenReaderStruct* pgrp, uint64_t* genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  const uint64_t copy_bytes = DivUp(sample_ct, kBitsPerWordD2) * kBytesPerWord;
  if (LdLoadNecessary(vidx, pgrp)) {
    uint32_t base_vrtype;
    const unsigned char* p;
    const unsigned char* end;
    PglErr reterr = FetchLdBaseRecord(pgrp, &base_vrtype, &p, &end);
    if (reterr != PglErr::Success) return reterr;
    reterr = ParseNonLdGenovecSubsetUnsafe(end, sample_subset, subset_cumulative_popcounts, sample_ct, base_vrtype, &p,
                                           pgrp, genovec);
    if (reterr != PglErr::Success) return reterr;
    // Only a kind 0 or 1 base decoded for a subset passes through the raw area and leaves its full
    // codes there. In the other cases that area may still hold an older variant, so the flags are
    // assigned afresh rather than added to.
    const bool decoded_in_place = (sample_ct == raw_sample_ct) || ((base_vrtype & 7) >= 4);
    pgrp->ld_base_cache_flags = decoded_in_place ? kCacheSubset : (kCacheSubset | kCacheRaw);
    memcpy(pgrp->ld_base_genovec, genovec, copy_bytes);
    return PglErr::Success;
  }
  const uint32_t flags = pgrp->ld_base_cache_flags;
  // The selection is not compared with the one the cached codes were made for, so flag 1 must be
  // dropped whenever the selection changes.
  if (flags & kCacheSubset) {
    memcpy(genovec, pgrp->ld_base_genovec, copy_bytes);
  } else if (sample_ct == raw_sample_ct) {
    memcpy(genovec, pgrp->ld_base_raw_genovec, copy_bytes);
  } else {
    CopyQuaterarrNonemptySubset(pgrp->ld_base_raw_genovec, sample_subset, raw_sample_ct, sample_ct, genovec);
    // Keeps the subset just taken, so that later variants on this base need a plain copy only.
    memcpy(pgrp->ld_base_genovec, genovec, copy_bytes);
    pgrp->ld_base_cache_flags |= kCacheSubset;
  }
  return PglErr::Success;
}

PglErr LdLoadAndCopyRawGenovec(uint32_t subsetting_required, uint32_t vidx, PgenReaderStruct* pgrp,
                               uint64_t* raw_genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  const uint64_t copy_bytes = GenovecWholeVecWords(raw_sample_ct) * kBytesPerWord;
  // A cached base is not enough here: if only its subset codes are held, they cannot be widened to
  // all samples, and control falls through to read the base record again. ld_base_vidx already
  // names it then.
  if (!LdLoadNecessary(vidx, pgrp)) {
    const uint32_t flags = pgrp->ld_base_cache_flags;
    if (flags & kCacheRaw) {
      memcpy(raw_genovec, pgrp->ld_base_raw_genovec, copy_bytes);
      return PglErr::Success;
    }
    // Without subsetting, ld_base_genovec covers all samples and can stand in for the raw copy.
    if (!subsetting_required && (flags & kCacheSubset)) {
      memcpy(raw_genovec, pgrp->ld_base_genovec, copy_bytes);
      return PglErr::Success;
    }
  }
  uint32_t base_vrtype;
  const unsigned char* p;
  const unsigned char* end;
  PglErr reterr = FetchLdBaseRecord(pgrp, &base_vrtype, &p, &end);
  if (reterr != PglErr::Success) return reterr;
  // Drops flag 1 as well, since ld_base_genovec may belong to an earlier base. If the parse below
  // fails, the flag is wrong until ReadRawGenovec resets the reader.
  pgrp->ld_base_cache_flags = kCacheRaw;
  reterr = ParseNonLdRaw(end, base_vrtype, &p, pgrp, pgrp->ld_base_raw_genovec);
  if (reterr != PglErr::Success) return reterr;
  memcpy(raw_genovec, pgrp->ld_base_raw_genovec, copy_bytes);
  return PglErr::Success;
}

// Decodes one variant for a nonempty selection by one of three routes: differences over a cached
// base, differences over a base that may need loading, or a self-contained record. When fread_pp
// is given, it is left just after the genotype part, inside record_buf, for reading the tracks
// that follow.
PglErr ReadGenovecSubsetUnsafe(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                               uint32_t sample_ct, uint32_t vidx, PgenReaderStruct* pgrp,
                               const unsigned char** fread_pp, const unsigned char** fread_endp, uint64_t* genovec) {
  const PgenFileInfoStruct& info = pgrp->info;
  const uint32_t vrtype = GetPgfiVrtype(&info, vidx);
  const unsigned char* p;
  const unsigned char* end;
  PglErr reterr;
  if (VrtypeLdCompressed(vrtype) && sample_ct == info.raw_sample_ct && LdBaseCached(vidx, *pgrp)) {
    // All samples over a cached base: copy the base while applying the list.
    const uint64_t* base =
        (pgrp->ld_base_cache_flags & kCacheSubset) ? pgrp->ld_base_genovec : pgrp->ld_base_raw_genovec;
    if (InitReadPtrs(vidx, pgrp, &p, &end)) return ResetReaderAfterError(PglErr::ReadFail, pgrp);
    reterr = ParseAndApplyDifflistOverBase(end, base, &p, pgrp, genovec);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    // The low bit of an LD kind asks for codes 0 and 2 to be swapped. This happens in the output
    // after the differences are applied, so the cached base keeps its own orientation for other
    // variants.
    if (vrtype & 1) GenovecInvertUnsafe(sample_ct, genovec);
  } else if (VrtypeLdCompressed(vrtype)) {
    // The base comes first because both records pass through record_buf. Reading vidx last also
    // leaves p in its record and next_vidx at vidx + 1.
    reterr = LdLoadAndCopyGenovecSubset(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, pgrp, genovec);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    if (InitReadPtrs(vidx, pgrp, &p, &end)) return ResetReaderAfterError(PglErr::ReadFail, pgrp);
    reterr = ParseAndApplyDifflistSubset(end, sample_subset, subset_cumulative_popcounts, sample_ct, &p, pgrp, genovec);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    if (vrtype & 1) GenovecInvertUnsafe(sample_ct, genovec);
  } else {
    if (InitReadPtrs(vidx, pgrp, &p, &end)) return ResetReaderAfterError(PglErr::ReadFail, pgrp);
    reterr = ParseNonLdGenovecSubsetUnsafe(end, sample_subset, subset_cumulative_popcounts, sample_ct, vrtype, &p, pgrp,
                                           genovec);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    if (vrtype == kVrtypePlink1) {
      // Done after any subset is taken, so only the selected samples are converted.
      PgrPlink1ToInternalInplaceUnsafe(sample_ct, genovec);
    } else {
      const uint32_t kind = vrtype & 7;
      const bool decoded_in_place = (sample_ct == info.raw_sample_ct) || (kind >= 4);
      // LdLoadNecessary trusts the cache without looking up the base when vidx equals next_vidx.
      // That holds only because a variant followed by an LD-compressed one is stored here;
      // skipping this copy would apply the next differences to a stale base.
      if (info.vrtype_index && NextIsLdCompressed(info, vidx)) {
        if (kind == 5) {
          // Not a usable base: make the next read look for its base and fail.
          pgrp->ld_base_cache_flags = 0;
          pgrp->ld_base_vidx = UINT32_MAX;
        } else {
          memcpy(pgrp->ld_base_genovec, genovec, DivUp(sample_ct, kBitsPerWordD2) * kBytesPerWord);
          pgrp->ld_base_vidx = vidx;
          pgrp->ld_base_cache_flags = decoded_in_place ? kCacheSubset : (kCacheSubset | kCacheRaw);
        }
      } else if (!decoded_in_place) {
        // The decode used the raw area as scratch, but ld_base_genovec is untouched. With base 10
        // cached under flags 5, reading a kind 0 variant 20 for a subset leaves flag 1, and
        // variant 12 can still be built on base 10.
        pgrp->ld_base_cache_flags &= ~kCacheRaw;
      }
    }
  }
  if (fread_pp) {
    *fread_pp = p;
    *fread_endp = end;
  }
  return PglErr::Success;
}

// The counterpart of ReadGenovecSubsetUnsafe for all samples; here fread_pp and fread_endp are
// required. subsetting_required tells whether ld_base_genovec holds less than all samples, and
// matters only for LD-compressed variants.
PglErr ReadRawGenovec(uint32_t subsetting_required, uint32_t vidx, PgenReaderStruct* pgrp,
                      const unsigned char** fread_pp, const unsigned char** fread_endp, uint64_t* raw_genovec) {
  const PgenFileInfoStruct& info = pgrp->info;
  const uint32_t raw_sample_ct = info.raw_sample_ct;
  const uint32_t vrtype = GetPgfiVrtype(&info, vidx);
  PglErr reterr;
  if (VrtypeLdCompressed(vrtype)) {
    reterr = LdLoadAndCopyRawGenovec(subsetting_required, vidx, pgrp, raw_genovec);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    if (InitReadPtrs(vidx, pgrp, fread_pp, fread_endp)) return ResetReaderAfterError(PglErr::ReadFail, pgrp);
    reterr = ParseAndApplyDifflist(*fread_endp, fread_pp, pgrp, raw_genovec);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    if (vrtype & 1) GenovecInvertUnsafe(raw_sample_ct, raw_genovec);
    return PglErr::Success;
  }
  if (InitReadPtrs(vidx, pgrp, fread_pp, fread_endp)) return ResetReaderAfterError(PglErr::ReadFail, pgrp);
  reterr = ParseNonLdRaw(*fread_endp, vrtype, fread_pp, pgrp, raw_genovec);
  if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
  if (vrtype == kVrtypePlink1) {
    PgrPlink1ToInternalInplaceUnsafe(raw_sample_ct, raw_genovec);
  } else if (info.vrtype_index && NextIsLdCompressed(info, vidx)) {
    if ((vrtype & 7) == 5) {
      pgrp->ld_base_cache_flags = 0;
      pgrp->ld_base_vidx = UINT32_MAX;
    } else {
      memcpy(pgrp->ld_base_raw_genovec, raw_genovec, DivUp(raw_sample_ct, kBitsPerWordD2) * kBytesPerWord);
      pgrp->ld_base_vidx = vidx;
      // Flag 1 goes, as ld_base_genovec was not refreshed for this variant; the subset is taken
      // from the raw codes when first needed.
      pgrp->ld_base_cache_flags = kCacheRaw;
    }
  }
  return PglErr::Success;
}

PglErr PgrGet1(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
               uint32_t vidx, uint32_t allele_idx, PgenReaderStruct* pgrp, uint64_t* genovec) {
  // An empty selection reads nothing and leaves genovec as it was; the decoders below count on at
  // least one sample.
  if (!sample_ct) return PglErr::Success;
  const uint32_t vrtype = GetPgfiVrtype(&pgrp->info, vidx);
  if (allele_idx == 0) {
    const PglErr reterr = ReadGenovecSubsetUnsafe(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, pgrp,
                                                  nullptr, nullptr, genovec);
    // The stored codes count the alleles other than allele 0, so swapping 0 and 2 gives the count
    // of allele 0: 0, 1, 2, 3 become 2, 1, 0, 3. This holds for multiallelic variants too, so
    // their patch tracks need not be read.
    if (reterr == PglErr::Success) GenovecInvertUnsafe(sample_ct, genovec);
    return reterr;
  }
  if (allele_idx == 1 && !(vrtype & kVrtypeMultiallelic)) {
    return ReadGenovecSubsetUnsafe(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, pgrp, nullptr, nullptr,
                                   genovec);
  }
  // Reached for allele 1 of a multiallelic record and for any higher allele; both need the
  // variant's allele count, which comes from the offsets.
  if (!pgrp->info.allele_idx_offsets) return PglErr::Malformed;
  return Get1Multiallelic(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, allele_idx, pgrp, nullptr,
                          nullptr, nullptr, nullptr, genovec);
}

}  // namespace pgenio
