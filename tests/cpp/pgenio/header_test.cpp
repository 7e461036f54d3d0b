// Phase 1 (the fixed header) and the file-info cleanup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pgen_open_util.h"
#include "pgenio/pgenio_internal.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using pgenio::PgenGlobalFlags;
using pgenio::PglErr;
using pgenwrite::PgenSpec;
using pgenwrite::VariantRecord;

// Builds small .pgen and .bed images in memory, writes them to temporary files and checks how
// PgfiInitPhase1() judges them: error code and exact text for refused input, filled info record
// for accepted input. The image helpers feed two case tables, each walked by one loop, so a new
// case is normally a new row. The later tests check the arena size in cache lines, first against a
// formula and then by running phase 2 in a block of exactly that size. The last test puts both
// cleanup functions through closed, healthy and failed streams. kUnknown is what a case passes for
// a count the caller does not know.
constexpr uint32_t kUnknown = pgenio::kPgenUnknownCt;

// A fixed-width or variable-width file of variant_ct all-zero plain records.
std::vector<uint8_t> PlainPgen(uint8_t mode, uint32_t sample_ct, uint32_t variant_ct, PgenSpec spec = {}) {
  // The spec is a copy, so the shared specs of a case table stay as they were. Mode and sample
  // count are overwritten here; whatever else the caller set, such as stored counts or a twelfth
  // byte, passes through to the writer.
  spec.mode = mode;
  spec.sample_ct = sample_ct;
  // A variable-width file has no fixed record width, so its records borrow the width of mode 2.
  // For 5 samples that is 2 bytes, where mode 3 takes 12 and mode 4 takes 22.
  const uint64_t width = pgenwrite::FixedRecordWidth(mode == pgenwrite::kModeVariable ? 2 : mode, sample_ct);
  std::vector<VariantRecord> records(variant_ct, VariantRecord{0x00, std::vector<uint8_t>(width, 0)});
  // Storage 3 keeps one flag per variant, so the vector needs variant_ct entries. Nine variants
  // take 2 flag bytes, which moves the first record from byte 12 to byte 14.
  if (spec.nonref_storage == 3) spec.nonref_flags.assign(variant_ct, false);
  return pgenwrite::WritePgen(spec, records);
}

// Works on a copy and does not check pos, which must lie inside the image. The cases patch byte 2,
// the storage mode, after a valid mode 2 file has been laid out, so that nothing but the mode is
// unusual.
std::vector<uint8_t> WithByte(std::vector<uint8_t> bytes, size_t pos, uint8_t val) {
  bytes[pos] = val;
  return bytes;
}

// Makes the header disagree with the body: the stored values go into the spec while PlainPgen()
// still writes records for its own counts. A nullopt leaves that field of the spec unset.
PgenSpec Stored(std::optional<uint32_t> variant_ct, std::optional<uint32_t> sample_ct,
                std::optional<uint8_t> twelfth = std::nullopt) {
  PgenSpec spec;
  spec.stored_variant_ct = variant_ct;
  spec.stored_sample_ct = sample_ct;
  spec.stored_twelfth_byte = twelfth;
  return spec;
}

// Four samples share a byte and a partial byte is rounded up, so 5 samples take 2 bytes per
// variant. Bed(5, 3) is then 3 + 3 * 2 = 9 bytes long, and a caller who claims 4 variants is told
// that 11 were expected.
std::vector<uint8_t> Bed(uint32_t sample_ct, uint32_t variant_ct) {
  return pgenwrite::WriteBed(sample_ct, true,
                             std::vector<std::vector<uint8_t>>(variant_ct, std::vector<uint8_t>((sample_ct + 3) / 4)));
}

// Replaces every {path}, 6 characters long, and searches from the start again after each
// replacement. The path itself must therefore not contain {path}, or the loop would not end.
std::string ReplacePath(std::string text, const std::string& path) {
  for (size_t pos; (pos = text.find("{path}")) != std::string::npos;) text.replace(pos, 6, path);
  return text;
}

// One refused call: the file to present, the arguments to pass, and the code and text to expect.
// The directory flag takes precedence over bytes; without it, empty bytes mean a path at which no
// file was written.
struct Phase1Case {
  const char* name;
  std::vector<uint8_t> bytes;  // no file at all when empty
  uint32_t variant_ct;
  uint32_t sample_ct;
  uint32_t use_mmap;
  PglErr code;
  const char* message;     // {path} stands for the file's path
  bool directory = false;  // open a directory instead: reading it fails
};

// Messages that two layouts each give.
constexpr const char* kTooManyAlleles =
    "Error: This version of pgenio does not support >254 alternate alleles for a single variant.\n";
// The placeholder is still in this text, so it has to go through ReplacePath() before it is
// compared.
constexpr const char* kUnsupportedTwelfthByte =
    "Error: Twelfth byte of {path} does not correspond to a format supported by this version of pgenio.\n";

// Several rows are wrong in two ways, and the error they expect pins down which check runs first.
// A bad magic number with variant_ct 0 must report the argument, and twelfth byte 0x3d, which
// holds both allele-count bits 3 and layout 13, must report the allele counts. Reordering the
// checks in PgfiInitPhase1() breaks such rows even if each check still works.
TEST(PgfiInitPhase1, FailuresInCheckOrder) {
  // Only the second byte is off, 0x1c where the valid images have 0x1b. At 13 bytes the image is
  // long enough not to be refused as too small first.
  const std::vector<uint8_t> bad_magic = {0x6c, 0x1c, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Expected sizes are header, flags and records added up. Three mode 3 variants of 4 samples need
  // 12 + 3 * 9 = 39 bytes; nine mode 2 variants with stored flags need 12 + 2 + 9 * 1 = 23. In the
  // huge mode 4 row, 2147483646 samples take 536870912 bytes of genotypes plus 4 bytes each,
  // 9126805496 in all, which no 32-bit width can hold.
  const Phase1Case cases[] = {
      {"mmap before open",
       {},
       kUnknown,
       kUnknown,
       1,
       PglErr::ImproperCall,
       "Error: PgfiInitPhase1() use_mmap parameter is nonzero, but pgenio was not compiled with "
       "mmap support.\n"},
      {"missing file",
       {},
       kUnknown,
       kUnknown,
       0,
       PglErr::OpenFail,
       "Error: Failed to open {path} : No such file or directory.\n"},
      {"read failure",
       {},
       kUnknown,
       kUnknown,
       0,
       PglErr::ReadFail,
       "Error: {path} read failure: Is a directory.\n",
       true},
      {"3 bytes",
       {0x6c, 0x1b, 0x01},
       kUnknown,
       4,
       0,
       PglErr::Malformed,
       "Error: {path} is too small to be a valid .pgen file.\n"},
      // Argument checks come before the magic number.
      {"variant_ct 0", bad_magic, 0, kUnknown, 0, PglErr::ImproperCall,
       "Error: Invalid raw_variant_ct function parameter.\n"},
      {"variant_ct too large", bad_magic, 2147483646, kUnknown, 0, PglErr::ImproperCall,
       "Error: Invalid raw_variant_ct function parameter.\n"},
      {"sample_ct 0", bad_magic, kUnknown, 0, 0, PglErr::ImproperCall,
       "Error: Invalid raw_sample_ct function parameter.\n"},
      {"sample_ct too large", bad_magic, kUnknown, 2147483647, 0, PglErr::ImproperCall,
       "Error: Invalid raw_sample_ct function parameter.\n"},
      {"bad magic", bad_magic, kUnknown, kUnknown, 0, PglErr::Malformed,
       "Error: {path} is not a .pgen file (first two bytes don't match the magic number).\n"},
      {"sample-major size mismatch", pgenwrite::WriteBed(3, false, {{0}, {0}, {0}, {0}, {0}}), 4, 3, 0,
       PglErr::Malformed, "Error: Unexpected PLINK 1 sample-major .bed file size (6 bytes expected).\n"},
      {"sample-major", pgenwrite::WriteBed(3, false, {{0}, {0}, {0}, {0}, {0}}), 5, 3, 0, PglErr::SampleMajorBed,
       "Error: pgenio does not directly support sample-major PLINK 1 .bed files.\n(Transpose it to "
       "a "
       "variant-major .bed file, or convert it to a .pgen file, first.)\n"},
      {"sample-major, counts unknown", pgenwrite::WriteBed(3, false, {{0}}), kUnknown, 3, 0, PglErr::SampleMajorBed,
       "Error: pgenio does not directly support sample-major PLINK 1 .bed files.\n(Transpose it to "
       "a "
       "variant-major .bed file, or convert it to a .pgen file, first.)\n"},
      {"bed without sample_ct", Bed(5, 2), kUnknown, kUnknown, 0, PglErr::ImproperCall,
       "Error: PgfiInitPhase1() must be called with an accurate raw_sample_ct value, since {path} "
       "is a "
       "PLINK 1 .bed file.\n"},
      {"bed size not divisible",
       {0x6c, 0x1b, 0x01, 0},
       kUnknown,
       5,
       0,
       PglErr::Malformed,
       "Error: Unexpected PLINK 1 .bed file size (since raw_sample_ct was 5, [file size - 3] "
       "should be "
       "divisible by 2 and the quotient should be smaller than 2^31).\n"},
      {"bed size against variant_ct", Bed(5, 3), 4, 5, 0, PglErr::Malformed,
       "Error: Unexpected PLINK 1 .bed file size (expected 11 bytes).\n"},
      {"pgen of 11 bytes",
       {0x6c, 0x1b, 0x02, 1, 0, 0, 0, 1, 0, 0, 0},
       kUnknown,
       kUnknown,
       0,
       PglErr::Malformed,
       "Error: {path} is too small to be a valid .pgen file.\n"},
      {"file variant_ct 0", PlainPgen(2, 4, 1, Stored(0, std::nullopt)), kUnknown, kUnknown, 0, PglErr::Malformed,
       "Error: Invalid variant count in .pgen file.\n"},
      {"file variant_ct too large", PlainPgen(2, 4, 1, Stored(2147483646, std::nullopt)), kUnknown, kUnknown, 0,
       PglErr::Malformed, "Error: Invalid variant count in .pgen file.\n"},
      {"variant_ct mismatch, 1 variant", PlainPgen(2, 4, 1), 2, kUnknown, 0, PglErr::Inconsistent,
       "Error: PgfiInitPhase1() was called with raw_variant_ct == 2, but {path} contains 1 "
       "variant.\n"},
      {"variant_ct mismatch, 3 variants", PlainPgen(2, 4, 3), 2, kUnknown, 0, PglErr::Inconsistent,
       "Error: PgfiInitPhase1() was called with raw_variant_ct == 2, but {path} contains 3 "
       "variants.\n"},
      {"file sample_ct 0", PlainPgen(2, 4, 1, Stored(std::nullopt, 0)), kUnknown, kUnknown, 0, PglErr::Malformed,
       "Error: Invalid sample count in .pgen file.\n"},
      {"sample_ct mismatch, 1 sample", PlainPgen(2, 1, 2), kUnknown, 2, 0, PglErr::Inconsistent,
       "Error: PgfiInitPhase1() was called with raw_sample_ct == 2, but {path} contains 1 "
       "sample.\n"},
      // The counts are checked before the storage mode.
      {"unsupported mode and wrong sample_ct", WithByte(PlainPgen(2, 4, 2), 2, 0x05), kUnknown, 5, 0,
       PglErr::Inconsistent,
       "Error: PgfiInitPhase1() was called with raw_sample_ct == 5, but {path} contains 4 "
       "samples.\n"},
      {"fixed width, layout bits", PlainPgen(2, 4, 2, Stored(std::nullopt, std::nullopt, 0x01)), kUnknown, kUnknown, 0,
       PglErr::Malformed,
       "Error: Third byte of {path} corresponds to a fixed-width storage mode, but twelfth byte is "
       "only "
       "consistent with a variable-width mode.\n"},
      {"fixed width, allele-count bits", PlainPgen(3, 4, 2, Stored(std::nullopt, std::nullopt, 0x10)), kUnknown,
       kUnknown, 0, PglErr::Malformed,
       "Error: Third byte of {path} corresponds to a fixed-width storage mode, but twelfth byte is "
       "only "
       "consistent with a variable-width mode.\n"},
      {"fixed width, short file", PlainPgen(3, 4, 2, Stored(3, std::nullopt)), kUnknown, kUnknown, 0, PglErr::Malformed,
       "Error: Unexpected .pgen file size (expected 39 bytes).\n"},
      {"fixed width, stored flags counted", PlainPgen(2, 4, 9, Stored(std::nullopt, std::nullopt, 0xc0)), kUnknown,
       kUnknown, 0, PglErr::Malformed, "Error: Unexpected .pgen file size (expected 23 bytes).\n"},
      // Widths beyond 32 bits are refused before the size is compared.
      {"fixed width, huge records", PlainPgen(4, 4, 1, Stored(std::nullopt, 2147483646)), kUnknown, kUnknown, 0,
       PglErr::NotYetSupported,
       "Error: {path} has fixed-width records of 9126805496 bytes, more than this version of "
       "pgenio "
       "supports.\n"},
      {"allele counts 2", PlainPgen(0x10, 4, 1, Stored(std::nullopt, std::nullopt, 0x20)), kUnknown, kUnknown, 0,
       PglErr::NotYetSupported, kTooManyAlleles},
      {"allele counts 3 before layout 13", PlainPgen(0x10, 4, 1, Stored(std::nullopt, std::nullopt, 0x3d)), kUnknown,
       kUnknown, 0, PglErr::NotYetSupported, kTooManyAlleles},
      {"layout 13", PlainPgen(0x10, 4, 1, Stored(std::nullopt, std::nullopt, 0x0d)), kUnknown, kUnknown, 0,
       PglErr::NotYetSupported, kUnsupportedTwelfthByte},
      {"layout 15", PlainPgen(0x10, 4, 1, Stored(std::nullopt, std::nullopt, 0x0f)), kUnknown, kUnknown, 0,
       PglErr::NotYetSupported, kUnsupportedTwelfthByte},
      {"mode 0x05", WithByte(PlainPgen(2, 4, 2), 2, 0x05), kUnknown, kUnknown, 0, PglErr::NotYetSupported,
       "Error: Third byte of {path} does not correspond to a storage mode supported by this "
       "version of "
       "pgenio.\n"},
      {"mode 0x11", WithByte(PlainPgen(2, 4, 2), 2, 0x11), kUnknown, kUnknown, 0, PglErr::NotYetSupported,
       "Error: Third byte of {path} does not correspond to a storage mode supported by this "
       "version of "
       "pgenio.\n"},
  };
  // Each row gets its own file and info record, and the checks inside are EXPECTs, so one wrong
  // row neither skips its cleanup nor hides the rows after it.
  for (const Phase1Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory row depends on the platform letting fopen() open a directory for reading and
    // failing at the first read, which gives a read failure and not an open failure.
    const std::string path = c.directory       ? testing::TempDir()
                             : c.bytes.empty() ? pgentest::TempPath("missing")
                                               : pgentest::WriteTemp("p1", c.bytes);
    // Preinit has to come first: some rows fail before a file is opened, and CleanupPgfi() below
    // still needs a record with defined contents.
    pgenio::PgenFileInfoStruct info;
    pgenio::PreinitPgfi(&info);
    // Both outputs start at 77 and are not looked at after the call, so the test fixes nothing
    // about their values on failure.
    uint32_t layout = 77;
    uint32_t lines = 77;
    // Zero-filled so that the comparison below reads a terminated string even if the call writes
    // no message.
    char err[pgenio::kPglErrorTextBytes] = {};
    EXPECT_EQ(pgenio::PgfiInitPhase1(path.c_str(), c.variant_ct, c.sample_ct, c.use_mmap, &layout, &info, &lines, err),
              c.code);
    // The whole text is compared, final newline included, so any change of wording in the library
    // has to be made in the table too.
    EXPECT_EQ(std::string(err), ReplacePath(c.message, path));
    // Whichever check refuses the file, the record must come back without an offset array and with
    // the default of two alleles.
    EXPECT_EQ(info.record_offsets, nullptr);
    EXPECT_EQ(info.max_allele_count, 2u);
    // The caller's running error is the failure; the cleanup keeps it.
    pgenio::PglErr e = c.code;
    // False means that the cleanup left the error code alone, which it must do here because e
    // already holds a failure.
    EXPECT_FALSE(pgenio::CleanupPgfi(&info, &e));
    EXPECT_EQ(e, c.code);
    // The handle must be cleared and not just closed, so that a later cleanup of the same record
    // cannot close the stream twice.
    EXPECT_EQ(info.shared_file, nullptr);
  }
}

// The rows are filled by position and many neighbouring fields are uint32_t, so two swapped values
// still compile. The first two counts are the arguments; the file counts and what follows are the
// expected results. A record_width of 0 marks a variable-width file, whose record_start is not
// compared.
struct Phase1Success {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t variant_ct;
  uint32_t sample_ct;
  uint32_t index_layout;
  uint32_t file_variant_ct;
  uint32_t file_sample_ct;
  uint64_t record_start;
  uint32_t record_width;
  uint32_t vrtype;
  PgenGlobalFlags flags;
  uint32_t info_lines;
};

// Covers every storage mode the reader accepts here, with counts given and counts left to the
// file. For 5 samples the widths are 2 bytes of genotypes, 2 + 5 * 2 = 12 with dosages, and 2 + 5
// * 4 = 22 with phased dosages as well.
TEST(PgfiInitPhase1, FillsTheRecord) {
  // The storage kind comes back in the top two bits of index_layout: 1 gives 0x40, 2 gives 0x80
  // and 3 gives 0xc0. Of these, just kind 2 sets all_nonref in phase 1.
  PgenSpec nonref3;
  nonref3.nonref_storage = 3;
  PgenSpec nonref1;
  nonref1.nonref_storage = 1;
  PgenSpec nonref2;
  nonref2.nonref_storage = 2;
  PgenSpec layout14;
  layout14.layout = 14;
  // Bed(5, 7) shows how a count is derived from the size: 14 bytes after the 3-byte header, at 2
  // bytes per variant, make 7 variants. The variable-width rows ask for 2 arena lines: with 3
  // variants, 64 bytes of types plus 4 * 8 bytes of offsets are 96 bytes, which need two lines of
  // 64.
  const Phase1Success cases[] = {
      {"bed, count from size", Bed(5, 7), kUnknown, 5, 0, 7, 5, 3, 2, 256, PgenGlobalFlags::all_nonref, 0},
      {"bed, count given", Bed(8, 3), 3, 8, 0, 3, 8, 3, 2, 256, PgenGlobalFlags::all_nonref, 0},
      {"mode 2", PlainPgen(2, 5, 3), kUnknown, kUnknown, 0, 3, 5, 12, 2, 0x00, PgenGlobalFlags::none, 0},
      {"mode 2, nonref 1", PlainPgen(2, 5, 3, nonref1), 3, 5, 0x40, 3, 5, 12, 2, 0x00, PgenGlobalFlags::none, 0},
      {"mode 2, nonref 2", PlainPgen(2, 5, 3, nonref2), 3, 5, 0x80, 3, 5, 12, 2, 0x00, PgenGlobalFlags::all_nonref, 0},
      {"mode 2, nonref 3", PlainPgen(2, 5, 9, nonref3), kUnknown, kUnknown, 0xc0, 9, 5, 14, 2, 0x00,
       PgenGlobalFlags::none, 0},
      {"mode 3", PlainPgen(3, 5, 2), kUnknown, kUnknown, 0, 2, 5, 12, 12, 0x40, PgenGlobalFlags::has_dosage, 0},
      {"mode 4", PlainPgen(4, 5, 2), kUnknown, 5, 0, 2, 5, 12, 22, 0xc0,
       PgenGlobalFlags::has_dosage | PgenGlobalFlags::has_dphase, 0},
      {"mode 0x10", PlainPgen(0x10, 5, 3), kUnknown, kUnknown, 0, 3, 5, 12, 0, UINT32_MAX, PgenGlobalFlags::none, 2},
      {"mode 0x10, layout 14", PlainPgen(0x10, 5, 3, layout14), kUnknown, kUnknown, 14, 3, 5, 12, 0, UINT32_MAX,
       PgenGlobalFlags::none, 2},
      {"sample_ct 2147483646 accepted", PlainPgen(0x10, 5, 1, Stored(std::nullopt, 2147483646)), kUnknown, 2147483646,
       0, 1, 2147483646, 12, 0, UINT32_MAX, PgenGlobalFlags::none, 2},
  };
  for (const Phase1Success& c : cases) {
    SCOPED_TRACE(c.name);
    pgentest::OpenedPgen f;
    // An ASSERT, because the fields compared below mean nothing once the file has been refused.
    ASSERT_EQ(f.Phase1(pgentest::WriteTemp("p1ok", c.bytes), c.variant_ct, c.sample_ct), PglErr::Success) << f.err;
    EXPECT_EQ(f.index_layout, c.index_layout);
    EXPECT_EQ(f.info.raw_variant_ct, c.file_variant_ct);
    EXPECT_EQ(f.info.raw_sample_ct, c.file_sample_ct);
    // Variable-width rows skip this check, since their records are located through the index and
    // not from one common start.
    if (c.record_width) {
      EXPECT_EQ(f.info.fixed_record_start, c.record_start);
    }
    EXPECT_EQ(f.info.fixed_record_width, c.record_width);
    EXPECT_EQ(f.info.fixed_vrtype, c.vrtype);
    EXPECT_EQ(f.info.global_flags, c.flags);
    // Fixed-width files need no arena, because a record's position follows from its number, the
    // start and the width.
    EXPECT_EQ(f.info_lines, c.info_lines);
    // Phase 1 leaves the file open for phase 2, which reads on from the current position.
    EXPECT_NE(f.info.shared_file, nullptr);
    // Phase 2 continues right after the header.
    EXPECT_EQ(ftello(f.info.shared_file), c.vrtype == 256 ? 3 : 12);
  }
}

// The info arena holds vrtype_index (n + 1 entries, rounded up to a whole
// cache line) and then n + 1 record offsets, wasting less than two lines,
// for every variant count a file may hold.
TEST(CountPgfiAllocCachelinesRequired, HoldsTheIndexOfEveryVariantCount) {
  // The counts sit around the points where an array crosses a cache line: n = 7 fills one line
  // with 8 offsets, n = 63 fills one line with 64 types, and n = 64 starts another. The last two
  // test the upper limit, where 32-bit arithmetic would wrap.
  std::vector<uint32_t> counts = {1,
                                  2,
                                  7,
                                  8,
                                  9,
                                  15,
                                  16,
                                  55,
                                  56,
                                  63,
                                  64,
                                  65,
                                  65535,
                                  65536,
                                  65537,
                                  pgenio::kPgenMaxVariantCt - 1,
                                  pgenio::kPgenMaxVariantCt};
  for (uint32_t n = 1; n <= 1024; ++n) counts.push_back(n);
  for (uint32_t n : counts) {
    // Adding 64 before the division rounds n + 1 up to a multiple of 64: n = 63 gives 64 and n =
    // 64 gives 128. With 65 offsets of 8 bytes, n = 64 needs 128 + 520 = 648 bytes. The casts
    // matter, since from 2^29 entries on the offsets alone pass 32 bits.
    const uint64_t needed = (uint64_t{n} + 64) / 64 * 64 + (uint64_t{n} + 1) * 8;
    const uint64_t given = uint64_t{pgenio::CountPgfiAllocCachelinesRequired(n)} * 64;
    EXPECT_GE(given, needed) << n;
    EXPECT_LT(given, needed + 128) << n;
  }
}

// Phase 2 writes the whole index inside an arena of exactly that size (the
// block is exact, so the address sanitizer reports any write past it), at
// variant counts around the line boundaries of both arrays and with two
// vblocks.
TEST(CountPgfiAllocCachelinesRequired, PhaseTwoFitsInExactlyThatMuch) {
  for (uint32_t n : {1u, 7u, 8u, 56u, 63u, 64u, 65u, 65537u}) {
    SCOPED_TRACE(n);
    pgenwrite::PgenSpec spec;
    spec.sample_ct = 4;
    // Four samples fit in one byte, so each record is 1 byte long and consecutive offsets must
    // differ by exactly 1.
    std::vector<pgenwrite::VariantRecord> records(n, {0x00, {0x1b}});
    pgentest::OpenedPgen f;
    ASSERT_EQ(f.Phase1(pgentest::WriteTemp("arena", pgenwrite::WritePgen(spec, records))), PglErr::Success) << f.err;
    // Ties the two tests together: the size phase 1 reports has to be the one whose formula is
    // checked above.
    ASSERT_EQ(f.info_lines, pgenio::CountPgfiAllocCachelinesRequired(n));
    const size_t bytes = size_t{f.info_lines} * 64;
    // The block comes from aligned_alloc(), so it must go back through free() and not delete. Its
    // size is a multiple of 64, as the alignment requires.
    std::unique_ptr<unsigned char, decltype(&std::free)> arena(
        static_cast<unsigned char*>(std::aligned_alloc(64, bytes)), &std::free);
    ASSERT_NE(arena, nullptr);
    uint32_t max_record_width = 0;
    uint32_t reader_lines = 0;
    ASSERT_EQ(pgenio::PgfiInitPhase2(f.index_layout, 1, 1, 0, 0, n, &max_record_width, &f.info, arena.get(),
                                     &reader_lines, f.err),
              PglErr::Success)
        << f.err;
    // The types must start the arena, and the offsets, which have n + 1 entries and not n, must
    // end inside it.
    EXPECT_EQ(f.info.vrtype_index, arena.get());
    EXPECT_LE(reinterpret_cast<unsigned char*>(f.info.record_offsets + n + 1), arena.get() + bytes);
    for (uint32_t v = 0; v < n; ++v) ASSERT_EQ(f.info.record_offsets[v + 1] - f.info.record_offsets[v], 1u) << v;
  }
}

// Both cleanups follow one rule; drive each through the same cases.
struct CleanupTarget {
  // The handle function returns the address of the FILE pointer, so that the test can install a
  // stream and later see it cleared. Both functions of a target must refer to the same structure.
  const char* name;
  std::function<FILE**(pgentest::OpenedPgen&)> handle;
  std::function<bool(pgentest::OpenedPgen&, PglErr*)> cleanup;
};

// A cleanup returns true only when it changes the caller's code, and that happens only when a
// stream in its error state meets Success. An earlier failure is kept, as it says more than the
// read error that may have followed from it.
TEST(Cleanup, ErrorStateBecomesReadFailOnlyOverSuccess) {
  const CleanupTarget targets[] = {
      {"CleanupPgfi", [](pgentest::OpenedPgen& f) { return &f.info.shared_file; },
       [](pgentest::OpenedPgen& f, PglErr* e) { return pgenio::CleanupPgfi(&f.info, e); }},
      {"CleanupPgr", [](pgentest::OpenedPgen& f) { return &f.reader.file; },
       [](pgentest::OpenedPgen& f, PglErr* e) { return pgenio::CleanupPgr(&f.reader, e); }},
  };
  const std::string path = pgentest::WriteTemp("cleanup", PlainPgen(2, 4, 2));
  struct Case {
    bool open;
    bool error_state;
    PglErr before;
    bool changed;
    PglErr after;
  } cases[] = {
      {false, false, PglErr::Success, false, PglErr::Success},
      {true, false, PglErr::Success, false, PglErr::Success},
      {true, true, PglErr::Success, true, PglErr::ReadFail},
      {true, true, PglErr::Malformed, false, PglErr::Malformed},
      {true, false, PglErr::Inconsistent, false, PglErr::Inconsistent},
  };
  for (const CleanupTarget& t : targets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.name) + (c.open ? " open" : " closed") + (c.error_state ? " error" : ""));
      // A new object for each case, so that no handle or error state carries over from the row
      // before.
      pgentest::OpenedPgen f;
      FILE** handle = t.handle(f);
      // The failing stream uses a separate .w file because opening with "wb" empties the file, and
      // the other rows and the second target still need the original path.
      if (c.open) {
        // A stream opened for writing is put into its error state by a read.
        *handle = c.error_state ? std::fopen((path + ".w").c_str(), "wb") : std::fopen(path.c_str(), "rb");
        ASSERT_NE(*handle, nullptr);
        if (c.error_state) {
          char byte;
          EXPECT_EQ(std::fread(&byte, 1, 1, *handle), 0u);
          // The row proves nothing unless the stream really is in its error state, so this is a
          // precondition and stops the test.
          ASSERT_TRUE(std::ferror(*handle));
        }
      }
      PglErr e = c.before;
      EXPECT_EQ(t.cleanup(f, &e), c.changed);
      EXPECT_EQ(e, c.after);
      // Holds for closed rows too: the cleanup must accept a null handle and leave it null.
      EXPECT_EQ(*handle, nullptr);
    }
    // The .w file is created by the loop above and not through WriteTemp(), so it is removed here.
    std::remove((path + ".w").c_str());
  }
}

}  // namespace
