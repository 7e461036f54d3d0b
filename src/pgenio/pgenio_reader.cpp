// Binding readers to an opened file: the reader arena, the first record
// position, the LD base search and the reader's cleanup.
#include <cstring>

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_errtext.h"
#include "util/bytes.h"

namespace pgenio {

namespace {

using util::DivUp;

// Reader arena regions in carving order.
enum ReaderRegion {
  kRecordBuf,
  kLdBaseRawGenovec,
  kDifflistSampleIdBuf,
  kRaregenoBuf,
  kLdBaseGenovec,
  kGenovecWorkBuf,
  kAuxBitarrayBuf,
  kAuxAlleleBuf,
  kHetBitarrayBuf,
  kPhaseWorkBuf,
  kDosagePresentBuf,
  kDphasePresentBuf,
  kReaderRegionCt
};

// Cache lines of each region, 0 for regions the file does not need (a
// present region may also have 0 lines, e.g. the difflist codes of fewer
// than 8 samples).
struct ReaderLayout {
  uint32_t lines[kReaderRegionCt];
  bool present[kReaderRegionCt];
};

ReaderLayout LayOutReader(uint32_t raw_sample_ct, PgenGlobalFlags gflags, uint32_t max_allele_ct,
                          uint32_t record_buf_byte_ct) {
  const uint64_t n = raw_sample_ct;
  const uint32_t genovec_lines = static_cast<uint32_t>(DivUp(n, 256));  // 2 bits per sample
  const uint32_t bitarray_lines = static_cast<uint32_t>(DivUp(n, 512));
  const bool difflist = HasGlobalFlag(gflags, PgenGlobalFlags::has_difflist);
  const bool multiallelic = max_allele_ct > 2;
  const bool hphase = HasGlobalFlag(gflags, PgenGlobalFlags::has_hphase);
  const bool dosage = HasGlobalFlag(gflags, PgenGlobalFlags::has_dosage);
  ReaderLayout layout{};
  auto set = [&layout](ReaderRegion region, bool present, uint64_t lines) {
    layout.present[region] = present;
    layout.lines[region] = present ? static_cast<uint32_t>(lines) : 0;
  };
  set(kRecordBuf, true, DivUp(record_buf_byte_ct, kCachelineBytes));
  set(kLdBaseRawGenovec, true, genovec_lines);
  // A difflist holds at most n/8 entries: 4-byte sample ids, 2-bit codes.
  set(kDifflistSampleIdBuf, difflist || multiallelic, n / 128 + 1);
  set(kRaregenoBuf, difflist, DivUp(n / 8, 256));
  set(kLdBaseGenovec, HasGlobalFlag(gflags, PgenGlobalFlags::has_ld), genovec_lines);
  set(kGenovecWorkBuf, multiallelic || hphase || dosage, genovec_lines);
  set(kAuxBitarrayBuf, multiallelic, bitarray_lines);
  set(kAuxAlleleBuf, multiallelic, DivUp(2 * static_cast<uint64_t>(max_allele_ct), 8));
  set(kHetBitarrayBuf, hphase, bitarray_lines);
  set(kPhaseWorkBuf, hphase, bitarray_lines);
  set(kDosagePresentBuf, dosage, bitarray_lines);
  set(kDphasePresentBuf, HasGlobalFlag(gflags, PgenGlobalFlags::has_dphase), bitarray_lines);
  return layout;
}

}  // namespace

uint32_t CountPgrAllocCachelinesRequired(uint32_t raw_sample_ct, PgenGlobalFlags gflags, uint32_t max_allele_ct,
                                         uint32_t record_buf_byte_ct) {
  const ReaderLayout layout = LayOutReader(raw_sample_ct, gflags, max_allele_ct, record_buf_byte_ct);
  uint32_t total = 0;
  for (uint32_t lines : layout.lines) {
    total += lines;
  }
  return total;
}

void PreinitPgr(PgenReaderStruct* pgrp) { pgrp->file = nullptr; }

PglErr PgrInit(const char* fname, uint32_t max_record_width, PgenFileInfoStruct* pgfip, PgenReaderStruct* pgrp,
               unsigned char* pgr_alloc) {
  const bool fixed_width = pgfip->fixed_record_width != 0;
  if (!fname || !pgr_alloc || (!fixed_width && !pgfip->record_offsets)) {
    return PglErr::ImproperCall;
  }
  if (pgfip->shared_file) {
    pgrp->file = pgfip->shared_file;
    pgfip->shared_file = nullptr;
  } else {
    pgrp->file = std::fopen(fname, "rb");
    if (!pgrp->file) {
      return PglErr::OpenFail;
    }
  }
  const uint64_t start = fixed_width ? pgfip->fixed_record_start : pgfip->record_offsets[0];
  if (fseeko(pgrp->file, static_cast<off_t>(start), SEEK_SET)) {
    return PglErr::ReadFail;
  }
  pgrp->info = *pgfip;

  const ReaderLayout layout =
      LayOutReader(pgfip->raw_sample_ct, pgfip->global_flags, pgfip->max_allele_count, max_record_width);
  unsigned char* regions[kReaderRegionCt];
  unsigned char* cursor = pgr_alloc;
  for (uint32_t r = 0; r < kReaderRegionCt; ++r) {
    regions[r] = layout.present[r] ? cursor : nullptr;
    cursor += static_cast<uint64_t>(layout.lines[r]) * kCachelineBytes;
  }
  auto words = [&regions](ReaderRegion r) { return reinterpret_cast<uint64_t*>(regions[r]); };
  pgrp->record_buf = regions[kRecordBuf];
  pgrp->ld_base_raw_genovec = words(kLdBaseRawGenovec);
  pgrp->difflist_sample_id_buf = reinterpret_cast<uint32_t*>(regions[kDifflistSampleIdBuf]);
  pgrp->raregeno_buf = words(kRaregenoBuf);
  pgrp->ld_base_genovec = words(kLdBaseGenovec);
  pgrp->genovec_work_buf = words(kGenovecWorkBuf);
  pgrp->aux_bitarray_buf = words(kAuxBitarrayBuf);
  pgrp->aux_allele_buf = regions[kAuxAlleleBuf];
  pgrp->het_bitarray_buf = words(kHetBitarrayBuf);
  pgrp->phase_work_buf = words(kPhaseWorkBuf);
  pgrp->dosage_present_buf = words(kDosagePresentBuf);
  pgrp->dphase_present_buf = words(kDphasePresentBuf);

  pgrp->next_vidx = 0;
  pgrp->ld_base_vidx = UINT32_MAX;
  pgrp->ld_base_cache_flags = 0;
  return PglErr::Success;
}

namespace {

constexpr uint64_t kEachByte02 = 0x0202020202020202ULL;
constexpr uint64_t kEachByte06 = 0x0606060606060606ULL;

// Bit 1 of each byte set where that vrtype is not LD-compressed.
uint64_t NonLdBytes(const unsigned char* vrtypes) {
  uint64_t w;
  std::memcpy(&w, vrtypes, sizeof(w));
  const uint64_t differs = (w & kEachByte06) ^ kEachByte02;  // zero byte <=> (v & 6) == 2
  return (differs | (differs >> 1)) & kEachByte02;
}

}  // namespace

uint32_t GetLdbaseVidx(const unsigned char* vrtype_index, uint32_t cur_vidx) {
  // Eight entries per step; the index is zero-padded to whole cache lines, so
  // the word holding cur_vidx is always readable.
  uint32_t word_idx = cur_vidx / 8;
  const uint32_t below = cur_vidx % 8;
  uint64_t found = 0;
  if (below) {
    found = NonLdBytes(vrtype_index + 8 * word_idx) & ((uint64_t{1} << (8 * below)) - 1);
  }
  while (!found) {
    if (!word_idx) {
      return 0;
    }
    --word_idx;
    found = NonLdBytes(vrtype_index + 8 * word_idx);
  }
  return word_idx * 8 + static_cast<uint32_t>(63 - __builtin_clzll(found)) / 8;
}

bool CleanupPgr(PgenReaderStruct* pgrp, PglErr* reterrp) { return CloseFileChecked(&pgrp->file, reterrp); }

}  // namespace pgenio
