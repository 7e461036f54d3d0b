// An open file that owns its memory: the handle, the opening sequence (phase
// 1, the info arena, phase 2, the reader arena, PgrInit) in one place, the
// reads of one variant into buffers sized at opening, the cleanup that frees
// it all, and the accessors of the public face.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pgenio/pgenio_internal.h"
#include "util/bytes.h"

namespace pgenio {

namespace {

using util::DivUp;

// Cache lines of a region of `bytes` bytes.
uint64_t LinesFor(uint64_t bytes) { return DivUp(bytes, kCachelineBytes); }

// The workspace after the reader arena, one region per array the reads take,
// each in whole cache lines (so whole-vector accesses stay inside) and sized
// for every sample, since a subset never holds more.
struct Workspace {
  uint64_t subset_lines;      // the subset bitarray: one bit per sample
  uint64_t cumulative_lines;  // its popcounts before each word: one u32 per 64 samples
  uint64_t genovec_lines;     // 2-bit codes: whole 16-byte vectors of 64 samples
  uint64_t present_lines;     // dosage presence: one bit per sample
  uint64_t values_lines;      // dosages: one u16 per sample

  explicit Workspace(uint64_t sample_ct)
      : subset_lines(LinesFor(DivUp(sample_ct, 64) * sizeof(uint64_t))),
        cumulative_lines(LinesFor(DivUp(sample_ct, 64) * sizeof(uint32_t))),
        genovec_lines(LinesFor(DivUp(sample_ct, 64) * 16)),
        present_lines(LinesFor(DivUp(sample_ct, 64) * sizeof(uint64_t))),
        values_lines(LinesFor(sample_ct * sizeof(uint16_t))) {}
  uint64_t lines() const { return subset_lines + cumulative_lines + genovec_lines + present_lines + values_lines; }
};

// Allele counts stored in the index: bits 4 and 5 of the twelfth byte.
bool StoresAlleleCounts(uint32_t index_layout) { return ((index_layout >> 4) & 3) != 0; }

PglErr Fail(PgenFileStep step, PglErr err, PgenFileStruct* pgfp) {
  pgfp->failed_step = step;
  return err;
}

// An aligned block of `lines` cache lines, or null when it cannot be had.
unsigned char* AllocateLines(uint64_t lines) {
  void* block = nullptr;
  if (lines > UINTPTR_MAX / kCachelineBytes) return nullptr;
  if (aligned_malloc(static_cast<uintptr_t>(lines * kCachelineBytes), kCachelineBytes, &block)) return nullptr;
  return static_cast<unsigned char*>(block);
}

}  // namespace

PgenFileStruct* PgenFileCreate() {
  void* block = std::malloc(sizeof(PgenFileStruct));
  if (!block) return nullptr;
  PgenFileStruct* pgfp = static_cast<PgenFileStruct*>(block);
  PreinitPgenFile(pgfp);
  return pgfp;
}

void PgenFileDestroy(PgenFileStruct* pgfp) {
  if (!pgfp) return;
  (void)CleanupPgenFile(pgfp);
  std::free(pgfp);
}

void PreinitPgenFile(PgenFileStruct* pgfp) {
  std::memset(static_cast<void*>(pgfp), 0, sizeof *pgfp);
  PreinitPgfi(&pgfp->info);
  PreinitPgr(&pgfp->reader);
}

PglErr PgenFileOpenHeader(const char* fname, uint32_t raw_variant_ct, uint32_t raw_sample_ct, PgenFileStruct* pgfp,
                          char* errstr_buf) {
  pgfp->failed_step = PgenFileStep::none;
  const size_t len = std::strlen(fname);
  pgfp->fname = static_cast<char*>(std::malloc(len + 1));
  if (!pgfp->fname) return Fail(PgenFileStep::alloc, PglErr::NoMem, pgfp);
  std::memcpy(pgfp->fname, fname, len + 1);
  PglErr err = PgfiInitPhase1(fname, raw_variant_ct, raw_sample_ct, 0, &pgfp->index_layout, &pgfp->info,
                              &pgfp->info_cacheline_ct, errstr_buf);
  if (err != PglErr::Success) return Fail(PgenFileStep::header, err, pgfp);
  return PglErr::Success;
}

PglErr PgenFileLoadIndex(uint32_t allele_counts_preloaded, uint32_t nonref_flags_preloaded, PgenFileStruct* pgfp,
                         char* errstr_buf) {
  if (pgfp->info_cacheline_ct) {
    pgfp->info_arena = AllocateLines(pgfp->info_cacheline_ct);
    if (!pgfp->info_arena) return Fail(PgenFileStep::alloc, PglErr::NoMem, pgfp);
  }
  const PglErr err = PgfiInitPhase2(pgfp->index_layout, allele_counts_preloaded, nonref_flags_preloaded, 0, 0,
                                    pgfp->info.raw_variant_ct, &pgfp->max_record_width, &pgfp->info, pgfp->info_arena,
                                    &pgfp->reader_cacheline_ct, errstr_buf);
  if (err != PglErr::Success) return Fail(PgenFileStep::index, err, pgfp);
  return PglErr::Success;
}

PglErr PgenFileBindReader(PgenFileStruct* pgfp) {
  const Workspace workspace(pgfp->info.raw_sample_ct);
  pgfp->reader_arena = AllocateLines(uint64_t{pgfp->reader_cacheline_ct} + workspace.lines());
  if (!pgfp->reader_arena) return Fail(PgenFileStep::alloc, PglErr::NoMem, pgfp);
  const PglErr err = PgrInit(pgfp->fname, pgfp->max_record_width, &pgfp->info, &pgfp->reader, pgfp->reader_arena);
  if (err != PglErr::Success) return Fail(PgenFileStep::reader, err, pgfp);
  unsigned char* cursor = pgfp->reader_arena + uint64_t{pgfp->reader_cacheline_ct} * kCachelineBytes;
  pgfp->sample_subset = reinterpret_cast<uint64_t*>(cursor);
  cursor += workspace.subset_lines * kCachelineBytes;
  pgfp->subset_cumulative_popcounts = reinterpret_cast<uint32_t*>(cursor);
  cursor += workspace.cumulative_lines * kCachelineBytes;
  pgfp->genovec = reinterpret_cast<uint64_t*>(cursor);
  cursor += workspace.genovec_lines * kCachelineBytes;
  pgfp->dosage_present = reinterpret_cast<uint64_t*>(cursor);
  cursor += workspace.present_lines * kCachelineBytes;
  pgfp->dosage_main = reinterpret_cast<uint16_t*>(cursor);
  pgfp->sample_ct = pgfp->info.raw_sample_ct;
  return PglErr::Success;
}

PglErr PgenFileSetSubset(const uint32_t* sample_ids, uint32_t sample_ct, PgenFileStruct* pgfp, char* errstr_buf) {
  const uint32_t raw_sample_ct = pgfp->info.raw_sample_ct;
  if (!sample_ids) {
    pgfp->sample_ct = raw_sample_ct;
    return PglErr::Success;
  }
  bool proper = sample_ct != 0 && sample_ct <= raw_sample_ct;
  for (uint32_t i = 0; proper && i < sample_ct; ++i) {
    proper = sample_ids[i] < raw_sample_ct && (i == 0 || sample_ids[i - 1] < sample_ids[i]);
  }
  if (!proper) {
    std::snprintf(errstr_buf, kPglErrorTextBytes,
                  "Error: PgenFileOpenReader() sample ids must be strictly increasing and below raw_sample_ct.\n");
    return Fail(PgenFileStep::subset, PglErr::ImproperCall, pgfp);
  }
  const uint32_t word_ct = static_cast<uint32_t>(DivUp(raw_sample_ct, 64));
  uint64_t* subset = pgfp->sample_subset;
  std::memset(subset, 0, word_ct * sizeof(uint64_t));
  for (uint32_t i = 0; i < sample_ct; ++i) subset[sample_ids[i] / 64] |= uint64_t{1} << (sample_ids[i] % 64);
  uint32_t running = 0;
  for (uint32_t w = 0; w < word_ct; ++w) {
    pgfp->subset_cumulative_popcounts[w] = running;
    running += static_cast<uint32_t>(__builtin_popcountll(subset[w]));
  }
  pgfp->sample_ct = sample_ct;
  return PglErr::Success;
}

PglErr PgenFileOpenIndex(PgenFileStruct* pgfp, char* errstr_buf) {
  // Allocated here rather than after phase 1, so that a caller can refuse a
  // file by its counts before any memory they size is taken.
  if (StoresAlleleCounts(pgfp->index_layout) && !pgfp->owned_allele_idx_offsets) {
    const uint64_t bytes = (uint64_t{pgfp->info.raw_variant_ct} + 1) * sizeof(uint64_t);
    pgfp->owned_allele_idx_offsets = reinterpret_cast<uint64_t*>(AllocateLines(LinesFor(bytes)));
    if (!pgfp->owned_allele_idx_offsets) return Fail(PgenFileStep::alloc, PglErr::NoMem, pgfp);
    pgfp->info.allele_idx_offsets = pgfp->owned_allele_idx_offsets;
  }
  // Phase 2 fills the allele offsets, so that the reads know each variant's
  // allele count; nonref flags are never kept, so stored ones are skipped.
  const uint32_t allele_counts_preloaded = pgfp->owned_allele_idx_offsets ? 0 : 1;
  return PgenFileLoadIndex(allele_counts_preloaded, 1, pgfp, errstr_buf);
}

PglErr PgenFileOpenReader(const uint32_t* sample_ids, uint32_t sample_ct, PgenFileStruct* pgfp, char* errstr_buf) {
  const PglErr err = PgenFileBindReader(pgfp);
  if (err != PglErr::Success) return err;
  return PgenFileSetSubset(sample_ids, sample_ct, pgfp, errstr_buf);
}

PglErr PgenFileOpen(const char* fname, uint32_t raw_sample_ct, const uint32_t* sample_ids, uint32_t sample_ct,
                    PgenFileStruct* pgfp, char* errstr_buf) {
  PglErr err = PgenFileOpenHeader(fname, kPgenUnknownCt, raw_sample_ct, pgfp, errstr_buf);
  if (err == PglErr::Success) err = PgenFileOpenIndex(pgfp, errstr_buf);
  if (err == PglErr::Success) err = PgenFileOpenReader(sample_ids, sample_ct, pgfp, errstr_buf);
  return err;
}

PglErr PgenFileGet1(uint32_t vidx, PgenFileStruct* pgfp) {
  if (!pgfp->genovec || vidx >= pgfp->info.raw_variant_ct) return PglErr::ImproperCall;
  return PgrGet1(pgfp->sample_subset, pgfp->subset_cumulative_popcounts, pgfp->sample_ct, vidx, 1, &pgfp->reader,
                 pgfp->genovec);
}

PglErr PgenFileGet1D(uint32_t vidx, PgenFileStruct* pgfp) {
  if (!pgfp->genovec || vidx >= pgfp->info.raw_variant_ct) return PglErr::ImproperCall;
  pgfp->dosage_ct = 0;
  // With allele counts every variant goes through the patched read: a
  // multiallelic variant's hard calls need it, and a two-allele record that
  // carries patch tracks is refused there as it is by PgrGet1.
  if (pgfp->info.allele_idx_offsets) {
    return PgrGetMultiallelic1D(pgfp->sample_subset, pgfp->subset_cumulative_popcounts, pgfp->sample_ct, vidx,
                                &pgfp->reader, pgfp->genovec, pgfp->dosage_present, pgfp->dosage_main,
                                &pgfp->dosage_ct);
  }
  return PgrGet1D(pgfp->sample_subset, pgfp->subset_cumulative_popcounts, pgfp->sample_ct, vidx, 1, &pgfp->reader,
                  pgfp->genovec, pgfp->dosage_present, pgfp->dosage_main, &pgfp->dosage_ct);
}

bool PgenFileAtEof(const PgenFileStruct* pgfp) {
  FILE* file = pgfp->reader.file;
  return file && std::feof(file) && !std::ferror(file);
}

PglErr CleanupPgenFile(PgenFileStruct* pgfp) {
  PglErr err = PglErr::Success;
  PgenFileStep failed = PgenFileStep::none;
  if (CleanupPgr(&pgfp->reader, &err)) failed = PgenFileStep::close_reader;
  if (CleanupPgfi(&pgfp->info, &err)) failed = PgenFileStep::close_info;
  // The arenas go after both cleanups: the reader's buffers lie in them.
  aligned_free(pgfp->reader_arena);
  aligned_free(pgfp->info_arena);
  aligned_free(pgfp->owned_allele_idx_offsets);
  std::free(pgfp->fname);
  PreinitPgenFile(pgfp);
  pgfp->failed_step = failed;
  return err;
}

uint32_t PgenFileVariantCt(const PgenFileStruct* pgfp) { return pgfp->info.raw_variant_ct; }
uint32_t PgenFileRawSampleCt(const PgenFileStruct* pgfp) { return pgfp->info.raw_sample_ct; }
uint32_t PgenFileSampleCt(const PgenFileStruct* pgfp) { return pgfp->sample_ct; }
uint32_t PgenFileMaxRecordWidth(const PgenFileStruct* pgfp) { return pgfp->max_record_width; }
uint32_t PgenFileReaderCachelineCt(const PgenFileStruct* pgfp) { return pgfp->reader_cacheline_ct; }
const uint64_t* PgenFileGenovec(const PgenFileStruct* pgfp) { return pgfp->genovec; }
const uint64_t* PgenFileDosagePresent(const PgenFileStruct* pgfp) { return pgfp->dosage_present; }
const uint16_t* PgenFileDosageMain(const PgenFileStruct* pgfp) { return pgfp->dosage_main; }
uint32_t PgenFileDosageCt(const PgenFileStruct* pgfp) { return pgfp->dosage_ct; }
PgenFileStep PgenFileFailedStep(const PgenFileStruct* pgfp) { return pgfp->failed_step; }

}  // namespace pgenio
