// Dosage decoding: hard calls plus 16-bit dosages, walking past the tracks
// that lie between a record's genotype part and its dosage track.
//
// Record tracks in order: genotype part; multiallelic patch tracks (vrtype
// 0x08, after one mode byte); hard-call phase track (0x10); dosage track (0x60:
// 0x20 list, 0x40 unconditional, 0x60 subset bitarray); phased dosages (0x80,
// after the dosage values, not read here).
#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_aux1_util.h"
#include "pgenio/pgenio_read_util.h"

namespace pgenio {

namespace {

constexpr uint32_t kDosageList = 0x20;           // deltalist of samples, then their values
constexpr uint32_t kDosageUnconditional = 0x40;  // one value per sample
constexpr uint16_t kDosageMissing = 65535;       // "no dosage" in the unconditional form
constexpr uint16_t kDosageMax = 32768;           // two copies of the counted allele

// Eight 16-bit lanes.
typedef uint16_t VecU16 __attribute__((vector_size(16), may_alias));

inline bool AnyLane(VecU16 v) {
  uint64_t w[2];
  memcpy(w, &v, sizeof(w));
  return (w[0] | w[1]) != 0;
}

// Copies value_ct stored values to dosage_main in one pass, checking them on
// the way: returns false when one is above two copies (other than 65535 when
// kAllowMissing); *missing_found says whether some value is 65535.
template <bool kAllowMissing>
bool CopyDosagesChecked(const unsigned char* values, uint32_t value_ct, uint16_t* dosage_main, bool* missing_found) {
  const VecU16 max_v = {kDosageMax, kDosageMax, kDosageMax, kDosageMax, kDosageMax, kDosageMax, kDosageMax, kDosageMax};
  const VecU16 missing_v = {kDosageMissing, kDosageMissing, kDosageMissing, kDosageMissing,
                            kDosageMissing, kDosageMissing, kDosageMissing, kDosageMissing};
  VecU16 invalid = {};
  VecU16 missing = {};
  uint32_t i = 0;
  for (; i + 8 <= value_ct; i += 8) {
    VecU16 v;
    memcpy(&v, &values[2ULL * i], sizeof(v));
    memcpy(&dosage_main[i], &v, sizeof(v));
    const VecU16 is_missing = (VecU16)(v == missing_v);
    missing |= is_missing;
    invalid |= kAllowMissing ? ((VecU16)(v > max_v) & ~is_missing) : (VecU16)(v > max_v);
  }
  bool bad = AnyLane(invalid);
  bool any_missing = AnyLane(missing);
  for (; i != value_ct; ++i) {
    const uint16_t v = util::LoadLe16(&values[2ULL * i]);
    dosage_main[i] = v;
    any_missing |= v == kDosageMissing;
    bad |= v > kDosageMax && !(kAllowMissing && v == kDosageMissing);
  }
  *missing_found = any_missing;
  return !bad;
}

// Unconditional dosages of all samples, already copied to dosage_main:
// squeezes out the missing ones (65535), clearing their presence bits.
// Returns the number kept.
uint32_t DropMissingDosages(const unsigned char* values, uint32_t raw_sample_ct, uint64_t* dosage_present,
                            uint16_t* dosage_main) {
  uint32_t first_missing = 0;
  while (util::LoadLe16(&values[2ULL * first_missing]) != kDosageMissing) ++first_missing;
  uint32_t dosage_ct = first_missing;
  for (uint32_t sample_idx = first_missing; sample_idx != raw_sample_ct; ++sample_idx) {
    const uint16_t v = util::LoadLe16(&values[2ULL * sample_idx]);
    if (v == kDosageMissing) {
      ClearBit(sample_idx, dosage_present);
    } else {
      dosage_main[dosage_ct++] = v;
    }
  }
  return dosage_ct;
}

// Marks (bit 15 of a 16-bit lane) the lanes of w holding a value above two
// copies, leaving out 65535 when allow_missing. The per-lane additions stay
// below 0xFFFF, so no carry crosses a lane.
inline uint64_t InvalidDosageLanes(uint64_t w, bool allow_missing) {
  constexpr uint64_t kLaneHigh = 0x8000800080008000ULL;
  constexpr uint64_t kLaneLow = 0x7FFF7FFF7FFF7FFFULL;
  uint64_t invalid = w & kLaneHigh & ((w & kLaneLow) + kLaneLow);
  if (allow_missing) {
    const uint64_t inv = ~w;
    invalid &= ((inv & kLaneLow) + kLaneLow) | inv;  // lanes other than 65535
  }
  return invalid;
}

// True when each of the value_ct stored values is a dosage (at most two
// copies) or, with allow_missing, the unconditional form's missing marker.
bool DosageValuesValid(const unsigned char* values, uint32_t value_ct, bool allow_missing) {
  uint64_t invalid = 0;
  uint32_t i = 0;
  for (; i + 4 <= value_ct; i += 4) invalid |= InvalidDosageLanes(LoadWordUnaligned(&values[2ULL * i]), allow_missing);
  for (; i != value_ct; ++i) {
    const uint16_t v = util::LoadLe16(&values[2ULL * i]);
    if (v > kDosageMax && !(allow_missing && v == kDosageMissing)) return false;
  }
  return !invalid;
}

}  // namespace

PglErr ParseAux2Subset(const unsigned char* fread_end, const uint64_t* sample_subset, const uint64_t* all_hets,
                       const uint64_t* multiallelic_hets, uint32_t raw_sample_ct, uint32_t sample_ct,
                       const unsigned char** fread_pp, uint64_t* phasepresent, uint64_t* phaseinfo,
                       uint32_t* phasepresent_ct_ptr) {
  // Multiallelic hets are already part of all_hets; both track forms keep them.
  (void)multiallelic_hets;
  const uint32_t raw_word_ct = static_cast<uint32_t>(DivUp(raw_sample_ct, kBitsPerWord));
  const uint64_t het_ct = PopcountWordArr(all_hets, raw_word_ct);
  if (!het_ct) return PglErr::Malformed;  // a phase track is never stored without hets
  // First part: the explicit-presence flag, then one bit per het.
  const unsigned char* first_part = *fread_pp;
  const uint64_t first_part_bytes = 1 + het_ct / 8;
  if (static_cast<uint64_t>(fread_end - first_part) < first_part_bytes) return PglErr::Malformed;
  const bool explicit_presence = first_part[0] & 1;
  const unsigned char* second_part = first_part + first_part_bytes;
  uint64_t phased_ct = het_ct;
  if (explicit_presence) {
    phased_ct = PopcountBytes(first_part, first_part_bytes) - 1;
    if (!phased_ct) return PglErr::Malformed;
    const uint64_t second_part_bytes = DivUp(phased_ct, 8);
    if (static_cast<uint64_t>(fread_end - second_part) < second_part_bytes) return PglErr::Malformed;
    *fread_pp = second_part + second_part_bytes;
  } else {
    *fread_pp = second_part;
  }
  if (!phasepresent) return PglErr::Success;
  const bool subsetting = sample_subset && sample_ct != raw_sample_ct;
  const uint32_t out_word_ct = static_cast<uint32_t>(DivUp(sample_ct, kBitsPerWord));
  const uint32_t het_ct32 = static_cast<uint32_t>(het_ct);
  if (!explicit_presence) {
    if (subsetting) {
      CopyBitarrSubset(all_hets, sample_subset, sample_ct, phasepresent);
      ExpandThenSubsetBytearr(first_part, all_hets, sample_subset, het_ct32, sample_ct, 1, phaseinfo);
    } else {
      memcpy(phasepresent, all_hets, raw_word_ct * static_cast<uint64_t>(kBytesPerWord));
      ExpandBytearr(first_part, all_hets, raw_word_ct, het_ct32, 1, phaseinfo);
    }
  } else {
    if (subsetting) {
      ExpandThenSubsetBytearrNested(second_part, first_part, all_hets, sample_subset, sample_ct,
                                    static_cast<uint32_t>(phased_ct), 1, phasepresent, phaseinfo);
    } else {
      ExpandBytearrNested(second_part, first_part, all_hets, raw_word_ct, static_cast<uint32_t>(phased_ct), 1,
                          phasepresent, phaseinfo);
    }
  }
  const uint32_t phasepresent_ct = static_cast<uint32_t>(PopcountWordArr(phasepresent, out_word_ct));
  if (!phasepresent_ct) memset(phaseinfo, 0, out_word_ct * static_cast<uint64_t>(kBytesPerWord));
  if (phasepresent_ct_ptr) *phasepresent_ct_ptr = phasepresent_ct;
  return PglErr::Success;
}

PglErr ReadGenovecHphaseSubsetUnsafe(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                                     uint32_t sample_ct, uint32_t vidx, PgenReaderStruct* pgrp,
                                     const unsigned char** fread_pp, const unsigned char** fread_endp,
                                     uint64_t* genovec, uint64_t* phasepresent, uint64_t* phaseinfo,
                                     uint32_t* phasepresent_ct_ptr) {
  const PgenFileInfoStruct& info = pgrp->info;
  const uint32_t vrtype = GetPgfiVrtype(&info, vidx);
  const bool has_multiallelic = vrtype & kVrtypeMultiallelic;
  const bool has_hphase = vrtype & kVrtypeHphase;
  if ((!has_multiallelic && !has_hphase) || (!fread_pp && !has_hphase)) {
    if (phasepresent_ct_ptr) *phasepresent_ct_ptr = 0;
    return ReadGenovecSubsetUnsafe(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, pgrp, fread_pp,
                                   fread_endp, genovec);
  }
  // Without allele counts the patch tracks cannot be read: no valid record has them.
  if (has_multiallelic && !info.allele_idx_offsets) return ResetReaderAfterError(PglErr::Malformed, pgrp);
  const uint32_t raw_sample_ct = info.raw_sample_ct;
  const bool subsetting = sample_ct != raw_sample_ct;
  uint64_t* raw_genovec = (subsetting || has_multiallelic) ? pgrp->genovec_work_buf : genovec;
  const unsigned char* p;
  const unsigned char* end;
  PglErr reterr = ReadRawGenovec(subsetting, vidx, pgrp, &p, &end, raw_genovec);
  if (reterr != PglErr::Success) return reterr;
  ZeroTrailingQuaters(raw_sample_ct, raw_genovec);
  if (raw_genovec != genovec) {
    CopyQuaterarrNonemptySubset(raw_genovec, sample_subset, raw_sample_ct, sample_ct, genovec);
  }
  const uint32_t allele_ct = VariantAlleleCt(info, vidx);
  // As for the patched read: tracks on a two-allele variant cannot be valid.
  if (has_multiallelic && allele_ct < 3) return ResetReaderAfterError(PglErr::Malformed, pgrp);
  if (!has_hphase) {
    reterr = SkipAux1(end, raw_genovec, raw_sample_ct, allele_ct, &p);
    *fread_pp = p;
    *fread_endp = end;
    return (reterr == PglErr::Success) ? reterr : ResetReaderAfterError(reterr, pgrp);
  }
  uint64_t* all_hets = pgrp->het_bitarray_buf;
  DetectGenovecHetsHw(raw_genovec, static_cast<uint32_t>(DivUp(raw_sample_ct, kBitsPerWordD2)),
                      reinterpret_cast<uint32_t*>(all_hets));
  ZeroTrailingBits(raw_sample_ct, all_hets);
  const uint64_t* multiallelic_hets = nullptr;
  if (has_multiallelic) {
    Aux1Modes modes;
    if (!ReadAux1Modes(&p, end, raw_genovec, raw_sample_ct, &modes)) {
      return ResetReaderAfterError(PglErr::Malformed, pgrp);
    }
    reterr = SkipAux1a(end, modes.aux1a, raw_sample_ct, allele_ct, modes.raw_01_ct, &p);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    uint32_t aux1b_het_present = 0;
    reterr = GetAux1bHets(end, raw_genovec, modes.aux1b, raw_sample_ct, allele_ct, modes.raw_10_ct, &p,
                          pgrp->difflist_sample_id_buf, pgrp->aux_bitarray_buf, &aux1b_het_present);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
    if (aux1b_het_present) multiallelic_hets = MergeAux1bHets(sample_subset, sample_ct, pgrp, all_hets);
  }
  reterr = ParseAux2Subset(end, subsetting ? sample_subset : nullptr, all_hets, multiallelic_hets, raw_sample_ct,
                           sample_ct, &p, phasepresent, phaseinfo, phasepresent_ct_ptr);
  if (fread_pp) {
    *fread_pp = p;
    *fread_endp = end;
  }
  return (reterr == PglErr::Success) ? reterr : ResetReaderAfterError(reterr, pgrp);
}

PglErr ParseDosage16(const unsigned char* fread_ptr, const unsigned char* fread_end, const uint64_t* sample_subset,
                     uint32_t sample_ct, uint32_t vidx, uint32_t allele_ct, PgenReaderStruct* pgrp,
                     uint32_t* dosage_ct_ptr, uint64_t* dosage_present, uint16_t* dosage_main) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  const uint32_t form = GetPgfiVrtype(&pgrp->info, vidx) & kVrtypeDosageMask;
  const bool subsetting = sample_ct != raw_sample_ct;
  uint64_t* raw_present = subsetting ? pgrp->dosage_present_buf : dosage_present;
  const unsigned char* p = fread_ptr;
  uint32_t raw_dosage_ct;
  if (form == kDosageList) {
    if (ParseAndSaveDeltalistAsBitarr(fread_end, raw_sample_ct, &p, raw_present, &raw_dosage_ct) != PglErr::Success) {
      return PglErr::Malformed;
    }
  } else if (form == kDosageUnconditional) {
    SetAllBits(raw_sample_ct, raw_present);
    raw_dosage_ct = raw_sample_ct;
  } else {
    const uint64_t byte_ct = DivUp(raw_sample_ct, 8);
    if (static_cast<uint64_t>(fread_end - p) < byte_ct) return PglErr::Malformed;
    // Bits past the last sample must be clear, or the value count would not
    // match any sample.
    if ((raw_sample_ct % 8) && (p[byte_ct - 1] >> (raw_sample_ct % 8))) return PglErr::Malformed;
    raw_present[(raw_sample_ct - 1) / kBitsPerWord] = 0;
    memcpy(raw_present, p, byte_ct);
    p += byte_ct;
    raw_dosage_ct = static_cast<uint32_t>(PopcountWordArr(raw_present, DivUp(raw_sample_ct, kBitsPerWord)));
  }
  const uint64_t value_bytes = 2ULL * raw_dosage_ct;
  if (static_cast<uint64_t>(fread_end - p) < value_bytes) return PglErr::Malformed;
  // A value above two copies can only come from a damaged record. All stored
  // values are checked, selected or not, so that the verdict on a record does
  // not depend on the sample selection. With every sample selected the check
  // goes with the copy below.
  const bool unconditional = form == kDosageUnconditional;
  if (subsetting && !DosageValuesValid(p, raw_dosage_ct, unconditional)) return PglErr::Malformed;
  uint32_t dosage_ct = raw_dosage_ct;
  if (subsetting) {
    CopyBitarrSubset(raw_present, sample_subset, sample_ct, dosage_present);
    dosage_ct = static_cast<uint32_t>(PopcountWordArr(dosage_present, DivUp(sample_ct, kBitsPerWord)));
  }
  if (dosage_ct_ptr) *dosage_ct_ptr = dosage_ct;
  if (!dosage_ct) return PglErr::Success;
  if (allele_ct != 2) {
    if (!subsetting && !DosageValuesValid(p, raw_dosage_ct, unconditional)) return PglErr::Malformed;
    return PglErr::NotYetSupported;  // worded by kParseDosage16MultiallelicText
  }
  if (!subsetting) {
    bool missing_found;
    const bool valid = unconditional ? CopyDosagesChecked<true>(p, raw_dosage_ct, dosage_main, &missing_found)
                                     : CopyDosagesChecked<false>(p, raw_dosage_ct, dosage_main, &missing_found);
    if (!valid) return PglErr::Malformed;
    if (unconditional && missing_found) {
      const uint32_t kept_ct = DropMissingDosages(p, raw_sample_ct, dosage_present, dosage_main);
      if (dosage_ct_ptr) *dosage_ct_ptr = kept_ct;
    }
    return PglErr::Success;
  }
  if (unconditional) {
    // Each selected sample's own value; 65535 clears its presence bit.
    uint32_t kept_ct = 0;
    uint32_t out_idx = 0;
    const uint32_t subset_word_ct = static_cast<uint32_t>(DivUp(raw_sample_ct, kBitsPerWord));
    for (uint32_t widx = 0; widx != subset_word_ct; ++widx) {
      for (uint64_t bits = sample_subset[widx]; bits; bits &= bits - 1, ++out_idx) {
        const uint16_t v = util::LoadLe16(&p[2ULL * (widx * kBitsPerWord + ctzw(bits))]);
        if (v == kDosageMissing) {
          ClearBit(out_idx, dosage_present);
        } else {
          dosage_main[kept_ct++] = v;
        }
      }
    }
    if (dosage_ct_ptr) *dosage_ct_ptr = kept_ct;
    return PglErr::Success;
  }
  if (dosage_ct == raw_dosage_ct) {
    memcpy(dosage_main, p, value_bytes);
    return PglErr::Success;
  }
  // Value k belongs to the k-th set raw presence bit; keep the selected ones.
  uint32_t value_idx = 0;
  uint32_t kept_ct = 0;
  for (uint32_t widx = 0; value_idx != raw_dosage_ct; ++widx) {
    for (uint64_t bits = raw_present[widx]; bits; bits &= bits - 1, ++value_idx) {
      if (IsSet(sample_subset, widx * kBitsPerWord + ctzw(bits))) {
        dosage_main[kept_ct++] = util::LoadLe16(&p[2ULL * value_idx]);
      }
    }
  }
  return PglErr::Success;
}

PglErr PgrGetD(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
               uint32_t vidx, PgenReaderStruct* pgrp, uint64_t* genovec, uint64_t* dosage_present,
               uint16_t* dosage_main, uint32_t* dosage_ct_ptr) {
  if (!sample_ct) {
    *dosage_ct_ptr = 0;
    return PglErr::Success;
  }
  const uint32_t vrtype = GetPgfiVrtype(&pgrp->info, vidx);
  if (!(vrtype & kVrtypeDosageMask) || !dosage_present) {
    *dosage_ct_ptr = 0;
    return ReadGenovecSubsetUnsafe(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, pgrp, nullptr, nullptr,
                                   genovec);
  }
  const unsigned char* p;
  const unsigned char* end;
  PglErr reterr = ReadGenovecHphaseSubsetUnsafe(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, pgrp, &p,
                                                &end, genovec, nullptr, nullptr, nullptr);
  if (reterr != PglErr::Success) return reterr;
  reterr = ParseDosage16(p, end, sample_subset, sample_ct, vidx, VariantAlleleCt(pgrp->info, vidx), pgrp, dosage_ct_ptr,
                         dosage_present, dosage_main);
  return (reterr == PglErr::Success) ? reterr : ResetReaderAfterError(reterr, pgrp);
}

PglErr PgrGet1D(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
                uint32_t vidx, uint8_t allele_idx, PgenReaderStruct* pgrp, uint64_t* genovec, uint64_t* dosage_present,
                uint16_t* dosage_main, uint32_t* dosage_ct_ptr) {
  // Zero samples read nothing, whatever the variant holds.
  if (!sample_ct) {
    *dosage_ct_ptr = 0;
    return PglErr::Success;
  }
  const PgenFileInfoStruct& info = pgrp->info;
  // As in PgrGet1: without allele counts a record with multiallelic tracks
  // cannot give the counts of an alternate allele, with or without dosages.
  if (sample_ct && !info.allele_idx_offsets && allele_idx != 0 && (GetPgfiVrtype(&info, vidx) & kVrtypeMultiallelic)) {
    return PglErr::Malformed;
  }
  if (info.allele_idx_offsets && VariantAlleleCt(info, vidx) != 2 && allele_idx != 0) {
    // Worded by kPgrGet1DMultiallelicText.
    if (GetPgfiVrtype(&info, vidx) & kVrtypeDosageMask) return PglErr::NotYetSupported;
    *dosage_ct_ptr = 0;
    return PgrGet1(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, allele_idx, pgrp, genovec);
  }
  const PglErr reterr = PgrGetD(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, pgrp, genovec,
                                dosage_present, dosage_main, dosage_ct_ptr);
  // Turning the outputs around needs a valid dosage count: only on success.
  if (allele_idx || reterr != PglErr::Success) return reterr;
  GenovecInvertUnsafe(sample_ct, genovec);
  if (*dosage_ct_ptr) BiallelicDosage16Invert(*dosage_ct_ptr, dosage_main);
  return reterr;
}

PglErr PgrGetMultiallelic1D(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                            uint32_t sample_ct, uint32_t vidx, PgenReaderStruct* pgrp, uint64_t* genovec,
                            uint64_t* dosage_present, uint16_t* dosage_main, uint32_t* dosage_ct_ptr) {
  *dosage_ct_ptr = 0;
  if (!sample_ct) return PglErr::Success;
  const PgenFileInfoStruct& info = pgrp->info;
  const uint32_t vrtype = GetPgfiVrtype(&info, vidx);
  if (!(vrtype & kVrtypeDosageMask)) {
    return PgrGet1(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, 1, pgrp, genovec);
  }
  if ((vrtype & kVrtypeMultiallelic) && !info.allele_idx_offsets) return PglErr::Malformed;
  // The phase track lies between the patch tracks and the dosages; skipping it
  // needs every raw het, the patched ones included.
  const bool has_hphase = vrtype & kVrtypeHphase;
  uint64_t* all_hets = has_hphase ? pgrp->het_bitarray_buf : nullptr;
  if (has_hphase && !all_hets) return PglErr::ImproperCall;
  const uint64_t* multiallelic_hets = nullptr;
  const unsigned char* p = nullptr;
  const unsigned char* end = nullptr;
  PglErr reterr = Get1Multiallelic(sample_subset, subset_cumulative_popcounts, sample_ct, vidx, 1, pgrp, &p, &end,
                                   all_hets, &multiallelic_hets, genovec);
  if (reterr != PglErr::Success) return reterr;
  const uint32_t raw_sample_ct = info.raw_sample_ct;
  if (has_hphase) {
    reterr = ParseAux2Subset(end, sample_ct != raw_sample_ct ? sample_subset : nullptr, all_hets, multiallelic_hets,
                             raw_sample_ct, sample_ct, &p, nullptr, nullptr, nullptr);
    if (reterr != PglErr::Success) return ResetReaderAfterError(reterr, pgrp);
  }
  // The track's values count allele 1, whatever the variant's allele count.
  reterr = ParseDosage16(p, end, sample_subset, sample_ct, vidx, 2, pgrp, dosage_ct_ptr, dosage_present, dosage_main);
  return (reterr == PglErr::Success) ? reterr : ResetReaderAfterError(reterr, pgrp);
}

}  // namespace pgenio
