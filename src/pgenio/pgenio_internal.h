// pgenio internals: the records beneath the open-file handle (the file-info
// record, the reader and the handle itself), the record reads, the opening
// steps (phase 1, phase 2, binding readers), the memory helpers and the
// decoders. Only the library's own files and its unit tests include this
// header; callers use pgenio.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pgenio/pgenio.h"

namespace pgenio {

// A failure flag: false (0) on success, true (1) on failure.
using BoolErr = bool;

// Arena sizes are counted in cache lines of this many bytes.
constexpr uint32_t kCachelineBytes = 64;
// Variants per vblock of a variable-width file's index.
constexpr uint32_t kPgenVblockSize = 65536;
// Largest variant count a file may hold.
constexpr uint32_t kPgenMaxVariantCt = 2147483645;
// Largest sample count a file may hold.
constexpr uint32_t kPgenMaxSampleCt = 2147483646;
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

// ---- The open-file handle (pgenio.h) ----
//
// The record must not be copied once opening began: the reader points into it.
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

// ---- Memory and file helpers ----

// Size of the last allocation request that failed; written only by a failing
// aligned_malloc.
extern uint64_t g_failed_alloc_attempt_size;

// Allocates at least `size` bytes aligned to `alignment` (a power of two, at
// least 8) and stores the block in *aligned_pp. On failure returns 1, records
// size + alignment (or size, when that sum overflows) in
// g_failed_alloc_attempt_size and leaves *aligned_pp alone.
[[nodiscard]] BoolErr aligned_malloc(uintptr_t size, uintptr_t alignment, void** aligned_pp);

// Releases a block from aligned_malloc (the system address is kept in the 8
// bytes just below it). Null is ignored.
void aligned_free(void* aligned_ptr);

// Reads exactly `len` bytes, in pieces small enough for every platform's fread.
// Returns 0 on success, 1 on a short read (end of file or read error).
[[nodiscard]] BoolErr fread_checked(void* buf, uint64_t len, FILE* stream);

// ---- Opening: phase 1 (fixed header) ----

// Nulls shared_file and nonref_flags so that CleanupPgfi is safe whatever
// happens next.
void PreinitPgfi(PgenFileInfoStruct* pgfip);

// Cache lines of the info arena of a variable-width file with raw_variant_ct
// variants: vrtype_index, then record_offsets.
[[nodiscard]] uint32_t CountPgfiAllocCachelinesRequired(uint32_t raw_variant_ct);

// Opens `fname` and checks its header against the expected counts (each may
// be kPgenUnknownCt; raw_sample_ct is required for a .bed). use_mmap must be 0.
// On success fills the record except the index, sets *index_layout_ptr to the
// twelfth byte (0 for a .bed) and *info_cacheline_ct_ptr to the info arena
// size (0 unless variable width); the file stays open in shared_file,
// positioned after the header. On failure writes a message into errstr_buf
// (kPglErrorTextBytes) and returns the code; shared_file may still be open.
[[nodiscard]] PglErr PgfiInitPhase1(const char* fname, uint32_t raw_variant_ct, uint32_t raw_sample_ct,
                                    uint32_t use_mmap, uint32_t* index_layout_ptr, PgenFileInfoStruct* pgfip,
                                    uint32_t* info_cacheline_ct_ptr, char* errstr_buf);

// Closes shared_file if open. Returns 1 and sets *reterrp to ReadFail when the
// file was in an error state or its close failed and *reterrp was Success;
// otherwise returns 0 and leaves *reterrp alone.
[[nodiscard]] bool CleanupPgfi(PgenFileInfoStruct* pgfip, PglErr* reterrp);

// ---- Opening: phase 2 (variant index) ----

// Cache lines one reader needs for raw_sample_ct samples, a file with
// `gflags` and `max_allele_ct`, and a record buffer of record_buf_byte_ct bytes.
[[nodiscard]] uint32_t CountPgrAllocCachelinesRequired(uint32_t raw_sample_ct, PgenGlobalFlags gflags,
                                                       uint32_t max_allele_ct, uint32_t record_buf_byte_ct);

// Loads the variant index of a file opened by phase 1 into info_arena
// (CountPgfiAllocCachelinesRequired lines, 64-byte aligned; unused for
// fixed-width and .bed files), writing the whole arena including the zero
// padding. Stored nonref flags and allele counts are compared with the
// caller's arrays when marked preloaded, else stored into them; a null
// nonref_flags marked preloaded is not touched (stored flags are skipped).
// Only whole-index loading is supported: block_load 0, first_vblock 0,
// variant_end raw_variant_ct (else ImproperCall). On success sets
// *max_record_width_ptr (no record is longer; the reader's record buffer
// size) and *reader_cacheline_ct_ptr. On failure writes a message into
// errstr_buf and returns ReadFail, Malformed, Inconsistent or ImproperCall.
[[nodiscard]] PglErr PgfiInitPhase2(uint32_t index_layout, uint32_t allele_counts_preloaded,
                                    uint32_t nonref_flags_preloaded, uint32_t block_load, uint32_t first_vblock,
                                    uint32_t variant_end, uint32_t* max_record_width_ptr, PgenFileInfoStruct* pgfip,
                                    unsigned char* info_arena, uint32_t* reader_cacheline_ct_ptr, char* errstr_buf);

// ---- Readers ----

// Nulls the reader's file so that CleanupPgr is safe.
void PreinitPgr(PgenReaderStruct* pgrp);

// Binds a reader: takes over phase 1's open file if it is still in the
// file-info record (fname must then be non-null anyway), else opens fname;
// positions it at variant 0's record, copies the file-info record and carves
// the buffers from pgr_alloc (CountPgrAllocCachelinesRequired lines, 64-byte
// aligned; record_buf first, so record_buf == pgr_alloc). Returns
// ImproperCall, OpenFail or ReadFail without a message.
[[nodiscard]] PglErr PgrInit(const char* fname, uint32_t max_record_width, PgenFileInfoStruct* pgfip,
                             PgenReaderStruct* pgrp, unsigned char* pgr_alloc);

// The LD base of variant cur_vidx: the largest j < cur_vidx whose vrtype is not
// LD-compressed. Reads vrtype_index in aligned 8-byte words at and below the
// one holding cur_vidx (never past its 16-byte group). Never looks below
// index 0: returns 0 when nothing qualifies, and for cur_vidx 0.
[[nodiscard]] uint32_t GetLdbaseVidx(const unsigned char* vrtype_index, uint32_t cur_vidx);

// As CleanupPgfi, for the reader's file.
[[nodiscard]] bool CleanupPgr(PgenReaderStruct* pgrp, PglErr* reterrp);

// ---- Opening a PgenFileStruct step by step ----
//
// PgenFileOpenIndex allocates the allele offsets a file needs and runs
// PgenFileLoadIndex with the arguments this system uses;
// PgenFileOpenReader is PgenFileBindReader and PgenFileSetSubset. Unit tests
// call these to vary what the public opening fixes.

// Allocates the info arena and runs phase 2 with the given preload flags;
// failed_step index (error text written) or alloc.
[[nodiscard]] PglErr PgenFileLoadIndex(uint32_t allele_counts_preloaded, uint32_t nonref_flags_preloaded,
                                       PgenFileStruct* pgfp, char* errstr_buf);

// Allocates the reader arena and the workspace after it (the subset, its
// counts and the output buffers, each sized for raw_sample_ct samples), then
// binds the reader (PgrInit); selects every sample. failed_step alloc or reader.
[[nodiscard]] PglErr PgenFileBindReader(PgenFileStruct* pgfp);

// Selects the samples of the later reads, as PgenFileOpenReader describes;
// failed_step subset, with error text.
[[nodiscard]] PglErr PgenFileSetSubset(const uint32_t* sample_ids, uint32_t sample_ct, PgenFileStruct* pgfp,
                                       char* errstr_buf);

// ---- Reading records: the decoders beneath the public reads ----

// Bytes of one sample id in a difflist's group starts: 1 up to 255 samples,
// 2 up to 65535, 3 up to 16777215, else 4.
inline uint32_t BytesPerSampleId(uint32_t raw_sample_ct) {
  return (raw_sample_ct < 256) ? 1 : (raw_sample_ct < 65536) ? 2 : (raw_sample_ct < 16777216) ? 3 : 4;
}

// An invalid varint reads as this value, which every range check rejects.
constexpr uint32_t kInvalidVarint = 0x80000000U;

// Hard calls counting allele 1 for a nonzero sample_ct. When fread_pp is
// non-null, hands back the cursor after the genotype part and the record end.
[[nodiscard]] PglErr ReadGenovecSubsetUnsafe(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                                             uint32_t sample_ct, uint32_t vidx, PgenReaderStruct* pgrp,
                                             const unsigned char** fread_pp, const unsigned char** fread_endp,
                                             uint64_t* genovec);

// Hard calls of all samples counting allele 1 into raw_genovec
// (ceil(raw_sample_ct/64) whole vectors), plus the cursor after the genotype
// part and the record end. subsetting_required says whether the caller's
// selection is a proper subset (then the selection copy of a cached LD base
// cannot stand in for all samples).
[[nodiscard]] PglErr ReadRawGenovec(uint32_t subsetting_required, uint32_t vidx, PgenReaderStruct* pgrp,
                                    const unsigned char** fread_pp, const unsigned char** fread_endp,
                                    uint64_t* raw_genovec);

// Fetches variant vidx's record into record_buf (seeking unless vidx is
// next_vidx) and sets the cursor and end. Returns 0, or 1 on a failed seek or
// short read.
[[nodiscard]] BoolErr InitReadPtrs(uint32_t vidx, PgenReaderStruct* pgrp, const unsigned char** fread_pp,
                                   const unsigned char** fread_endp);

// Returns 1, after naming the new base in ld_base_vidx, when the LD base of
// variant vidx is not cached; else 0.
[[nodiscard]] uint32_t LdLoadNecessary(uint32_t vidx, PgenReaderStruct* pgrp);

// Codes of vidx's LD base for the selection, loading the base when needed. A
// base that cannot be one (kind 5, or LD-compressed itself) is Malformed.
[[nodiscard]] PglErr LdLoadAndCopyGenovecSubset(const uint64_t* sample_subset,
                                                const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
                                                uint32_t vidx, PgenReaderStruct* pgrp, uint64_t* genovec);

// Codes of vidx's LD base for all samples (whole vectors), loading it when needed.
[[nodiscard]] PglErr LdLoadAndCopyRawGenovec(uint32_t subsetting_required, uint32_t vidx, PgenReaderStruct* pgrp,
                                             uint64_t* raw_genovec);

// Decodes a genotype part of kind 0, 1, 4, 5, 6 or 7 for the selection. Kinds
// 0 and 1 with a proper subset pass through ld_base_raw_genovec. Kinds 2 and 3
// are Malformed here.
[[nodiscard]] PglErr ParseNonLdGenovecSubsetUnsafe(const unsigned char* fread_end, const uint64_t* sample_subset,
                                                   const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
                                                   uint32_t vrtype, const unsigned char** fread_pp,
                                                   PgenReaderStruct* pgrp, uint64_t* genovec);

// Decodes kind 0 (vrtype & 3 == 0) or kind 1 for all samples.
[[nodiscard]] PglErr Parse1or2bitGenovecUnsafe(const unsigned char* fread_end, uint32_t vrtype,
                                               const unsigned char** fread_pp, PgenReaderStruct* pgrp,
                                               uint64_t* genovec);

// Decodes the one-bit form (kind 1) for all samples. A pair byte outside the
// valid set is Malformed.
[[nodiscard]] PglErr ParseOnebitUnsafe(const unsigned char* fread_end, const unsigned char** fread_pp,
                                       PgenReaderStruct* pgrp, uint64_t* genovec);

// ---- Lists (difflists and deltalists) ----

// Reads a varint ending before fread_end and moves *fread_pp past it; returns
// kInvalidVarint when it would end at or past fread_end or is 2^31 or more.
[[nodiscard]] uint32_t ReadVarint(const unsigned char** fread_pp, const unsigned char* fread_end);

// Reads and checks a list header: the count (at most raw_sample_ct/8), the
// group starts and extra-byte counts, and, when raregeno is non-null, copies
// the ceil(len/4) code bytes into it. Leaves the cursor at the codes
// (raregeno null) or at the deltas; *group_info_ptr = the group starts. A count
// that cannot be read is reported as kInvalidVarint.
[[nodiscard]] PglErr ParseDifflistHeader(const unsigned char* fread_end, uint32_t raw_sample_ct,
                                         const unsigned char** fread_pp, uint64_t* raregeno,
                                         const unsigned char** group_info_ptr, uint32_t* difflist_len_ptr);

// Writes a difflist's codes into an all-sample genovec. Sample ids must be
// below raw_sample_ct, else Malformed (a repeated id just writes twice).
[[nodiscard]] PglErr ParseAndApplyDifflist(const unsigned char* fread_end, const unsigned char** fread_pp,
                                           PgenReaderStruct* pgrp, uint64_t* genovec);

// ParseAndApplyDifflist onto a copy of base_genovec (all samples) made on the
// way: genovec gets ceil(raw_sample_ct/32) words, base's codes with the
// list's codes written over them.
[[nodiscard]] PglErr ParseAndApplyDifflistOverBase(const unsigned char* fread_end, const uint64_t* base_genovec,
                                                   const unsigned char** fread_pp, PgenReaderStruct* pgrp,
                                                   uint64_t* genovec);

// As ParseAndApplyDifflist for the selection: unselected samples are skipped.
[[nodiscard]] PglErr ParseAndApplyDifflistSubset(const unsigned char* fread_end, const uint64_t* sample_subset,
                                                 const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
                                                 const unsigned char** fread_pp, PgenReaderStruct* pgrp,
                                                 uint64_t* genovec);

// Moves past a list whose header was read (group_info from
// ParseDifflistHeader, difflist_len >= 1); has_genotypes says whether the list
// carries codes. Malformed when the list runs past fread_end.
[[nodiscard]] PglErr SkipDeltalistIds(const unsigned char* fread_end, const unsigned char* group_info,
                                      uint32_t difflist_len, uint32_t raw_sample_ct, uint32_t has_genotypes,
                                      const unsigned char** fread_pp);

// Reads a deltalist into sample ids (at most raw_sample_ct/8 of them), which
// must be below raw_sample_ct and strictly increasing, else Malformed.
[[nodiscard]] PglErr ParseAndSaveDeltalist(const unsigned char* fread_end, uint32_t raw_sample_ct,
                                           const unsigned char** fread_pp, uint32_t* deltalist,
                                           uint32_t* deltalist_len_ptr);

// Reads a deltalist into a bitarray of the listed samples (ceil(raw_sample_ct/64)
// words, cleared first unless the header fails) and its length; ids as for
// ParseAndSaveDeltalist.
[[nodiscard]] PglErr ParseAndSaveDeltalistAsBitarr(const unsigned char* fread_end, uint32_t raw_sample_ct,
                                                   const unsigned char** fread_pp, uint64_t* deltalist_include,
                                                   uint32_t* deltalist_len_ptr);

// Hard calls counting allele 1, walking past the multiallelic and hard-call
// phase tracks. When fread_pp is non-null it receives the cursor after the
// last of those tracks present (or after the genotype part) and the record
// end. When phasepresent and phaseinfo are non-null (each sample_ct bits,
// ceil(sample_ct/64) words) they receive which selected hets are phased and
// their phase bits, and *phasepresent_ct_ptr their count; otherwise the phase
// track is only skipped. phasepresent_ct_ptr may be null when no phase output
// is asked for.
[[nodiscard]] PglErr ReadGenovecHphaseSubsetUnsafe(const uint64_t* sample_subset,
                                                   const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
                                                   uint32_t vidx, PgenReaderStruct* pgrp,
                                                   const unsigned char** fread_pp, const unsigned char** fread_endp,
                                                   uint64_t* genovec, uint64_t* phasepresent, uint64_t* phaseinfo,
                                                   uint32_t* phasepresent_ct_ptr);

// Reads (or, with null phasepresent, skips) the hard-call phase track at
// *fread_pp. all_hets: the raw samples that are heterozygous (over
// ceil(raw_sample_ct/64) words, trailing bits zero). sample_subset is null when
// every sample is selected. multiallelic_hets (the multiallelic hets over the
// selection, or null) are already part of all_hets and stay in phasepresent.
// Reads the track directly from the record; no work buffer is needed.
[[nodiscard]] PglErr ParseAux2Subset(const unsigned char* fread_end, const uint64_t* sample_subset,
                                     const uint64_t* all_hets, const uint64_t* multiallelic_hets,
                                     uint32_t raw_sample_ct, uint32_t sample_ct, const unsigned char** fread_pp,
                                     uint64_t* phasepresent, uint64_t* phaseinfo, uint32_t* phasepresent_ct_ptr);

// Decodes the dosage track that starts at fread_ptr for variant vidx (whose
// vrtype has dosage bits). sample_subset is consulted only when sample_ct is
// below raw_sample_ct. dosage_ct_ptr may be null. The presence section must fit
// in the record, a stored presence bitarray must have its trailing bits clear,
// and the value section must fit, else Malformed; so is a stored value above
// 32768 (other than 65535, "missing", in the unconditional form), whether or
// not its sample is selected. allele_ct other than 2 with dosages to return
// is NotYetSupported (*dosage_ct_ptr is already written then).
// Phased dosages (vrtype bit 7) are not decoded.
[[nodiscard]] PglErr ParseDosage16(const unsigned char* fread_ptr, const unsigned char* fread_end,
                                   const uint64_t* sample_subset, uint32_t sample_ct, uint32_t vidx, uint32_t allele_ct,
                                   PgenReaderStruct* pgrp, uint32_t* dosage_ct_ptr, uint64_t* dosage_present,
                                   uint16_t* dosage_main);

// ---- Multiallelic patch tracks (need allele counts) ----
//
// A record with vrtype bit 3 carries, after its genotype part, a mode byte
// (low nibble aux1a, high nibble aux1b; 15 = track absent, 0 = bitarray
// form, anything else = deltalist form) and the tracks: aux1a patches het-ref
// calls (code 1) that are really 0/x, x >= 2; aux1b patches altxy calls
// (code 2) that are really x/y other than 1/1. Each track is a presence part
// and packed value fields whose width depends on the allele count. Every part
// is checked against the record end: a track past it, an empty track, an id
// at or above raw_sample_ct, a bitarray form with nothing to patch, or tracks
// on a variant of fewer than 3 alleles are Malformed. Patch contents are not
// compared with the genotype part; invalid ones only alter entries of the
// output. After an error the output and the position are unspecified.

// Hard calls of variant vidx counting copies of allele allele_idx (>= 1;
// allele 0 is ImproperCall, PgrGet1 serves it), applying the patch tracks
// when vrtype bit 3 is set (Malformed without allele counts). Without the
// bit, alleles >= 2 read 0 for every non-missing sample. When fread_pp is
// non-null it receives the position after the tracks (or the genotype part)
// and *fread_endp the record end. When all_hets is non-null (ceil(raw/64)
// words, vector-aligned) it receives the raw het-ref calls plus the raw
// samples whose aux1b patch is heterozygous, and *multiallelic_hets_ptr (if
// non-null) those patched hets over the selection, or null when there are
// none; the pointer is to reader buffers valid until the next read. Uses
// genovec_work_buf (ImproperCall when the reader has none) and, for the
// tracks, difflist_sample_id_buf and aux_bitarray_buf; a variant with more
// alleles than the reader was sized for is ImproperCall.
[[nodiscard]] PglErr Get1Multiallelic(const uint64_t* sample_subset, const uint32_t* subset_cumulative_popcounts,
                                      uint32_t sample_ct, uint32_t vidx, uint32_t allele_idx, PgenReaderStruct* pgrp,
                                      const unsigned char** fread_pp, const unsigned char** fread_endp,
                                      uint64_t* all_hets, const uint64_t** multiallelic_hets_ptr, uint64_t* genovec);

// Applies aux1a (at *fread_pp, mode aux1a_mode) to genovec, the selection's
// calls as counted for allele_idx: each patched call that is 0/allele_idx
// (every patched call for allele_idx 1 or for three alleles) gets an
// exclusive-or of change_mask. sample_subset is null when every sample is
// selected. raw_genovec: all raw calls (trailing entries clear), read only in
// the bitarray form, with raw_01_ct its count of code-1 entries. Moves
// *fread_pp past the track. deltalist_workspace: raw_sample_ct/8 ids.
[[nodiscard]] PglErr GenovecAux1aUpdate(const unsigned char* fread_end, const uint64_t* sample_subset,
                                        const uint32_t* subset_cumulative_popcounts, const uint64_t* raw_genovec,
                                        uint32_t aux1a_mode, uint32_t raw_sample_ct, uint32_t allele_ct,
                                        uint32_t allele_idx, uint32_t change_mask, uint32_t raw_01_ct,
                                        const unsigned char** fread_pp, uint64_t* genovec,
                                        uint32_t* deltalist_workspace);

// Applies aux1b (mode aux1b_mode) to genovec, whose patched entries hold 2
// for allele_idx 1 and 0 for any other allele: each becomes the number of
// copies of allele_idx in the call x/y. Arguments as for GenovecAux1aUpdate;
// raw_10_ct is the raw count of code-2 entries. Moves *fread_pp past the track.
[[nodiscard]] PglErr GenovecAux1bStandardUpdate(const unsigned char* fread_end, const uint64_t* sample_subset,
                                                const uint32_t* subset_cumulative_popcounts,
                                                const uint64_t* raw_genovec, uint32_t aux1b_mode,
                                                uint32_t raw_sample_ct, uint32_t allele_ct, uint32_t allele_idx,
                                                uint32_t raw_10_ct, const unsigned char** fread_pp, uint64_t* genovec,
                                                uint32_t* deltalist_workspace);

// Reads aux1b and marks the raw samples whose patched call joins two
// different alleles in aux1b_hets (ceil(raw_sample_ct/64) words, cleared
// just before the first bit is set and otherwise left alone);
// *aux1b_het_present_ptr says whether any is. Moves *fread_pp past the track.
[[nodiscard]] PglErr GetAux1bHets(const unsigned char* fread_end, const uint64_t* raw_genovec, uint32_t aux1b_mode,
                                  uint32_t raw_sample_ct, uint32_t allele_ct, uint32_t raw_10_ct,
                                  const unsigned char** fread_pp, uint32_t* deltalist_workspace, uint64_t* aux1b_hets,
                                  uint32_t* aux1b_het_present_ptr);

// Moves past the mode byte and both patch tracks. raw_genovec has its entries
// past raw_sample_ct cleared. A variant of fewer than 3 alleles is Malformed.
[[nodiscard]] PglErr SkipAux1(const unsigned char* fread_end, const uint64_t* raw_genovec, uint32_t raw_sample_ct,
                              uint32_t allele_ct, const unsigned char** fread_pp);

// Moves past the aux1a track of the given mode (15 = absent).
[[nodiscard]] PglErr SkipAux1a(const unsigned char* fread_end, uint32_t aux1a_mode, uint32_t raw_sample_ct,
                               uint32_t allele_ct, uint32_t raw_01_ct, const unsigned char** fread_pp);

// Moves past the aux1b track of the given mode (15 = absent).
[[nodiscard]] PglErr SkipAux1b(const unsigned char* fread_end, uint32_t aux1b_mode, uint32_t raw_sample_ct,
                               uint32_t allele_ct, uint32_t raw_10_ct, const unsigned char** fread_pp);

}  // namespace pgenio
