// pgenio: reading PGEN files and variant-major PLINK 1 .bed files.
//
// The library's public face. It holds the records a caller sees (result
// codes, the vrtype bits, the file-wide flags, the file-info and reader
// records), the reads of one variant's hard calls and dosages, and
// PgenFileStruct, an open file that owns its reader and every buffer both
// need: PgenFileOpen opens, PgenFileGet1/PgenFileGet1D read a variant,
// CleanupPgenFile closes and frees. The library never prints: failures come
// back as PglErr codes, with a message in the caller's error-text buffer
// where the operation says so. Phase 1, phase 2, PgrInit, the memory helpers
// and the decoders beneath the reads are declared in pgenio_internal.h, for
// the library's own files and its unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pgenio {

// Result code of the opening and reading operations.
enum class PglErr : uint32_t {
  Success = 0,
  NoMem = 1,            // a block could not be allocated (PgenFileStruct opening only)
  OpenFail = 3,         // the file could not be opened
  ReadFail = 4,         // a seek, read, error-state or close of the file failed
  Malformed = 6,        // the file's contents are invalid
  Inconsistent = 7,     // the file disagrees with values the caller supplied
  SampleMajorBed = 32,  // the file is a sample-major PLINK 1 .bed
  ImproperCall = 62,    // the caller passed improper arguments
  NotYetSupported = 63  // a storage mode or layout this library does not read
};

// A failure flag: false (0) on success, true (1) on failure.
using BoolErr = bool;

// Size of the caller's error-text buffer; messages are cut to fit and always
// terminated. Every message begins "Error: " and ends with a newline.
constexpr size_t kPglErrorTextBytes = 4352;

// Arena sizes are counted in cache lines of this many bytes.
constexpr uint32_t kCachelineBytes = 64;
// Variants per vblock of a variable-width file's index.
constexpr uint32_t kPgenVblockSize = 65536;
// Largest variant count a file may hold.
constexpr uint32_t kPgenMaxVariantCt = 2147483645;
// Largest sample count a file may hold.
constexpr uint32_t kPgenMaxSampleCt = 2147483646;
// A count argument that is not known in advance.
constexpr uint32_t kPgenUnknownCt = UINT32_MAX;
// Longest record this library reads; a whole number of cache lines.
constexpr uint32_t kPgenMaxRecordBytes = 4294836160U;

// ---- The vrtype byte: one per variant, describing its record ----
constexpr uint32_t kVrtypeKindMask = 0x07;      // genotype record kind 0..7
constexpr uint32_t kVrtypeMultiallelic = 0x08;  // multiallelic hard-call track follows
constexpr uint32_t kVrtypeHphase = 0x10;        // hard-call phase track follows
constexpr uint32_t kVrtypeDosageMask = 0x60;    // dosage track form; 0 = none
constexpr uint32_t kVrtypeDphase = 0x80;        // phased-dosage track follows
// Never stored in a file: the fixed_vrtype of a PLINK 1 .bed as a whole.
constexpr uint32_t kVrtypePlink1 = 256;
// fixed_vrtype of a variable-width file (each variant has its own vrtype).
constexpr uint32_t kVrtypeVariable = UINT32_MAX;

// Kinds 2 and 3 are decoded against the nearest earlier non-LD variant.
constexpr bool VrtypeLdCompressed(uint32_t vrtype) { return (vrtype & 6) == 2; }

// ---- File-wide properties (the file-info record's global_flags) ----
enum class PgenGlobalFlags : uint32_t {
  none = 0,
  has_ld = 0x01,            // some vrtype is LD-compressed (index layouts 0-7)
  has_difflist = 0x02,      // some vrtype has nonzero kind bits (layouts 0-7)
  has_multiallelic = 0x04,  // some vrtype has bit 3 (layouts 4-7, 9-14)
  has_hphase = 0x08,        // some vrtype has bit 4 (same layouts)
  has_dosage = 0x10,        // some vrtype has a dosage track; modes 0x03, 0x04
  has_dphase = 0x20,        // ... and also a phased-dosage track; mode 0x04
  all_nonref = 0x40         // every nonref flag is set; always for a .bed
};
constexpr PgenGlobalFlags operator|(PgenGlobalFlags a, PgenGlobalFlags b) {
  return static_cast<PgenGlobalFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr PgenGlobalFlags operator&(PgenGlobalFlags a, PgenGlobalFlags b) {
  return static_cast<PgenGlobalFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
inline PgenGlobalFlags& operator|=(PgenGlobalFlags& a, PgenGlobalFlags b) { return a = a | b; }
// True when any bit of `bit` is set in `flags`.
constexpr bool HasGlobalFlag(PgenGlobalFlags flags, PgenGlobalFlags bit) {
  return (static_cast<uint32_t>(flags) & static_cast<uint32_t>(bit)) != 0;
}

// One per open file; the caller owns the record and both of its arenas.
struct PgenFileInfoStruct {
  uint32_t raw_variant_ct;
  uint32_t raw_sample_ct;
  // File offset of variant 0's record (fixed-width and .bed only).
  uint64_t fixed_record_start;
  // Record width in fixed-width modes and .bed; 0 means variable width.
  uint32_t fixed_record_width;
  // vrtype of every record: 0x00/0x40/0xC0 in modes 0x02-0x04,
  // kVrtypePlink1 for a .bed, kVrtypeVariable for variable width.
  uint32_t fixed_vrtype;
  // raw_variant_ct + 1 offsets; record v spans [record_offsets[v],
  // record_offsets[v+1]). Null unless variable width (then in the info arena).
  uint64_t* record_offsets;
  // One vrtype per variant, zero from raw_variant_ct to the end of its cache
  // line (so 16-entry group scans and the look-ahead at vidx+1 are defined).
  // Null unless variable width; it is the start of the info arena.
  unsigned char* vrtype_index;
  // raw_variant_ct + 1 cumulative allele counts, supplied by the caller when
  // it knows them; null means every variant is biallelic.
  uint64_t* allele_idx_offsets;
  // ceil(raw_variant_ct/64) words, supplied by the caller; null when it has none.
  uint64_t* nonref_flags;
  PgenGlobalFlags global_flags;
  // Largest allele count of any variant; 2 unless allele counts were loaded.
  uint32_t max_allele_count;
  // The file opened by phase 1, until the first reader takes it over.
  FILE* shared_file;
};

// One per reader; the caller owns the record and its arena. Buffers that the
// file's flags make unnecessary are null.
struct PgenReaderStruct {
  PgenFileInfoStruct info;  // copy taken by PgrInit; shares the index arrays
  uint32_t next_vidx;       // variant whose record starts at the file position
  FILE* file;
  unsigned char* record_buf;  // start of the reader arena; one record is read here
  uint32_t ld_base_vidx;      // cached LD base; UINT32_MAX = none
  // Bit 0: ld_base_genovec valid for the current selection;
  // bit 2: ld_base_raw_genovec valid for all samples.
  uint32_t ld_base_cache_flags;
  uint64_t* ld_base_raw_genovec;
  uint64_t* ld_base_genovec;
  uint32_t* difflist_sample_id_buf;
  uint64_t* raregeno_buf;
  uint64_t* genovec_work_buf;
  uint64_t* aux_bitarray_buf;
  unsigned char* aux_allele_buf;
  uint64_t* het_bitarray_buf;
  uint64_t* phase_work_buf;
  uint64_t* dosage_present_buf;
  uint64_t* dphase_present_buf;
};

// Record decoding. A selection is the triple (sample_subset,
// subset_cumulative_popcounts, sample_ct): a bitarray over raw_sample_ct
// samples, the number of set bits in all words before each of its words, and
// its bit count. With sample_ct == raw_sample_ct every sample is selected and
// neither array is read (they may be null). Output entry k belongs to the
// sample at the k-th set bit. Consecutive reads through one reader are assumed
// to use the same selection (the LD base cache holds the selection's codes).
//
// Output buffers: a genovec holds ceil(sample_ct/64) whole vectors and is
// vector-aligned; whole vectors may be written, and entries at and past
// sample_ct are unspecified. A dosage presence bitarray holds ceil(sample_ct/64)
// words (trailing bits come back zero); dosage values hold sample_ct values.
//
// Records are read into the reader's record_buf and parsed between a cursor
// and the record end; nothing past the record end is ever read. A record that
// does not fit its vrtype is Malformed; a failed seek or short read is
// ReadFail. After any failure the reader drops its LD base cache and seeks on
// its next read, so no stale data can come back. vidx must be below
// raw_variant_ct.

// vrtype of variant vidx: its index entry, or the file's fixed vrtype.
inline uint32_t GetPgfiVrtype(const PgenFileInfoStruct* pgfip, uint32_t vidx) {
  return pgfip->vrtype_index ? pgfip->vrtype_index[vidx] : pgfip->fixed_vrtype;
}

// ---- Hard calls ----

// Hard calls of variant vidx counting copies of allele allele_idx: 0, 1, 2
// copies, 3 missing. allele_idx 0 inverts the stored codes; allele_idx 1 is
// the stored orientation (for a .bed, copies of its first allele). Other
// alleles, or a multiallelic track, need allele counts in the file-info record
// (Malformed without them). sample_ct 0 writes nothing.
[[nodiscard]] PglErr PgrGet1(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                             uint32_t sample_ct, uint32_t vidx, uint32_t allele_idx, PgenReaderStruct* pgrp,
                             uint64_t* genovec);

// ---- Dosages ----

// Hard calls and 16-bit dosages (units of 1/16384 allele copy) of variant vidx
// counting allele allele_idx. dosage_present gets one bit per selected sample
// with an explicit dosage, dosage_main the values of the set bits in order,
// *dosage_ct their number. A variant without a dosage track gives
// *dosage_ct = 0 and leaves dosage_present untouched. Allele index 0 returns
// 32768 - v. Without allele counts, a record with a multiallelic track is
// Malformed for allele index >= 1; with allele counts loaded, a variant of
// other than two alleles that has dosages is NotYetSupported for allele
// index >= 1.
[[nodiscard]] PglErr PgrGet1D(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                              uint32_t sample_ct, uint32_t vidx, uint8_t allele_idx, PgenReaderStruct* pgrp,
                              uint64_t* genovec, uint64_t* dosage_present, uint16_t* dosage_main,
                              uint32_t* dosage_ct_ptr);

// Copies of allele 1 of variant vidx, of any allele count: the hard calls
// with the patch tracks applied (as PgrGet1 with allele index 1), and the
// record's dosage track as allele 1's dosages (no patch applies to dosages).
// Outputs and failures as for PgrGet1D; *dosage_ct is 0 when the variant has
// no dosage track. Patch tracks on a variant of fewer than 3 alleles are
// Malformed, as in PgrGet1. Never throws.
[[nodiscard]] PglErr PgrGetMultiallelic1D(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                                          uint32_t sample_ct, uint32_t vidx, PgenReaderStruct* pgrp, uint64_t* genovec,
                                          uint64_t* dosage_present, uint16_t* dosage_main, uint32_t* dosage_ct_ptr);

// As PgrGet1D for allele 1, as stored. A null dosage_present reads hard calls only.
[[nodiscard]] PglErr PgrGetD(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                             uint32_t sample_ct, uint32_t vidx, PgenReaderStruct* pgrp, uint64_t* genovec,
                             uint64_t* dosage_present, uint16_t* dosage_main, uint32_t* dosage_ct_ptr);

// ---- An open file that owns its memory ----
//
// PgenFileStruct is one open file with its reader. Opening runs phase 1 (the
// header), allocates the info arena, runs phase 2 (the variant index),
// allocates the reader arena with the caller's output buffers after it, and
// binds the reader, in one call or in three steps (header, index, reader) for
// a caller that checks what it learns in between; every block it allocates is the record's, and
// CleanupPgenFile releases them all, whatever step the opening reached. The
// record must not be copied once opening began: the reader points into it.

// The step of opening or closing that failed, so that the caller can say
// which; error text exists only where noted.
enum class PgenFileStep : uint32_t {
  none = 0,
  header,        // phase 1 failed; error text written
  alloc,         // a block could not be allocated; no error text
  index,         // phase 2 failed; error text written
  reader,        // binding the reader failed; no error text
  subset,        // the sample subset was improper; error text written
  close_reader,  // the reader's file was in an error state or failed to close
  close_info     // phase 1's file was in an error state or failed to close
};

struct PgenFileStruct {
  PgenFileInfoStruct info;  // counts and index; read-only once opened
  PgenReaderStruct reader;
  // Samples each read decodes: raw_sample_ct, or the subset's size.
  uint32_t sample_ct;
  // Results of the last read, for sample_ct samples (sizes as the record
  // reads promise: genovec in whole vectors, dosage_present ceil(sample_ct/64)
  // words, dosage_main sample_ct values); allocated once at opening.
  uint64_t* genovec;
  uint64_t* dosage_present;
  uint16_t* dosage_main;
  uint32_t dosage_ct;
  // Set by a failed opening step or cleanup; none otherwise.
  PgenFileStep failed_step;
  // Known once the index is loaded: the longest record, in bytes, and the
  // reader arena's cache lines (the record buffer and the decoders' work
  // buffers; the output buffers above come on top).
  uint32_t max_record_width;
  uint32_t reader_cacheline_ct;

  // Implementation details follow; callers need not look at them.
  char* fname;  // a copy of the path, which binding the reader opens again
  uint32_t index_layout;
  uint32_t info_cacheline_ct;
  unsigned char* info_arena;
  unsigned char* reader_arena;         // the reader's lines, then the workspace below
  uint64_t* owned_allele_idx_offsets;  // allocated when the file stores allele counts
  uint64_t* sample_subset;             // ceil(raw_sample_ct/64) words, in the workspace
  uint32_t* subset_cumulative_popcounts;
};

// Clears the record so that CleanupPgenFile is safe whatever happens next.
void PreinitPgenFile(PgenFileStruct* pgfp);

// Phase 1: opens fname and checks its header against the expected counts
// (each may be kPgenUnknownCt; raw_sample_ct is required for a .bed). On
// success info's counts are known, the index is not loaded yet and nothing
// sized by the counts is allocated. On failure returns the code, with
// failed_step header (error text in errstr_buf, of kPglErrorTextBytes) or
// alloc.
[[nodiscard]] PglErr PgenFileOpenHeader(const char* fname, uint32_t raw_variant_ct, uint32_t raw_sample_ct,
                                        PgenFileStruct* pgfp, char* errstr_buf);

// Phase 2, after PgenFileOpenHeader: allocates the info arena (and the
// allele offsets when the file stores allele counts) and loads the variant
// index (filling the allele offsets; stored nonref flags are skipped). On success max_record_width and reader_cacheline_ct tell what the
// reader will need, so that a caller may refuse a file before that memory is
// allocated. On failure returns the code with failed_step index (error text
// written) or alloc.
[[nodiscard]] PglErr PgenFileOpenIndex(PgenFileStruct* pgfp, char* errstr_buf);

// The rest of the opening, after PgenFileOpenIndex: binds the reader and lays
// out the sample subset. sample_ids null reads every sample; else the
// sample_ct ids (at least 1) must be strictly increasing and below
// raw_sample_ct (ImproperCall, failed_step subset, error text written). On
// failure returns the code with failed_step alloc, reader or subset.
[[nodiscard]] PglErr PgenFileOpenReader(const uint32_t* sample_ids, uint32_t sample_ct, PgenFileStruct* pgfp,
                                        char* errstr_buf);

// PgenFileOpenHeader with an unknown variant count, PgenFileOpenIndex and
// PgenFileOpenReader.
[[nodiscard]] PglErr PgenFileOpen(const char* fname, uint32_t raw_sample_ct, const uint32_t* sample_ids,
                                  uint32_t sample_ct, PgenFileStruct* pgfp, char* errstr_buf);

// Hard calls of variant vidx (below raw_variant_ct) for the opened samples
// into genovec, counting allele 1 (PgrGet1). Failures as for PgrGet1.
[[nodiscard]] PglErr PgenFileGet1(uint32_t vidx, PgenFileStruct* pgfp);

// Hard calls and dosages of variant vidx counting allele 1 into genovec,
// dosage_present, dosage_main and dosage_ct: through PgrGetMultiallelic1D
// when the file stores allele counts (a variant of any allele count reads its
// first alternate allele), else PgrGet1D. Failures as for those.
[[nodiscard]] PglErr PgenFileGet1D(uint32_t vidx, PgenFileStruct* pgfp);

// Whether the reader's file stands at its end without a read error: a
// ReadFail from a read then means the file was cut short.
[[nodiscard]] bool PgenFileAtEof(const PgenFileStruct* pgfp);

// Closes the reader's file and phase 1's (whichever is open) and frees every
// block; the record is left pre-initialised, so a second call does nothing.
// Returns Success, or ReadFail when a file was in an error state or failed to
// close (failed_step close_reader or close_info, the reader's checked first).
[[nodiscard]] PglErr CleanupPgenFile(PgenFileStruct* pgfp);

}  // namespace pgenio
