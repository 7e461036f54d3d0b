// Reading-order effects: which reads seek, which records are fetched for an
// LD-compressed variant, how the LD base cache follows the reads, and that a
// failed read leaves no stale state behind.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode_test_util.h"
#include "pgen_open_util.h"
#include "pgenio/pgenio_internal.h"
#include "writers/pgen/encode.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using decodetest::AlignedWords;
using decodetest::CountingFile;
using decodetest::GenovecEntries;
using decodetest::Selection;
using pgenio::PglErr;
using pgenwrite::DosageForm;
using pgenwrite::VariantData;

constexpr uint32_t kSamples = 300;

struct VariantPlan {
  int kind;
  bool with_phase_and_dosage = false;
};

// Variants of the given kinds over kSamples samples; LD kinds differ from their
// base at a few samples. Returns the genotypes written.
std::vector<std::vector<uint8_t>> WriteFile(const std::vector<VariantPlan>& plans, const std::string& name,
                                            std::string* path) {
  std::mt19937_64 rng(42);
  pgenwrite::VariantSequenceEncoder encoder;
  std::vector<pgenwrite::VariantRecord> records;
  std::vector<std::vector<uint8_t>> genos;
  std::vector<uint8_t> base;
  for (const VariantPlan& s : plans) {
    VariantData d;
    d.genos.resize(kSamples);
    if (s.kind == 2) {
      d.genos = base;
      for (int k = 0; k != 5; ++k) d.genos[rng() % kSamples] = static_cast<uint8_t>(rng() & 3);
    } else {
      for (uint8_t& c : d.genos) c = static_cast<uint8_t>(rng() & 3);
      base = d.genos;
    }
    if (s.with_phase_and_dosage) {
      d.phase.assign(kSamples, 1);
      d.dosages.assign(kSamples, 16384);
    }
    pgenwrite::RecordChoice choice;
    choice.kind = s.kind;
    choice.dosage = DosageForm::kBitarray;
    records.push_back(encoder.Add(d, choice));
    genos.push_back(d.genos);
  }
  pgenwrite::PgenSpec container;
  container.sample_ct = kSamples;
  container.layout = 5;
  *path = pgentest::WriteTemp(name, pgenwrite::WritePgen(container, records));
  return genos;
}

struct Reader {
  // Declared before the file: the wrapped stream's close (in the file's
  // cleanup) still uses the counter.
  std::unique_ptr<CountingFile> counter_owner;
  CountingFile* counter = nullptr;
  pgentest::OpenedPgen file;
  AlignedWords genovec{decodetest::GenovecWords(kSamples)};
  AlignedWords present{decodetest::BitarrWords(kSamples)};
  std::vector<uint16_t> dosages = std::vector<uint16_t>(kSamples);

  explicit Reader(const std::string& path) {
    EXPECT_EQ(file.Open(path), PglErr::Success) << file.err;
    counter_owner.reset(new CountingFile(&file.reader));
    counter = counter_owner.get();
  }
  uint64_t RecordLen(uint32_t vidx) const {
    return file.info.record_offsets[vidx + 1] - file.info.record_offsets[vidx];
  }
  PglErr Get1(uint32_t vidx, const Selection& sel) {
    return pgenio::PgrGet1(sel.subset.get(), sel.cumulative.data(), sel.ct, vidx, 1, &file.reader, genovec.get());
  }
  PglErr Get1D(uint32_t vidx, const Selection& sel) {
    uint32_t dosage_ct;
    return pgenio::PgrGet1D(sel.subset.get(), sel.cumulative.data(), sel.ct, vidx, 1, &file.reader, genovec.get(),
                            present.get(), dosages.data(), &dosage_ct);
  }
};

TEST(DecodeOrder, SequentialReadsNeverSeekAndReadEachRecordOnce) {
  std::vector<VariantPlan> plans;
  for (int i = 0; i != 40; ++i) plans.push_back({(i % 5 == 0) ? 0 : 2, i % 3 == 0});
  std::string path;
  const auto genos = WriteFile(plans, "order_seq", &path);
  const Selection all = Selection::All(kSamples);
  const Selection some = Selection::Random(kSamples, 0.3, 7);
  for (int pass = 0; pass != 4; ++pass) {
    Reader r(path);
    const Selection& sel = (pass % 2) ? some : all;
    uint64_t total = 0;
    for (uint32_t v = 0; v != plans.size(); ++v) {
      ASSERT_EQ(pass < 2 ? r.Get1(v, sel) : r.Get1D(v, sel), PglErr::Success);
      ASSERT_EQ(GenovecEntries(r.genovec.get(), sel.ct), sel.Pick(genos[v])) << pass << " " << v;
      total += r.RecordLen(v);
    }
    EXPECT_EQ(r.counter->seeks, 0u) << pass;
    EXPECT_EQ(r.counter->bytes_read, total) << pass;
  }
}

TEST(DecodeOrder, NonSequentialReadsSeekOnce) {
  std::string path;
  const auto genos = WriteFile(std::vector<VariantPlan>(10, VariantPlan{0}), "order_seek", &path);
  const Selection all = Selection::All(kSamples);
  Reader r(path);
  for (uint32_t v : {5u, 6u, 7u}) ASSERT_EQ(r.Get1(v, all), PglErr::Success);
  EXPECT_EQ(r.counter->seeks, 1u);
  r.counter->Reset();
  for (uint32_t v : {7u, 5u}) ASSERT_EQ(r.Get1(v, all), PglErr::Success);
  EXPECT_EQ(r.counter->seeks, 2u);
  EXPECT_EQ(GenovecEntries(r.genovec.get(), kSamples), genos[5]);
}

TEST(DecodeOrder, LdVariantFetchesItsBaseOnlyWhenNotCached) {
  // Base at 14, LD run 15..20 crossing the 16-entry group boundary; 21 is unrelated.
  std::vector<VariantPlan> plans;
  for (int i = 0; i != 22; ++i) plans.push_back({(i >= 15 && i <= 20) ? 2 : 0});
  std::string path;
  const auto genos = WriteFile(plans, "order_ld", &path);
  struct Case {
    const char* what;
    std::vector<uint32_t> before;  // reads before the measured one
    uint32_t vidx;
    bool base_fetched;
  };
  const std::vector<Case> cases = {
      {"right after its base", {14}, 15, false},
      {"after an LD variant of the same base", {14, 15}, 16, false},
      {"after the same base's run, out of order", {14, 15, 16}, 19, false},
      {"after an unrelated variant", {21}, 16, true},
      {"first read, base in an earlier group", {}, 20, true},
      {"after its base, then an unrelated variant", {14, 3}, 17, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Selection& sel : {Selection::All(kSamples), Selection::Random(kSamples, 0.5, 3)}) {
      Reader r(path);
      for (uint32_t v : c.before) ASSERT_EQ(r.Get1(v, sel), PglErr::Success);
      r.counter->Reset();
      ASSERT_EQ(r.Get1(c.vidx, sel), PglErr::Success);
      EXPECT_EQ(GenovecEntries(r.genovec.get(), sel.ct), sel.Pick(genos[c.vidx]));
      EXPECT_EQ(r.counter->bytes_read, r.RecordLen(c.vidx) + (c.base_fetched ? r.RecordLen(14) : 0));
    }
  }
}

TEST(DecodeOrder, LastVariantCachesNothing) {
  std::string path;
  WriteFile({{0}, {2}, {0}}, "order_last", &path);
  const Selection all = Selection::All(kSamples);
  Reader r(path);
  ASSERT_EQ(r.Get1(0, all), PglErr::Success);  // caches 0 for variant 1
  EXPECT_EQ(r.file.reader.ld_base_vidx, 0u);
  ASSERT_EQ(r.Get1(2, all), PglErr::Success);
  EXPECT_EQ(r.file.reader.ld_base_vidx, 0u);
  EXPECT_EQ(r.file.reader.ld_base_cache_flags, 1u);
}

// The all-sample copy of a cached base is lost when a subset read decodes an
// unrelated kind-0 record through the same scratch area.
TEST(DecodeOrder, SubsetReadOfUnrelatedVariantDropsRawBaseCopy) {
  std::string path;
  const auto genos = WriteFile({{0, true}, {2}, {2}, {0}, {0}}, "order_raw", &path);
  const Selection sel = Selection::Random(kSamples, 0.5, 11);
  Reader r(path);
  ASSERT_EQ(r.Get1D(0, sel), PglErr::Success);  // phase track: raw path caches base 0 for all samples
  EXPECT_EQ(r.file.reader.ld_base_cache_flags, 4u);
  ASSERT_EQ(r.Get1(4, sel), PglErr::Success);  // decoded in the raw scratch area
  for (uint32_t v : {2u, 1u}) {
    ASSERT_EQ(r.Get1(v, sel), PglErr::Success);
    EXPECT_EQ(GenovecEntries(r.genovec.get(), sel.ct), sel.Pick(genos[v])) << v;
  }
}

TEST(DecodeOrder, FailedReadLeavesNoStaleState) {
  std::string path;
  const auto genos = WriteFile({{0}, {2}, {0}, {2}, {2}}, "order_fail", &path);
  for (const Selection& sel : {Selection::All(kSamples), Selection::Random(kSamples, 0.4, 5)}) {
    Reader r(path);
    ASSERT_EQ(r.Get1(0, sel), PglErr::Success);
    ASSERT_EQ(r.Get1(1, sel), PglErr::Success);
    // A short read part-way through a base record.
    r.counter->FailAfter(3);
    EXPECT_EQ(r.Get1(2, sel), PglErr::ReadFail);
    EXPECT_EQ(r.file.reader.ld_base_cache_flags, 0u);
    r.counter->Reset();
    // The same variant again: the file moved, so the read must seek.
    ASSERT_EQ(r.Get1(2, sel), PglErr::Success);
    EXPECT_EQ(GenovecEntries(r.genovec.get(), sel.ct), sel.Pick(genos[2]));
    EXPECT_EQ(r.counter->seeks, 1u);
    ASSERT_EQ(r.Get1(3, sel), PglErr::Success);
    EXPECT_EQ(GenovecEntries(r.genovec.get(), sel.ct), sel.Pick(genos[3]));
    // A short read of an LD record whose base was cached: the base is loaded again.
    r.counter->FailAfter(1);
    EXPECT_EQ(r.Get1D(4, sel), PglErr::ReadFail);
    r.counter->Reset();
    ASSERT_EQ(r.Get1D(4, sel), PglErr::Success);
    EXPECT_EQ(GenovecEntries(r.genovec.get(), sel.ct), sel.Pick(genos[4]));
    EXPECT_EQ(r.counter->bytes_read, r.RecordLen(2) + r.RecordLen(4));
  }
}

}  // namespace
