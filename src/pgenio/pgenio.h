// pgenio: reading PGEN files and variant-major PLINK 1 .bed files.
//
// The library's public face: an open file behind an opaque handle,
// PgenFileStruct, that owns its reader and every buffer both need.
// PgenFileCreate makes a handle, PgenFileOpen (or its three steps) opens a
// file in it, PgenFileGet1/PgenFileGet1D read a variant into the handle's
// buffers, the accessors below hand out the counts and the decoded values,
// CleanupPgenFile closes the file and PgenFileDestroy releases the handle.
// The library never prints: failures come back as PglErr codes, with a
// message in the caller's error-text buffer where the operation says so. The
// records beneath the handle (file info, reader), the record reads and the
// decoders are declared in pgenio_internal.h, for the library's own files and
// its unit tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pgenio {

// Result code of the opening and reading operations.
enum class PglErr : uint32_t {
  Success = 0,
  NoMem = 1,            // a block could not be allocated (opening only)
  OpenFail = 3,         // the file could not be opened
  ReadFail = 4,         // a seek, read, error-state or close of the file failed
  Malformed = 6,        // the file's contents are invalid
  Inconsistent = 7,     // the file disagrees with values the caller supplied
  SampleMajorBed = 32,  // the file is a sample-major PLINK 1 .bed
  ImproperCall = 62,    // the caller passed improper arguments
  NotYetSupported = 63  // a storage mode or layout this library does not read
};

// Size of the caller's error-text buffer; messages are cut to fit and always
// terminated. Every message begins "Error: " and ends with a newline.
constexpr size_t kPglErrorTextBytes = 4352;

// A count argument that is not known in advance.
constexpr uint32_t kPgenUnknownCt = UINT32_MAX;

// The step of opening or closing that failed, so that the caller can say
// which; error text exists only where noted.
enum class PgenFileStep : uint32_t {
  none = 0,
  header,        // phase 1 (the header) failed; error text written
  alloc,         // a block could not be allocated; no error text
  index,         // phase 2 (the variant index) failed; error text written
  reader,        // binding the reader failed; no error text
  subset,        // the sample subset was improper; error text written
  close_reader,  // the reader's file was in an error state or failed to close
  close_info     // phase 1's file was in an error state or failed to close
};

// One open file with its reader, its index and the buffers of its reads.
// Opening runs phase 1 (the header), allocates the info arena, runs phase 2
// (the variant index), allocates the reader arena with the output buffers
// after it, and binds the reader, in one call or in three steps (header,
// index, reader) for a caller that checks what it learns in between; every
// block it allocates is the handle's, and CleanupPgenFile releases them all,
// whatever step the opening reached. A handle may be opened again after
// CleanupPgenFile.
struct PgenFileStruct;

// A new handle with no file open, or null when its memory cannot be had.
[[nodiscard]] PgenFileStruct* PgenFileCreate();

// Runs CleanupPgenFile (its result is dropped: a caller that needs to know
// whether the close succeeded calls CleanupPgenFile first) and releases the
// handle. Null is ignored.
void PgenFileDestroy(PgenFileStruct* pgfp);

// Phase 1: opens fname and checks its header against the expected counts
// (each may be kPgenUnknownCt; raw_sample_ct is required for a .bed). On
// success the counts are known (PgenFileVariantCt, PgenFileRawSampleCt), the
// index is not loaded yet and nothing sized by the counts is allocated. On
// failure returns the code, with failed step header (error text in
// errstr_buf, of kPglErrorTextBytes) or alloc.
[[nodiscard]] PglErr PgenFileOpenHeader(const char* fname, uint32_t raw_variant_ct, uint32_t raw_sample_ct,
                                        PgenFileStruct* pgfp, char* errstr_buf);

// Phase 2, after PgenFileOpenHeader: allocates the info arena (and the
// allele offsets when the file stores allele counts) and loads the variant
// index (filling the allele offsets; stored nonref flags are skipped). On
// success PgenFileMaxRecordWidth and PgenFileReaderCachelineCt tell what the
// reader will need, so that a caller may refuse a file before that memory is
// allocated. On failure returns the code with failed step index (error text
// written) or alloc.
[[nodiscard]] PglErr PgenFileOpenIndex(PgenFileStruct* pgfp, char* errstr_buf);

// The rest of the opening, after PgenFileOpenIndex: binds the reader and lays
// out the sample subset. sample_ids null reads every sample; else the
// sample_ct ids (at least 1) must be strictly increasing and below
// raw_sample_ct (ImproperCall, failed step subset, error text written). On
// failure returns the code with failed step alloc, reader or subset.
[[nodiscard]] PglErr PgenFileOpenReader(const uint32_t* sample_ids, uint32_t sample_ct, PgenFileStruct* pgfp,
                                        char* errstr_buf);

// PgenFileOpenHeader with an unknown variant count, PgenFileOpenIndex and
// PgenFileOpenReader.
[[nodiscard]] PglErr PgenFileOpen(const char* fname, uint32_t raw_sample_ct, const uint32_t* sample_ids,
                                  uint32_t sample_ct, PgenFileStruct* pgfp, char* errstr_buf);

// Hard calls of variant vidx (below the variant count) for the opened
// samples into the genovec, counting allele 1: 0, 1, 2 copies, 3 missing;
// for a .bed, copies of its first allele. A record that does not fit its
// type is Malformed, a failed seek or short read ReadFail, a call before the
// opening completed or a vidx out of range ImproperCall. After any failure
// the next read seeks afresh, so no stale data can come back.
[[nodiscard]] PglErr PgenFileGet1(uint32_t vidx, PgenFileStruct* pgfp);

// Hard calls and 16-bit dosages (units of 1/16384 allele copy) of variant
// vidx counting allele 1 into the genovec, the dosage presence bitarray and
// the dosage values: a variant of any allele count reads its first alternate
// allele when the file stores allele counts. A variant without a dosage
// track has dosage count 0 and leaves the presence bitarray as it was.
// Failures as for PgenFileGet1, and as the dosage reads of
// pgenio_internal.h give them (a stored dosage above two copies is Malformed).
[[nodiscard]] PglErr PgenFileGet1D(uint32_t vidx, PgenFileStruct* pgfp);

// Whether the reader's file stands at its end without a read error: a
// ReadFail from a read then means the file was cut short.
[[nodiscard]] bool PgenFileAtEof(const PgenFileStruct* pgfp);

// Closes the reader's file and phase 1's (whichever is open) and frees every
// block but the handle itself; the handle is left as PgenFileCreate made it,
// so a second call does nothing. Returns Success, or ReadFail when a file was
// in an error state or failed to close (failed step close_reader or
// close_info, the reader's checked first).
[[nodiscard]] PglErr CleanupPgenFile(PgenFileStruct* pgfp);

// ---- What the handle holds ----

// Variants in the file (raw_variant_ct) and samples in the file
// (raw_sample_ct), once PgenFileOpenHeader succeeded; 0 before.
[[nodiscard]] uint32_t PgenFileVariantCt(const PgenFileStruct* pgfp);
[[nodiscard]] uint32_t PgenFileRawSampleCt(const PgenFileStruct* pgfp);

// Samples each read decodes, once the reader is bound: the file's sample
// count, or the subset's size; 0 before.
[[nodiscard]] uint32_t PgenFileSampleCt(const PgenFileStruct* pgfp);

// Known once the index is loaded: the longest record, in bytes, and the
// reader arena's cache lines of 64 bytes (the record buffer and the
// decoders' work buffers; the output buffers come on top).
[[nodiscard]] uint32_t PgenFileMaxRecordWidth(const PgenFileStruct* pgfp);
[[nodiscard]] uint32_t PgenFileReaderCachelineCt(const PgenFileStruct* pgfp);

// The results of the last read, for PgenFileSampleCt samples; the buffers are
// allocated once at opening and stay where they are until CleanupPgenFile
// (null before the reader is bound). The genovec holds 2-bit codes, four
// samples per byte from the low bits, in whole 16-byte vectors: entries at
// and past the sample count are unspecified. The dosage presence bitarray
// holds ceil(sample count/64) words (trailing bits zero) with one bit per
// sample that has an explicit dosage; the dosage values are those samples'
// values in order, PgenFileDosageCt of them (as the last PgenFileGet1D
// left them: PgenFileGet1 reads hard calls only).
[[nodiscard]] const uint64_t* PgenFileGenovec(const PgenFileStruct* pgfp);
[[nodiscard]] const uint64_t* PgenFileDosagePresent(const PgenFileStruct* pgfp);
[[nodiscard]] const uint16_t* PgenFileDosageMain(const PgenFileStruct* pgfp);
[[nodiscard]] uint32_t PgenFileDosageCt(const PgenFileStruct* pgfp);

// The step that failed in the last opening or cleanup; none otherwise.
[[nodiscard]] PgenFileStep PgenFileFailedStep(const PgenFileStruct* pgfp);

}  // namespace pgenio
