// Reading the multiallelic patch tracks (vrtype 0x08) for one allele. The
// genotype part of such a record is written as if allele 1 were the only
// alternate allele; aux1a then marks which het-ref calls (code 1) are really
// 0/x with x >= 2, and aux1b which altxy calls (code 2) are really x/y other
// than 1/1. Patches are exclusive-ors into the 2-bit output entries.
#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_aux1_util.h"

namespace pgenio {

namespace {

// Moves *fread_pp over byte_ct field bytes and returns their start, or null
// when they run past fread_end.
inline const unsigned char* TakeFieldBytes(const unsigned char* fread_end, uint64_t byte_ct,
                                           const unsigned char** fread_pp) {
  const unsigned char* fields = *fread_pp;
  if (static_cast<uint64_t>(fread_end - fields) < byte_ct) return nullptr;
  *fread_pp += byte_ct;
  return fields;
}

// An aux1b track as read: which calls it patches and their packed pairs.
struct Aux1bTrack {
  Aux1Presence presence;
  const unsigned char* pairs;
  uint64_t pair_bytes;
};

// Reads aux1b's presence part and pair fields into *track.
PglErr ReadAux1b(const unsigned char* fread_end, uint32_t aux1b_mode, uint32_t raw_sample_ct, uint32_t allele_ct,
                 uint32_t raw_10_ct, const unsigned char** fread_pp, uint32_t* deltalist_workspace, Aux1bTrack* track) {
  // Two alleles leave nothing to patch, and the field widths are undefined.
  if (allele_ct < 3) return PglErr::Malformed;
  const PglErr reterr = ReadAux1Presence(fread_end, aux1b_mode, raw_sample_ct, raw_10_ct, fread_pp, deltalist_workspace,
                                         &track->presence);
  if (reterr != PglErr::Success) return reterr;
  track->pair_bytes = PackedFieldBytes(track->presence.patched_ct, Aux1bPairBits(allele_ct));
  track->pairs = TakeFieldBytes(fread_end, track->pair_bytes, fread_pp);
  return track->pairs ? PglErr::Success : PglErr::Malformed;
}

}  // namespace

PglErr GenovecAux1aUpdate(const unsigned char* fread_end, const uint64_t* sample_subset,
                          const uint32_t* subset_cumulative_popcounts, const uint64_t* raw_genovec, uint32_t aux1a_mode,
                          uint32_t raw_sample_ct, uint32_t allele_ct, uint32_t allele_idx, uint32_t change_mask,
                          uint32_t raw_01_ct, const unsigned char** fread_pp, uint64_t* genovec,
                          uint32_t* deltalist_workspace) {
  if (aux1a_mode == kAux1ModeAbsent) return PglErr::Success;
  if (allele_ct < 3) return PglErr::Malformed;
  Aux1Presence presence;
  const PglErr reterr =
      ReadAux1Presence(fread_end, aux1a_mode, raw_sample_ct, raw_01_ct, fread_pp, deltalist_workspace, &presence);
  if (reterr != PglErr::Success) return reterr;
  const uint32_t field_bits = Aux1aFieldBits(allele_ct);
  const uint64_t value_bytes = PackedFieldBytes(presence.patched_ct, field_bits);
  const unsigned char* values = TakeFieldBytes(fread_end, value_bytes, fread_pp);
  if (!values) return PglErr::Malformed;
  if (allele_idx == 1 || !field_bits) {
    // Every patched call is 0/x with x >= 2 (for three alleles, 0/2).
    VisitAux1Patched(presence, raw_genovec, raw_sample_ct, 1, [&](uint32_t raw_idx, uint32_t) {
      XorPatch(sample_subset, subset_cumulative_popcounts, raw_idx, change_mask, genovec);
    });
    return PglErr::Success;
  }
  FieldMatcher matcher(values, value_bytes, field_bits, allele_idx - 2);
  VisitAux1Patched(presence, raw_genovec, raw_sample_ct, 1, [&](uint32_t raw_idx, uint32_t field_idx) {
    if (matcher.Match(field_idx)) XorPatch(sample_subset, subset_cumulative_popcounts, raw_idx, change_mask, genovec);
  });
  return PglErr::Success;
}

PglErr GenovecAux1bStandardUpdate(const unsigned char* fread_end, const uint64_t* sample_subset,
                                  const uint32_t* subset_cumulative_popcounts, const uint64_t* raw_genovec,
                                  uint32_t aux1b_mode, uint32_t raw_sample_ct, uint32_t allele_ct, uint32_t allele_idx,
                                  uint32_t raw_10_ct, const unsigned char** fread_pp, uint64_t* genovec,
                                  uint32_t* deltalist_workspace) {
  if (aux1b_mode == kAux1ModeAbsent) return PglErr::Success;
  Aux1bTrack track;
  const PglErr reterr =
      ReadAux1b(fread_end, aux1b_mode, raw_sample_ct, allele_ct, raw_10_ct, fread_pp, deltalist_workspace, &track);
  if (reterr != PglErr::Success) return reterr;
  // Before the patch the entry holds 2 (allele 1) or 0 (any other allele); the
  // exclusive-or turns it into m, the allele's copies in x/y.
  auto patch = [&](uint32_t raw_idx, uint64_t xor_code) {
    XorPatch(sample_subset, subset_cumulative_popcounts, raw_idx, xor_code, genovec);
  };
  if (allele_ct == 3) {
    // One bit per pair: 0 = 1/2, 1 = 2/2.
    if (allele_idx > 2) return PglErr::Success;
    FieldMatcher is_het(track.pairs, track.pair_bytes, 1, 0);
    VisitAux1Patched(track.presence, raw_genovec, raw_sample_ct, 2, [&](uint32_t raw_idx, uint32_t field_idx) {
      const uint32_t het = is_het.Match(field_idx);
      // Allele 1: m = het (2 -> 1 or 2 -> 0); allele 2: m = 2 - het.
      patch(raw_idx, (allele_idx == 1) ? (het ? 3 : 2) : (het ? 1 : 2));
    });
    return PglErr::Success;
  }
  // Pair j holds code x - 1 in half-field 2j and y - 1 in half-field 2j + 1.
  const uint32_t code_bits = Aux1bPairBits(allele_ct) / 2;
  if (allele_idx == 1) {
    // x = 1 (low code 0) leaves one copy of allele 1; y >= 2 in a valid pair.
    FieldMatcher low_is_1(track.pairs, track.pair_bytes, code_bits, 0);
    VisitAux1Patched(track.presence, raw_genovec, raw_sample_ct, 2, [&](uint32_t raw_idx, uint32_t field_idx) {
      patch(raw_idx, low_is_1.Match(2ULL * field_idx) ? 3 : 2);
    });
    return PglErr::Success;
  }
  FieldMatcher is_allele(track.pairs, track.pair_bytes, code_bits, allele_idx - 1);
  VisitAux1Patched(track.presence, raw_genovec, raw_sample_ct, 2, [&](uint32_t raw_idx, uint32_t field_idx) {
    const uint32_t copies = is_allele.Match(2ULL * field_idx) + is_allele.Match(2ULL * field_idx + 1);
    if (copies) patch(raw_idx, copies);
  });
  return PglErr::Success;
}

PglErr GetAux1bHets(const unsigned char* fread_end, const uint64_t* raw_genovec, uint32_t aux1b_mode,
                    uint32_t raw_sample_ct, uint32_t allele_ct, uint32_t raw_10_ct, const unsigned char** fread_pp,
                    uint32_t* deltalist_workspace, uint64_t* aux1b_hets, uint32_t* aux1b_het_present_ptr) {
  *aux1b_het_present_ptr = 0;
  if (aux1b_mode == kAux1ModeAbsent) return PglErr::Success;
  Aux1bTrack track;
  const PglErr reterr =
      ReadAux1b(fread_end, aux1b_mode, raw_sample_ct, allele_ct, raw_10_ct, fread_pp, deltalist_workspace, &track);
  if (reterr != PglErr::Success) return reterr;
  bool any = false;
  auto mark = [&](uint32_t raw_idx) {
    if (!any) {
      // The output is left alone unless some het is found.
      memset(aux1b_hets, 0, DivUp(raw_sample_ct, kBitsPerWord) * kBytesPerWord);
      any = true;
    }
    SetBit(raw_idx, aux1b_hets);
  };
  if (allele_ct == 3) {
    FieldMatcher is_het(track.pairs, track.pair_bytes, 1, 0);
    VisitAux1Patched(track.presence, raw_genovec, raw_sample_ct, 2, [&](uint32_t raw_idx, uint32_t field_idx) {
      if (is_het.Match(field_idx)) mark(raw_idx);
    });
  } else {
    // With X = pairs ^ (pairs << code_bits), a pair's upper code in X is
    // zero exactly when its two codes agree.
    const uint32_t pair_bits = Aux1bPairBits(allele_ct);
    const uint32_t code_bits = pair_bits / 2;
    const uint64_t code_mask = (1ULL << code_bits) - 1;
    uint64_t word_idx = UINT64_MAX;
    uint64_t x = 0;
    VisitAux1Patched(track.presence, raw_genovec, raw_sample_ct, 2, [&](uint32_t raw_idx, uint32_t field_idx) {
      const uint64_t bit = static_cast<uint64_t>(field_idx) * pair_bits;
      if (bit / 64 != word_idx) {
        word_idx = bit / 64;
        const uint64_t w = LoadFieldWord(track.pairs, track.pair_bytes, word_idx);
        x = w ^ (w << code_bits);
      }
      if ((x >> (bit % 64 + code_bits)) & code_mask) mark(raw_idx);
    });
  }
  *aux1b_het_present_ptr = any;
  return PglErr::Success;
}

PglErr Get1Multiallelic(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
                        uint32_t vidx, uint32_t allele_idx, PgenReaderStruct* pgrp, const unsigned char** fread_pp,
                        const unsigned char** fread_endp, uint64_t* all_hets, const uint64_t** multiallelic_hets_ptr,
                        uint64_t* genovec) {
  if (multiallelic_hets_ptr) *multiallelic_hets_ptr = nullptr;
  if (!sample_ct) return PglErr::Success;
  // Allele 0 is the inverted allele-1 view (PgrGet1).
  if (!allele_idx) return PglErr::ImproperCall;
  const PgenFileInfoStruct& info = pgrp->info;
  const uint32_t raw_sample_ct = info.raw_sample_ct;
  const uint32_t vrtype = GetPgfiVrtype(&info, vidx);
  const bool has_tracks = vrtype & kVrtypeMultiallelic;
  // No sample carries an allele above 1 when there is no patch track.
  auto only_missing = [&]() {
    uint64_t* w = genovec;
    for (uint64_t i = 0, n = GenovecWholeVecWords(sample_ct); i != n; ++i) {
      w[i] = (w[i] & (w[i] >> 1) & kMask5555) * 3;
    }
  };
  if (!has_tracks && !fread_pp && !all_hets) {
    // Nothing but the calls is wanted: no raw copy needed.
    const PglErr reterr = ReadGenovecSubsetUnsafe(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, pgrp,
                                                  nullptr, nullptr, genovec);
    if (reterr == PglErr::Success && allele_idx != 1) only_missing();
    return reterr;
  }
  const uint32_t allele_ct = VariantAlleleCt(info, vidx);
  if (has_tracks) {
    if (!info.allele_idx_offsets || allele_ct < 3) return ResetReaderAfterError(PglErr::Malformed, pgrp);
    // The reader's buffers were sized for max_allele_count alleles.
    if (allele_ct > info.max_allele_count) return PglErr::ImproperCall;
  }
  uint64_t* raw_genovec = pgrp->genovec_work_buf;
  if (!raw_genovec) return PglErr::ImproperCall;
  const bool subsetting = sample_ct != raw_sample_ct;
  const unsigned char* p;
  const unsigned char* end;
  PglErr reterr = ReadRawGenovec(subsetting, vidx, pgrp, &p, &end, raw_genovec);
  if (reterr != PglErr::Success) return reterr;
  ZeroTrailingQuaters(raw_sample_ct, raw_genovec);
  if (subsetting) {
    CopyQuaterarrNonemptySubset(raw_genovec, sample_subset, raw_sample_ct, sample_ct, genovec);
  } else {
    memcpy(genovec, raw_genovec, GenovecWholeVecWords(raw_sample_ct) * kBytesPerWord);
  }
  if (fread_pp) *fread_endp = end;
  if (all_hets) {
    DetectGenovecHetsHw(raw_genovec, static_cast<uint32_t>(DivUp(raw_sample_ct, kBitsPerWordD2)),
                        reinterpret_cast<uint32_t*>(all_hets));
    ZeroTrailingBits(raw_sample_ct, all_hets);
  }
  if (allele_idx != 1) only_missing();
  if (!has_tracks) {
    if (fread_pp) *fread_pp = p;
    return PglErr::Success;
  }
  Aux1Modes modes;
  if (!ReadAux1Modes(&p, end, raw_genovec, raw_sample_ct, &modes)) {
    return ResetReaderAfterError(PglErr::Malformed, pgrp);
  }
  const uint64_t* subset_or_null = subsetting ? sample_subset : nullptr;
  reterr = GenovecAux1aUpdate(end, subset_or_null, subset_cumulative_popcounts, raw_genovec, modes.aux1a, raw_sample_ct,
                              allele_ct, allele_idx, 1, modes.raw_01_ct, &p, genovec, pgrp->difflist_sample_id_buf);
  if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
  const unsigned char* aux1b_start = p;
  reterr = GenovecAux1bStandardUpdate(end, subset_or_null, subset_cumulative_popcounts, raw_genovec, modes.aux1b,
                                      raw_sample_ct, allele_ct, allele_idx, modes.raw_10_ct, &p, genovec,
                                      pgrp->difflist_sample_id_buf);
  if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
  if (fread_pp) *fread_pp = p;
  if (all_hets) {
    uint32_t het_present;
    reterr = GetAux1bHets(end, raw_genovec, modes.aux1b, raw_sample_ct, allele_ct, modes.raw_10_ct, &aux1b_start,
                          pgrp->difflist_sample_id_buf, pgrp->aux_bitarray_buf, &het_present);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    if (het_present) {
      const uint64_t* hets = MergeAux1bHets(sample_subset, sample_ct, pgrp, all_hets);
      if (multiallelic_hets_ptr) *multiallelic_hets_ptr = hets;
    }
  }
  return PglErr::Success;
}

}  // namespace pgenio
