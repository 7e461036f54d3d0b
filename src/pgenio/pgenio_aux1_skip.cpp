// Skipping the multiallelic patch tracks (vrtype 0x08) to reach the tracks
// behind them. Each track is a presence part (a bitarray over the calls it can
// patch, or a deltalist of raw sample ids) followed by packed value fields
// whose width depends on the variant's allele count.
#include "pgenio/pgenio.h"
#include "pgenio/pgenio_read_util.h"

namespace pgenio {

namespace {

constexpr uint32_t kAux1ModeAbsent = 15;
constexpr uint32_t kAux1ModeBitarray = 0;  // any other mode is a deltalist

// Reads a presence part and returns the number of patched samples in *patched_ct.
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

PglErr SkipBytes(const unsigned char* fread_end, uint64_t byte_ct, const unsigned char** fread_pp) {
  if (static_cast<uint64_t>(fread_end - *fread_pp) < byte_ct) return PglErr::Malformed;
  *fread_pp += byte_ct;
  return PglErr::Success;
}

}  // namespace

PglErr SkipAux1a(const unsigned char* fread_end, uint32_t aux1a_mode, uint32_t raw_sample_ct, uint32_t allele_ct,
                 uint32_t raw_01_ct, const unsigned char** fread_pp) {
  if (aux1a_mode == kAux1ModeAbsent) return PglErr::Success;
  uint32_t patched_ct;
  const PglErr reterr = SkipAux1Presence(fread_end, aux1a_mode, raw_sample_ct, raw_01_ct, fread_pp, &patched_ct);
  if (reterr != PglErr::Success) return reterr;
  // One field of 0, 1, 2, 4 or 8 bits per patched het-ref call: its allele - 2.
  uint64_t value_bytes;
  if (allele_ct == 3) {
    value_bytes = 0;
  } else if (allele_ct == 4) {
    value_bytes = DivUp(patched_ct, 8);
  } else if (allele_ct <= 6) {
    value_bytes = DivUp(patched_ct, 4);
  } else if (allele_ct <= 18) {
    value_bytes = DivUp(patched_ct, 2);
  } else {
    value_bytes = patched_ct;
  }
  return SkipBytes(fread_end, value_bytes, fread_pp);
}

PglErr SkipAux1b(const unsigned char* fread_end, uint32_t aux1b_mode, uint32_t raw_sample_ct, uint32_t allele_ct,
                 uint32_t raw_10_ct, const unsigned char** fread_pp) {
  if (aux1b_mode == kAux1ModeAbsent) return PglErr::Success;
  uint32_t patched_ct;
  const PglErr reterr = SkipAux1Presence(fread_end, aux1b_mode, raw_sample_ct, raw_10_ct, fread_pp, &patched_ct);
  if (reterr != PglErr::Success) return reterr;
  // One pair field of 1, 4, 8 or 16 bits per patched altxy call.
  uint64_t value_bytes;
  if (allele_ct == 3) {
    value_bytes = DivUp(patched_ct, 8);
  } else if (allele_ct <= 5) {
    value_bytes = DivUp(patched_ct, 2);
  } else if (allele_ct <= 17) {
    value_bytes = patched_ct;
  } else {
    value_bytes = 2ULL * patched_ct;
  }
  return SkipBytes(fread_end, value_bytes, fread_pp);
}

PglErr SkipAux1(const unsigned char* fread_end, const uint64_t* raw_genovec, uint32_t raw_sample_ct,
                uint32_t allele_ct, const unsigned char** fread_pp) {
  if (*fread_pp == fread_end) return PglErr::Malformed;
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
