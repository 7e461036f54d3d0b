// PgenFileStruct: a file opened whole or in its three steps, read for every
// sample or a subset, the step a failure names, and the cleanup that leaves
// the record as new in every state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pgen_open_util.h"
#include "pgenio/pgenio_internal.h"
#include "writers/pgen/encode.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using pgenio::PgenFileStep;
using pgenio::PglErr;

constexpr uint32_t kSamples = 70;

uint32_t Code(const uint64_t* genovec, uint32_t k) { return (genovec[k / 32] >> (2 * (k % 32))) & 3; }
bool Bit(const uint64_t* bits, uint32_t k) { return (bits[k / 64] >> (k % 64)) & 1; }

// Random calls, an LD-compressed run and dosages on some samples, in a
// variable-width file; with allele_counts the index stores them (all 2).
std::string WriteFile(std::mt19937& rng, bool allele_counts) {
  pgenwrite::PgenSpec spec;
  spec.sample_ct = kSamples;
  spec.layout = 4;
  spec.allele_ct_storage = allele_counts ? 1 : 0;
  pgenwrite::VariantSequenceEncoder encoder;
  std::vector<pgenwrite::VariantRecord> records;
  std::vector<uint8_t> base(kSamples);
  for (uint8_t& c : base) c = static_cast<uint8_t>(rng() % 4);
  for (uint32_t v = 0; v < 6; ++v) {
    pgenwrite::VariantData d;
    d.genos = base;
    for (int k = 0; k < 4; ++k) d.genos[rng() % kSamples] = static_cast<uint8_t>(rng() % 4);
    if (v % 2) {
      d.dosages.assign(kSamples, pgenwrite::kNoDosage);
      for (int k = 0; k < 9; ++k) d.dosages[rng() % kSamples] = static_cast<int32_t>(rng() % 32769);
    }
    pgenwrite::RecordChoice choice;
    choice.kind = v == 2 ? pgenwrite::kKindLd : pgenwrite::kKindAuto;
    records.push_back(encoder.Add(d, choice));
  }
  return pgentest::WriteTemp("pgenfile", pgenwrite::WritePgen(spec, records));
}

// A subset read is the whole read at the subset's samples: hard calls,
// dosage presence and values, with and without stored allele counts (which
// send the dosage read through the patched path).
TEST(PgenFileStruct, SubsetReadsAreTheWholeReadAtTheirSamples) {
  std::mt19937 rng(3);
  for (bool allele_counts : {false, true}) {
    SCOPED_TRACE(allele_counts);
    const std::string path = WriteFile(rng, allele_counts);
    pgentest::OpenedPgen whole;
    ASSERT_EQ(whole.Open(path), PglErr::Success) << whole.err;
    EXPECT_EQ(whole.file.sample_ct, kSamples);
    EXPECT_EQ(whole.info.allele_idx_offsets != nullptr, allele_counts);
    std::vector<uint32_t> ids;
    for (uint32_t s = 0; s < kSamples; ++s) {
      if (rng() % 3) ids.push_back(s);
    }
    pgentest::OpenedPgen part;
    part.path = path;
    ASSERT_EQ(pgenio::PgenFileOpen(path.c_str(), pgenio::kPgenUnknownCt, ids.data(), static_cast<uint32_t>(ids.size()),
                                   &part.file, part.err),
              PglErr::Success)
        << part.err;
    ASSERT_EQ(part.file.sample_ct, ids.size());
    for (uint32_t v = 0; v < whole.info.raw_variant_ct; ++v) {
      SCOPED_TRACE(v);
      ASSERT_EQ(pgenio::PgenFileGet1(v, &whole.file), PglErr::Success);
      ASSERT_EQ(pgenio::PgenFileGet1(v, &part.file), PglErr::Success);
      for (uint32_t k = 0; k < ids.size(); ++k) {
        ASSERT_EQ(Code(part.file.genovec, k), Code(whole.file.genovec, ids[k])) << k;
      }
      ASSERT_EQ(pgenio::PgenFileGet1D(v, &whole.file), PglErr::Success);
      ASSERT_EQ(pgenio::PgenFileGet1D(v, &part.file), PglErr::Success);
      EXPECT_EQ(whole.file.dosage_ct != 0, v % 2 == 1);
      // Presence bits mean something only when the variant has dosages.
      const bool dosages = whole.file.dosage_ct != 0;
      std::vector<uint16_t> want;
      uint32_t rank = 0;
      for (uint32_t s = 0, k = 0; s < kSamples; ++s) {
        const bool selected = k < ids.size() && ids[k] == s;
        const bool present = dosages && Bit(whole.file.dosage_present, s);
        if (present) {
          if (selected) want.push_back(whole.file.dosage_main[rank]);
          ++rank;
        }
        if (selected) {
          if (dosages) {
            EXPECT_EQ(Bit(part.file.dosage_present, k), present) << s;
          }
          EXPECT_EQ(Code(part.file.genovec, k), Code(whole.file.genovec, s)) << s;
          ++k;
        }
      }
      ASSERT_EQ(part.file.dosage_ct, want.size());
      EXPECT_EQ(std::vector<uint16_t>(part.file.dosage_main, part.file.dosage_main + want.size()), want);
    }
    // Only variants of the file can be read.
    EXPECT_EQ(pgenio::PgenFileGet1(whole.info.raw_variant_ct, &whole.file), PglErr::ImproperCall);
    EXPECT_EQ(pgenio::PgenFileGet1D(whole.info.raw_variant_ct, &whole.file), PglErr::ImproperCall);
  }
}

TEST(PgenFileStruct, ImproperSubsetsAreRefused) {
  std::mt19937 rng(4);
  const std::string path = WriteFile(rng, false);
  const std::vector<std::vector<uint32_t>> subsets = {{}, {3, 2}, {2, 2}, {0, kSamples}, {kSamples + 5}};
  for (const std::vector<uint32_t>& ids : subsets) {
    SCOPED_TRACE(ids.size());
    pgentest::OpenedPgen f;
    const uint32_t dummy = 0;
    EXPECT_EQ(pgenio::PgenFileOpen(path.c_str(), pgenio::kPgenUnknownCt, ids.empty() ? &dummy : ids.data(),
                                   static_cast<uint32_t>(ids.size()), &f.file, f.err),
              PglErr::ImproperCall);
    EXPECT_EQ(f.file.failed_step, PgenFileStep::subset);
    EXPECT_STREQ(f.err,
                 "Error: PgenFileOpenReader() sample ids must be strictly increasing and below raw_sample_ct.\n");
  }
}

// Each step's failure is named, the record comes back pre-initialised from
// the cleanup whatever the step reached, and a second cleanup does nothing.
TEST(PgenFileStruct, FailedStepsAreNamedAndCleanedUp) {
  std::mt19937 rng(5);
  const std::string good = WriteFile(rng, false);
  pgenwrite::PgenSpec spec;
  spec.sample_ct = 4;
  spec.stored_first_record_offset = 13;  // inside the index
  const std::string broken = pgentest::WriteTemp("broken", pgenwrite::WritePgen(spec, {{0x00, {0x1b}}}));
  struct Case {
    const char* name;
    std::string path;
    PglErr code;
    PgenFileStep step;
  };
  const Case cases[] = {
      {"no file", pgentest::TempPath("absent"), PglErr::OpenFail, PgenFileStep::header},
      {"index past the first record", broken, PglErr::Malformed, PgenFileStep::index},
      {"opened", good, PglErr::Success, PgenFileStep::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pgenio::PgenFileStruct file;
    pgenio::PreinitPgenFile(&file);
    char err[pgenio::kPglErrorTextBytes] = {};
    EXPECT_EQ(pgenio::PgenFileOpen(c.path.c_str(), pgenio::kPgenUnknownCt, nullptr, 0, &file, err), c.code);
    EXPECT_EQ(file.failed_step, c.step);
    if (c.step == PgenFileStep::header || c.step == PgenFileStep::index) {
      EXPECT_STRNE(err, "");
    }
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(pgenio::CleanupPgenFile(&file), PglErr::Success);
      EXPECT_EQ(file.failed_step, PgenFileStep::none);
      EXPECT_EQ(file.info.shared_file, nullptr);
      EXPECT_EQ(file.reader.file, nullptr);
      EXPECT_EQ(file.reader_arena, nullptr);
      EXPECT_EQ(file.info_arena, nullptr);
      EXPECT_EQ(file.genovec, nullptr);
      EXPECT_EQ(file.fname, nullptr);
    }
  }
}

// A file in an error state at closing is a ReadFail naming whose file it
// was: phase 1's before the reader took it over, the reader's after.
TEST(PgenFileStruct, CloseFailureNamesTheFile) {
  std::mt19937 rng(6);
  const std::string path = WriteFile(rng, false);
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound);
    pgentest::OpenedPgen f;
    ASSERT_EQ(f.Phase1(path), PglErr::Success) << f.err;
    if (bound) {
      ASSERT_EQ(pgenio::PgenFileOpenIndex(&f.file, f.err), PglErr::Success) << f.err;
      ASSERT_EQ(pgenio::PgenFileOpenReader(nullptr, 0, &f.file, f.err), PglErr::Success) << f.err;
    }
    FILE* open = bound ? f.reader.file : f.info.shared_file;
    ASSERT_NE(open, nullptr);
    // Writing to a read-only stream sets its error indicator.
    EXPECT_EQ(std::fputc('x', open), EOF);
    EXPECT_EQ(pgenio::CleanupPgenFile(&f.file), PglErr::ReadFail);
    EXPECT_EQ(f.file.failed_step, bound ? PgenFileStep::close_reader : PgenFileStep::close_info);
  }
}

// PgenFileAtEof tells a record cut short by the end of the file from a read
// error. The records are long enough that the last one is not in the
// stream's buffer when the file is cut.
TEST(PgenFileStruct, AtEofAfterACutRecord) {
  pgenwrite::PgenSpec spec;
  spec.sample_ct = 40000;
  spec.layout = 1;  // 2-byte record lengths
  std::vector<pgenwrite::VariantRecord> records(3, {0x00, std::vector<uint8_t>(10000, 0x1b)});
  const std::string path = pgentest::WriteTemp("cut", pgenwrite::WritePgen(spec, records));
  pgentest::OpenedPgen f;
  ASSERT_EQ(f.Open(path), PglErr::Success) << f.err;
  ASSERT_EQ(pgenio::PgenFileGet1(0, &f.file), PglErr::Success);
  EXPECT_FALSE(pgenio::PgenFileAtEof(&f.file));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(f.info.record_offsets[2] + 1)), 0);
  EXPECT_EQ(pgenio::PgenFileGet1(2, &f.file), PglErr::ReadFail);
  EXPECT_TRUE(pgenio::PgenFileAtEof(&f.file));
}

}  // namespace
