// Difflists and deltalists: sorted sample lists stored in groups of 64, each
// group opening with a fixed-width sample id followed by varint deltas.
//
// Layout after the count varint L (G = ceil(L/64) groups, w = id bytes):
//   G * w bytes       group start ids
//   G - 1 bytes       per full group, bytes its 63 deltas take beyond 63
//   ceil(L/4) bytes   2-bit codes (difflists only)
//   varints           deltas for every entry but a group's first
#include "pgenio/pgenio.h"
#include "pgenio/pgenio_read_util.h"

namespace pgenio {

namespace {

// Visits the ids of a list whose header was read (*fread_pp at the deltas).
// Ids must lie below raw_sample_ct and increase strictly.
template <typename Visit>
PglErr WalkListIds(const unsigned char* fread_end, const unsigned char* group_info, uint32_t list_len,
                   uint32_t raw_sample_ct, const unsigned char** fread_pp, Visit&& visit) {
  const uint32_t id_bytes = BytesPerSampleId(raw_sample_ct);
  const unsigned char* p = *fread_pp;
  uint64_t sample_idx = 0;
  for (uint32_t i = 0; i != list_len; ++i) {
    if (i % kListGroupSize == 0) {
      const uint64_t group_start = LoadPartialWord(&group_info[(i / kListGroupSize) * id_bytes], id_bytes);
      if (i && group_start <= sample_idx) return PglErr::Malformed;
      sample_idx = group_start;
    } else {
      const uint32_t delta = ReadVarintBounded(&p, fread_end);
      if (delta == 0 || delta >= kInvalidVarint) return PglErr::Malformed;
      sample_idx += delta;
    }
    if (sample_idx >= raw_sample_ct) return PglErr::Malformed;
    visit(i, static_cast<uint32_t>(sample_idx));
  }
  *fread_pp = p;
  return PglErr::Success;
}

}  // namespace

uint32_t ReadVarint(const unsigned char** fread_pp, const unsigned char* fread_end) {
  return ReadVarintBounded(fread_pp, fread_end);
}

PglErr ParseDifflistHeader(const unsigned char* fread_end, uint32_t raw_sample_ct, const unsigned char** fread_pp,
                           uint64_t* raregeno, const unsigned char** group_info_ptr, uint32_t* difflist_len_ptr) {
  const unsigned char* p = *fread_pp;
  const uint32_t list_len = ReadVarintBounded(&p, fread_end);
  *difflist_len_ptr = list_len;
  if (list_len >= kInvalidVarint) return PglErr::Malformed;
  *group_info_ptr = p;
  *fread_pp = p;
  if (!list_len) return PglErr::Success;
  // A list may name at most one sample in eight.
  if (list_len > raw_sample_ct / 8) return PglErr::Malformed;
  const uint64_t group_ct = DivUp(list_len, kListGroupSize);
  const uint64_t header_bytes = group_ct * (BytesPerSampleId(raw_sample_ct) + 1) - 1;
  if (static_cast<uint64_t>(fread_end - p) < header_bytes) return PglErr::Malformed;
  p += header_bytes;
  if (raregeno) {
    const uint64_t code_bytes = DivUp(list_len, 4);
    if (static_cast<uint64_t>(fread_end - p) < code_bytes) return PglErr::Malformed;
    memcpy(raregeno, p, code_bytes);
    p += code_bytes;
  }
  *fread_pp = p;
  return PglErr::Success;
}

PglErr ParseAndApplyDifflist(const unsigned char* fread_end, const unsigned char** fread_pp, PgenReaderStruct* pgrp,
                             uint64_t* genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  uint64_t* raregeno = pgrp->raregeno_buf;
  const unsigned char* group_info;
  uint32_t list_len;
  const PglErr reterr = ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, raregeno, &group_info, &list_len);
  if (reterr != PglErr::Success || !list_len) return reterr;
  return WalkListIds(fread_end, group_info, list_len, raw_sample_ct, fread_pp,
                     [&](uint32_t i, uint32_t sample_idx) {
                       AssignQuaterarrEntry(sample_idx, GetQuaterarrEntry(raregeno, i), genovec);
                     });
}

PglErr ParseAndApplyDifflistSubset(const unsigned char* fread_end, const uint64_t* sample_subset,
                                   const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
                                   const unsigned char** fread_pp, PgenReaderStruct* pgrp, uint64_t* genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  if (sample_ct == raw_sample_ct) return ParseAndApplyDifflist(fread_end, fread_pp, pgrp, genovec);
  uint64_t* raregeno = pgrp->raregeno_buf;
  const unsigned char* group_info;
  uint32_t list_len;
  const PglErr reterr = ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, raregeno, &group_info, &list_len);
  if (reterr != PglErr::Success || !list_len) return reterr;
  return WalkListIds(fread_end, group_info, list_len, raw_sample_ct, fread_pp,
                     [&](uint32_t i, uint32_t sample_idx) {
                       if (!IsSet(sample_subset, sample_idx)) return;
                       AssignQuaterarrEntry(RawToSubsetIdx(sample_subset, subset_cumulative_popcounts, sample_idx),
                                            GetQuaterarrEntry(raregeno, i), genovec);
                     });
}

PglErr SkipDeltalistIds(const unsigned char* fread_end, const unsigned char* group_info, uint32_t difflist_len,
                        uint32_t raw_sample_ct, uint32_t has_genotypes, const unsigned char** fread_pp) {
  const uint64_t group_ct = DivUp(difflist_len, kListGroupSize);
  const unsigned char* p = &group_info[group_ct * BytesPerSampleId(raw_sample_ct)];
  if (static_cast<uint64_t>(fread_end - p) < group_ct - 1) return PglErr::Malformed;
  const uint64_t extra_byte_sum = BytesumArr(p, group_ct - 1);
  p += group_ct - 1;
  // Every full group's 63 deltas take 63 bytes plus its stored extra.
  uint64_t skip = (group_ct - 1) * (kListGroupSize - 1) + extra_byte_sum;
  if (has_genotypes) skip += DivUp(difflist_len, 4);
  if (static_cast<uint64_t>(fread_end - p) < skip) return PglErr::Malformed;
  p += skip;
  // The last group's deltas: count varint terminators (bit 7 clear).
  uint32_t remaining = (difflist_len - 1) % kListGroupSize;
  while (remaining >= 8 && fread_end - p >= 8) {
    remaining -= PopcountWord(~LoadWordUnaligned(p) & 0x8080808080808080ULL);
    p += 8;
  }
  while (remaining) {
    if (p >= fread_end) return PglErr::Malformed;
    if (!(*p++ & 0x80)) --remaining;
  }
  *fread_pp = p;
  return PglErr::Success;
}

PglErr ParseAndSaveDeltalist(const unsigned char* fread_end, uint32_t raw_sample_ct, const unsigned char** fread_pp,
                             uint32_t* deltalist, uint32_t* deltalist_len_ptr) {
  const unsigned char* group_info;
  const PglErr reterr = ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, nullptr, &group_info, deltalist_len_ptr);
  if (reterr != PglErr::Success || !*deltalist_len_ptr) return reterr;
  return WalkListIds(fread_end, group_info, *deltalist_len_ptr, raw_sample_ct, fread_pp,
                     [&](uint32_t i, uint32_t sample_idx) { deltalist[i] = sample_idx; });
}

PglErr ParseAndSaveDeltalistAsBitarr(const unsigned char* fread_end, uint32_t raw_sample_ct,
                                     const unsigned char** fread_pp, uint64_t* deltalist_include,
                                     uint32_t* deltalist_len_ptr) {
  const unsigned char* group_info;
  const PglErr reterr = ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, nullptr, &group_info, deltalist_len_ptr);
  if (reterr != PglErr::Success) return reterr;
  memset(deltalist_include, 0, DivUp(raw_sample_ct, kBitsPerWord) * kBytesPerWord);
  if (!*deltalist_len_ptr) return PglErr::Success;
  return WalkListIds(fread_end, group_info, *deltalist_len_ptr, raw_sample_ct, fread_pp,
                     [&](uint32_t, uint32_t sample_idx) { SetBit(sample_idx, deltalist_include); });
}

}  // namespace pgenio
