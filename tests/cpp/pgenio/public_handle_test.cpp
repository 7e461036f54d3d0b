// The public face alone: a caller that includes only pgenio.h opens a file
// behind the opaque handle, reads every variant through the accessors and gets
// back what was written, and reuses the handle after a failed opening.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pgenio/pgenio.h"
#include "writers/pgen/encode.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using pgenio::PgenFileStep;
using pgenio::PglErr;

constexpr uint32_t kSamples = 70;

// A handle that is destroyed with the test.
struct Handle {
  pgenio::PgenFileStruct* file = pgenio::PgenFileCreate();
  char err[pgenio::kPglErrorTextBytes] = {0};
  ~Handle() { pgenio::PgenFileDestroy(file); }
};

uint32_t Code(const uint64_t* genovec, uint32_t k) { return (genovec[k / 32] >> (2 * (k % 32))) & 3; }
bool Bit(const uint64_t* bits, uint32_t k) { return (bits[k / 64] >> (k % 64)) & 1; }

std::string TempPath() {
  char pattern[] = "/tmp/tarvex-public-handle-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  return pattern;
}

// Random calls, an LD-compressed variant and dosages on some samples of
// every other variant, in a variable-width file.
std::vector<pgenwrite::VariantData> MakeVariants(std::mt19937& rng) {
  std::vector<pgenwrite::VariantData> variants(6);
  std::vector<uint8_t> base(kSamples);
  for (uint8_t& c : base) c = static_cast<uint8_t>(rng() % 4);
  for (uint32_t v = 0; v < variants.size(); ++v) {
    pgenwrite::VariantData& d = variants[v];
    d.genos = base;
    for (int k = 0; k < 4; ++k) d.genos[rng() % kSamples] = static_cast<uint8_t>(rng() % 4);
    if (v % 2) {
      d.dosages.assign(kSamples, pgenwrite::kNoDosage);
      for (int k = 0; k < 9; ++k) d.dosages[rng() % kSamples] = static_cast<int32_t>(rng() % 32769);
    }
  }
  return variants;
}

std::string WriteVariants(const std::vector<pgenwrite::VariantData>& variants) {
  pgenwrite::PgenSpec spec;
  spec.sample_ct = kSamples;
  spec.layout = 4;
  pgenwrite::VariantSequenceEncoder encoder;
  std::vector<pgenwrite::VariantRecord> records;
  for (uint32_t v = 0; v < variants.size(); ++v) {
    pgenwrite::RecordChoice choice;
    choice.kind = v == 2 ? pgenwrite::kKindLd : pgenwrite::kKindAuto;
    records.push_back(encoder.Add(variants[v], choice));
  }
  const std::string path = TempPath();
  pgenwrite::WriteFile(path, pgenwrite::WritePgen(spec, records));
  return path;
}

// Every sample, and a subset in file order: the counts, the hard calls of
// both reads and the dosages are those written, at the selected samples.
TEST(PgenFileHandle, AccessorsGiveWhatWasWritten) {
  std::mt19937 rng(11);
  const std::vector<pgenwrite::VariantData> variants = MakeVariants(rng);
  const std::string path = WriteVariants(variants);
  std::vector<uint32_t> every(kSamples);
  for (uint32_t s = 0; s < kSamples; ++s) every[s] = s;
  std::vector<uint32_t> some;
  for (uint32_t s = 1; s < kSamples; s += 3) some.push_back(s);
  for (const std::vector<uint32_t>* ids : {&every, &some}) {
    SCOPED_TRACE(ids->size());
    Handle h;
    ASSERT_NE(h.file, nullptr);
    const bool subset = ids == &some;
    ASSERT_EQ(pgenio::PgenFileOpen(path.c_str(), pgenio::kPgenUnknownCt, subset ? ids->data() : nullptr,
                                   subset ? static_cast<uint32_t>(ids->size()) : 0, h.file, h.err),
              PglErr::Success)
        << h.err;
    EXPECT_EQ(pgenio::PgenFileVariantCt(h.file), variants.size());
    EXPECT_EQ(pgenio::PgenFileRawSampleCt(h.file), kSamples);
    ASSERT_EQ(pgenio::PgenFileSampleCt(h.file), ids->size());
    EXPECT_GT(pgenio::PgenFileMaxRecordWidth(h.file), 0u);
    EXPECT_GT(pgenio::PgenFileReaderCachelineCt(h.file), 0u);
    EXPECT_EQ(pgenio::PgenFileFailedStep(h.file), PgenFileStep::none);
    for (uint32_t v = 0; v < variants.size(); ++v) {
      SCOPED_TRACE(v);
      const pgenwrite::VariantData& d = variants[v];
      ASSERT_EQ(pgenio::PgenFileGet1(v, h.file), PglErr::Success);
      for (uint32_t k = 0; k < ids->size(); ++k) {
        ASSERT_EQ(Code(pgenio::PgenFileGenovec(h.file), k), d.genos[(*ids)[k]]) << k;
      }
      ASSERT_EQ(pgenio::PgenFileGet1D(v, h.file), PglErr::Success);
      const uint64_t* present = pgenio::PgenFileDosagePresent(h.file);
      const uint16_t* values = pgenio::PgenFileDosageMain(h.file);
      uint32_t next = 0;
      for (uint32_t k = 0; k < ids->size(); ++k) {
        ASSERT_EQ(Code(pgenio::PgenFileGenovec(h.file), k), d.genos[(*ids)[k]]) << k;
        const bool has = !d.dosages.empty() && d.dosages[(*ids)[k]] != pgenwrite::kNoDosage;
        if (d.dosages.empty()) continue;  // the presence bitarray is left as it was
        ASSERT_EQ(Bit(present, k), has) << k;
        if (has) {
          ASSERT_EQ(values[next++], d.dosages[(*ids)[k]]) << k;
        }
      }
      EXPECT_EQ(pgenio::PgenFileDosageCt(h.file), next);
    }
    // Past the last variant is the caller's mistake, not a read.
    EXPECT_EQ(pgenio::PgenFileGet1(static_cast<uint32_t>(variants.size()), h.file), PglErr::ImproperCall);
    EXPECT_EQ(pgenio::CleanupPgenFile(h.file), PglErr::Success);
  }
  std::remove(path.c_str());
}

// A new handle holds nothing; a failed opening names its step and the handle
// opens again after the cleanup, as a provider retries on its next call.
TEST(PgenFileHandle, FailedOpeningLeavesAReusableHandle) {
  std::mt19937 rng(5);
  const std::string path = WriteVariants(MakeVariants(rng));
  Handle h;
  ASSERT_NE(h.file, nullptr);
  EXPECT_EQ(pgenio::PgenFileVariantCt(h.file), 0u);
  EXPECT_EQ(pgenio::PgenFileSampleCt(h.file), 0u);
  EXPECT_EQ(pgenio::PgenFileGenovec(h.file), nullptr);
  EXPECT_EQ(pgenio::PgenFileGet1(0, h.file), PglErr::ImproperCall);

  const std::string missing = path + ".absent";
  EXPECT_EQ(pgenio::PgenFileOpen(missing.c_str(), pgenio::kPgenUnknownCt, nullptr, 0, h.file, h.err), PglErr::OpenFail);
  EXPECT_EQ(pgenio::PgenFileFailedStep(h.file), PgenFileStep::header);
  EXPECT_EQ(std::strncmp(h.err, "Error: ", 7), 0) << h.err;
  EXPECT_EQ(pgenio::CleanupPgenFile(h.file), PglErr::Success);
  EXPECT_EQ(pgenio::PgenFileFailedStep(h.file), PgenFileStep::none);

  // A subset out of order fails at its own step, after the index was loaded.
  const uint32_t backwards[] = {4, 2};
  EXPECT_EQ(pgenio::PgenFileOpen(path.c_str(), pgenio::kPgenUnknownCt, backwards, 2, h.file, h.err),
            PglErr::ImproperCall);
  EXPECT_EQ(pgenio::PgenFileFailedStep(h.file), PgenFileStep::subset);
  EXPECT_EQ(pgenio::CleanupPgenFile(h.file), PglErr::Success);

  ASSERT_EQ(pgenio::PgenFileOpen(path.c_str(), kSamples, nullptr, 0, h.file, h.err), PglErr::Success) << h.err;
  EXPECT_EQ(pgenio::PgenFileSampleCt(h.file), kSamples);
  EXPECT_EQ(pgenio::PgenFileGet1(0, h.file), PglErr::Success);
  pgenio::PgenFileDestroy(nullptr);  // ignored, as free() ignores it
  std::remove(path.c_str());
}

}  // namespace
