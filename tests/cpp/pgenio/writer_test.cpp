// The test container writer: requests it must refuse, the .bed transposition,
// and the streaming writer producing the same bytes as the in-memory one.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pgen_open_util.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using pgenwrite::PgenSpec;
using pgenwrite::VariantRecord;

// Checks the bytes pgenwrite produces without opening them through the pgenio reader. Spec sets
// the three fields the cases vary and leaves the others at PgenSpec's defaults, so tests add flag
// or allele-count storage afterwards. WritePgen must throw on the malformed requests, and its
// result is then the reference for the streaming writer. That comparison shows only that the two
// writers agree, while the .bed test checks against bytes worked out by hand.
PgenSpec Spec(uint8_t mode, uint8_t layout, uint32_t sample_ct) {
  PgenSpec spec;
  spec.mode = mode;
  spec.layout = layout;
  spec.sample_ct = sample_ct;
  return spec;
}

TEST(PgenWriter, RefusesWhatTheFormatCannotHold) {
  const struct {
    const char* name;
    // Eight samples at 2 bits each make a 2-byte plain record, so 3 bytes is a wrong length. The
    // 256- and 65536-byte records are one byte more than a 1-byte or 2-byte length can express.
    PgenSpec spec;
    std::vector<VariantRecord> records;
  } cases[] = {
      {"fixed width, wrong record length", Spec(0x02, 0, 8), {{0x00, {1, 2, 3}}}},
      {"mode 3, hard calls only", Spec(0x03, 0, 8), {{0x00, {1, 2}}}},
      {"fixed width with a layout", Spec(0x02, 1, 8), {{0x00, {1, 2}}}},
      {"4-bit vrtypes", Spec(0x10, 0, 8), {{0x10, {1}}}},
      {"1-byte lengths", Spec(0x10, 4, 8), {{0x00, std::vector<uint8_t>(256)}}},
      {"2-byte lengths", Spec(0x10, 5, 8), {{0x00, std::vector<uint8_t>(65536)}}},
      {"layout 8, no code for a dosage record", Spec(0x10, 8, 8), {{0x40, {1, 2}}}},
      {"layout 12, plain record of the wrong length", Spec(0x10, 12, 8), {{0x00, {1, 2, 3}}}},
      {"layout 13", Spec(0x10, 13, 8), {{0x00, {1, 2}}}},
      {"mode 0x05", Spec(0x05, 0, 8), {{0x00, {1, 2}}}},
      {"nonref storage 3 without flags",
       [] {
         // The 2-byte record suits 8 samples, and nonref_flags stays empty, which leaves the
         // absent flags as the reason to refuse.
         PgenSpec s = Spec(0x10, 0, 8);
         s.nonref_storage = 3;
         return s;
       }(),
       {{0x00, {1, 2}}}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(pgenwrite::WritePgen(c.spec, c.records), std::runtime_error) << c.name;
  }
  EXPECT_THROW(pgenwrite::WriteBed(8, true, {{1, 2, 3}}), std::runtime_error);
}

TEST(PgenWriter, SampleMajorBedIsTheTransposition) {
  // Three samples, five variants: variant v gives sample s the code (v + s) & 3.
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t v = 0; v < 5; ++v) {
    uint8_t byte = 0;
    // Sample s takes bits 2s and 2s+1: variant 1 has codes 1, 2, 3, giving 1 + 8 + 48 = 0x39.
    for (uint32_t s = 0; s < 3; ++s) byte |= static_cast<uint8_t>(((v + s) & 3) << (2 * s));
    records.push_back({byte});
  }
  const std::vector<uint8_t> bytes = pgenwrite::WriteBed(3, false, records);
  // Each sample's row: ceil(5/4) = 2 bytes, variant 4v+j in bits 2j.
  const std::vector<uint8_t> expected = {0x6c, 0x1b, 0x00, 0xe4, 0x00, 0x39, 0x01, 0x4e, 0x02};
  // After three header bytes, sample 0 has codes 0, 1, 2, 3, 0: the first four pack to 0xe4 and
  // the fifth starts a new byte, 0x00.
  EXPECT_EQ(bytes, expected);
}

TEST(PgenWriter, StreamingMatchesInMemory) {
  std::vector<VariantRecord> records;
  // 70000 variants run past 65536, the size of a PGEN variant block, so block boundaries are
  // covered too.
  for (uint32_t v = 0; v < 70000; ++v) {
    const bool plain = v % 5 != 2;
    records.push_back({static_cast<uint8_t>(plain ? 0x00 : 0x05), std::vector<uint8_t>(plain ? 3 : 0, uint8_t(v)),
                       static_cast<uint8_t>(2 + v % 2)});
  }
  PgenSpec variable = Spec(0x10, 8, 12);
  variable.nonref_storage = 3;
  variable.allele_ct_storage = 1;
  variable.nonref_flags.resize(records.size());
  for (size_t v = 0; v < records.size(); ++v) variable.nonref_flags[v] = v % 11 == 0;
  PgenSpec fixed = Spec(0x02, 0, 12);
  fixed.nonref_storage = 2;
  std::vector<VariantRecord> fixed_records(100, VariantRecord{0x00, {1, 2, 3}});
  const struct {
    const char* name;
    PgenSpec spec;
    const std::vector<VariantRecord>* records;
  } cases[] = {{"variable", variable, &records}, {"fixed", fixed, &fixed_records}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pgentest::TempPath("stream");
    {
      pgenwrite::PgenFileWriter writer(path, c.spec, static_cast<uint32_t>(c.records->size()));
      for (const VariantRecord& r : *c.records) writer.Add(r);
      writer.Finish();
    }
    FILE* ff = std::fopen(path.c_str(), "rb");
    ASSERT_NE(ff, nullptr);
    std::vector<uint8_t> streamed;
    // ch is an int so that a 0xff byte stays distinct from EOF.
    for (int ch; (ch = std::fgetc(ff)) != EOF;) streamed.push_back(static_cast<uint8_t>(ch));
    std::fclose(ff);
    EXPECT_EQ(streamed, pgenwrite::WritePgen(c.spec, *c.records));
  }
  // The announced count must be met, no more and no less.
  pgenwrite::PgenFileWriter short_writer(pgentest::TempPath("stream"), Spec(0x10, 0, 4), 2);
  short_writer.Add(records[0]);
  EXPECT_THROW(short_writer.Finish(), std::runtime_error);
  pgenwrite::PgenFileWriter long_writer(pgentest::TempPath("stream"), Spec(0x10, 0, 4), 1);
  // One record fills the announced count, so the next Add must throw without waiting for Finish.
  long_writer.Add(0x00, nullptr, 0);
  EXPECT_THROW(long_writer.Add(0x00, nullptr, 0), std::runtime_error);
}

}  // namespace
