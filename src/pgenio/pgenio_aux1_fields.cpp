// Presence parts and packed value fields of the multiallelic patch tracks.
#include "pgenio/pgenio_aux1_util.h"

namespace pgenio {

PglErr ReadAux1Presence(const unsigned char* fread_end, uint32_t mode, uint32_t raw_sample_ct, uint32_t patchable_ct,
                        const unsigned char** fread_pp, uint32_t* deltalist_workspace, Aux1Presence* presence) {
  *presence = Aux1Presence();
  if (mode == kAux1ModeBitarray) {
    // A bitarray over no calls cannot mark a patch: the writer never stores one.
    if (!patchable_ct) return PglErr::Malformed;
    const uint64_t byte_ct = DivUp(patchable_ct, 8);
    if (static_cast<uint64_t>(fread_end - *fread_pp) < byte_ct) return PglErr::Malformed;
    presence->bits = *fread_pp;
    presence->bit_bytes = byte_ct;
    presence->patched_ct = static_cast<uint32_t>(PopcountBytes(*fread_pp, byte_ct));
    *fread_pp += byte_ct;
    return PglErr::Success;
  }
  uint32_t list_len;
  const PglErr reterr = ParseAndSaveDeltalist(fread_end, raw_sample_ct, fread_pp, deltalist_workspace, &list_len);
  if (reterr != PglErr::Success) return reterr;
  // A stored track patches at least one call.
  if (!list_len) return PglErr::Malformed;
  presence->ids = deltalist_workspace;
  presence->patched_ct = list_len;
  return PglErr::Success;
}

FieldMatcher::FieldMatcher(const unsigned char* fields, uint64_t byte_ct, uint32_t field_bits, uint32_t target)
    : fields_(fields), byte_ct_(byte_ct), field_bits_(field_bits) {
  never_ = field_bits < 32 && (target >> field_bits) != 0;
  // One set bit at the bottom of every field; for 1-bit fields that is every bit.
  uint64_t low = 1;
  for (uint32_t width = field_bits; width < 64; width *= 2) low |= low << width;
  low_ones_ = low;
  top_ones_ = low << (field_bits - 1);
  target_word_ = never_ ? 0 : low * target;
}

uint32_t FieldMatcher::Match(uint64_t idx) {
  if (never_) return 0;
  const uint64_t bit = idx * field_bits_;
  const uint64_t word_idx = bit / 64;
  if (word_idx != word_idx_) {
    word_idx_ = word_idx;
    // Zero-field test: d is zero exactly in the fields equal to the target;
    // setting each field's top bit before subtracting keeps borrows inside
    // their field.
    const uint64_t d = LoadFieldWord(fields_, byte_ct_, word_idx) ^ target_word_;
    match_top_ = ~(d | ((top_ones_ | d) - low_ones_)) & top_ones_;
  }
  return (match_top_ >> (bit % 64 + field_bits_ - 1)) & 1;
}

}  // namespace pgenio
