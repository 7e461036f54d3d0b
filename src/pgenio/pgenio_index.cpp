// Phase 2 of opening: the variant index of variable-width PGEN files, and the
// stored nonref flags of fixed-width ones.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_errtext.h"
#include "pgenio/pgenio_index_kernels.h"

namespace pgenio {

namespace {

// Every piece of a vblock's index passes through one buffer of this size;
// 65536 four-byte record lengths fill it exactly.
constexpr uint32_t kIndexChunkBytes = 262144;
// Nonref flag bytes of one full vblock.
constexpr uint32_t kVblockNonrefBytes = kPgenVblockSize / 8;

uint64_t DivUp(uint64_t val, uint64_t divisor) { return (val + divisor - 1) / divisor; }
uint64_t RoundUpToCacheline(uint64_t val) { return DivUp(val, kCachelineBytes) * kCachelineBytes; }

[[nodiscard]] PglErr ReadFailure(char* errstr_buf, FILE* ff) {
  SetErrorText(errstr_buf, "Error: .pgen read failure: %s.\n", ReadFailureCause(ff));
  return PglErr::ReadFail;
}

[[nodiscard]] PglErr InvalidHeader(char* errstr_buf) {
  SetErrorText(errstr_buf, "Error: Invalid .pgen header.\n");
  return PglErr::Malformed;
}

[[nodiscard]] PglErr RecordsPastEnd(char* errstr_buf) {
  SetErrorText(errstr_buf,
               "Error: Invalid .pgen variant index: the records end past the end of the file.\n");
  return PglErr::Malformed;
}

[[nodiscard]] PglErr NonrefMismatch(char* errstr_buf) {
  SetErrorText(errstr_buf, "Error: Loaded nonref_flags do not match values in .pgen file.\n");
  return PglErr::Inconsistent;
}

// Largest record length a packed layout allows; layouts 12 and 14 must also
// hold a plain 2-bit array (code 1), which outgrows 3 or 6 bytes above 12 or
// 24 samples.
uint32_t PackedMaxRecordWidth(uint32_t layout, uint32_t g) {
  switch (layout) {
    case 8:
      return g;
    case 9:
      return g + 3;
    case 10:
      return g + 2;
    case 11:
      return g + 8;
    case 12:
      return std::max<uint32_t>(g, 3);
    default:
      return std::max<uint32_t>(g, 6);
  }
}

// Fixed-width files keep their index implicit; only the nonref flags may
// need checking or loading.
[[nodiscard]] PglErr Phase2Fixed(uint32_t index_layout, uint32_t nonref_flags_preloaded,
                   PgenFileInfoStruct* pgfip, char* errstr_buf) {
  const uint32_t nonref_storage = index_layout >> 6;
  if (pgfip->fixed_vrtype == kVrtypePlink1 || nonref_storage == 0) {
    return PglErr::Success;
  }
  const uint32_t variant_ct = pgfip->raw_variant_ct;
  uint64_t* flags = pgfip->nonref_flags;
  const uint32_t word_ct = static_cast<uint32_t>(DivUp(variant_ct, 64));
  if (nonref_storage == 1 || nonref_storage == 2) {
    if (!nonref_flags_preloaded || !flags) {
      return PglErr::Success;
    }
    if (nonref_storage == 1) {
      for (uint32_t w = 0; w < word_ct; ++w) {
        if (flags[w]) {
          return NonrefMismatch(errstr_buf);
        }
      }
      return PglErr::Success;
    }
    const uint32_t full_word_ct = variant_ct / 64;
    for (uint32_t w = 0; w < full_word_ct; ++w) {
      if (flags[w] != ~uint64_t{0}) {
        return NonrefMismatch(errstr_buf);
      }
    }
    const uint32_t rem = variant_ct % 64;
    if (rem) {
      const uint64_t low_mask = (uint64_t{1} << rem) - 1;
      if ((flags[full_word_ct] & low_mask) != low_mask) {
        return NonrefMismatch(errstr_buf);
      }
    }
    return PglErr::Success;
  }
  if (!flags) {
    if (nonref_flags_preloaded) {
      // The caller has no flags to compare with; the reader seeks past them.
      return PglErr::Success;
    }
    SetErrorText(errstr_buf,
                 "Error: pgfip->nonref_flags must be allocated before PgfiInitPhase2() is "
                 "called.\n");
    return PglErr::ImproperCall;
  }
  const uint32_t byte_ct = static_cast<uint32_t>(DivUp(variant_ct, 8));
  unsigned char* dest = reinterpret_cast<unsigned char*>(flags);
  if (!nonref_flags_preloaded) {
    flags[word_ct - 1] = 0;
    if (fread_checked(dest, byte_ct, pgfip->shared_file)) {
      return ReadFailure(errstr_buf, pgfip->shared_file);
    }
    return PglErr::Success;
  }
  alignas(64) unsigned char buf[kIndexChunkBytes];
  for (uint32_t done = 0; done < byte_ct;) {
    const uint32_t piece = std::min(byte_ct - done, kIndexChunkBytes);
    if (fread_checked(buf, piece, pgfip->shared_file)) {
      return ReadFailure(errstr_buf, pgfip->shared_file);
    }
    if (std::memcmp(buf, dest + done, piece)) {
      return NonrefMismatch(errstr_buf);
    }
    done += piece;
  }
  return PglErr::Success;
}

[[nodiscard]] PglErr Phase2Variable(uint32_t index_layout, uint32_t allele_counts_preloaded,
                      uint32_t nonref_flags_preloaded, uint32_t* max_record_width_ptr,
                      PgenFileInfoStruct* pgfip, unsigned char* info_arena, char* errstr_buf) {
  FILE* ff = pgfip->shared_file;
  const uint32_t variant_ct = pgfip->raw_variant_ct;
  const uint32_t layout = index_layout & 0x0f;
  const uint32_t allele_ct_storage = (index_layout >> 4) & 3;
  const uint32_t nonref_storage = index_layout >> 6;
  const uint32_t vblock_ct = static_cast<uint32_t>(DivUp(variant_ct, kPgenVblockSize));
  const uint32_t g = static_cast<uint32_t>(DivUp(pgfip->raw_sample_ct, 4));

  unsigned char* vrtypes = info_arena;
  const uint64_t vrtype_region = RoundUpToCacheline(static_cast<uint64_t>(variant_ct) + 1);
  uint64_t* offsets = reinterpret_cast<uint64_t*>(info_arena + vrtype_region);
  pgfip->vrtype_index = vrtypes;
  pgfip->record_offsets = offsets;

  // Size of the file, so that no record offset can point past its end.
  const off_t index_start = ftello(ff);
  off_t signed_size;
  if (index_start < 0 || fseeko(ff, 0, SEEK_END) || (signed_size = ftello(ff)) < 0 ||
      fseeko(ff, index_start, SEEK_SET)) {
    return ReadFailure(errstr_buf, ff);
  }
  const uint64_t file_size = static_cast<uint64_t>(signed_size);

  alignas(64) unsigned char buf[kIndexChunkBytes];
  // Only the first vblock-table entry is needed: records lie back to back.
  if (fread_checked(buf, 8, ff) ||
      (vblock_ct > 1 && fseeko(ff, static_cast<off_t>(vblock_ct - 1) * 8, SEEK_CUR))) {
    return ReadFailure(errstr_buf, ff);
  }
  uint64_t running = LoadLe64(buf);
  if (allele_ct_storage && !pgfip->allele_idx_offsets) {
    SetErrorText(errstr_buf,
                 "Error: pgfip->allele_idx_offsets must be allocated before PgfiInitPhase2() is "
                 "called.\n");
    return PglErr::ImproperCall;
  }
  uint64_t* nonref_flags = pgfip->nonref_flags;
  if (nonref_storage == 3 && !nonref_flags && !nonref_flags_preloaded) {
    SetErrorText(errstr_buf,
                 "Error: pgfip->nonref_flags must be allocated before PgfiInitPhase2() is "
                 "called.\n");
    return PglErr::ImproperCall;
  }
  uint64_t* allele_idx_offsets = pgfip->allele_idx_offsets;
  if (allele_ct_storage && !allele_counts_preloaded) {
    allele_idx_offsets[0] = 0;
  }
  if (nonref_storage == 3 && nonref_flags && !nonref_flags_preloaded) {
    nonref_flags[DivUp(variant_ct, 64) - 1] = 0;
  }

  const bool packed = layout >= 8;
  const uint32_t len_bytes = (layout & 3) + 1;
  PackedCodeTable codes;
  if (packed) {
    BuildPackedCodeTable(layout, g, &codes);
  }
  // Layout 8 defines no flags, so its vrtypes need no scan; the 4-bit
  // vrtypes of layouts 0-3 are scanned as they are expanded.
  const bool scan_vrtypes = layout != 8;
  uint32_t vrtype_or = 0;
  bool any_ld = false;
  uint32_t max_len = 0;
  uint32_t max_allele_ct = 2;
  uint64_t index_bytes = 8 * static_cast<uint64_t>(vblock_ct);

  for (uint32_t vb = 0; vb < vblock_ct; ++vb) {
    const uint32_t first = vb * kPgenVblockSize;
    const uint32_t n = std::min(variant_ct - first, kPgenVblockSize);
    unsigned char* vb_vrtypes = vrtypes + first;
    uint64_t* vb_offsets = offsets + first;
    if (!packed) {
      if (layout < 4) {
        const uint32_t byte_ct = DivUp(n, 2);
        if (fread_checked(buf, byte_ct, ff)) {
          return ReadFailure(errstr_buf, ff);
        }
        index_bytes += byte_ct;
        // An odd count writes one entry past the vblock, which the next
        // vblock or the final zeroing overwrites.
        ExpandNibbleVrtypes(buf, n, vb_vrtypes, &vrtype_or, &any_ld);
      } else {
        if (fread_checked(vb_vrtypes, n, ff)) {
          return ReadFailure(errstr_buf, ff);
        }
        index_bytes += n;
      }
      if (VrtypeLdCompressed(vb_vrtypes[0])) {
        SetErrorText(errstr_buf,
                     "Error: Invalid .pgen variant index: variant %u, the first of its vblock, "
                     "is LD-compressed.\n",
                     first);
        return PglErr::Malformed;
      }
      const uint32_t byte_ct = n * len_bytes;
      if (fread_checked(buf, byte_ct, ff)) {
        return ReadFailure(errstr_buf, ff);
      }
      index_bytes += byte_ct;
      uint32_t vb_max = 0;
      switch (len_bytes) {
        case 1:
          vb_max = AccumulateLengths<1>(buf, n, vb_offsets, &running);
          break;
        case 2:
          vb_max = AccumulateLengths<2>(buf, n, vb_offsets, &running);
          break;
        case 3:
          vb_max = AccumulateLengths<3>(buf, n, vb_offsets, &running);
          break;
        default:
          vb_max = AccumulateLengths<4>(buf, n, vb_offsets, &running);
          if (vb_max > kPgenMaxRecordBytes) {
            return InvalidHeader(errstr_buf);
          }
      }
      max_len = std::max(max_len, vb_max);
    } else {
      const uint32_t byte_ct =
          static_cast<uint32_t>(DivUp(static_cast<uint64_t>(n) * codes.code_bits, 8));
      if (fread_checked(buf, byte_ct, ff)) {
        return ReadFailure(errstr_buf, ff);
      }
      index_bytes += byte_ct;
      const uint32_t bad_k = DecodePackedCodes(codes, buf, n, vb_vrtypes, vb_offsets, &running);
      if (bad_k != n) {
        const uint32_t bits = codes.code_bits;
        const uint32_t code = (buf[bad_k * bits / 8] >> (bad_k * bits % 8)) & ((1u << bits) - 1);
        SetErrorText(errstr_buf,
                     "Error: Invalid .pgen variant index: variant %u has code %u, which "
                     "record-index layout %u does not assign.\n",
                     first + bad_k, code, layout);
        return PglErr::Malformed;
      }
    }
    if (scan_vrtypes && layout >= 4) {
      ScanVrtypes(vb_vrtypes, n, &vrtype_or, &any_ld);
    }
    if (allele_ct_storage) {
      if (fread_checked(buf, n, ff)) {
        return ReadFailure(errstr_buf, ff);
      }
      index_bytes += n;
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t allele_ct = buf[k];
        const uint32_t vidx = first + k;
        if (allele_ct < 2) {
          SetErrorText(errstr_buf,
                       "Error: Invalid .pgen variant index: variant %u has an allele count of "
                       "%u.\n",
                       vidx, allele_ct);
          return PglErr::Malformed;
        }
        if (allele_counts_preloaded) {
          if (allele_idx_offsets[vidx + 1] - allele_idx_offsets[vidx] != allele_ct) {
            SetErrorText(errstr_buf,
                         "Error: Loaded allele_idx_offsets do not match values in .pgen file "
                         "(variant %u).\n",
                         vidx);
            return PglErr::Inconsistent;
          }
        } else {
          allele_idx_offsets[vidx + 1] = allele_idx_offsets[vidx] + allele_ct;
        }
        max_allele_ct = std::max(max_allele_ct, allele_ct);
      }
    }
    if (nonref_storage == 3) {
      const uint32_t byte_ct = DivUp(n, 8);
      unsigned char* dest =
          nonref_flags ? reinterpret_cast<unsigned char*>(nonref_flags) + vb * kVblockNonrefBytes
                       : nullptr;
      if (dest && !nonref_flags_preloaded) {
        if (fread_checked(dest, byte_ct, ff)) {
          return ReadFailure(errstr_buf, ff);
        }
      } else {
        // Read even when there is nothing to compare with, so a truncated
        // index is still found here.
        if (fread_checked(buf, byte_ct, ff)) {
          return ReadFailure(errstr_buf, ff);
        }
        if (dest && std::memcmp(buf, dest, byte_ct)) {
          return NonrefMismatch(errstr_buf);
        }
      }
      index_bytes += byte_ct;
    }
  }

  // The index must end before the first record, and the records must lie
  // within the file.
  if (static_cast<uint64_t>(index_start) + index_bytes > offsets[0]) {
    return InvalidHeader(errstr_buf);
  }
  // The lengths sum to less than 2^63, so a smaller end means the first
  // offset was near 2^64 and the sum wrapped.
  if (offsets[0] > file_size || running < offsets[0] || running > file_size) {
    return RecordsPastEnd(errstr_buf);
  }
  offsets[variant_ct] = running;
  std::memset(vrtypes + variant_ct, 0, vrtype_region - variant_ct);

  const uint32_t or_all = vrtype_or;
  PgenGlobalFlags flags = PgenGlobalFlags::none;
  if (layout < 8) {
    if (any_ld) {
      flags |= PgenGlobalFlags::has_ld | PgenGlobalFlags::has_difflist;
    } else if (or_all & 5) {
      flags |= PgenGlobalFlags::has_difflist;
    }
  }
  if ((layout >= 4 && layout < 8) || layout >= 9) {
    if (or_all & kVrtypeMultiallelic) flags |= PgenGlobalFlags::has_multiallelic;
    if (or_all & kVrtypeHphase) flags |= PgenGlobalFlags::has_hphase;
    if (or_all & kVrtypeDosageMask) {
      flags |= PgenGlobalFlags::has_dosage;
      if (or_all & kVrtypeDphase) flags |= PgenGlobalFlags::has_dphase;
    }
  }
  pgfip->global_flags |= flags;
  pgfip->max_allele_count = max_allele_ct;

  if (packed) {
    *max_record_width_ptr = PackedMaxRecordWidth(layout, g);
  } else if (len_bytes == 1) {
    *max_record_width_ptr = 255;
  } else {
    *max_record_width_ptr = max_len;
  }
  return PglErr::Success;
}

}  // namespace

PglErr PgfiInitPhase2(uint32_t index_layout, uint32_t allele_counts_preloaded,
                      uint32_t nonref_flags_preloaded, uint32_t block_load, uint32_t first_vblock,
                      uint32_t variant_end, uint32_t* max_record_width_ptr,
                      PgenFileInfoStruct* pgfip, unsigned char* info_arena,
                      uint32_t* reader_cacheline_ct_ptr, char* errstr_buf) {
  if (!pgfip->shared_file) {
    SetErrorText(errstr_buf,
                 "Error: PgfiInitPhase2() requires the file left open by PgfiInitPhase1().\n");
    return PglErr::ImproperCall;
  }
  PglErr reterr;
  if (pgfip->fixed_record_width) {
    *max_record_width_ptr = pgfip->fixed_record_width;
    reterr = Phase2Fixed(index_layout, nonref_flags_preloaded, pgfip, errstr_buf);
  } else {
    const uint32_t layout = index_layout & 0x0f;
    if (block_load || first_vblock || variant_end != pgfip->raw_variant_ct || !info_arena ||
        layout == 13 || layout == 15 || ((index_layout >> 4) & 3) >= 2) {
      SetErrorText(errstr_buf,
                   "Error: PgfiInitPhase2() supports only loading the whole index of a file "
                   "from PgfiInitPhase1(), into an info arena.\n");
      return PglErr::ImproperCall;
    }
    reterr = Phase2Variable(index_layout, allele_counts_preloaded, nonref_flags_preloaded,
                            max_record_width_ptr, pgfip, info_arena, errstr_buf);
  }
  if (reterr != PglErr::Success) {
    return reterr;
  }
  *reader_cacheline_ct_ptr = CountPgrAllocCachelinesRequired(
      pgfip->raw_sample_ct, pgfip->global_flags, pgfip->max_allele_count, *max_record_width_ptr);
  return PglErr::Success;
}

}  // namespace pgenio
