// Skipping the multiallelic patch tracks (vrtype 0x08) to reach the tracks
// behind them. Each track is a presence part (a bitarray over the calls it can
// patch, or a deltalist of raw sample ids) followed by packed value fields
// whose width depends on the variant's allele count. Skipping counts the
// patched calls without decoding the list's ids.
#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_aux1_util.h"

namespace pgenio {

namespace {

// Moves past a presence part and returns the number of patched calls in *patched_ct.
PglErr SkipAux1Presence(const unsigned char* fread_end, uint32_t mode, uint32_t raw_sample_ct, uint32_t patchable_ct,
                        const unsigned char** fread_pp, uint32_t* patched_ct) {
  if (mode == kAux1ModeBitarray) {
    if (!patchable_ct) return PglErr::Malformed;
    const uint64_t byte_ct = DivUp(patchable_ct, 8);
    if (static_cast<uint64_t>(fread_end - *fread_pp) < byte_ct) return PglErr::Malformed;
    *patched_ct = static_cast<uint32_t>(PopcountBytes(*fread_pp, byte_ct));
    *fread_pp += byte_ct;
    return PglErr::Success;
  }
  const unsigned char* group_info;
  PglErr reterr = ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, nullptr, &group_info, patched_ct);
  if (reterr != PglErr::Success) return reterr;
  if (!*patched_ct) return PglErr::Malformed;
  return SkipDeltalistIds(fread_end, group_info, *patched_ct, raw_sample_ct, 0, fread_pp);
}

// Skips a track's presence part and then its patched_ct fields of field_bits bits.
PglErr SkipAux1Track(const unsigned char* fread_end, uint32_t mode, uint32_t raw_sample_ct, uint32_t allele_ct,
                     uint32_t patchable_ct, bool pairs, const unsigned char** fread_pp) {
  if (mode == kAux1ModeAbsent) return PglErr::Success;
  // Two alleles leave nothing to patch, and the field widths are undefined.
  if (allele_ct < 3) return PglErr::Malformed;
  uint32_t patched_ct;
  const PglErr reterr = SkipAux1Presence(fread_end, mode, raw_sample_ct, patchable_ct, fread_pp, &patched_ct);
  if (reterr != PglErr::Success) return reterr;
  const uint32_t field_bits = pairs ? Aux1bPairBits(allele_ct) : Aux1aFieldBits(allele_ct);
  const uint64_t byte_ct = PackedFieldBytes(patched_ct, field_bits);
  if (static_cast<uint64_t>(fread_end - *fread_pp) < byte_ct) return PglErr::Malformed;
  *fread_pp += byte_ct;
  return PglErr::Success;
}

}  // namespace

PglErr SkipAux1a(const unsigned char* fread_end, uint32_t aux1a_mode, uint32_t raw_sample_ct, uint32_t allele_ct,
                 uint32_t raw_01_ct, const unsigned char** fread_pp) {
  return SkipAux1Track(fread_end, aux1a_mode, raw_sample_ct, allele_ct, raw_01_ct, false, fread_pp);
}

PglErr SkipAux1b(const unsigned char* fread_end, uint32_t aux1b_mode, uint32_t raw_sample_ct, uint32_t allele_ct,
                 uint32_t raw_10_ct, const unsigned char** fread_pp) {
  return SkipAux1Track(fread_end, aux1b_mode, raw_sample_ct, allele_ct, raw_10_ct, true, fread_pp);
}

PglErr SkipAux1(const unsigned char* fread_end, const uint64_t* raw_genovec, uint32_t raw_sample_ct, uint32_t allele_ct,
                const unsigned char** fread_pp) {
  // A record that ends at the mode byte is cut short; tracks on a variant of
  // two alleles cannot be valid, even when both are absent.
  if (*fread_pp >= fread_end || allele_ct < 3) return PglErr::Malformed;
  const uint32_t aux1a_mode = **fread_pp & 15;
  const uint32_t aux1b_mode = **fread_pp >> 4;
  ++*fread_pp;
  uint32_t raw_01_ct = 0;
  uint32_t raw_10_ct = 0;
  if (aux1a_mode == kAux1ModeBitarray || aux1b_mode == kAux1ModeBitarray) {
    GenovecCount12Unsafe(raw_genovec, raw_sample_ct, &raw_01_ct, &raw_10_ct);
  }
  const PglErr reterr = SkipAux1a(fread_end, aux1a_mode, raw_sample_ct, allele_ct, raw_01_ct, fread_pp);
  if (reterr != PglErr::Success) return reterr;
  return SkipAux1b(fread_end, aux1b_mode, raw_sample_ct, allele_ct, raw_10_ct, fread_pp);
}

}  // namespace pgenio
