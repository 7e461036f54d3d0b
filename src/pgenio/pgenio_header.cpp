// Phase 1 of opening: the fixed header of PGEN and PLINK 1 .bed files.
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_errtext.h"
#include "util/bytes.h"

namespace pgenio {

namespace {

using util::DivUp;
using util::LoadLe32;

// First two bytes of every PGEN and PLINK 1 .bed file.
constexpr unsigned char kMagic0 = 0x6c;
constexpr unsigned char kMagic1 = 0x1b;
// Storage modes (third byte).
constexpr unsigned char kModeBedSampleMajor = 0x00;
constexpr unsigned char kModeBedVariantMajor = 0x01;
// InitPgenHeader tests the three fixed-width modes as one range, so their values must stay
// consecutive, with this one lowest.
constexpr unsigned char kModeFixedHardcall = 0x02;
constexpr unsigned char kModeFixedDosage = 0x03;
constexpr unsigned char kModeFixedDphase = 0x04;
constexpr unsigned char kModeVariable = 0x10;
// PGEN header: magic, mode, raw_variant_ct, raw_sample_ct, twelfth byte.
constexpr uint64_t kPgenHeaderBytes = 12;
// .bed header: magic and mode.
constexpr uint64_t kBedHeaderBytes = 3;
// Largest variant count the size of a .bed can imply.
constexpr uint64_t kBedMaxVariantCt = 2147483647;

const char* PluralSuffix(uint32_t ct) { return ct == 1 ? "" : "s"; }

// Leaves ff open: the stream also sits in pgfip->shared_file, and CleanupPgfi is where it gets
// closed.
[[nodiscard]] PglErr ReadFailure(const char* fname, FILE* ff, char* errstr_buf) {
  SetErrorText(errstr_buf, "Error: %s read failure: %s.\n", fname, ReadFailureCause(ff));
  return PglErr::ReadFail;
}

// Size step: the file's size in bytes, leaving the file positioned at its end.
[[nodiscard]] bool MeasureFile(FILE* ff, uint64_t* file_size) {
  if (fseeko(ff, 0, SEEK_END)) return false;
  const off_t signed_size = ftello(ff);
  // ftello reports failure as -1, which the cast below would turn into an enormous size, so the
  // sign is tested first.
  if (signed_size < 0) return false;
  *file_size = static_cast<uint64_t>(signed_size);
  return true;
}

// Caller-count step: each expected count is kPgenUnknownCt or a count a
// file may hold.
[[nodiscard]] PglErr CheckCallerCounts(uint32_t raw_variant_ct, uint32_t raw_sample_ct, char* errstr_buf) {
  // The unknown marker is let through before the range test. Zero is refused here because later
  // steps divide by a width derived from the sample count and rely on it being nonzero.
  if (raw_variant_ct != kPgenUnknownCt && (raw_variant_ct == 0 || raw_variant_ct > kPgenMaxVariantCt)) {
    SetErrorText(errstr_buf, "Error: Invalid raw_variant_ct function parameter.\n");
    return PglErr::ImproperCall;
  }
  if (raw_sample_ct != kPgenUnknownCt && (raw_sample_ct == 0 || raw_sample_ct > kPgenMaxSampleCt)) {
    SetErrorText(errstr_buf, "Error: Invalid raw_sample_ct function parameter.\n");
    return PglErr::ImproperCall;
  }
  return PglErr::Success;
}

// .bed step, sample-major: never read, but a size that cannot be right is
// reported as such first.
[[nodiscard]] PglErr RefuseSampleMajorBed(uint64_t file_size, uint32_t raw_variant_ct, uint32_t raw_sample_ct,
                                          char* errstr_buf) {
  // The size can be predicted only when both counts are given; otherwise the file goes straight to
  // the refusal below.
  if (raw_variant_ct != kPgenUnknownCt && raw_sample_ct != kPgenUnknownCt) {
    // Sample-major data has one row per sample with 2 bits per variant, each row padded to a whole
    // byte. For 10 variants and 5 samples that is 3 * 5 + 3 = 18 bytes.
    const uint64_t expected = DivUp(raw_variant_ct, 4) * raw_sample_ct + kBedHeaderBytes;
    if (file_size != expected) {
      SetErrorText(errstr_buf, "Error: Unexpected PLINK 1 sample-major .bed file size (%" PRIu64 " bytes expected).\n",
                   expected);
      return PglErr::Malformed;
    }
  }
  SetErrorText(errstr_buf,
               "Error: pgenio does not directly support sample-major PLINK 1 .bed "
               "files.\n(Transpose it to a variant-major .bed file, or convert it to a .pgen "
               "file, first.)\n");
  return PglErr::SampleMajorBed;
}

// .bed step, variant-major: the sample count must be given; the size gives
// or checks the variant count.
[[nodiscard]] PglErr InitVariantMajorBed(const char* fname, uint64_t file_size, uint32_t raw_variant_ct,
                                         uint32_t raw_sample_ct, PgenFileInfoStruct* pgfip,
                                         uint32_t* info_cacheline_ct_ptr, char* errstr_buf) {
  // A .bed header stores no counts, and without the sample count the record width, and so the
  // variant count, cannot be worked out from the size.
  if (raw_sample_ct == kPgenUnknownCt) {
    SetErrorText(errstr_buf,
                 "Error: PgfiInitPhase1() must be called with an accurate raw_sample_ct "
                 "value, since %s is a PLINK 1 .bed file.\n",
                 fname);
    return PglErr::ImproperCall;
  }
  // Four samples share a byte and the last byte is padded, so 5 samples take 2 bytes.
  // CheckCallerCounts has already refused 0 samples, so the width is at least 1 and can be divided
  // by.
  const uint64_t width = DivUp(raw_sample_ct, 4);
  if (raw_variant_ct == kPgenUnknownCt) {
    // PgfiInitPhase1 has refused files under 4 bytes, so the subtraction cannot wrap. With 5
    // samples, a 23-byte file gives 20 / 2 = 10 variants.
    const uint64_t quotient = (file_size - kBedHeaderBytes) / width;
    // Multiplying back exposes a remainder: with width 2, 22 bytes give quotient 9, but 9 * 2 + 3
    // is 21. It also rules out a quotient of 0, which would need a 3-byte file. The upper bound
    // keeps the cast to 32 bits below exact.
    if (quotient > kBedMaxVariantCt || quotient * width + kBedHeaderBytes != file_size) {
      SetErrorText(errstr_buf,
                   "Error: Unexpected PLINK 1 .bed file size (since raw_sample_ct was %u, "
                   "[file size - 3] should be divisible by %u and the quotient should be "
                   "smaller than 2^31).\n",
                   raw_sample_ct, static_cast<uint32_t>(width));
      return PglErr::Malformed;
    }
    raw_variant_ct = static_cast<uint32_t>(quotient);
  } else {
    // The 64-bit width makes this a 64-bit product, so large files do not overflow it.
    const uint64_t expected = raw_variant_ct * width + kBedHeaderBytes;
    if (file_size != expected) {
      SetErrorText(errstr_buf, "Error: Unexpected PLINK 1 .bed file size (expected %" PRIu64 " bytes).\n", expected);
      return PglErr::Malformed;
    }
  }
  pgfip->raw_variant_ct = raw_variant_ct;
  pgfip->raw_sample_ct = raw_sample_ct;
  pgfip->fixed_record_start = kBedHeaderBytes;
  // PgfiInitPhase2 takes a nonzero width as the sign of a fixed-width file.
  pgfip->fixed_record_width = static_cast<uint32_t>(width);
  // Phase2Fixed returns at once on this vrtype, without looking for stored nonref flags; a .bed
  // has no header byte to describe any.
  pgfip->fixed_vrtype = kVrtypePlink1;
  pgfip->global_flags = PgenGlobalFlags::all_nonref;
  *info_cacheline_ct_ptr = 0;
  return PglErr::Success;
}

// Header step, one count: the file's count is checked against the caller's
// (noun "variant" or "sample", caller_ct kPgenUnknownCt when unknown) or, when
// the caller gave none, against the format's range.
[[nodiscard]] PglErr CheckHeaderCount(const char* fname, const char* noun, uint32_t caller_ct, uint32_t file_ct,
                                      uint32_t max_ct, char* errstr_buf) {
  // The range is tested only here. A count given by the caller has passed CheckCallerCounts, so a
  // file count equal to it is in range too.
  if (caller_ct == kPgenUnknownCt) {
    if (file_ct == 0 || file_ct > max_ct) {
      SetErrorText(errstr_buf, "Error: Invalid %s count in .pgen file.\n", noun);
      return PglErr::Malformed;
    }
  } else if (caller_ct != file_ct) {
    SetErrorText(errstr_buf, "Error: PgfiInitPhase1() was called with raw_%s_ct == %u, but %s contains %u %s%s.\n",
                 noun, caller_ct, fname, file_ct, noun, PluralSuffix(file_ct));
    return PglErr::Inconsistent;
  }
  return PglErr::Success;
}

// Header step, fixed-width modes 0x02-0x04: every record has the same width,
// so the size must match it exactly.
[[nodiscard]] PglErr InitFixedWidth(const char* fname, uint64_t file_size, unsigned char mode, uint32_t twelfth,
                                    PgenFileInfoStruct* pgfip, uint32_t* info_cacheline_ct_ptr, char* errstr_buf) {
  // The low six bits describe a variable-width index: bits 0-3 its layout, bits 4-5 its allele
  // counts. Only the top two, the nonref storage, mean anything here, so 0xc0 passes and 0x41 is
  // refused.
  if (twelfth & 0x3f) {
    SetErrorText(errstr_buf,
                 "Error: Third byte of %s corresponds to a fixed-width storage mode, but "
                 "twelfth byte is only consistent with a variable-width mode.\n",
                 fname);
    return PglErr::Malformed;
  }
  const uint32_t sample_ct = pgfip->raw_sample_ct;
  // Hard calls take 2 bits per sample; dosages 2 bytes, phased dosages 2 more.
  uint64_t width = DivUp(sample_ct, 4);
  uint32_t vrtype = 0x00;
  if (mode == kModeFixedDosage) {
    // For 10 samples this gives 3 + 20 = 23 bytes. The cast comes before the multiplication so
    // that the product is formed in 64 bits.
    width += 2 * static_cast<uint64_t>(sample_ct);
    vrtype = 0x40;
    // Or-ed in, since InitPgenHeader may already have set all_nonref.
    pgfip->global_flags |= PgenGlobalFlags::has_dosage;
  } else if (mode == kModeFixedDphase) {
    // For 10 samples this gives 3 + 40 = 43 bytes. In 32 bits the product would wrap from 2^30
    // samples on, and the limit check below would see a small width.
    width += 4 * static_cast<uint64_t>(sample_ct);
    vrtype = 0xc0;
    pgfip->global_flags |= PgenGlobalFlags::has_dosage | PgenGlobalFlags::has_dphase;
  }
  if (width > kPgenMaxRecordBytes) {
    // The width would not fit the 32-bit record width and buffer sizes.
    SetErrorText(errstr_buf,
                 "Error: %s has fixed-width records of %" PRIu64 " bytes, more than this version of pgenio supports.\n",
                 fname, width);
    return PglErr::NotYetSupported;
  }
  // fixed_record_start already includes any stored nonref flags, so InitPgenHeader must set it
  // before calling here. For 20 variants of 10 hard-called samples with stored flags: 12 + 3 + 20
  // * 3 = 75 bytes.
  const uint64_t expected = pgfip->fixed_record_start + pgfip->raw_variant_ct * width;
  if (file_size != expected) {
    SetErrorText(errstr_buf, "Error: Unexpected .pgen file size (expected %" PRIu64 " bytes).\n", expected);
    return PglErr::Malformed;
  }
  pgfip->fixed_record_width = static_cast<uint32_t>(width);
  pgfip->fixed_vrtype = vrtype;
  *info_cacheline_ct_ptr = 0;
  return PglErr::Success;
}

// Header step, variable-width mode 0x10: the index layout must be one this
// library reads; phase 2 loads the index.
[[nodiscard]] PglErr InitVariableWidth(const char* fname, uint32_t twelfth, PgenFileInfoStruct* pgfip,
                                       uint32_t* info_cacheline_ct_ptr, char* errstr_buf) {
  // Zero sends PgfiInitPhase2 to the index loader. A fixed-width file cannot produce it, because
  // its sample count is at least 1.
  pgfip->fixed_record_width = 0;
  pgfip->fixed_vrtype = kVrtypeVariable;
  // Bits 4-5 give the allele-count storage: 0 for none, 1 for one byte per variant. A twelfth byte
  // of 0x24 yields 2 and is refused; ReadAlleleCounts reads one byte per variant and nothing
  // wider.
  if (((twelfth >> 4) & 3) >= 2) {
    SetErrorText(errstr_buf,
                 "Error: This version of pgenio does not support >254 alternate alleles for "
                 "a single variant.\n");
    return PglErr::NotYetSupported;
  }
  const uint32_t layout = twelfth & 0x0f;
  // PgfiInitPhase2 refuses these two values as well. PackedMaxRecordWidth has no case for them and
  // would size them like layout 14.
  if (layout == 13 || layout == 15) {
    SetErrorText(errstr_buf,
                 "Error: Twelfth byte of %s does not correspond to a format supported by "
                 "this version of pgenio.\n",
                 fname);
    return PglErr::NotYetSupported;
  }
  *info_cacheline_ct_ptr = CountPgfiAllocCachelinesRequired(pgfip->raw_variant_ct);
  return PglErr::Success;
}

// Header step: the rest of the 12-byte PGEN header (the first three bytes
// are in header[]), its counts, its nonref storage and its storage mode.
[[nodiscard]] PglErr InitPgenHeader(const char* fname, FILE* ff, uint64_t file_size, unsigned char* header,
                                    uint32_t raw_variant_ct, uint32_t raw_sample_ct, uint32_t* index_layout_ptr,
                                    PgenFileInfoStruct* pgfip, uint32_t* info_cacheline_ct_ptr, char* errstr_buf) {
  // Sizes from 4 to 11 bytes pass the earlier check, which has to admit small .bed files, and stop
  // here.
  if (file_size < kPgenHeaderBytes) {
    SetErrorText(errstr_buf, "Error: %s is too small to be a valid .pgen file.\n", fname);
    return PglErr::Malformed;
  }
  // Carries on from byte 3, where PgfiInitPhase1 stopped reading. It leaves the stream at byte 12,
  // where phase 2 starts reading the index or the nonref flags without seeking, so nothing may
  // move the position afterwards.
  if (fread_checked(header + kBedHeaderBytes, kPgenHeaderBytes - kBedHeaderBytes, ff)) {
    return ReadFailure(fname, ff, errstr_buf);
  }
  // The counts are little-endian and unaligned: bytes e8 03 00 00 at offset 3 mean 1000 variants.
  const uint32_t file_variant_ct = LoadLe32(header + 3);
  const uint32_t file_sample_ct = LoadLe32(header + 7);
  const uint32_t twelfth = header[11];
  *index_layout_ptr = twelfth;
  // Stored before the checks, so pgfip holds the file's own counts even when they disagree with
  // the caller's.
  pgfip->raw_variant_ct = file_variant_ct;
  pgfip->raw_sample_ct = file_sample_ct;
  PglErr reterr = CheckHeaderCount(fname, "variant", raw_variant_ct, file_variant_ct, kPgenMaxVariantCt, errstr_buf);
  if (reterr != PglErr::Success) return reterr;
  reterr = CheckHeaderCount(fname, "sample", raw_sample_ct, file_sample_ct, kPgenMaxSampleCt, errstr_buf);
  if (reterr != PglErr::Success) return reterr;
  const uint32_t nonref_storage = twelfth >> 6;
  // Assigned rather than or-ed, to drop whatever the record held before; the later steps only add
  // flags.
  pgfip->global_flags = PgenGlobalFlags::none;
  pgfip->fixed_record_start = kPgenHeaderBytes;
  // The stored flags, one bit per variant, lie between the header and the first fixed-width
  // record: 20 variants take 3 bytes and move the start from 12 to 15.
  if (nonref_storage == 3) {
    pgfip->fixed_record_start += DivUp(file_variant_ct, 8);
  } else if (nonref_storage == 2) {
    pgfip->global_flags = PgenGlobalFlags::all_nonref;
  }
  const unsigned char mode = header[2];
  if (mode >= kModeFixedHardcall && mode <= kModeFixedDphase) {
    return InitFixedWidth(fname, file_size, mode, twelfth, pgfip, info_cacheline_ct_ptr, errstr_buf);
  }
  if (mode == kModeVariable) return InitVariableWidth(fname, twelfth, pgfip, info_cacheline_ct_ptr, errstr_buf);
  SetErrorText(errstr_buf,
               "Error: Third byte of %s does not correspond to a storage mode supported by "
               "this version of pgenio.\n",
               fname);
  return PglErr::NotYetSupported;
}

}  // namespace

// Gives both pointers a defined value before PgfiInitPhase1 has run. The other fields are left as
// they were.
void PreinitPgfi(PgenFileInfoStruct* pgfip) {
  pgfip->shared_file = nullptr;
  pgfip->nonref_flags = nullptr;
}

// DivUp(v + 1, n) equals v / n + 1, which accounts for the 2. With 64-byte lines, 100 variants
// need 101 bytes (2 lines) and 808 bytes (13 lines): 1 + 12 + 2 = 15. Dividing by 8 assumes eight
// offsets per line. Phase2Variable lays out the arena in this order, so the two must change
// together.
uint32_t CountPgfiAllocCachelinesRequired(uint32_t raw_variant_ct) {
  // vrtype_index: raw_variant_ct + 1 bytes; record_offsets: raw_variant_ct + 1
  // eight-byte entries; each rounded up to whole cache lines.
  return raw_variant_ct / kCachelineBytes + raw_variant_ct / 8 + 2;
}

// Opens the file, reads three bytes and lets the mode byte pick the rest of the work. Once the
// file is open it stays open on errors as well as on success, so the caller must finish with
// CleanupPgfi either way. *info_cacheline_ct_ptr is written only on success, and *index_layout_ptr
// only once the magic bytes match.
PglErr PgfiInitPhase1(const char* fname, uint32_t raw_variant_ct, uint32_t raw_sample_ct, uint32_t use_mmap,
                      uint32_t* index_layout_ptr, PgenFileInfoStruct* pgfip, uint32_t* info_cacheline_ct_ptr,
                      char* errstr_buf) {
  pgfip->record_offsets = nullptr;
  pgfip->vrtype_index = nullptr;
  // This and nonref_flags are reset here, so a caller that supplies these arrays must set them
  // after phase 1 and before phase 2.
  pgfip->allele_idx_offsets = nullptr;
  pgfip->nonref_flags = nullptr;
  // Stands for files that store no allele counts; Phase2Variable raises it when the index shows
  // more.
  pgfip->max_allele_count = 2;
  if (use_mmap) {
    // No file is opened on this path, so a stale pointer must not be left for CleanupPgfi.
    pgfip->shared_file = nullptr;
    SetErrorText(errstr_buf,
                 "Error: PgfiInitPhase1() use_mmap parameter is nonzero, but pgenio was not "
                 "compiled with mmap support.\n");
    return PglErr::ImproperCall;
  }
  FILE* ff = std::fopen(fname, "rb");
  // Stored before the null test, so a failed open leaves null here and every later return leaves
  // the stream where CleanupPgfi finds it.
  pgfip->shared_file = ff;
  if (!ff) {
    SetErrorText(errstr_buf, "Error: Failed to open %s : %s.\n", fname, std::strerror(errno));
    return PglErr::OpenFail;
  }
  uint64_t file_size;
  if (!MeasureFile(ff, &file_size)) return ReadFailure(fname, ff, errstr_buf);
  // The smallest size allowed is a 3-byte .bed header plus one byte of data.
  if (file_size < 4) {
    SetErrorText(errstr_buf, "Error: %s is too small to be a valid .pgen file.\n", fname);
    return PglErr::Malformed;
  }
  unsigned char header[kPgenHeaderBytes];
  // MeasureFile left the position at the end. Only three bytes are read, because in a .bed the
  // records begin at the fourth.
  if (fseeko(ff, 0, SEEK_SET) || fread_checked(header, kBedHeaderBytes, ff)) {
    return ReadFailure(fname, ff, errstr_buf);
  }
  // Must precede the mode dispatch, since the .bed steps and CheckHeaderCount use the caller's
  // counts without testing their range.
  const PglErr reterr = CheckCallerCounts(raw_variant_ct, raw_sample_ct, errstr_buf);
  if (reterr != PglErr::Success) return reterr;
  if (header[0] != kMagic0 || header[1] != kMagic1) {
    SetErrorText(errstr_buf,
                 "Error: %s is not a .pgen file (first two bytes don't match the magic "
                 "number).\n",
                 fname);
    return PglErr::Malformed;
  }
  *index_layout_ptr = 0;
  const unsigned char mode = header[2];
  if (mode == kModeBedSampleMajor) return RefuseSampleMajorBed(file_size, raw_variant_ct, raw_sample_ct, errstr_buf);
  if (mode == kModeBedVariantMajor) {
    return InitVariantMajorBed(fname, file_size, raw_variant_ct, raw_sample_ct, pgfip, info_cacheline_ct_ptr,
                               errstr_buf);
  }
  return InitPgenHeader(fname, ff, file_size, header, raw_variant_ct, raw_sample_ct, index_layout_ptr, pgfip,
                        info_cacheline_ct_ptr, errstr_buf);
}

bool CleanupPgfi(PgenFileInfoStruct* pgfip, PglErr* reterrp) { return CloseFileChecked(&pgfip->shared_file, reterrp); }

}  // namespace pgenio
