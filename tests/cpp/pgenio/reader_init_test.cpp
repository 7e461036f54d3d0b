// Binding readers (PgrInit), the LD base search, and the aligned blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pgen_open_util.h"
#include "pgenio/pgenio_internal.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using pgenio::PglErr;
using pgentest::OpenedPgen;
using pgenwrite::PgenSpec;
using pgenwrite::VariantRecord;

std::vector<uint8_t> FirstBytes(FILE* ff, size_t len) {
  std::vector<uint8_t> bytes(len);
  EXPECT_EQ(std::fread(bytes.data(), 1, len, ff), len);
  return bytes;
}

struct ReaderFile {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t sample_ct;
  std::vector<uint8_t> first_record;
};

TEST(PgrInit, FirstReaderTakesPhaseOnesFileLaterReadersOpenTheirOwn) {
  PgenSpec variable;
  variable.sample_ct = 8;
  variable.nonref_storage = 3;
  variable.nonref_flags = {true, false};
  PgenSpec fixed = variable;
  fixed.mode = pgenwrite::kModeFixedHardcall;
  const std::vector<VariantRecord> records = {{0x00, {0x1b, 0xe4}}, {0x00, {0x55, 0xaa}}};
  const ReaderFile files[] = {
      {"variable width", pgenwrite::WritePgen(variable, records), 8, {0x1b, 0xe4}},
      {"fixed width, stored flags", pgenwrite::WritePgen(fixed, records), 8, {0x1b, 0xe4}},
      {"bed", pgenwrite::WriteBed(8, true, {{0x1b, 0xe4}, {0x55, 0xaa}}), 8, {0x1b, 0xe4}},
  };
  for (const ReaderFile& file : files) {
    SCOPED_TRACE(file.name);
    OpenedPgen f;
    ASSERT_EQ(f.Phase1(pgentest::WriteTemp("reader", file.bytes), pgenio::kPgenUnknownCt, file.sample_ct),
              PglErr::Success);
    ASSERT_EQ(f.Phase2(), PglErr::Success) << f.err;
    FILE* const phase1_file = f.info.shared_file;
    ASSERT_EQ(f.Init(), PglErr::Success);
    EXPECT_EQ(f.reader.file, phase1_file);
    EXPECT_EQ(f.info.shared_file, nullptr);
    EXPECT_EQ(f.reader.info.shared_file, nullptr);
    EXPECT_EQ(f.reader.info.record_offsets, f.info.record_offsets);
    EXPECT_EQ(f.reader.info.raw_variant_ct, 2u);
    // Nothing is left for the file-info cleanup to close.
    PglErr e = PglErr::Success;
    EXPECT_FALSE(pgenio::CleanupPgfi(&f.info, &e));
    EXPECT_EQ(e, PglErr::Success);

    pgenio::PgenReaderStruct second;
    pgenio::PreinitPgr(&second);
    std::vector<unsigned char*> arenas;
    void* block;
    ASSERT_FALSE(pgenio::aligned_malloc(uint64_t{f.reader_lines} * 64, 64, &block));
    unsigned char* arena = static_cast<unsigned char*>(block);
    ASSERT_EQ(pgenio::PgrInit(f.path.c_str(), f.max_record_width, &f.info, &second, arena), PglErr::Success);
    EXPECT_NE(second.file, nullptr);
    EXPECT_NE(second.file, f.reader.file);
    EXPECT_EQ(second.record_buf, arena);
    // Both readers stand at variant 0's record.
    EXPECT_EQ(FirstBytes(f.reader.file, file.first_record.size()), file.first_record);
    EXPECT_EQ(FirstBytes(second.file, file.first_record.size()), file.first_record);
    EXPECT_FALSE(pgenio::CleanupPgr(&second, &e));
    EXPECT_EQ(second.file, nullptr);
    EXPECT_EQ(e, PglErr::Success);
    pgenio::aligned_free(arena);

    // A later reader of a vanished file cannot open it.
    pgenio::PgenReaderStruct third;
    pgenio::PreinitPgr(&third);
    const std::string gone = f.path + ".gone";
    std::vector<uint64_t> words(uint64_t{f.reader_lines} * 8);
    EXPECT_EQ(pgenio::PgrInit(gone.c_str(), f.max_record_width, &f.info, &third,
                              reinterpret_cast<unsigned char*>(words.data())),
              PglErr::OpenFail);
    EXPECT_EQ(
        pgenio::PgrInit(nullptr, f.max_record_width, &f.info, &third, reinterpret_cast<unsigned char*>(words.data())),
        PglErr::ImproperCall);
    EXPECT_EQ(third.file, nullptr);
  }
}

TEST(PgrInit, NeedsAPathEvenWhenTakingTheOpenFile) {
  PgenSpec spec;
  spec.sample_ct = 4;
  OpenedPgen f;
  ASSERT_EQ(f.Phase1(pgentest::WriteTemp("nopath", pgenwrite::WritePgen(spec, {{0x00, {1}}}))), PglErr::Success);
  ASSERT_EQ(f.Phase2(), PglErr::Success);
  std::vector<uint64_t> words(uint64_t{f.reader_lines} * 8);
  EXPECT_EQ(
      pgenio::PgrInit(nullptr, f.max_record_width, &f.info, &f.reader, reinterpret_cast<unsigned char*>(words.data())),
      PglErr::ImproperCall);
  // The open file stays with the file-info record.
  EXPECT_NE(f.info.shared_file, nullptr);
  EXPECT_EQ(f.reader.file, nullptr);
}

TEST(GetLdbaseVidx, NearestEarlierNonLdVariant) {
  // Entries: 0 plain; 1-20 LD (kinds 2 and 3); 21 plain (with a dosage
  // track); 22-40 LD; zero padding after 41 entries.
  alignas(64) unsigned char vrtypes[64] = {};
  for (uint32_t v = 1; v <= 20; ++v) vrtypes[v] = v % 2 ? 0x02 : 0x13;
  vrtypes[21] = 0x44;
  for (uint32_t v = 22; v <= 40; ++v) vrtypes[v] = 0x03;
  const struct {
    uint32_t vidx;
    uint32_t base;
  } cases[] = {
      {1, 0},              // the variant before
      {5, 0},              // same 16-entry group
      {9, 0},              // same group, other half
      {16, 0},             // first entry of a group: earlier group
      {20, 0},             // earlier group
      {21, 0},             // a plain variant's own base search
      {22, 21},            // the variant before is not LD-compressed
      {32, 21},            // an earlier group
      {40, 21}, {41, 21},  // the zero entry after the last variant
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pgenio::GetLdbaseVidx(vrtypes, c.vidx), c.base) << c.vidx;
  }
  // With nothing qualifying below, the search stops at index 0.
  alignas(64) unsigned char all_ld[64];
  std::memset(all_ld, 0x02, sizeof(all_ld));
  EXPECT_EQ(pgenio::GetLdbaseVidx(all_ld, 35), 0u);
  EXPECT_EQ(pgenio::GetLdbaseVidx(all_ld, 0), 0u);
}

TEST(AlignedMalloc, AlignedBlocksAndFailedSize) {
  for (uintptr_t alignment : {8u, 16u, 64u, 4096u}) {
    void* block = nullptr;
    ASSERT_FALSE(pgenio::aligned_malloc(100, alignment, &block));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    std::memset(block, 0xab, 100);
    pgenio::aligned_free(block);
  }
  // A size whose padding overflows fails without reaching the allocator.
  void* untouched = &untouched;
  const uintptr_t huge = ~uintptr_t{0} - 10;
  EXPECT_TRUE(pgenio::aligned_malloc(huge, 64, &untouched));
  EXPECT_EQ(untouched, &untouched);
  EXPECT_EQ(pgenio::g_failed_alloc_attempt_size, uint64_t{huge});
  pgenio::aligned_free(nullptr);
}

TEST(FreadChecked, ExactLengthOrFailure) {
  const std::string path = pgentest::WriteTemp("fread", std::vector<uint8_t>(10, 7));
  FILE* ff = std::fopen(path.c_str(), "rb");
  ASSERT_NE(ff, nullptr);
  unsigned char buf[16] = {};
  EXPECT_FALSE(pgenio::fread_checked(buf, 4, ff));
  EXPECT_FALSE(pgenio::fread_checked(buf, 0, ff));
  EXPECT_TRUE(pgenio::fread_checked(buf, 7, ff));  // only 6 remain
  EXPECT_EQ(buf[5], 7);
  std::fclose(ff);
}

}  // namespace
