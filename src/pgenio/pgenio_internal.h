// pgenio internals: the opening steps (phase 1, phase 2, binding readers),
// the memory helpers and the record decoders. Only the library's own files
// and its unit tests include this header; callers use pgenio.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pgenio/pgenio.h"

namespace pgenio {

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
