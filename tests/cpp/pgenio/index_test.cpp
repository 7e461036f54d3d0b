// Phase 2: the variant index in every record-index layout, its bounds, the
// stored nonref flags and allele counts, and the reader arena it sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pgen_open_util.h"
#include "pgenio/pgenio_internal.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using pgenio::PgenGlobalFlags;
using pgenio::PglErr;
using pgentest::OpenedPgen;
using pgenwrite::PgenSpec;
using pgenwrite::VariantRecord;

// Short aliases for the expected-flag columns of the case tables. ExpectCarving also tests some of
// them against the opened file's flags to decide which reader buffers must exist.
constexpr PgenGlobalFlags kLd = PgenGlobalFlags::has_ld;
constexpr PgenGlobalFlags kDifflist = PgenGlobalFlags::has_difflist;
constexpr PgenGlobalFlags kMulti = PgenGlobalFlags::has_multiallelic;
constexpr PgenGlobalFlags kHphase = PgenGlobalFlags::has_hphase;
constexpr PgenGlobalFlags kDosage = PgenGlobalFlags::has_dosage;
constexpr PgenGlobalFlags kDphase = PgenGlobalFlags::has_dphase;
constexpr PgenGlobalFlags kNone = PgenGlobalFlags::none;

// Records of the given (vrtype, length) pairs; record v's bytes all hold
// v + 1 so that a misplaced offset shows.
std::vector<VariantRecord> Records(const std::vector<std::pair<uint8_t, uint32_t>>& shapes) {
  std::vector<VariantRecord> records;
  for (size_t v = 0; v < shapes.size(); ++v) {
    records.push_back({shapes[v].first, std::vector<uint8_t>(shapes[v].second, static_cast<uint8_t>(v + 1))});
  }
  return records;
}

// Moves the shared file position, so a check of where the reader stands, or a read that relies on
// it, has to come before this. A failed seek or a short read is recorded without stopping the
// test. After a short read the missing bytes stay zero in the result.
std::vector<uint8_t> ReadAt(FILE* ff, uint64_t offset, uint64_t len) {
  std::vector<uint8_t> bytes(len);
  EXPECT_EQ(fseeko(ff, static_cast<off_t>(offset), SEEK_SET), 0);
  EXPECT_EQ(std::fread(bytes.data(), 1, len, ff), len);
  return bytes;
}

// The reader's buffers: those the file's flags call for are present and the
// others null; each present one is 64-byte aligned, lies inside the arena,
// holds what it must (record_buf the longest record, the genotype arrays
// whole vectors of every sample, the bitarrays a bit per sample, the list
// buffers the longest difflist) and overlaps no other; and a record read into
// record_buf is the file's (the first record read from the bound reader's
// position, the others from where the index puts them).
void ExpectCarving(OpenedPgen& f, const std::vector<VariantRecord>& records) {
  // Call this only after phase 2 and the reader's setup have succeeded, and before anything else
  // moves the reader's file position, because the loop at the end reads variant 0 without a seek
  // of its own.
  pgenio::PgenReaderStruct& r = f.reader;
  const PgenGlobalFlags flags = f.info.global_flags;
  const uint64_t n = f.info.raw_sample_ct;
  // Taken from the largest allele count, not from the has_multiallelic flag. The "layout 9" case
  // carries that flag with no allele counts above 2, and its two cache lines leave room for the
  // record buffer and one genotype array only.
  const bool multi = f.info.max_allele_count > 2;
  const bool hphase = HasGlobalFlag(flags, kHphase);
  const bool dosage = HasGlobalFlag(flags, kDosage);
  const bool difflist = HasGlobalFlag(flags, kDifflist);
  // Samples are rounded up to blocks of 64. Each block takes 16 bytes at 2 bits a sample, or 8
  // bytes at 1 bit a sample, so 100 samples make two blocks: 32 bytes here and 16 for a bitarray.
  const uint64_t genovec_bytes = (n + 63) / 64 * 16;
  const uint64_t bitarray_bytes = (n + 63) / 64 * 8;
  struct Region {
    const char* name;
    const void* start;
    bool wanted;
    uint64_t bytes;
  };
  // Each row gives a buffer, whether this file needs it and the least room it must have. A
  // difflist holds at most n / 8 entries, with 4 bytes for each sample id and 2 bits for each
  // genotype: 2048 samples give 256 entries, so 1024 bytes and 64 bytes. The id buffer is also
  // needed for multiallelic files without difflists.
  const Region regions[] = {
      {"record_buf", r.record_buf, true, f.max_record_width},
      {"ld_base_raw_genovec", r.ld_base_raw_genovec, true, genovec_bytes},
      {"difflist_sample_id_buf", r.difflist_sample_id_buf, difflist || multi, n / 8 * 4},
      {"raregeno_buf", r.raregeno_buf, difflist, (n / 8 + 3) / 4},
      {"ld_base_genovec", r.ld_base_genovec, HasGlobalFlag(flags, kLd), genovec_bytes},
      {"genovec_work_buf", r.genovec_work_buf, multi || hphase || dosage, genovec_bytes},
      {"aux_bitarray_buf", r.aux_bitarray_buf, multi, bitarray_bytes},
      {"aux_allele_buf", r.aux_allele_buf, multi, (2 * f.info.max_allele_count + 7) / 8},
      {"het_bitarray_buf", r.het_bitarray_buf, hphase, bitarray_bytes},
      {"phase_work_buf", r.phase_work_buf, hphase, bitarray_bytes},
      {"dosage_present_buf", r.dosage_present_buf, dosage, bitarray_bytes},
      {"dphase_present_buf", r.dphase_present_buf, HasGlobalFlag(flags, kDphase), bitarray_bytes},
  };
  const unsigned char* arena = f.reader_arena;
  // The arena is counted in 64-byte cache lines. The count is widened first so that the product is
  // not computed in 32 bits.
  const unsigned char* arena_end = arena + uint64_t{f.reader_lines} * 64;
  std::vector<std::pair<const unsigned char*, const unsigned char*>> spans;
  for (const Region& region : regions) {
    SCOPED_TRACE(region.name);
    // Works in both directions: a needed buffer that is null fails, and so does one set aside for
    // a feature the file does not have.
    EXPECT_EQ(region.start != nullptr, region.wanted);
    if (!region.start) continue;
    const unsigned char* start = static_cast<const unsigned char*>(region.start);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 64, 0u);
    EXPECT_GE(start, arena);
    EXPECT_LE(start + region.bytes, arena_end);
    // A region of no bytes cannot overlap anything, so it stays out of the overlap check. With
    // fewer than eight samples, n / 8 * 4 would be such a size.
    if (region.bytes) spans.emplace_back(start, start + region.bytes);
  }
  // Once sorted by start, comparing neighbours is enough: if any two regions overlapped, some
  // adjacent pair would too. Regions that merely touch pass, since each end is one past the last
  // byte.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "overlap " << i;
  // The state before any read: variant 0 comes next, and no variant is recorded as LD base, which
  // UINT32_MAX stands for. These checks must come before the loop below, whose reads may change
  // them.
  EXPECT_EQ(r.next_vidx, 0u);
  EXPECT_EQ(r.ld_base_vidx, UINT32_MAX);
  EXPECT_EQ(r.ld_base_cache_flags, 0u);
  for (uint32_t v = 0; v < records.size(); ++v) {
    const unsigned char* p = nullptr;
    const unsigned char* end = nullptr;
    // InitReadPtrs returns a false value on success and sets the bounds of the record's bytes. The
    // assertion returns from this helper only, so the calling test goes on after a failure.
    ASSERT_FALSE(pgenio::InitReadPtrs(v, &r, &p, &end)) << v;
    EXPECT_EQ(std::vector<uint8_t>(p, end), records[v].bytes) << v;
    // The bytes must have been read into record_buf, within the longest record's length, not
    // merely be equal to the file's.
    EXPECT_GE(p, r.record_buf);
    EXPECT_LE(end, r.record_buf + f.max_record_width);
  }
}

// One file to write, followed by what opening it must report. Layout matters only for the
// variable-width mode; the other modes leave it at 0.
struct LayoutCase {
  const char* name;
  uint8_t mode;
  uint8_t layout;
  uint32_t sample_ct;
  std::vector<std::pair<uint8_t, uint32_t>> shapes;  // (vrtype, record length)
  // For layouts 0 and 4 this is 255, the most a one-byte length can hold, whatever the records
  // measure: the first case's longest record is 30 bytes. In the other cases it equals the longest
  // record.
  uint32_t max_record_width;
  // The global flags that opening must derive from the record types, or from the mode where
  // records carry no type. They also decide which buffers reader_lines has to cover.
  PgenGlobalFlags flags;
  // In 64-byte cache lines, each buffer rounded up separately. For "layout 0" the 255-byte record
  // buffer takes 4, and the raw genotype array, the LD base array, the difflist ids and the
  // difflist genotypes take 1 each, which makes 8.
  uint32_t reader_lines;
};

TEST(PgfiInitPhase2, EveryLayoutAndMode) {
  // With 100 samples a 2-bit array is 25 bytes and every sample buffer one
  // cache line; the reader lines are F (record buffer) + G, plus the buffers
  // the flags call for.
  const LayoutCase cases[] = {
      {"layout 0", 0x10, 0, 100, {{0x00, 25}, {0x05, 0}, {0x02, 7}, {0x03, 9}, {0x01, 30}}, 255, kLd | kDifflist, 8},
      {"layout 0, 2048 samples", 0x10, 0, 2048, {{0x00, 250}, {0x02, 5}}, 255, kLd | kDifflist, 4 + 8 + 17 + 1 + 8},
      {"layout 1", 0x10, 1, 100, {{0x00, 25}, {0x04, 300}, {0x07, 3}}, 300, kDifflist, 8},
      {"layout 2", 0x10, 2, 100, {{0x00, 25}, {0x00, 70000}}, 70000, kNone, 1094 + 1},
      {"layout 3", 0x10, 3, 100, {{0x00, 25}, {0x00, 100}, {0x05, 0}}, 100, kDifflist, 5},
      {"layout 4", 0x10, 4, 100, {{0x10, 30}, {0x40, 50}, {0x00, 25}}, 255, kHphase | kDosage, 9},
      {"layout 5", 0x10, 5, 100, {{0xc0, 400}, {0x08, 40}}, 400, kMulti | kDosage | kDphase, 11},
      {"layout 5, 5000 samples",
       0x10,
       5,
       5000,
       {{0x00, 1250}, {0x50, 2000}},
       2000,
       kHphase | kDosage,
       32 + 20 + 20 + 10 + 10 + 10},
      {"layout 6", 0x10, 6, 100, {{0x20, 70000}, {0x12, 5}}, 70000, kLd | kDifflist | kHphase | kDosage, 1102},
      {"layout 7", 0x10, 7, 100, {{0x00, 25}, {0xe0, 100000}}, 100000, kDosage | kDphase, 1567},
      {"layout 8",
       0x10,
       8,
       100,
       {{0x05, 0}, {0x00, 25}, {0x05, 0}, {0x05, 0}, {0x00, 25}, {0x05, 0}, {0x05, 0}, {0x05, 0}, {0x00, 25}},
       25,
       kNone,
       2},
      {"layout 9", 0x10, 9, 100, {{0x00, 25}, {0x08, 27}, {0x08, 28}, {0x05, 0}}, 28, kMulti, 2},
      {"layout 10", 0x10, 10, 100, {{0x10, 26}, {0x10, 27}, {0x00, 25}}, 27, kHphase, 5},
      {"layout 11",
       0x10,
       11,
       100,
       {{0x05, 0},
        {0x00, 25},
        {0x08, 27},
        {0x08, 28},
        {0x08, 29},
        {0x08, 30},
        {0x08, 31},
        {0x08, 32},
        {0x10, 26},
        {0x18, 28},
        {0x18, 29},
        {0x18, 30},
        {0x18, 31},
        {0x18, 32},
        {0x18, 33}},
       33,
       kMulti | kHphase,
       5},
      {"layout 12", 0x10, 12, 100, {{0x00, 25}, {0x45, 2}, {0x40, 3}, {0x05, 0}}, 25, kDosage, 4},
      {"layout 12, 8 samples", 0x10, 12, 8, {{0x00, 2}, {0x45, 2}, {0x40, 3}}, 3, kDosage, 4},
      {"layout 14",
       0x10,
       14,
       100,
       {{0x05, 0}, {0x00, 25}, {0x10, 2}, {0x45, 2}, {0x40, 3}, {0xc5, 4}, {0xc0, 5}, {0xe0, 6}},
       25,
       kHphase | kDosage | kDphase,
       7},
      {"layout 14, 12 samples", 0x10, 14, 12, {{0x00, 3}, {0xe0, 6}}, 6, kDosage | kDphase, 5},
      // A plain 2-bit record outgrows layout 14's six bytes above 24 samples.
      {"layout 14, 30 samples", 0x10, 14, 30, {{0x00, 8}, {0xe0, 6}}, 8, kDosage | kDphase, 5},
      {"bed", 0x01, 0, 100, {{0, 25}, {0, 25}}, 25, PgenGlobalFlags::all_nonref, 2},
      {"mode 2", 0x02, 0, 1000, {{0, 250}}, 250, kNone, 4 + 4},
      {"mode 3", 0x03, 0, 100, {{0, 225}, {0, 225}}, 225, kDosage, 7},
      {"mode 4", 0x04, 0, 100, {{0, 425}}, 425, kDosage | kDphase, 11},
  };
  // Each case is written to a temporary file, opened through both phases and reader setup, and
  // then checked from the outside in: totals, index arrays, reader position, buffers and finally
  // the bytes of each record.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<VariantRecord> records = Records(c.shapes);
    std::vector<uint8_t> bytes;
    // A .bed file has no record types or index, so its writer gets only the rows of bytes.
    if (c.mode == pgenwrite::kModeBed) {
      std::vector<std::vector<uint8_t>> beds;
      for (const VariantRecord& r : records) beds.push_back(r.bytes);
      bytes = pgenwrite::WriteBed(c.sample_ct, true, beds);
    } else {
      PgenSpec spec;
      spec.mode = c.mode;
      spec.layout = c.layout;
      spec.sample_ct = c.sample_ct;
      bytes = pgenwrite::WritePgen(spec, records);
    }
    OpenedPgen f;
    // The sample count is passed for every mode because a .bed file does not store one.
    ASSERT_EQ(f.Open(pgentest::WriteTemp("layout", bytes), c.sample_ct), PglErr::Success) << f.err;
    EXPECT_EQ(f.max_record_width, c.max_record_width);
    EXPECT_EQ(f.info.global_flags, c.flags);
    EXPECT_EQ(f.reader_lines, c.reader_lines);
    // The standalone count must agree with the one phase 2 returned, since both describe the same
    // arena.
    EXPECT_EQ(pgenio::CountPgrAllocCachelinesRequired(c.sample_ct, f.info.global_flags, 2, f.max_record_width),
              c.reader_lines);
    const uint32_t n = static_cast<uint32_t>(records.size());
    if (c.mode == pgenwrite::kModeVariable) {
      ASSERT_NE(f.info.vrtype_index, nullptr);
      // The record types sit at the very start of the info arena.
      EXPECT_EQ(f.info.vrtype_index, f.info_arena);
      // The offsets have one entry more than there are variants. The last marks the end of the
      // last record, which here is the end of the file.
      EXPECT_EQ(f.info.record_offsets[n], bytes.size());
      // The record types are padded with zeros to a multiple of 16 that lies strictly above n.
      // Five variants are checked at entries 5 to 15 and fifteen at entry 15 alone; sixteen would
      // need entries 16 to 31.
      for (uint32_t v = n; v < (n + 16) / 16 * 16; ++v) EXPECT_EQ(f.info.vrtype_index[v], 0) << v;
    } else {
      // In the fixed-width modes a record's place follows from its number, so there are no index
      // arrays to look at.
      EXPECT_EQ(f.info.record_offsets, nullptr);
      EXPECT_EQ(f.info.vrtype_index, nullptr);
    }
    // The reader starts at variant 0's record, and every record lies where
    // the index says.
    const uint64_t start = f.info.record_offsets ? f.info.record_offsets[0] : f.info.fixed_record_start;
    EXPECT_EQ(ftello(f.reader.file), static_cast<off_t>(start));
    ExpectCarving(f, records);
    for (uint32_t v = 0; v < n; ++v) {
      SCOPED_TRACE(v);
      // Right for fixed-width files only; the branch below replaces it when there is an index. In
      // the "bed" case variant 1 lies 25 bytes after variant 0.
      uint64_t offset = start + uint64_t{v} * f.info.fixed_record_width;
      if (f.info.record_offsets) {
        offset = f.info.record_offsets[v];
        EXPECT_EQ(f.info.vrtype_index[v], records[v].vrtype);
        // Lengths are not stored as such in the opened index: a record's length is the gap to the
        // next offset. For the last variant the extra end entry supplies it.
        EXPECT_EQ(f.info.record_offsets[v + 1] - offset, records[v].bytes.size());
      }
      EXPECT_EQ(ReadAt(f.reader.file, offset, records[v].bytes.size()), records[v].bytes);
    }
  }
}

// Two types share a byte, the earlier variant in the low half: types 1 and 2 are stored as 0x21.
// With three variants the second byte holds one type and an unused half.
TEST(PgfiInitPhase2, FourBitVrtypesLowNibbleFirst) {
  PgenSpec spec;
  spec.sample_ct = 4;
  std::vector<uint8_t> bytes = pgenwrite::WritePgen(spec, Records({{0x01, 1}, {0x02, 2}, {0x00, 3}}));
  // After the header and the one vblock-table entry: the vrtype bytes.
  ASSERT_EQ(bytes[20], 0x21);
  ASSERT_EQ(bytes[21], 0x00);
  // Set to ones, the spare half would show up as type 15 in entry 3 if it were copied along. The
  // last check below expects that padding entry to be 0 all the same.
  bytes[21] = 0xf0;  // the unused high nibble after an odd count
  OpenedPgen f;
  ASSERT_EQ(f.Open(pgentest::WriteTemp("nibble", bytes)), PglErr::Success) << f.err;
  EXPECT_EQ(f.info.vrtype_index[0], 1);
  EXPECT_EQ(f.info.vrtype_index[1], 2);
  EXPECT_EQ(f.info.vrtype_index[2], 0);
  EXPECT_EQ(f.info.vrtype_index[3], 0);
}

// Selects which arrays a vblock's part of the index contains. Storage 0 leaves allele counts out,
// and nonref storage 3 writes one flag per variant.
struct TwoVblockCase {
  uint8_t layout;
  uint8_t allele_ct_storage;
  uint8_t nonref_storage;
};

TEST(PgfiInitPhase2, TwoVblocks) {
  // A vblock covers 65536 variants, so the second one holds a single variant, number 65536. That
  // tests both the crossing and a nearly empty last vblock.
  constexpr uint32_t kVariantCt = 65537;
  const TwoVblockCase cases[] = {{0, 0, 0}, {4, 1, 3}, {8, 0, 3}, {11, 1, 0}};
  for (const TwoVblockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << int{c.layout});
    PgenSpec spec;
    spec.sample_ct = 8;  // g = 2
    spec.layout = c.layout;
    spec.allele_ct_storage = c.allele_ct_storage;
    spec.nonref_storage = c.nonref_storage;
    std::vector<VariantRecord> records(kVariantCt);
    std::vector<uint64_t> allele_offsets(kVariantCt + 1, 0);
    for (uint32_t v = 0; v < kVariantCt; ++v) {
      VariantRecord& r = records[v];
      // From layout 8 on, the code stored for a variant also fixes its length, so type and size
      // must agree: a plain record of 8 samples takes 2 bytes and a 0x05 record none. Variant
      // 65536 leaves remainder 1 when divided by 3, so here it is an empty record.
      if (c.layout >= 8) {
        const bool plain = v % 3 != 1;
        r.vrtype = plain ? 0x00 : 0x05;
        r.bytes.assign(plain ? 2 : 0, static_cast<uint8_t>(v));
      } else {
        // LD-compressed records inside each vblock, never at its start.
        r.vrtype = v % 65536 == 0 ? 0x00 : static_cast<uint8_t>(v % 4);
        // These layouts store lengths separately, so any length goes with any type. The contents
        // need not decode, because the test compares raw bytes only.
        r.bytes.assign(v % 5, static_cast<uint8_t>(v));
      }
      // With stored counts the variants have 2, 3 and 4 alleles in turn; without them each has 2.
      // This is where the expected maximum of 4 comes from.
      r.allele_ct = static_cast<uint8_t>(2 + v % 3 * (c.allele_ct_storage ? 1 : 0));
      // Running totals: variant v's alleles begin at entry v, and the extra last entry is the
      // grand total. Phase 2 compares this array with the file's counts, so it has to be built
      // from the same numbers.
      allele_offsets[v + 1] = allele_offsets[v] + r.allele_ct;
    }
    if (c.nonref_storage == 3) {
      spec.nonref_flags.resize(kVariantCt);
      // The last variant is set by hand because 65536 is not a multiple of 7. Its flag is the
      // second vblock's only one, and a clear one would not show whether that vblock was loaded.
      for (uint32_t v = 0; v < kVariantCt; ++v) spec.nonref_flags[v] = v % 7 == 0 || v == kVariantCt - 1;
    }
    // After the 12-byte header comes one 8-byte table entry per vblock, so the second entry
    // occupies bytes 20 to 27.
    std::vector<uint8_t> bytes = pgenwrite::WritePgen(spec, records);
    // Only the first vblock-table entry is read.
    std::memset(&bytes[20], 0xff, 8);
    OpenedPgen f;
    // Starting from all ones makes every clear flag depend on phase 2 writing it, and likewise the
    // unused bits of the last word.
    std::vector<uint64_t> nonref((kVariantCt + 63) / 64, ~uint64_t{0});
    ASSERT_EQ(f.Phase1(pgentest::WriteTemp("vblocks", bytes)), PglErr::Success) << f.err;
    // Phase 1 starts the record afresh; the caller's arrays come after it.
    f.info.nonref_flags = nonref.data();
    f.info.allele_idx_offsets = c.allele_ct_storage ? allele_offsets.data() : nullptr;
    // The first argument says the allele offsets are already filled in, the second that the nonref
    // flags are not. Offsets are thus compared with the file and flags are loaded from it.
    ASSERT_EQ(f.Phase2(1, 0), PglErr::Success) << f.err;
    ASSERT_EQ(f.Init(), PglErr::Success);
    EXPECT_EQ(f.info.max_allele_count, c.allele_ct_storage ? 4u : 2u);
    // Adding up the lengths from the first offset checks that offsets run on across the vblock
    // border, although the second table entry was overwritten.
    uint64_t expected_offset = f.info.record_offsets[0];
    for (uint32_t v = 0; v < kVariantCt; ++v) {
      // Assertions rather than expectations, so that one early slip does not print tens of
      // thousands of failures.
      ASSERT_EQ(f.info.vrtype_index[v], records[v].vrtype) << v;
      ASSERT_EQ(f.info.record_offsets[v], expected_offset) << v;
      expected_offset += records[v].bytes.size();
    }
    EXPECT_EQ(f.info.record_offsets[kVariantCt], bytes.size());
    EXPECT_EQ(ReadAt(f.reader.file, f.info.record_offsets[kVariantCt - 1], records.back().bytes.size()),
              records.back().bytes);
    if (c.nonref_storage == 3) {
      for (uint32_t v = 0; v < kVariantCt; ++v) {
        ASSERT_EQ((nonref[v / 64] >> (v % 64)) & 1, spec.nonref_flags[v] ? 1u : 0u) << v;
      }
      // 65537 variants fill 1024 words and one bit of the next. Shifting that bit out must leave
      // zero, so the 63 spare bits have been cleared.
      EXPECT_EQ(nonref.back() >> (kVariantCt % 64), 0u);
    }
  }
}

struct BrokenIndexCase {
  const char* name;
  std::vector<uint8_t> bytes;
  PglErr code;
  std::string message;  // the whole message, or its start when prefix is set
  bool prefix = false;
};

// The layout and sample count given here replace those in spec; everything else in it, such as
// stored flags or a changed first offset, is kept.
std::vector<uint8_t> Pgen(uint8_t layout, uint32_t sample_ct, const std::vector<std::pair<uint8_t, uint32_t>>& shapes,
                          PgenSpec spec = {}) {
  spec.layout = layout;
  spec.sample_ct = sample_ct;
  return pgenwrite::WritePgen(spec, Records(shapes));
}

// Overwrites bytes without changing the size, so pos plus the length of the patch must stay within
// the file. It works on a copy, which lets several cases start from the same image.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t pos, std::vector<uint8_t> with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<ptrdiff_t>(pos));
  return bytes;
}

// The size must not exceed the present one, as a larger one would append zeros instead of cutting.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Changes only the offset that the index claims for the first record. Passed to Pgen, it gives a
// file whose table disagrees with its contents.
PgenSpec FirstOffset(uint64_t offset) {
  PgenSpec spec;
  spec.stored_first_record_offset = offset;
  return spec;
}

TEST(PgfiInitPhase2, BrokenIndexes) {
  // Layout 1 with ten records: header 12, table 8, vrtypes 5, lengths 20.
  const std::vector<std::pair<uint8_t, uint32_t>> ten(10, {0x00, 3});
  // The index ends at byte 45 and the ten 3-byte records at 75. Cutting at 15 therefore falls in
  // the table, at 22 in the types and at 40 in the lengths, while removing one byte damages only
  // the last record.
  const std::vector<uint8_t> layout1 = Pgen(1, 12, ten);
  // Has 4-byte lengths after a single byte of types, so the second length starts at byte 25. The
  // two patched values are 0xfffdffc1 and 0xfffdffc0: the first is refused as a length, the second
  // is accepted and fails only because the records then run past the end of the file.
  const std::vector<uint8_t> layout3 = Pgen(3, 12, {{0x00, 3}, {0x00, 3}});
  // A short read names its cause, never errno's stale "Success".
  const char* read_failure = "Error: .pgen read failure: unexpected end of file.\n";
  // A patch at byte 20 changes the first two types, low half first: 0x21 leaves variant 0 with
  // code 1 and gives variant 1 code 2. Among the changed offsets, 44 lies one byte inside the
  // index, and 2^64 - 6 plus 30 bytes of records would wrap round to 24, so that case needs a
  // check that survives overflow.
  const BrokenIndexCase cases[] = {
      {"layout 11 code 8", Patched(Pgen(11, 12, {{0x00, 3}, {0x00, 3}}), 20, {0x18}), PglErr::Malformed,
       "Error: Invalid .pgen variant index: variant 0 has code 8, which record-index layout 11 "
       "does not assign.\n"},
      {"layout 14 code 2", Patched(Pgen(14, 12, {{0x00, 3}, {0x00, 3}}), 20, {0x21}), PglErr::Malformed,
       "Error: Invalid .pgen variant index: variant 1 has code 2, which record-index layout 14 "
       "does not assign.\n"},
      {"layout 14 code 14", Patched(Pgen(14, 12, {{0x00, 3}, {0x00, 3}}), 20, {0x1e}), PglErr::Malformed,
       "Error: Invalid .pgen variant index: variant 0 has code 14, which record-index layout 14 "
       "does not "
       "assign.\n"},
      {"variant 0 LD-compressed, 4-bit", Pgen(0, 12, {{0x02, 3}, {0x00, 3}}), PglErr::Malformed,
       "Error: Invalid .pgen variant index: variant 0, the first of its vblock, is "
       "LD-compressed.\n"},
      {"variant 0 LD-compressed, 8-bit", Pgen(4, 12, {{0x13, 3}, {0x00, 3}}), PglErr::Malformed,
       "Error: Invalid .pgen variant index: variant 0, the first of its vblock, is "
       "LD-compressed.\n"},
      {"truncated in the vblock table", Truncated(layout1, 15), PglErr::ReadFail, read_failure},
      {"truncated in the vrtypes", Truncated(layout1, 22), PglErr::ReadFail, read_failure},
      {"truncated in the lengths", Truncated(layout1, 40), PglErr::ReadFail, read_failure},
      {"truncated in nonref flags",
       Truncated(Pgen(0, 12, ten,
                      [] {
                        // Ten flags take two bytes after the ten one-byte lengths. Keeping 36
                        // bytes leaves the first of them and cuts the second.
                        PgenSpec s;
                        s.nonref_storage = 3;
                        s.nonref_flags.assign(10, true);
                        return s;
                      }()),
                 12 + 8 + 5 + 10 + 1),
       PglErr::ReadFail, read_failure},
      {"index past the first record", Pgen(1, 12, ten, FirstOffset(12 + 8 + 5 + 20 - 1)), PglErr::Malformed,
       "Error: Invalid .pgen header.\n"},
      {"first record past the end", Pgen(1, 12, ten, FirstOffset(uint64_t{1} << 62)), PglErr::Malformed,
       "Error: Invalid .pgen variant index: the records end past the end of the file.\n"},
      {"first record offset near 2^64", Pgen(1, 12, ten, FirstOffset(~uint64_t{0} - 5)), PglErr::Malformed,
       "Error: Invalid .pgen variant index: the records end past the end of the file.\n"},
      {"last record cut short", Truncated(layout1, layout1.size() - 1), PglErr::Malformed,
       "Error: Invalid .pgen variant index: the records end past the end of the file.\n"},
      {"4-byte length above the limit", Patched(layout3, 12 + 8 + 1 + 4, {0xc1, 0xff, 0xfd, 0xff}), PglErr::Malformed,
       "Error: Invalid .pgen header.\n"},
      {"4-byte length at the limit", Patched(layout3, 12 + 8 + 1 + 4, {0xc0, 0xff, 0xfd, 0xff}), PglErr::Malformed,
       "Error: Invalid .pgen variant index: the records end past the end of the file.\n"},
  };
  for (const BrokenIndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedPgen f;
    // Phase 1 must accept each of these files, so the error that follows comes from reading the
    // index itself.
    ASSERT_EQ(f.Phase1(pgentest::WriteTemp("broken", c.bytes)), PglErr::Success) << f.err;
    EXPECT_EQ(f.Phase2(), c.code);
    if (c.prefix) {
      EXPECT_EQ(std::string(f.err).substr(0, c.message.size()), c.message);
      EXPECT_EQ(std::string(f.err).back(), '\n');
    } else {
      EXPECT_EQ(std::string(f.err), c.message);
    }
  }
}

TEST(PgfiInitPhase2, LdCompressedFirstVariantOfLaterVblock) {
  // Empty records keep the file small while still filling the first vblock. Only variant 65536
  // gets the LD-compressed type 2. A vblock's first variant may not depend on an earlier one, and
  // the message must give its number in the whole file, not its place in the vblock.
  std::vector<VariantRecord> records(65537, VariantRecord{0x05, {}});
  records[65536].vrtype = 0x02;
  PgenSpec spec;
  spec.sample_ct = 4;
  OpenedPgen f;
  ASSERT_EQ(f.Phase1(pgentest::WriteTemp("ldvb", pgenwrite::WritePgen(spec, records))), PglErr::Success);
  EXPECT_EQ(f.Phase2(), PglErr::Malformed);
  EXPECT_STREQ(f.err,
               "Error: Invalid .pgen variant index: variant 65536, the first of its vblock, is "
               "LD-compressed.\n");
}

// What the caller's flag array is before phase 2: a null pointer, a copy of the file's flags, or
// that copy with one variant's flag flipped.
enum class Supplied { kNone, kMatching, kDiffering };

struct NonrefCase {
  const char* name;
  uint8_t mode;
  // How the file gives its nonref flags: 1 means all clear, 2 all set and 3 one stored bit per
  // variant.
  uint8_t storage;
  // Nonzero tells phase 2 that the caller's array is already filled, so stored flags are compared
  // with it. With zero they are written into it, and a null array is then an error.
  uint32_t preloaded;
  Supplied supplied;
  PglErr code;
};

TEST(PgfiInitPhase2, NonrefFlags) {
  // Seventy flags fill one 64-bit word and six bits of a second, so comparing and loading both
  // have to handle a partly used word.
  constexpr uint32_t kVariantCt = 70;
  std::vector<bool> flags(kVariantCt);
  for (uint32_t v = 0; v < kVariantCt; ++v) flags[v] = v % 3 == 0;
  const NonrefCase cases[] = {
      // The provider's case: flags declared preloaded, no array.
      {"variable, stored, no array", 0x10, 3, 1, Supplied::kNone, PglErr::Success},
      {"variable, stored, matching", 0x10, 3, 1, Supplied::kMatching, PglErr::Success},
      {"variable, stored, differing", 0x10, 3, 1, Supplied::kDiffering, PglErr::Inconsistent},
      {"variable, stored, loaded", 0x10, 3, 0, Supplied::kDiffering, PglErr::Success},
      {"variable, stored, nowhere to load", 0x10, 3, 0, Supplied::kNone, PglErr::ImproperCall},
      {"variable, all set, not compared", 0x10, 2, 1, Supplied::kDiffering, PglErr::Success},
      {"fixed, stored, no array", 0x02, 3, 1, Supplied::kNone, PglErr::Success},
      {"fixed, stored, matching", 0x02, 3, 1, Supplied::kMatching, PglErr::Success},
      {"fixed, stored, differing", 0x02, 3, 1, Supplied::kDiffering, PglErr::Inconsistent},
      {"fixed, stored, loaded", 0x02, 3, 0, Supplied::kDiffering, PglErr::Success},
      {"fixed, stored, nowhere to load", 0x02, 3, 0, Supplied::kNone, PglErr::ImproperCall},
      {"fixed, all clear, no array", 0x02, 1, 1, Supplied::kNone, PglErr::Success},
      {"fixed, all clear, matching", 0x02, 1, 1, Supplied::kMatching, PglErr::Success},
      {"fixed, all clear, differing", 0x02, 1, 1, Supplied::kDiffering, PglErr::Inconsistent},
      {"fixed, all clear, not preloaded", 0x02, 1, 0, Supplied::kDiffering, PglErr::Success},
      {"fixed, all set, no array", 0x04, 2, 1, Supplied::kNone, PglErr::Success},
      {"fixed, all set, matching", 0x04, 2, 1, Supplied::kMatching, PglErr::Success},
      {"fixed, all set, differing", 0x04, 2, 1, Supplied::kDiffering, PglErr::Inconsistent},
  };
  for (const NonrefCase& c : cases) {
    SCOPED_TRACE(c.name);
    PgenSpec spec;
    spec.mode = c.mode;
    spec.sample_ct = 5;
    spec.nonref_storage = c.storage;
    if (c.storage == 3) spec.nonref_flags = flags;
    // The variable-width case borrows mode 2's width, because its type 0 records are plain 2-bit
    // arrays as well: five samples take 10 bits, so 2 bytes.
    const uint64_t width = pgenwrite::FixedRecordWidth(c.mode == 0x10 ? 0x02 : c.mode, 5);
    std::vector<VariantRecord> records;
    for (uint32_t v = 0; v < kVariantCt; ++v)
      records.push_back({0x00, std::vector<uint8_t>(width, static_cast<uint8_t>(v + 1))});
    // The file's flags as words: the stored ones, or all clear / all set.
    std::vector<uint64_t> file_words(2, 0);
    for (uint32_t v = 0; v < kVariantCt; ++v) {
      if (c.storage == 2 || (c.storage == 3 && flags[v])) file_words[v / 64] |= uint64_t{1} << (v % 64);
    }
    // A separate copy, since phase 2 may write to the caller's array while file_words has to keep
    // the expected value.
    std::vector<uint64_t> words = file_words;
    if (c.storage == 2) words[1] |= ~uint64_t{0} << 6;                     // bits past the last variant do not count
    if (c.supplied == Supplied::kDiffering) words[1] ^= uint64_t{1} << 5;  // variant 69
    OpenedPgen f;
    ASSERT_EQ(f.Phase1(pgentest::WriteTemp("nonref", pgenwrite::WritePgen(spec, records))), PglErr::Success) << f.err;
    f.info.nonref_flags = c.supplied == Supplied::kNone ? nullptr : words.data();
    // The allele argument stays 1 throughout; only the nonref argument varies by case.
    ASSERT_EQ(f.Phase2(1, c.preloaded), c.code) << f.err;
    if (c.code == PglErr::Inconsistent) {
      EXPECT_STREQ(f.err, "Error: Loaded nonref_flags do not match values in .pgen file.\n");
      // Phase 2 has failed, so there is no reader to set up and the remaining checks do not apply.
      continue;
    }
    if (c.code == PglErr::ImproperCall) {
      EXPECT_STREQ(f.err, "Error: pgfip->nonref_flags must be allocated before PgfiInitPhase2() is called.\n");
      continue;
    }
    // The array went in with variant 69 flipped, so equality shows that loading really replaced
    // it.
    if (c.storage == 3 && !c.preloaded) {
      EXPECT_EQ(words, file_words);
    }
    // The reader still starts at the first record.
    ASSERT_EQ(f.Init(), PglErr::Success);
    EXPECT_EQ(
        ReadAt(f.reader.file, f.info.record_offsets ? f.info.record_offsets[0] : f.info.fixed_record_start, width),
        records[0].bytes);
  }
}

// One set of stored allele counts together with what the caller brings. On failure the last two
// fields are not looked at.
struct AlleleCase {
  const char* name;
  std::vector<uint8_t> stored;    // allele counts in the file
  std::vector<uint64_t> offsets;  // the caller's allele_idx_offsets; empty = none
  // Nonzero has phase 2 compare the caller's offsets with the stored counts; zero has it fill them
  // in.
  uint32_t preloaded;
  PglErr code;
  const char* message;
  std::vector<uint64_t> offsets_after;  // expected array afterwards (success only)
  uint32_t max_allele_count;
};

TEST(PgfiInitPhase2, AlleleCounts) {
  // Five variants of 2, 3, 2, 5 and 2 alleles, and their offsets.
  const std::vector<uint8_t> stored = {2, 3, 2, 5, 2};
  const std::vector<uint64_t> offsets = {0, 2, 5, 7, 12, 14};
  // Each offset is the sum of the counts before it. In "differing" the step from 7 to 11 gives
  // variant 3 four alleles where the file has five. In "count below 2" the offsets do match the
  // file, so the count of 1 itself is what must be refused.
  const AlleleCase cases[] = {
      {"no offsets",
       stored,
       {},
       1,
       PglErr::ImproperCall,
       "Error: pgfip->allele_idx_offsets must be allocated before PgfiInitPhase2() is called.\n",
       {},
       0},
      {"matching", stored, offsets, 1, PglErr::Success, "", offsets, 5},
      {"differing",
       stored,
       {0, 2, 5, 7, 11, 13},
       1,
       PglErr::Inconsistent,
       "Error: Loaded allele_idx_offsets do not match values in .pgen file (variant 3).\n",
       {},
       0},
      {"loaded", stored, {9, 9, 9, 9, 9, 9}, 0, PglErr::Success, "", offsets, 5},
      {"all biallelic", {2, 2}, {0, 2, 4}, 1, PglErr::Success, "", {0, 2, 4}, 2},
      {"count below 2",
       {2, 1, 2},
       {0, 2, 3, 5},
       1,
       PglErr::Malformed,
       "Error: Invalid .pgen variant index: variant 1 has an allele count of 1.\n",
       {},
       0},
  };
  for (const AlleleCase& c : cases) {
    SCOPED_TRACE(c.name);
    PgenSpec spec;
    spec.sample_ct = 100;
    spec.allele_ct_storage = 1;
    std::vector<VariantRecord> records;
    // Plain records of 100 samples, 25 bytes each. The types say nothing of extra alleles; only
    // the stored counts differ.
    for (uint8_t ct : c.stored) records.push_back({0x00, std::vector<uint8_t>(25, 1), ct});
    OpenedPgen f;
    ASSERT_EQ(f.Phase1(pgentest::WriteTemp("alleles", pgenwrite::WritePgen(spec, records))), PglErr::Success);
    // The case table is const, and the "loaded" case has its array overwritten, so phase 2 gets a
    // copy that must outlive the calls below.
    std::vector<uint64_t> caller_offsets = c.offsets;
    f.info.allele_idx_offsets = caller_offsets.empty() ? nullptr : caller_offsets.data();
    // Here the first argument varies and the second stays 1, the reverse of the nonref test.
    ASSERT_EQ(f.Phase2(c.preloaded, 1), c.code);
    EXPECT_STREQ(f.err, c.message);
    if (c.code != PglErr::Success) continue;
    // Covers both ways to succeed: offsets that were compared must be unchanged, and the
    // placeholder nines must have become the running totals.
    EXPECT_EQ(caller_offsets, c.offsets_after);
    EXPECT_EQ(f.info.max_allele_count, c.max_allele_count);
    ASSERT_EQ(f.Init(), PglErr::Success);
    // All the records have type 0, so the extra multiallelic buffers have to follow from the
    // maximum allele count of 5. The all-biallelic case must do without them.
    ExpectCarving(f, records);
    // Multiallelic files add W + G + B + A lines to F + G.
    EXPECT_EQ(f.reader_lines, c.max_allele_count > 2 ? 4u + 1 + 1 + 1 + 1 + 2 : 4u + 1);
  }
}

TEST(PgfiInitPhase2, OnlyWholeIndexLoading) {
  const std::vector<uint8_t> bytes = Pgen(0, 4, {{0x00, 1}, {0x00, 1}});
  // Whole-index loading of this two-variant file would be 0, 0, 2. Each row changes one of the
  // three values, so each condition is tested alone.
  struct {
    uint32_t block_load, first_vblock, variant_end;
  } calls[] = {{1, 0, 2}, {0, 1, 2}, {0, 0, 1}};
  for (const auto& call : calls) {
    OpenedPgen f;
    ASSERT_EQ(f.Phase1(pgentest::WriteTemp("partial", bytes)), PglErr::Success);
    // Eight 64-bit words make one 64-byte cache line. An arena of full size is supplied so that a
    // missing one cannot be the reason for the refusal.
    std::vector<uint64_t> arena(f.info_lines * 8);
    // Called directly, because the Phase2 helper is given only the two preloaded values and these
    // calls have to vary the range arguments.
    EXPECT_EQ(pgenio::PgfiInitPhase2(f.index_layout, 1, 1, call.block_load, call.first_vblock, call.variant_end,
                                     &f.max_record_width, &f.info, reinterpret_cast<unsigned char*>(arena.data()),
                                     &f.reader_lines, f.err),
              PglErr::ImproperCall);
    EXPECT_STREQ(f.err,
                 "Error: PgfiInitPhase2() supports only loading the whole index of a file from "
                 "PgfiInitPhase1(), "
                 "into an info arena.\n");
  }
}

}  // namespace
