// Phase 1 of opening: the fixed header of PGEN and PLINK 1 .bed files.
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_errtext.h"

namespace pgenio {

namespace {

// First two bytes of every PGEN and PLINK 1 .bed file.
constexpr unsigned char kMagic0 = 0x6c;
constexpr unsigned char kMagic1 = 0x1b;
// Storage modes (third byte).
constexpr unsigned char kModeBedSampleMajor = 0x00;
constexpr unsigned char kModeBedVariantMajor = 0x01;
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

uint64_t DivUp(uint64_t val, uint64_t divisor) { return (val + divisor - 1) / divisor; }

const char* VariantCtSuffix(uint32_t ct) { return ct == 1 ? "" : "s"; }

}  // namespace

void PreinitPgfi(PgenFileInfoStruct* pgfip) {
  pgfip->shared_file = nullptr;
  pgfip->nonref_flags = nullptr;
}

uint32_t CountPgfiAllocCachelinesRequired(uint32_t raw_variant_ct) {
  // vrtype_index: raw_variant_ct + 1 bytes; record_offsets: raw_variant_ct + 1
  // eight-byte entries; each rounded up to whole cache lines.
  return raw_variant_ct / kCachelineBytes + raw_variant_ct / 8 + 2;
}

PglErr PgfiInitPhase1(const char* fname, uint32_t raw_variant_ct, uint32_t raw_sample_ct,
                      uint32_t use_mmap, uint32_t* index_layout_ptr, PgenFileInfoStruct* pgfip,
                      uint32_t* info_cacheline_ct_ptr, char* errstr_buf) {
  pgfip->record_offsets = nullptr;
  pgfip->vrtype_index = nullptr;
  pgfip->allele_idx_offsets = nullptr;
  pgfip->nonref_flags = nullptr;
  pgfip->max_allele_count = 2;
  if (use_mmap) {
    pgfip->shared_file = nullptr;
    SetErrorText(errstr_buf,
                 "Error: PgfiInitPhase1() use_mmap parameter is nonzero, but pgenio was not "
                 "compiled with mmap support.\n");
    return PglErr::ImproperCall;
  }
  FILE* ff = std::fopen(fname, "rb");
  pgfip->shared_file = ff;
  if (!ff) {
    SetErrorText(errstr_buf, "Error: Failed to open %s : %s.\n", fname, std::strerror(errno));
    return PglErr::OpenFail;
  }
  unsigned char header[kPgenHeaderBytes];
  off_t signed_size;
  if (fseeko(ff, 0, SEEK_END) || (signed_size = ftello(ff)) < 0) {
    goto read_fail;
  }
  {
    const uint64_t file_size = static_cast<uint64_t>(signed_size);
    if (file_size < 4) {
      SetErrorText(errstr_buf, "Error: %s is too small to be a valid .pgen file.\n", fname);
      return PglErr::Malformed;
    }
    if (fseeko(ff, 0, SEEK_SET) || fread_checked(header, kBedHeaderBytes, ff)) {
      goto read_fail;
    }
    if (raw_variant_ct != kPgenUnknownCt &&
        (raw_variant_ct == 0 || raw_variant_ct > kPgenMaxVariantCt)) {
      SetErrorText(errstr_buf, "Error: Invalid raw_variant_ct function parameter.\n");
      return PglErr::ImproperCall;
    }
    if (raw_sample_ct != kPgenUnknownCt &&
        (raw_sample_ct == 0 || raw_sample_ct > kPgenMaxSampleCt)) {
      SetErrorText(errstr_buf, "Error: Invalid raw_sample_ct function parameter.\n");
      return PglErr::ImproperCall;
    }
    if (header[0] != kMagic0 || header[1] != kMagic1) {
      SetErrorText(errstr_buf,
                   "Error: %s is not a .pgen file (first two bytes don't match the magic "
                   "number).\n",
                   fname);
      return PglErr::Malformed;
    }
    *index_layout_ptr = 0;
    const unsigned char mode = header[2];
    if (mode == kModeBedSampleMajor) {
      if (raw_variant_ct != kPgenUnknownCt && raw_sample_ct != kPgenUnknownCt) {
        const uint64_t expected = DivUp(raw_variant_ct, 4) * raw_sample_ct + kBedHeaderBytes;
        if (file_size != expected) {
          SetErrorText(errstr_buf,
                       "Error: Unexpected PLINK 1 sample-major .bed file size (%" PRIu64
                       " bytes expected).\n",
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
    if (mode == kModeBedVariantMajor) {
      if (raw_sample_ct == kPgenUnknownCt) {
        SetErrorText(errstr_buf,
                     "Error: PgfiInitPhase1() must be called with an accurate raw_sample_ct "
                     "value, since %s is a PLINK 1 .bed file.\n",
                     fname);
        return PglErr::ImproperCall;
      }
      const uint64_t width = DivUp(raw_sample_ct, 4);
      if (raw_variant_ct == kPgenUnknownCt) {
        const uint64_t quotient = (file_size - kBedHeaderBytes) / width;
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
        const uint64_t expected = raw_variant_ct * width + kBedHeaderBytes;
        if (file_size != expected) {
          SetErrorText(errstr_buf,
                       "Error: Unexpected PLINK 1 .bed file size (expected %" PRIu64 " bytes).\n",
                       expected);
          return PglErr::Malformed;
        }
      }
      pgfip->raw_variant_ct = raw_variant_ct;
      pgfip->raw_sample_ct = raw_sample_ct;
      pgfip->fixed_record_start = kBedHeaderBytes;
      pgfip->fixed_record_width = static_cast<uint32_t>(width);
      pgfip->fixed_vrtype = kVrtypePlink1;
      pgfip->global_flags = PgenGlobalFlags::all_nonref;
      *info_cacheline_ct_ptr = 0;
      return PglErr::Success;
    }
    if (file_size <= 11) {
      SetErrorText(errstr_buf, "Error: %s is too small to be a valid .pgen file.\n", fname);
      return PglErr::Malformed;
    }
    if (fread_checked(header + kBedHeaderBytes, kPgenHeaderBytes - kBedHeaderBytes, ff)) {
      goto read_fail;
    }
    const uint32_t file_variant_ct = LoadLe32(header + 3);
    const uint32_t file_sample_ct = LoadLe32(header + 7);
    const uint32_t twelfth = header[11];
    *index_layout_ptr = twelfth;
    pgfip->raw_variant_ct = file_variant_ct;
    pgfip->raw_sample_ct = file_sample_ct;
    if (raw_variant_ct == kPgenUnknownCt) {
      if (file_variant_ct == 0 || file_variant_ct > kPgenMaxVariantCt) {
        SetErrorText(errstr_buf, "Error: Invalid variant count in .pgen file.\n");
        return PglErr::Malformed;
      }
    } else if (raw_variant_ct != file_variant_ct) {
      SetErrorText(errstr_buf,
                   "Error: PgfiInitPhase1() was called with raw_variant_ct == %u, but %s "
                   "contains %u variant%s.\n",
                   raw_variant_ct, fname, file_variant_ct, VariantCtSuffix(file_variant_ct));
      return PglErr::Inconsistent;
    }
    if (raw_sample_ct == kPgenUnknownCt) {
      if (file_sample_ct == 0 || file_sample_ct > kPgenMaxSampleCt) {
        SetErrorText(errstr_buf, "Error: Invalid sample count in .pgen file.\n");
        return PglErr::Malformed;
      }
    } else if (raw_sample_ct != file_sample_ct) {
      SetErrorText(errstr_buf,
                   "Error: PgfiInitPhase1() was called with raw_sample_ct == %u, but %s "
                   "contains %u sample%s.\n",
                   raw_sample_ct, fname, file_sample_ct, VariantCtSuffix(file_sample_ct));
      return PglErr::Inconsistent;
    }
    const uint32_t nonref_storage = twelfth >> 6;
    pgfip->global_flags = PgenGlobalFlags::none;
    pgfip->fixed_record_start = kPgenHeaderBytes;
    if (nonref_storage == 3) {
      pgfip->fixed_record_start += DivUp(file_variant_ct, 8);
    } else if (nonref_storage == 2) {
      pgfip->global_flags = PgenGlobalFlags::all_nonref;
    }
    if (mode >= kModeFixedHardcall && mode <= kModeFixedDphase) {
      if (twelfth & 0x3f) {
        SetErrorText(errstr_buf,
                     "Error: Third byte of %s corresponds to a fixed-width storage mode, but "
                     "twelfth byte is only consistent with a variable-width mode.\n",
                     fname);
        return PglErr::Malformed;
      }
      // Hard calls take 2 bits per sample; dosages 2 bytes, phased dosages 2 more.
      uint64_t width = DivUp(file_sample_ct, 4);
      uint32_t vrtype = 0x00;
      if (mode == kModeFixedDosage) {
        width += 2 * static_cast<uint64_t>(file_sample_ct);
        vrtype = 0x40;
        pgfip->global_flags |= PgenGlobalFlags::has_dosage;
      } else if (mode == kModeFixedDphase) {
        width += 4 * static_cast<uint64_t>(file_sample_ct);
        vrtype = 0xc0;
        pgfip->global_flags |= PgenGlobalFlags::has_dosage | PgenGlobalFlags::has_dphase;
      }
      if (width > kPgenMaxRecordBytes) {
        // The width would not fit the 32-bit record width and buffer sizes.
        SetErrorText(errstr_buf,
                     "Error: %s has fixed-width records of %" PRIu64
                     " bytes, more than this version of pgenio supports.\n",
                     fname, width);
        return PglErr::NotYetSupported;
      }
      const uint64_t expected = pgfip->fixed_record_start + file_variant_ct * width;
      if (file_size != expected) {
        SetErrorText(errstr_buf,
                     "Error: Unexpected .pgen file size (expected %" PRIu64 " bytes).\n", expected);
        return PglErr::Malformed;
      }
      pgfip->fixed_record_width = static_cast<uint32_t>(width);
      pgfip->fixed_vrtype = vrtype;
      *info_cacheline_ct_ptr = 0;
      return PglErr::Success;
    }
    if (mode == kModeVariable) {
      pgfip->fixed_record_width = 0;
      pgfip->fixed_vrtype = kVrtypeVariable;
      if (((twelfth >> 4) & 3) >= 2) {
        SetErrorText(errstr_buf,
                     "Error: This version of pgenio does not support >254 alternate alleles for "
                     "a single variant.\n");
        return PglErr::NotYetSupported;
      }
      const uint32_t layout = twelfth & 0x0f;
      if (layout == 13 || layout == 15) {
        SetErrorText(errstr_buf,
                     "Error: Twelfth byte of %s does not correspond to a format supported by "
                     "this version of pgenio.\n",
                     fname);
        return PglErr::NotYetSupported;
      }
      *info_cacheline_ct_ptr = CountPgfiAllocCachelinesRequired(file_variant_ct);
      return PglErr::Success;
    }
    SetErrorText(errstr_buf,
                 "Error: Third byte of %s does not correspond to a storage mode supported by "
                 "this version of pgenio.\n",
                 fname);
    return PglErr::NotYetSupported;
  }
read_fail:
  SetErrorText(errstr_buf, "Error: %s read failure: %s.\n", fname, ReadFailureCause(ff));
  return PglErr::ReadFail;
}

bool CleanupPgfi(PgenFileInfoStruct* pgfip, PglErr* reterrp) {
  FILE* ff = pgfip->shared_file;
  if (!ff) {
    return false;
  }
  const bool had_error = std::ferror(ff) != 0;
  const bool close_failed = std::fclose(ff) != 0;
  pgfip->shared_file = nullptr;
  if ((had_error || close_failed) && *reterrp == PglErr::Success) {
    *reterrp = PglErr::ReadFail;
    return true;
  }
  return false;
}

}  // namespace pgenio
