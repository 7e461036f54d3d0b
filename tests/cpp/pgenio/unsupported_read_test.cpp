// A read the library does not support (dosages of one allele of a variant of
// more than two alleles) is refused with NotYetSupported and leaves the
// reader usable: the reads around it, LD-compressed ones included, give the
// same values as in a reader that never saw it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_test_util.h"
#include "pgen_open_util.h"
#include "pgenio/pgenio.h"
#include "writers/pgen/encode.h"
#include "writers/pgen/encode_aux1.h"
#include "writers/pgen/pgen_writer.h"

namespace {

namespace dt = decodetest;
using pgenio::PglErr;

constexpr uint32_t kSamples = 70;

// Variant 0: plain hard calls, the LD base of variant 1; variant 1:
// LD-compressed, with dosages; variant 2: three alleles, patch tracks and
// dosages.
struct Cohort {
  std::vector<pgenwrite::VariantData> biallelic;
  std::vector<pgenwrite::AlleleCall> multi_calls;
  std::vector<int32_t> multi_dosages;
};

Cohort MakeCohort() {
  Cohort c;
  pgenwrite::VariantData base;
  pgenwrite::VariantData near_base;
  for (uint32_t s = 0; s != kSamples; ++s) {
    base.genos.push_back(static_cast<uint8_t>((s * 7 + s / 5) % 4));
    near_base.genos.push_back(s % 9 == 4 ? static_cast<uint8_t>((base.genos[s] + 1) % 4) : base.genos[s]);
    near_base.dosages.push_back(s % 6 == 1 ? static_cast<int32_t>(1000 + 300 * s) : pgenwrite::kNoDosage);
    c.multi_calls.push_back({static_cast<int16_t>(s % 3 == 0 ? 0 : 1), static_cast<int16_t>(s % 5 == 0 ? 2 : 1)});
    c.multi_dosages.push_back(s % 10 == 2 ? static_cast<int32_t>(16384 + s) : pgenwrite::kNoDosage);
  }
  c.biallelic = {base, near_base};
  return c;
}

std::string WriteCohort(const Cohort& c) {
  pgenwrite::VariantSequenceEncoder encoder;
  pgenwrite::RecordChoice plain;
  plain.kind = pgenwrite::kKindPlain;
  pgenwrite::RecordChoice ld;
  ld.kind = pgenwrite::kKindLd;
  std::vector<pgenwrite::VariantRecord> records = {encoder.Add(c.biallelic[0], plain), encoder.Add(c.biallelic[1], ld)};
  pgenwrite::MultiallelicChoice multi;
  multi.dosage = pgenwrite::DosageForm::kList;
  records.push_back(pgenwrite::EncodeMultiallelicVariant(3, c.multi_calls, multi, c.multi_dosages));
  encoder.AddForeign(records.back().vrtype);
  pgenwrite::PgenSpec spec;
  spec.sample_ct = kSamples;
  spec.layout = 6;  // 8-bit vrtypes, 3-byte lengths
  spec.allele_ct_storage = 1;
  return pgentest::WriteTemp("unsupported", pgenwrite::WritePgen(spec, records));
}

TEST(UnsupportedRead, RefusedAndTheReaderReadsOn) {
  const Cohort cohort = MakeCohort();
  const std::string path = WriteCohort(cohort);
  std::vector<bool> keep(kSamples);
  for (uint32_t s = 0; s != kSamples; ++s) keep[s] = s % 3 != 1;
  struct Case {
    const char* name;
    dt::Selection sel;
  };
  const Case cases[] = {{"all samples", dt::Selection::All(kSamples)}, {"a subset", dt::Selection::From(keep)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dt::Selection& sel = c.sel;
    pgentest::OpenedPgen f;
    std::vector<uint64_t> allele_offsets(4, 0);
    ASSERT_EQ(f.Phase1(path), PglErr::Success) << f.err;
    f.info.allele_idx_offsets = allele_offsets.data();
    ASSERT_EQ(f.Phase2(0, 1), PglErr::Success) << f.err;
    ASSERT_EQ(f.Init(), PglErr::Success);
    ASSERT_TRUE(pgenio::VrtypeLdCompressed(pgenio::GetPgfiVrtype(&f.info, 1)));
    ASSERT_EQ(pgenio::GetPgfiVrtype(&f.info, 2) & 0x68, 0x28u);  // patch tracks, dosage list
    dt::AlignedWords genovec(dt::GenovecWords(kSamples));
    dt::AlignedWords present(dt::GenovecWords(kSamples));
    std::vector<uint16_t> dosages(kSamples);
    uint32_t dosage_ct = 0;
    auto get1d = [&](uint32_t vidx, uint8_t allele) {
      return pgenio::PgrGet1D(sel.subset.get(), sel.cumulative.data(), sel.ct, vidx, allele, &f.reader, genovec.get(),
                              present.get(), dosages.data(), &dosage_ct);
    };
    // What the selection should read from variant v: hard calls, and the
    // selected samples' dosages in order.
    auto expect_biallelic = [&](uint32_t v) {
      const pgenwrite::VariantData& data = cohort.biallelic[v];
      std::vector<uint8_t> genos;
      std::vector<uint16_t> values;
      for (uint32_t raw : sel.raw_indices) {
        genos.push_back(data.genos[raw]);
        if (!data.dosages.empty() && data.dosages[raw] != pgenwrite::kNoDosage) {
          values.push_back(static_cast<uint16_t>(data.dosages[raw]));
        }
      }
      EXPECT_EQ(dt::GenovecEntries(genovec.get(), sel.ct), genos) << "variant " << v;
      ASSERT_EQ(dosage_ct, values.size()) << "variant " << v;
      EXPECT_EQ(std::vector<uint16_t>(dosages.begin(), dosages.begin() + dosage_ct), values) << "variant " << v;
    };

    ASSERT_EQ(get1d(0, 1), PglErr::Success);
    expect_biallelic(0);
    ASSERT_EQ(get1d(1, 1), PglErr::Success);  // loads and caches variant 0 as its base
    expect_biallelic(1);
    // Allele 1 is refused before the record is read, allele 0 once its
    // dosage values are reached.
    EXPECT_EQ(get1d(2, 1), PglErr::NotYetSupported);
    EXPECT_EQ(get1d(2, 0), PglErr::NotYetSupported);
    // Backwards, then forwards again: the LD variant finds its base anew.
    ASSERT_EQ(get1d(1, 1), PglErr::Success);
    expect_biallelic(1);
    ASSERT_EQ(get1d(0, 1), PglErr::Success);
    expect_biallelic(0);
    // The read that serves every allele count gives the variant's allele-1
    // copies and its dosage track.
    ASSERT_EQ(pgenio::PgrGetMultiallelic1D(sel.subset.get(), sel.cumulative.data(), sel.ct, 2, &f.reader, genovec.get(),
                                           present.get(), dosages.data(), &dosage_ct),
              PglErr::Success);
    const std::vector<uint8_t> copies = pgenwrite::AlleleCopies(cohort.multi_calls, 1);
    std::vector<uint8_t> genos;
    std::vector<bool> has_dosage;
    for (uint32_t raw : sel.raw_indices) {
      genos.push_back(copies[raw]);
      has_dosage.push_back(cohort.multi_dosages[raw] != pgenwrite::kNoDosage);
    }
    EXPECT_EQ(dt::GenovecEntries(genovec.get(), sel.ct), genos);
    EXPECT_EQ(dt::BitarrEntries(present.get(), sel.ct), has_dosage);
  }
}

}  // namespace
