// Phase 2 of opening: the variant index of variable-width PGEN files, and the
// stored nonref flags of fixed-width ones.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_errtext.h"
#include "pgenio/pgenio_index_kernels.h"
#include "util/bytes.h"

namespace pgenio {

namespace {

// Every piece of a vblock's index passes through one buffer of this size;
// 65536 four-byte record lengths fill it exactly.
constexpr uint32_t kIndexChunkBytes = 262144;
// Nonref flag bytes of one full vblock.
constexpr uint32_t kVblockNonrefBytes = kPgenVblockSize / 8;

using util::DivUp;
using util::LoadLe64;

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
  SetErrorText(errstr_buf, "Error: Invalid .pgen variant index: the records end past the end of the file.\n");
  return PglErr::Malformed;
}

[[nodiscard]] PglErr NonrefMismatch(char* errstr_buf) {
  SetErrorText(errstr_buf, "Error: Loaded nonref_flags do not match values in .pgen file.\n");
  return PglErr::Inconsistent;
}

// The caller must supply the named file-info array (nonref_flags or
// allele_idx_offsets) for a file that stores it.
[[nodiscard]] PglErr CallerArrayMissing(char* errstr_buf, const char* array) {
  SetErrorText(errstr_buf, "Error: pgfip->%s must be allocated before PgfiInitPhase2() is called.\n", array);
  return PglErr::ImproperCall;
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
[[nodiscard]] PglErr Phase2Fixed(uint32_t index_layout, uint32_t nonref_flags_preloaded, PgenFileInfoStruct* pgfip,
                                 char* errstr_buf) {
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
    return CallerArrayMissing(errstr_buf, "nonref_flags");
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

// One walk over a variable-width index, vblock by vblock: where it writes,
// how the index is stored, and what it has found so far.
struct IndexWalk {
  FILE* ff;
  char* errstr_buf;
  unsigned char* buf;  // kIndexChunkBytes, 64-byte aligned
  // How the index is stored (the twelfth header byte).
  uint32_t layout;             // record-index layout, 0-14
  uint32_t allele_ct_storage;  // 0: no allele counts; 1: one byte per variant
  uint32_t nonref_storage;     // 3: one flag bit per variant
  bool packed;                 // layouts 8-14: one code per variant
  uint32_t len_bytes;          // layouts 0-7: bytes per record length
  PackedCodeTable codes;       // layouts 8-14
  uint32_t allele_counts_preloaded;
  uint32_t nonref_flags_preloaded;
  // Where it writes.
  unsigned char* vrtypes;
  uint64_t* offsets;
  uint64_t* allele_idx_offsets;
  uint64_t* nonref_flags;
  // What it has found.
  uint64_t running;      // offset of the next record
  uint64_t index_bytes;  // index bytes read, the vblock table included
  uint32_t vrtype_or;    // every vrtype or-ed together (where scanned)
  bool any_ld;
  uint32_t max_len;  // longest stored record length (2- to 4-byte lengths)
  uint32_t max_allele_ct;
};

// A walk that has found nothing yet, over the arrays of the file-info record.
IndexWalk StartIndexWalk(uint32_t index_layout, uint32_t allele_counts_preloaded, uint32_t nonref_flags_preloaded,
                         uint32_t g, const PgenFileInfoStruct& info, unsigned char* buf, char* errstr_buf) {
  IndexWalk w{};
  w.ff = info.shared_file;
  w.errstr_buf = errstr_buf;
  w.buf = buf;
  w.layout = index_layout & 0x0f;
  w.allele_ct_storage = (index_layout >> 4) & 3;
  w.nonref_storage = index_layout >> 6;
  w.packed = w.layout >= 8;
  w.len_bytes = (w.layout & 3) + 1;
  if (w.packed) BuildPackedCodeTable(w.layout, g, &w.codes);
  w.allele_counts_preloaded = allele_counts_preloaded;
  w.nonref_flags_preloaded = nonref_flags_preloaded;
  w.vrtypes = info.vrtype_index;
  w.offsets = info.record_offsets;
  w.allele_idx_offsets = info.allele_idx_offsets;
  w.nonref_flags = info.nonref_flags;
  w.max_allele_ct = 2;
  return w;
}

// Where the index starts (the current position) and the size of the file, so
// that no record offset can point past its end; the position is kept.
[[nodiscard]] bool MeasureFromIndexStart(FILE* ff, uint64_t* index_start, uint64_t* file_size) {
  const off_t start = ftello(ff);
  if (start < 0 || fseeko(ff, 0, SEEK_END)) return false;
  const off_t size = ftello(ff);
  if (size < 0 || fseeko(ff, start, SEEK_SET)) return false;
  *index_start = static_cast<uint64_t>(start);
  *file_size = static_cast<uint64_t>(size);
  return true;
}

// Reads `byte_ct` index bytes into dest, counting them.
[[nodiscard]] PglErr ReadIndexBytes(IndexWalk* w, void* dest, uint32_t byte_ct) {
  if (fread_checked(dest, byte_ct, w->ff)) return ReadFailure(w->errstr_buf, w->ff);
  w->index_bytes += byte_ct;
  return PglErr::Success;
}

// Layouts 0-7: the vblock's vrtypes (4-bit in layouts 0-3, bytes in 4-7),
// then its record lengths.
[[nodiscard]] PglErr ReadUnpackedVblock(IndexWalk* w, uint32_t first, uint32_t n) {
  unsigned char* vb_vrtypes = w->vrtypes + first;
  PglErr reterr;
  if (w->layout < 4) {
    reterr = ReadIndexBytes(w, w->buf, static_cast<uint32_t>(DivUp(n, 2)));
    if (reterr != PglErr::Success) return reterr;
    // An odd count writes one entry past the vblock, which the next vblock
    // or the final zeroing overwrites.
    ExpandNibbleVrtypes(w->buf, n, vb_vrtypes, &w->vrtype_or, &w->any_ld);
  } else {
    reterr = ReadIndexBytes(w, vb_vrtypes, n);
    if (reterr != PglErr::Success) return reterr;
  }
  if (VrtypeLdCompressed(vb_vrtypes[0])) {
    SetErrorText(w->errstr_buf,
                 "Error: Invalid .pgen variant index: variant %u, the first of its vblock, "
                 "is LD-compressed.\n",
                 first);
    return PglErr::Malformed;
  }
  reterr = ReadIndexBytes(w, w->buf, n * w->len_bytes);
  if (reterr != PglErr::Success) return reterr;
  uint64_t* vb_offsets = w->offsets + first;
  uint32_t vb_max = 0;
  switch (w->len_bytes) {
    case 1:
      vb_max = AccumulateLengths<1>(w->buf, n, vb_offsets, &w->running);
      break;
    case 2:
      vb_max = AccumulateLengths<2>(w->buf, n, vb_offsets, &w->running);
      break;
    case 3:
      vb_max = AccumulateLengths<3>(w->buf, n, vb_offsets, &w->running);
      break;
    default:
      vb_max = AccumulateLengths<4>(w->buf, n, vb_offsets, &w->running);
      if (vb_max > kPgenMaxRecordBytes) return InvalidHeader(w->errstr_buf);
  }
  w->max_len = std::max(w->max_len, vb_max);
  return PglErr::Success;
}

// Layouts 8-14: one code per variant gives both its vrtype and its length.
[[nodiscard]] PglErr ReadPackedVblock(IndexWalk* w, uint32_t first, uint32_t n) {
  const uint32_t bits = w->codes.code_bits;
  const PglErr reterr = ReadIndexBytes(w, w->buf, static_cast<uint32_t>(DivUp(static_cast<uint64_t>(n) * bits, 8)));
  if (reterr != PglErr::Success) return reterr;
  const uint32_t bad_k = DecodePackedCodes(w->codes, w->buf, n, w->vrtypes + first, w->offsets + first, &w->running);
  if (bad_k == n) return PglErr::Success;
  const uint32_t code = (w->buf[bad_k * bits / 8] >> (bad_k * bits % 8)) & ((1u << bits) - 1);
  SetErrorText(w->errstr_buf,
               "Error: Invalid .pgen variant index: variant %u has code %u, which "
               "record-index layout %u does not assign.\n",
               first + bad_k, code, w->layout);
  return PglErr::Malformed;
}

// The vblock's allele counts: stored into allele_idx_offsets, or compared
// with it when the caller preloaded it.
[[nodiscard]] PglErr ReadAlleleCounts(IndexWalk* w, uint32_t first, uint32_t n) {
  const PglErr reterr = ReadIndexBytes(w, w->buf, n);
  if (reterr != PglErr::Success) return reterr;
  uint64_t* allele_idx_offsets = w->allele_idx_offsets;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t allele_ct = w->buf[k];
    const uint32_t vidx = first + k;
    if (allele_ct < 2) {
      SetErrorText(w->errstr_buf, "Error: Invalid .pgen variant index: variant %u has an allele count of %u.\n", vidx,
                   allele_ct);
      return PglErr::Malformed;
    }
    if (w->allele_counts_preloaded) {
      if (allele_idx_offsets[vidx + 1] - allele_idx_offsets[vidx] != allele_ct) {
        SetErrorText(w->errstr_buf,
                     "Error: Loaded allele_idx_offsets do not match values in .pgen file "
                     "(variant %u).\n",
                     vidx);
        return PglErr::Inconsistent;
      }
    } else {
      allele_idx_offsets[vidx + 1] = allele_idx_offsets[vidx] + allele_ct;
    }
    w->max_allele_ct = std::max(w->max_allele_ct, allele_ct);
  }
  return PglErr::Success;
}

// The nonref flags of vblock vb: stored into nonref_flags, or compared with
// it when the caller preloaded it.
[[nodiscard]] PglErr ReadNonrefFlags(IndexWalk* w, uint32_t vb, uint32_t n) {
  const uint32_t byte_ct = static_cast<uint32_t>(DivUp(n, 8));
  unsigned char* dest =
      w->nonref_flags ? reinterpret_cast<unsigned char*>(w->nonref_flags) + vb * kVblockNonrefBytes : nullptr;
  if (dest && !w->nonref_flags_preloaded) return ReadIndexBytes(w, dest, byte_ct);
  // Read even when there is nothing to compare with, so a truncated index is
  // still found here.
  const PglErr reterr = ReadIndexBytes(w, w->buf, byte_ct);
  if (reterr != PglErr::Success) return reterr;
  if (dest && std::memcmp(w->buf, dest, byte_ct)) return NonrefMismatch(w->errstr_buf);
  return PglErr::Success;
}

// One vblock's piece of the index: vrtypes and lengths (or codes), then
// allele counts and nonref flags when the file stores them.
[[nodiscard]] PglErr ReadVblock(IndexWalk* w, uint32_t vb, uint32_t variant_ct) {
  const uint32_t first = vb * kPgenVblockSize;
  const uint32_t n = std::min(variant_ct - first, kPgenVblockSize);
  PglErr reterr = w->packed ? ReadPackedVblock(w, first, n) : ReadUnpackedVblock(w, first, n);
  if (reterr != PglErr::Success) return reterr;
  // Layout 8 defines no flags, so its vrtypes need no scan; the 4-bit
  // vrtypes of layouts 0-3 were scanned as they were expanded.
  if (w->layout >= 4 && w->layout != 8) ScanVrtypes(w->vrtypes + first, n, &w->vrtype_or, &w->any_ld);
  if (w->allele_ct_storage) {
    reterr = ReadAlleleCounts(w, first, n);
    if (reterr != PglErr::Success) return reterr;
  }
  if (w->nonref_storage == 3) return ReadNonrefFlags(w, vb, n);
  return PglErr::Success;
}

// Final check: the index must end before the first record, and the records
// must lie within the file.
[[nodiscard]] PglErr CheckRecordExtent(const IndexWalk& w, uint64_t index_start, uint64_t file_size) {
  const uint64_t first_record = w.offsets[0];
  if (index_start + w.index_bytes > first_record) return InvalidHeader(w.errstr_buf);
  // The lengths sum to less than 2^63, so a smaller end means the first
  // offset was near 2^64 and the sum wrapped.
  if (first_record > file_size || w.running < first_record || w.running > file_size) {
    return RecordsPastEnd(w.errstr_buf);
  }
  return PglErr::Success;
}

// File-wide flags from what the vrtypes hold; a layout that cannot store a
// track never sets its flag.
PgenGlobalFlags IndexGlobalFlags(uint32_t layout, uint32_t vrtype_or, bool any_ld) {
  PgenGlobalFlags flags = PgenGlobalFlags::none;
  if (layout < 8) {
    if (any_ld) {
      flags |= PgenGlobalFlags::has_ld | PgenGlobalFlags::has_difflist;
    } else if (vrtype_or & 5) {
      flags |= PgenGlobalFlags::has_difflist;
    }
  }
  if ((layout >= 4 && layout < 8) || layout >= 9) {
    if (vrtype_or & kVrtypeMultiallelic) flags |= PgenGlobalFlags::has_multiallelic;
    if (vrtype_or & kVrtypeHphase) flags |= PgenGlobalFlags::has_hphase;
    if (vrtype_or & kVrtypeDosageMask) {
      flags |= PgenGlobalFlags::has_dosage;
      if (vrtype_or & kVrtypeDphase) flags |= PgenGlobalFlags::has_dphase;
    }
  }
  return flags;
}

// No record is longer than this: a packed layout's largest, 255 for 1-byte
// lengths (not scanned), else the longest stored length.
uint32_t IndexMaxRecordWidth(const IndexWalk& w, uint32_t g) {
  if (w.packed) return PackedMaxRecordWidth(w.layout, g);
  return w.len_bytes == 1 ? 255 : w.max_len;
}

[[nodiscard]] PglErr Phase2Variable(uint32_t index_layout, uint32_t allele_counts_preloaded,
                                    uint32_t nonref_flags_preloaded, uint32_t* max_record_width_ptr,
                                    PgenFileInfoStruct* pgfip, unsigned char* info_arena, char* errstr_buf) {
  FILE* ff = pgfip->shared_file;
  const uint32_t variant_ct = pgfip->raw_variant_ct;
  const uint32_t vblock_ct = static_cast<uint32_t>(DivUp(variant_ct, kPgenVblockSize));
  const uint32_t g = static_cast<uint32_t>(DivUp(pgfip->raw_sample_ct, 4));
  const uint64_t vrtype_region = RoundUpToCacheline(static_cast<uint64_t>(variant_ct) + 1);
  pgfip->vrtype_index = info_arena;
  pgfip->record_offsets = reinterpret_cast<uint64_t*>(info_arena + vrtype_region);

  uint64_t index_start;
  uint64_t file_size;
  if (!MeasureFromIndexStart(ff, &index_start, &file_size)) return ReadFailure(errstr_buf, ff);

  alignas(64) unsigned char buf[kIndexChunkBytes];
  // Only the first vblock-table entry is needed: records lie back to back.
  if (fread_checked(buf, 8, ff) || (vblock_ct > 1 && fseeko(ff, static_cast<off_t>(vblock_ct - 1) * 8, SEEK_CUR))) {
    return ReadFailure(errstr_buf, ff);
  }
  IndexWalk w =
      StartIndexWalk(index_layout, allele_counts_preloaded, nonref_flags_preloaded, g, *pgfip, buf, errstr_buf);
  w.running = LoadLe64(buf);
  w.index_bytes = 8 * static_cast<uint64_t>(vblock_ct);
  if (w.allele_ct_storage && !w.allele_idx_offsets) return CallerArrayMissing(errstr_buf, "allele_idx_offsets");
  const bool stores_nonref = w.nonref_storage == 3;
  if (stores_nonref && !w.nonref_flags && !nonref_flags_preloaded) {
    return CallerArrayMissing(errstr_buf, "nonref_flags");
  }
  if (w.allele_ct_storage && !allele_counts_preloaded) w.allele_idx_offsets[0] = 0;
  if (stores_nonref && w.nonref_flags && !nonref_flags_preloaded) w.nonref_flags[DivUp(variant_ct, 64) - 1] = 0;

  for (uint32_t vb = 0; vb < vblock_ct; ++vb) {
    const PglErr reterr = ReadVblock(&w, vb, variant_ct);
    if (reterr != PglErr::Success) return reterr;
  }

  const PglErr reterr = CheckRecordExtent(w, index_start, file_size);
  if (reterr != PglErr::Success) return reterr;
  w.offsets[variant_ct] = w.running;
  std::memset(w.vrtypes + variant_ct, 0, vrtype_region - variant_ct);

  pgfip->global_flags |= IndexGlobalFlags(w.layout, w.vrtype_or, w.any_ld);
  pgfip->max_allele_count = w.max_allele_ct;
  *max_record_width_ptr = IndexMaxRecordWidth(w, g);
  return PglErr::Success;
}

}  // namespace

PglErr PgfiInitPhase2(uint32_t index_layout, uint32_t allele_counts_preloaded, uint32_t nonref_flags_preloaded,
                      uint32_t block_load, uint32_t first_vblock, uint32_t variant_end, uint32_t* max_record_width_ptr,
                      PgenFileInfoStruct* pgfip, unsigned char* info_arena, uint32_t* reader_cacheline_ct_ptr,
                      char* errstr_buf) {
  if (!pgfip->shared_file) {
    SetErrorText(errstr_buf, "Error: PgfiInitPhase2() requires the file left open by PgfiInitPhase1().\n");
    return PglErr::ImproperCall;
  }
  PglErr reterr;
  if (pgfip->fixed_record_width) {
    *max_record_width_ptr = pgfip->fixed_record_width;
    reterr = Phase2Fixed(index_layout, nonref_flags_preloaded, pgfip, errstr_buf);
  } else {
    const uint32_t layout = index_layout & 0x0f;
    if (block_load || first_vblock || variant_end != pgfip->raw_variant_ct || !info_arena || layout == 13 ||
        layout == 15 || ((index_layout >> 4) & 3) >= 2) {
      SetErrorText(errstr_buf,
                   "Error: PgfiInitPhase2() supports only loading the whole index of a file "
                   "from PgfiInitPhase1(), into an info arena.\n");
      return PglErr::ImproperCall;
    }
    reterr = Phase2Variable(index_layout, allele_counts_preloaded, nonref_flags_preloaded, max_record_width_ptr, pgfip,
                            info_arena, errstr_buf);
  }
  if (reterr != PglErr::Success) {
    return reterr;
  }
  *reader_cacheline_ct_ptr = CountPgrAllocCachelinesRequired(pgfip->raw_sample_ct, pgfip->global_flags,
                                                             pgfip->max_allele_count, *max_record_width_ptr);
  return PglErr::Success;
}

}  // namespace pgenio
