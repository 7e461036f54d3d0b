// Multiallelic patch tracks: known multiallelic calls encoded by the test
// writer (allele counts stored in the index) and read back for several
// alleles, selections, allele counts and track forms; the position after the
// tracks; the dosage path behind them; damaged tracks. Every read goes into an
// exact-size record buffer, so the sanitizer build reports any read past a
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decode_test_util.h"
#include "pgen_open_util.h"
#include "pgenio/pgenio_internal.h"
#include "writers/pgen/encode.h"
#include "writers/pgen/encode_aux1.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using decodetest::AlignedWords;
using decodetest::BitarrEntries;
using decodetest::GenovecEntries;
using decodetest::GenovecWords;
using decodetest::Selection;
using pgenio::PglErr;
using pgenwrite::AlleleCall;
using pgenwrite::Aux1Form;

// A file of variable-width records with allele counts stored, opened with
// the counts loaded into allele_idx_offsets.
struct MultiFile {
  pgentest::OpenedPgen f;
  std::vector<uint64_t> offsets;
  std::vector<pgenwrite::VariantRecord> records;

  explicit MultiFile(std::vector<pgenwrite::VariantRecord> recs, uint32_t sample_ct) : records(std::move(recs)) {
    pgenwrite::PgenSpec spec;
    spec.sample_ct = sample_ct;
    spec.layout = 6;  // 8-bit vrtypes, 3-byte lengths
    spec.allele_ct_storage = 1;
    const std::string path = pgentest::WriteTemp("multi", pgenwrite::WritePgen(spec, records));
    offsets.assign(records.size() + 1, 0);
    EXPECT_EQ(f.Phase1(path), PglErr::Success) << f.err;
    f.info.allele_idx_offsets = offsets.data();
    EXPECT_EQ(f.Phase2(0, 1), PglErr::Success) << f.err;
    EXPECT_EQ(f.Init(), PglErr::Success);
  }
  pgenio::PgenReaderStruct* reader() { return &f.reader; }
};

// Points the reader's record buffer at an exact-size block for one read and
// restores the arena's buffer afterwards.
class ExactRead {
 public:
  ExactRead(pgenio::PgenReaderStruct* pgrp, size_t bytes)
      : pgrp_(pgrp), saved_(pgrp->record_buf), buf_(new unsigned char[bytes ? bytes : 1]) {
    pgrp->record_buf = buf_.get();
  }
  ~ExactRead() { pgrp_->record_buf = saved_; }
  const unsigned char* start() const { return buf_.get(); }

 private:
  pgenio::PgenReaderStruct* pgrp_;
  unsigned char* saved_;
  std::unique_ptr<unsigned char[]> buf_;
};

// Which calls a generated variant holds: aux1a patches (0/x, x >= 2) and
// aux1b patches (x/y other than 0/y and 1/1), each in a chosen form.
struct TrackPlan {
  bool aux1a;
  Aux1Form form_a;
  bool aux1b;
  Aux1Form form_b;
};

// Random calls over sample_ct samples: 0/0, 0/1, 1/1, missing, and, when the
// plan asks, at most sample_ct/8 patched calls of each track (so either form
// can hold them). The first samples carry the highest allele in each
// patched form.
std::vector<AlleleCall> MakeCalls(uint32_t sample_ct, uint32_t allele_ct, const TrackPlan& plan, bool sparse,
                                  uint32_t seed) {
  std::mt19937 rng(seed);
  const int16_t top = static_cast<int16_t>(allele_ct - 1);
  std::vector<AlleleCall> calls(sample_ct, AlleleCall{0, 0});
  uint32_t a_ct = 0, b_ct = 0;
  const uint32_t cap = sample_ct / 8;
  auto allele_from = [&](int16_t lo) { return static_cast<int16_t>(lo + rng() % (top - lo + 1)); };
  uint32_t i = 0;
  if (plan.aux1a) {
    calls[i++] = {0, top};
    ++a_ct;
  }
  if (plan.aux1b) {
    calls[i++] = {top, top};
    calls[i++] = {1, top};
    calls[i++] = {static_cast<int16_t>(top > 2 ? 2 : 1), top};
    b_ct += 3;
  }
  for (; i != sample_ct; ++i) {
    // Sparse: about one sample in twenty is not 0/0.
    if (sparse && rng() % 100 < 95) continue;
    const uint32_t r = rng() % 100;
    if (r < 35) continue;
    if (r < 50) {
      calls[i] = {0, 1};
    } else if (r < 60) {
      calls[i] = {1, 1};
    } else if (r < 66) {
      calls[i] = {pgenwrite::kMissingCall, pgenwrite::kMissingCall};
    } else if (r < 83) {
      if (plan.aux1a && a_ct < cap) {
        calls[i] = {0, allele_from(2)};
        ++a_ct;
      }
    } else if (plan.aux1b && b_ct < cap) {
      int16_t x = allele_from(1);
      int16_t y = allele_from(1);
      if (x > y) std::swap(x, y);
      if (y == 1) y = 2;
      calls[i] = {x, y};
      ++b_ct;
    }
  }
  return calls;
}

// The raw samples the variant's tracks patch (aux1a or aux1b).
std::vector<bool> PatchedSamples(const std::vector<AlleleCall>& calls) {
  std::vector<bool> out;
  for (const AlleleCall& c : calls) out.push_back(c.x != pgenwrite::kMissingCall && c.y >= 2);
  return out;
}

// The raw samples of code 1 in the genotype part (0/y) and the patched x/y
// with 1 <= x < y.
std::vector<bool> ExpectedAllHets(const std::vector<AlleleCall>& calls) {
  std::vector<bool> out;
  for (const AlleleCall& c : calls) out.push_back(c.x != pgenwrite::kMissingCall && c.x != c.y);
  return out;
}

struct Variant {
  std::string name;
  uint32_t allele_ct;
  std::vector<AlleleCall> calls;
};

const uint32_t kAlleleCts[] = {3, 4, 5, 6, 7, 17, 18, 19, 255};

// Every combination of absent, bitarray and deltalist tracks but both absent.
std::vector<TrackPlan> AllPlans() {
  std::vector<TrackPlan> plans;
  const Aux1Form forms[] = {Aux1Form::kBitarray, Aux1Form::kDeltalist};
  for (int a = 0; a != 3; ++a) {
    for (int b = 0; b != 3; ++b) {
      if (!a && !b) continue;
      plans.push_back({a != 0, forms[a == 2], b != 0, forms[b == 2]});
    }
  }
  return plans;
}

std::string PlanName(const TrackPlan& p) {
  auto one = [](bool present, Aux1Form form) {
    return !present ? "absent" : form == Aux1Form::kBitarray ? "bitarray" : "deltalist";
  };
  return std::string("aux1a ") + one(p.aux1a, p.form_a) + ", aux1b " + one(p.aux1b, p.form_b);
}

TEST(Multiallelic, KnownCallsReadBackForEveryAlleleCountAndForm) {
  constexpr uint32_t kSamples = 300;  // 2-byte list ids, lists of up to 37
  std::vector<Variant> variants;
  std::vector<pgenwrite::VariantRecord> records;
  uint32_t seed = 1;
  for (uint32_t allele_ct : kAlleleCts) {
    for (const TrackPlan& plan : AllPlans()) {
      for (bool sparse : {false, true}) {
        // Sparse calls make a difflist genotype part (kind 4).
        Variant v{PlanName(plan) + (sparse ? ", sparse" : ""), allele_ct,
                  MakeCalls(kSamples, allele_ct, plan, sparse, seed++)};
        pgenwrite::MultiallelicChoice choice;
        choice.aux1a = plan.form_a;
        choice.aux1b = plan.form_b;
        records.push_back(pgenwrite::EncodeMultiallelicVariant(allele_ct, v.calls, choice));
        ASSERT_TRUE(records.back().vrtype & 0x08);
        if (sparse) {
          ASSERT_EQ(records.back().vrtype & 7, 4);
        }
        variants.push_back(std::move(v));
      }
    }
  }
  MultiFile file(records, kSamples);
  const Selection all = Selection::All(kSamples);
  const Selection random = Selection::Random(kSamples, 0.5, 7);
  AlignedWords genovec(GenovecWords(kSamples));
  AlignedWords all_hets(GenovecWords(kSamples));
  for (uint32_t vidx = 0; vidx != variants.size(); ++vidx) {
    const Variant& v = variants[vidx];
    SCOPED_TRACE(v.name + ", " + std::to_string(v.allele_ct) + " alleles");
    const size_t record_len = records[vidx].bytes.size();
    std::vector<bool> unpatched = PatchedSamples(v.calls);
    unpatched.flip();
    const Selection no_patched = Selection::From(unpatched);
    const std::set<uint32_t> alleles = {0, 1, 2, v.allele_ct - 1};
    for (const Selection* sel : {&all, &random, &no_patched}) {
      for (uint32_t allele : alleles) {
        SCOPED_TRACE("allele " + std::to_string(allele) + ", " + std::to_string(sel->ct) + " samples");
        ExactRead exact(file.reader(), record_len);
        ASSERT_EQ(pgenio::PgrGet1(sel->subset.get(), sel->cumulative.data(), sel->ct, vidx, allele, file.reader(),
                                  genovec.get()),
                  PglErr::Success);
        const std::vector<uint8_t> got = GenovecEntries(genovec.get(), sel->ct);
        EXPECT_EQ(got, sel->Pick(pgenwrite::AlleleCopies(v.calls, allele)));
        // Without patched samples, allele 1 is the genotype part as stored.
        if (sel == &no_patched && allele == 1) {
          EXPECT_EQ(got, sel->Pick(pgenwrite::BiallelicCodes(v.calls)));
        }
      }
    }
    // The position after the tracks is the record end (nothing follows), for
    // the update path and the skip path alike; the hets include aux1b's.
    for (const Selection* sel : {&all, &random}) {
      ExactRead exact(file.reader(), record_len);
      const unsigned char* p = nullptr;
      const unsigned char* end = nullptr;
      const uint64_t* multi_hets = nullptr;
      ASSERT_EQ(pgenio::Get1Multiallelic(sel->subset.get(), sel->cumulative.data(), sel->ct, vidx, 2, file.reader(), &p,
                                         &end, all_hets.get(), &multi_hets, genovec.get()),
                PglErr::Success);
      EXPECT_EQ(end, exact.start() + record_len);
      EXPECT_EQ(p, end);
      EXPECT_EQ(GenovecEntries(genovec.get(), sel->ct), sel->Pick(pgenwrite::AlleleCopies(v.calls, 2)));
      EXPECT_EQ(BitarrEntries(all_hets.get(), kSamples), ExpectedAllHets(v.calls));
      std::vector<bool> patched_hets;
      for (const AlleleCall& c : v.calls) patched_hets.push_back(c.x >= 1 && c.x != c.y);
      if (multi_hets) {
        EXPECT_EQ(BitarrEntries(multi_hets, sel->ct), sel->Pick(patched_hets));
      } else {
        EXPECT_EQ(std::count(patched_hets.begin(), patched_hets.end(), true), 0);
      }

      AlignedWords raw(GenovecWords(kSamples));
      const unsigned char* q;
      const unsigned char* qend;
      ASSERT_EQ(pgenio::ReadRawGenovec(sel->ct != kSamples, vidx, file.reader(), &q, &qend, raw.get()),
                PglErr::Success);
      ASSERT_EQ(pgenio::SkipAux1(qend, raw.get(), kSamples, v.allele_ct, &q), PglErr::Success);
      EXPECT_EQ(q, qend);
    }
  }
}

TEST(Multiallelic, SpecificPatchedCalls) {
  struct Case {
    const char* name;
    uint32_t allele_ct;
    std::vector<AlleleCall> calls;  // 24 samples, padded with 0/0
    uint32_t allele;
    std::vector<uint8_t> expected;  // first entries
  };
  const int16_t m = pgenwrite::kMissingCall;
  const std::vector<Case> cases = {
      {"3 alleles, 0/2 reads 0 for allele 1", 3, {{0, 2}, {0, 1}, {0, 2}, {m, m}}, 1, {0, 1, 0, 3}},
      {"3 alleles, 0/2 reads 1 for allele 2", 3, {{0, 2}, {0, 1}, {0, 2}, {m, m}, {1, 1}}, 2, {1, 0, 1, 3, 0}},
      {"3 alleles, 1/2 and 2/2 for allele 1", 3, {{1, 2}, {2, 2}, {1, 1}}, 1, {1, 0, 2}},
      {"3 alleles, 1/2 and 2/2 for allele 2", 3, {{1, 2}, {2, 2}, {1, 1}}, 2, {1, 2, 0}},
      {"4 alleles, 1/3 2/3 3/3 for allele 1", 4, {{1, 3}, {2, 3}, {3, 3}}, 1, {1, 0, 0}},
      {"4 alleles, 1/3 2/3 3/3 for allele 3", 4, {{1, 3}, {2, 3}, {3, 3}}, 3, {1, 1, 2}},
      {"4 alleles, 1/3 2/3 3/3 for allele 2", 4, {{1, 3}, {2, 3}, {3, 3}}, 2, {0, 1, 0}},
  };
  for (Aux1Form form : {Aux1Form::kBitarray, Aux1Form::kDeltalist}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (form == Aux1Form::kBitarray ? ", bitarray" : ", deltalist"));
      std::vector<AlleleCall> calls = c.calls;
      calls.resize(24, AlleleCall{0, 0});  // lists of up to 3 entries
      pgenwrite::MultiallelicChoice choice;
      choice.kind = pgenwrite::kKindPlain;
      choice.aux1a = choice.aux1b = form;
      const pgenwrite::VariantRecord rec = pgenwrite::EncodeMultiallelicVariant(c.allele_ct, calls, choice);
      // Variant 0 (three alleles) has no tracks: allele 2 reads 0 but for
      // missing calls. Its samples 0-3 are coded 3, 2, 1, 0.
      MultiFile file({{0x00, {0x1B, 0, 0, 0, 0, 0}, 3}, rec}, 24);
      AlignedWords genovec(GenovecWords(24));
      ASSERT_EQ(pgenio::PgrGet1(nullptr, nullptr, 24, 1, c.allele, file.reader(), genovec.get()), PglErr::Success);
      EXPECT_EQ(GenovecEntries(genovec.get(), static_cast<uint32_t>(c.expected.size())), c.expected);
      ASSERT_EQ(pgenio::PgrGet1(nullptr, nullptr, 24, 0, 2, file.reader(), genovec.get()), PglErr::Success);
      EXPECT_EQ(GenovecEntries(genovec.get(), 4), (std::vector<uint8_t>{3, 0, 0, 0}));
    }
  }
}

TEST(Multiallelic, DosagePathBehindTheTracks) {
  constexpr uint32_t kSamples = 64;
  AlignedWords genovec(GenovecWords(kSamples)), present(GenovecWords(kSamples));
  std::vector<uint16_t> dosages(kSamples);
  uint32_t dosage_ct = 99;
  for (uint32_t allele_ct : {3u, 5u, 18u}) {
    for (const TrackPlan& plan : AllPlans()) {
      SCOPED_TRACE(PlanName(plan) + ", " + std::to_string(allele_ct) + " alleles");
      const std::vector<AlleleCall> calls = MakeCalls(kSamples, allele_ct, plan, false, allele_ct);
      pgenwrite::MultiallelicChoice choice;
      choice.aux1a = plan.form_a;
      choice.aux1b = plan.form_b;
      // Variant 0: no dosage track; 1: a dosage bitarray with no bit set,
      // right behind the tracks; 2: one dosage in a list.
      choice.dosage = pgenwrite::DosageForm::kBitarray;
      const std::vector<int32_t> none(kSamples, pgenwrite::kNoDosage);
      std::vector<int32_t> one = none;
      one[5] = 8192;
      std::vector<pgenwrite::VariantRecord> recs = {
          pgenwrite::EncodeMultiallelicVariant(allele_ct, calls, choice),
          pgenwrite::EncodeMultiallelicVariant(allele_ct, calls, choice, none)};
      choice.dosage = pgenwrite::DosageForm::kList;
      recs.push_back(pgenwrite::EncodeMultiallelicVariant(allele_ct, calls, choice, one));
      ASSERT_EQ(recs[1].vrtype & 0x60, 0x60);
      MultiFile file(recs, kSamples);
      auto get1d = [&](uint32_t vidx, uint8_t allele) {
        ExactRead exact(file.reader(), recs[vidx].bytes.size());
        return pgenio::PgrGet1D(nullptr, nullptr, kSamples, vidx, allele, file.reader(), genovec.get(), present.get(),
                                dosages.data(), &dosage_ct);
      };
      for (uint8_t allele : {1, 2}) {
        dosage_ct = 99;
        ASSERT_EQ(get1d(0, allele), PglErr::Success);
        EXPECT_EQ(dosage_ct, 0u);
        EXPECT_EQ(GenovecEntries(genovec.get(), kSamples), pgenwrite::AlleleCopies(calls, allele));
      }
      // Allele 0 takes the dosage path: it skips the tracks and finds the
      // empty presence bitarray (a wrong landing gives Malformed or dosages).
      dosage_ct = 99;
      ASSERT_EQ(get1d(1, 0), PglErr::Success);
      EXPECT_EQ(dosage_ct, 0u);
      EXPECT_EQ(GenovecEntries(genovec.get(), kSamples), pgenwrite::AlleleCopies(calls, 0));
      EXPECT_EQ(get1d(1, 1), PglErr::NotYetSupported);
      EXPECT_EQ(get1d(2, 0), PglErr::NotYetSupported);
    }
  }
}

// Tracks followed by an all-phased hard-call phase track and an empty dosage
// bitarray: the phase track's size depends on the het count, which includes
// the heterozygous aux1b patches (seven 0/1 calls plus one x/y het make 8,
// one more byte than 7 would).
TEST(Multiallelic, PhaseTrackCountsTheAux1bHets) {
  constexpr uint32_t kSamples = 64;
  for (uint32_t allele_ct : {3u, 5u, 20u}) {
    for (Aux1Form form : {Aux1Form::kBitarray, Aux1Form::kDeltalist}) {
      SCOPED_TRACE(std::to_string(allele_ct) + (form == Aux1Form::kBitarray ? " bitarray" : " deltalist"));
      std::vector<AlleleCall> calls(kSamples, AlleleCall{0, 0});
      for (uint32_t i = 0; i != 6; ++i) calls[3 + 5 * i] = {0, 1};
      calls[50] = {0, 2};  // the seventh code-1 call
      calls[40] = {1, 2};  // het
      calls[41] = {2, 2};  // hom
      pgenwrite::MultiallelicChoice choice;
      choice.aux1a = choice.aux1b = form;
      pgenwrite::VariantRecord rec = pgenwrite::EncodeMultiallelicVariant(allele_ct, calls, choice);
      // Flag 0 and 8 phase bits, the last one set: landing a byte early
      // would read it as a dosage presence bit.
      rec.bytes.insert(rec.bytes.end(), {0x00, 0x01});
      rec.bytes.insert(rec.bytes.end(), kSamples / 8, 0);
      rec.vrtype |= 0x10 | 0x60;
      MultiFile file({rec}, kSamples);
      AlignedWords genovec(GenovecWords(kSamples)), present(GenovecWords(kSamples));
      std::vector<uint16_t> dosages(kSamples);
      uint32_t dosage_ct = 99;
      ExactRead exact(file.reader(), rec.bytes.size());
      ASSERT_EQ(pgenio::PgrGet1D(nullptr, nullptr, kSamples, 0, 0, file.reader(), genovec.get(), present.get(),
                                 dosages.data(), &dosage_ct),
                PglErr::Success);
      EXPECT_EQ(dosage_ct, 0u);
      EXPECT_EQ(GenovecEntries(genovec.get(), kSamples), pgenwrite::AlleleCopies(calls, 0));
    }
  }
}

// Cuts a valid record anywhere inside its tracks: every read path reports
// Malformed without reading past the cut.
TEST(Multiallelic, TruncatedTracksAreMalformed) {
  constexpr uint32_t kSamples = 64;  // lists of up to 8
  for (uint32_t allele_ct : {3u, 4u, 7u, 19u}) {
    for (const TrackPlan& plan : AllPlans()) {
      SCOPED_TRACE(PlanName(plan) + ", " + std::to_string(allele_ct) + " alleles");
      const std::vector<AlleleCall> calls = MakeCalls(kSamples, allele_ct, plan, false, 100 + allele_ct);
      pgenwrite::MultiallelicChoice choice;
      choice.kind = pgenwrite::kKindPlain;  // genotype part of 16 bytes
      choice.aux1a = plan.form_a;
      choice.aux1b = plan.form_b;
      const pgenwrite::VariantRecord full = pgenwrite::EncodeMultiallelicVariant(allele_ct, calls, choice);
      std::vector<pgenwrite::VariantRecord> recs;
      for (size_t len = kSamples / 4; len < full.bytes.size(); ++len) {
        pgenwrite::VariantRecord cut = full;
        cut.bytes.resize(len);
        recs.push_back(cut);
        cut.vrtype |= 0x60;  // the dosage path, through an (absent) dosage track
        recs.push_back(cut);
      }
      MultiFile file(recs, kSamples);
      AlignedWords genovec(GenovecWords(kSamples)), present(GenovecWords(kSamples)), hets(GenovecWords(kSamples));
      std::vector<uint16_t> dosages(kSamples);
      uint32_t dosage_ct;
      for (uint32_t vidx = 0; vidx != recs.size(); ++vidx) {
        SCOPED_TRACE("record of " + std::to_string(recs[vidx].bytes.size()) + " bytes");
        const size_t len = recs[vidx].bytes.size();
        if (recs[vidx].vrtype & 0x60) {
          ExactRead exact(file.reader(), len);
          EXPECT_EQ(pgenio::PgrGet1D(nullptr, nullptr, kSamples, vidx, 0, file.reader(), genovec.get(), present.get(),
                                     dosages.data(), &dosage_ct),
                    PglErr::Malformed);
          continue;
        }
        for (uint32_t allele : {1u, 2u}) {
          ExactRead exact(file.reader(), len);
          EXPECT_EQ(pgenio::PgrGet1(nullptr, nullptr, kSamples, vidx, allele, file.reader(), genovec.get()),
                    PglErr::Malformed);
        }
        ExactRead exact(file.reader(), len);
        const unsigned char* p;
        const unsigned char* end;
        const uint64_t* multi_hets;
        EXPECT_EQ(pgenio::Get1Multiallelic(nullptr, nullptr, kSamples, vidx, 1, file.reader(), &p, &end, hets.get(),
                                           &multi_hets, genovec.get()),
                  PglErr::Malformed);
      }
    }
  }
}

// Hand-made damaged tracks over 16 samples (lists of at most 2 entries,
// 1-byte ids). Genotype part: samples 0-3 code 1, 4-7 code 2, the rest 0.
TEST(Multiallelic, DamagedTracksAreMalformed) {
  const std::vector<uint8_t> mixed = {0x55, 0xAA, 0x00, 0x00};
  const std::vector<uint8_t> zeros = {0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    uint32_t allele_ct;
    std::vector<uint8_t> geno;
    std::vector<uint8_t> tracks;
  };
  const std::vector<Case> cases = {
      {"record ends at the mode byte", 3, mixed, {}},
      {"aux1a deltalist empty", 3, mixed, {0xF1, 0}},
      {"aux1b deltalist empty", 3, mixed, {0x1F, 0}},
      {"aux1a deltalist id at raw_sample_ct", 3, mixed, {0xF1, 1, 16}},
      {"aux1b deltalist id at raw_sample_ct", 3, mixed, {0x1F, 1, 16, 0x00}},
      {"aux1a deltalist delta past raw_sample_ct", 3, mixed, {0xF1, 2, 1, 15}},
      {"aux1a deltalist longer than raw_sample_ct/8", 3, mixed, {0xF1, 3, 0, 1, 1}},
      {"aux1a deltalist delta past the record end", 3, mixed, {0xF1, 2, 1, 0x81}},
      {"aux1a bitarray without het-ref calls", 3, zeros, {0xF0, 0x01}},
      {"aux1b bitarray without altxy calls", 3, zeros, {0x0F, 0x01, 0x00}},
      {"aux1a values past the record end", 4, mixed, {0xF0, 0x0F}},
      {"aux1a values past the record end, 19 alleles", 19, mixed, {0xF0, 0x03, 0x00}},
      {"aux1b pairs past the record end", 4, mixed, {0x0F, 0x0F, 0x21}},
      {"aux1b pairs past the record end, 18 alleles", 18, mixed, {0x1F, 1, 4, 0x01}},
      {"aux1b after aux1a past the record end", 3, mixed, {0x00, 0x01}},
      {"tracks on a two-allele variant", 2, mixed, {0xF0, 0x01}},
  };
  std::vector<pgenwrite::VariantRecord> recs;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.geno;
    bytes.insert(bytes.end(), c.tracks.begin(), c.tracks.end());
    recs.push_back({0x08, bytes, static_cast<uint8_t>(c.allele_ct)});
    recs.push_back({0x68, bytes, static_cast<uint8_t>(c.allele_ct)});
  }
  MultiFile file(recs, 16);
  AlignedWords genovec(GenovecWords(16)), present(GenovecWords(16)), hets(GenovecWords(16));
  std::vector<uint16_t> dosages(16);
  uint32_t dosage_ct;
  const Selection some = Selection::Random(16, 0.5, 3);
  for (uint32_t i = 0; i != cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const size_t len = recs[2 * i].bytes.size();
    for (uint32_t allele : {1u, 2u}) {
      for (const Selection* sel : {static_cast<const Selection*>(nullptr), &some}) {
        ExactRead exact(file.reader(), len);
        EXPECT_EQ(pgenio::PgrGet1(sel ? sel->subset.get() : nullptr, sel ? sel->cumulative.data() : nullptr,
                                  sel ? sel->ct : 16, 2 * i, allele, file.reader(), genovec.get()),
                  PglErr::Malformed);
      }
    }
    {
      ExactRead exact(file.reader(), len);
      const unsigned char* p;
      const unsigned char* end;
      const uint64_t* multi_hets;
      EXPECT_EQ(pgenio::Get1Multiallelic(nullptr, nullptr, 16, 2 * i, 1, file.reader(), &p, &end, hets.get(),
                                         &multi_hets, genovec.get()),
                PglErr::Malformed);
    }
    ExactRead exact(file.reader(), len);
    EXPECT_EQ(pgenio::PgrGet1D(nullptr, nullptr, 16, 2 * i + 1, 0, file.reader(), genovec.get(), present.get(),
                               dosages.data(), &dosage_ct),
              PglErr::Malformed);
  }
}

TEST(Multiallelic, NeedsAlleleCounts) {
  // The same record in a file without allele counts: Malformed for allele 1.
  pgenwrite::MultiallelicChoice choice;
  std::vector<AlleleCall> calls(16, AlleleCall{0, 0});
  calls[2] = {0, 2};
  const pgenwrite::VariantRecord rec = pgenwrite::EncodeMultiallelicVariant(3, calls, choice);
  pgenwrite::PgenSpec spec;
  spec.sample_ct = 16;
  spec.layout = 6;
  pgentest::OpenedPgen f;
  ASSERT_EQ(f.Open(pgentest::WriteTemp("multi_nocounts", pgenwrite::WritePgen(spec, {rec}))), PglErr::Success);
  AlignedWords genovec(GenovecWords(16));
  EXPECT_EQ(pgenio::PgrGet1(nullptr, nullptr, 16, 0, 1, &f.reader, genovec.get()), PglErr::Malformed);
  EXPECT_EQ(pgenio::Get1Multiallelic(nullptr, nullptr, 16, 0, 1, &f.reader, nullptr, nullptr, nullptr, nullptr,
                                     genovec.get()),
            PglErr::Malformed);
}

}  // namespace

namespace {

TEST(Multiallelic, AllClearBitarrayPatchesNothing) {
  // Samples 0-3 code 1, 4-7 code 2; mode byte 0, then aux1a and aux1b
  // bitarrays of one byte each with no bit set (so no value fields).
  const std::vector<uint8_t> bytes = {0x55, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00};
  MultiFile file({{0x08, bytes, 4}}, 16);
  AlignedWords genovec(GenovecWords(16));
  for (uint32_t allele : {1u, 2u, 3u}) {
    ExactRead exact(file.reader(), bytes.size());
    ASSERT_EQ(pgenio::PgrGet1(nullptr, nullptr, 16, 0, allele, file.reader(), genovec.get()), PglErr::Success);
    const std::vector<uint8_t> allele1 = {1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(GenovecEntries(genovec.get(), 16), allele == 1 ? allele1 : std::vector<uint8_t>(16, 0));
  }
}

}  // namespace

namespace {

// The selected entries of a dosage read: which samples have one, and their
// values in order.
struct DosageEntries {
  std::vector<bool> present;
  std::vector<uint16_t> values;
};

DosageEntries ExpectedDosages(const Selection& sel, const std::vector<int32_t>& dosages) {
  DosageEntries out;
  std::vector<bool> has;
  for (int32_t d : dosages) has.push_back(d != pgenwrite::kNoDosage);
  out.present = sel.Pick(has);
  for (int32_t d : sel.Pick(dosages)) {
    if (d != pgenwrite::kNoDosage) out.values.push_back(static_cast<uint16_t>(d));
  }
  return out;
}

}  // namespace

// Allele 1 of a variant of any allele count with a dosage track: the hard
// calls come out patched (0/2 counts 0, 1/2 counts 1), the dosage track is
// found behind the patch and phase tracks and read as allele 1's, for every
// track form, dosage form and selection.
TEST(Multiallelic, PatchedCallsWithAlleleOneDosages) {
  constexpr uint32_t kSamples = 64;
  const Selection all = Selection::All(kSamples);
  const Selection random = Selection::Random(kSamples, 0.5, 11);
  const Selection sparse = Selection::Random(kSamples, 0.3, 12);
  AlignedWords genovec(GenovecWords(kSamples)), present(GenovecWords(kSamples));
  std::vector<uint16_t> values(kSamples);
  const pgenwrite::DosageForm forms[] = {pgenwrite::DosageForm::kList, pgenwrite::DosageForm::kUnconditional,
                                         pgenwrite::DosageForm::kBitarray};
  for (uint32_t allele_ct : {2u, 3u, 5u, 18u}) {
    for (const TrackPlan& plan : AllPlans()) {
      for (pgenwrite::DosageForm form : forms) {
        SCOPED_TRACE(PlanName(plan) + ", " + std::to_string(allele_ct) + " alleles, dosage form " +
                     std::to_string(static_cast<int>(form)));
        const std::vector<AlleleCall> calls =
            MakeCalls(kSamples, allele_ct, allele_ct == 2 ? TrackPlan{false, {}, false, {}} : plan, false,
                      allele_ct * 7 + static_cast<uint32_t>(form));
        std::vector<int32_t> dosages(kSamples, pgenwrite::kNoDosage);
        for (uint32_t i : {1u, 4u, 9u, 33u, 63u}) dosages[i] = static_cast<int32_t>(500 * i);
        if (form != pgenwrite::DosageForm::kList) dosages[20] = 32768;
        pgenwrite::VariantRecord rec;
        if (allele_ct == 2) {
          pgenwrite::VariantData data;
          data.genos = pgenwrite::AlleleCopies(calls, 1);
          data.dosages = dosages;
          pgenwrite::RecordChoice choice;
          choice.dosage = form;
          rec = pgenwrite::EncodeVariant(data, choice, nullptr);
        } else {
          pgenwrite::MultiallelicChoice choice;
          choice.aux1a = plan.form_a;
          choice.aux1b = plan.form_b;
          choice.dosage = form;
          rec = pgenwrite::EncodeMultiallelicVariant(allele_ct, calls, choice, dosages);
        }
        // A second record without dosages: the calls alone, patched.
        pgenwrite::MultiallelicChoice bare;
        std::vector<pgenwrite::VariantRecord> recs = {rec};
        if (allele_ct > 2) recs.push_back(pgenwrite::EncodeMultiallelicVariant(allele_ct, calls, bare));
        MultiFile file(recs, kSamples);
        for (const Selection* sel : {&all, &random, &sparse}) {
          for (uint32_t vidx = 0; vidx != recs.size(); ++vidx) {
            ExactRead exact(file.reader(), recs[vidx].bytes.size());
            uint32_t dosage_ct = 99;
            ASSERT_EQ(
                pgenio::PgrGetMultiallelic1D(sel->subset.get(), sel->cumulative.data(), sel->ct, vidx, file.reader(),
                                             genovec.get(), present.get(), values.data(), &dosage_ct),
                PglErr::Success);
            EXPECT_EQ(GenovecEntries(genovec.get(), sel->ct), sel->Pick(pgenwrite::AlleleCopies(calls, 1)));
            if (vidx == 1) {
              EXPECT_EQ(dosage_ct, 0u);
              continue;
            }
            const DosageEntries want = ExpectedDosages(*sel, dosages);
            ASSERT_EQ(dosage_ct, want.values.size());
            EXPECT_EQ(BitarrEntries(present.get(), sel->ct), want.present);
            EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.begin() + dosage_ct), want.values);
          }
        }
      }
    }
  }
}

// The same behind a hard-call phase track whose size counts the aux1b hets,
// and a record cut inside its dosage values, which is Malformed.
TEST(Multiallelic, AlleleOneDosagesBehindPhaseTrackAndCut) {
  constexpr uint32_t kSamples = 64;
  std::vector<AlleleCall> calls(kSamples, AlleleCall{0, 0});
  for (uint32_t i = 0; i != 6; ++i) calls[3 + 5 * i] = {0, 1};
  calls[50] = {0, 2};
  calls[40] = {1, 2};
  calls[41] = {2, 2};
  pgenwrite::MultiallelicChoice choice;
  pgenwrite::VariantRecord rec = pgenwrite::EncodeMultiallelicVariant(3, calls, choice);
  // All-phased track of 8 het bits, then a dosage bitarray naming sample 40
  // (value 8192) and sample 63 (value 16384).
  rec.bytes.insert(rec.bytes.end(), {0x00, 0x01});
  std::vector<uint8_t> presence(kSamples / 8, 0);
  presence[5] = 0x01;
  presence[7] = 0x80;
  rec.bytes.insert(rec.bytes.end(), presence.begin(), presence.end());
  rec.bytes.insert(rec.bytes.end(), {0x00, 0x20, 0x00, 0x40});
  rec.vrtype |= 0x10 | 0x60;
  pgenwrite::VariantRecord cut = rec;
  cut.bytes.pop_back();
  MultiFile file({rec, cut}, kSamples);
  AlignedWords genovec(GenovecWords(kSamples)), present(GenovecWords(kSamples));
  std::vector<uint16_t> values(kSamples);
  uint32_t dosage_ct = 0;
  {
    ExactRead exact(file.reader(), rec.bytes.size());
    ASSERT_EQ(pgenio::PgrGetMultiallelic1D(nullptr, nullptr, kSamples, 0, file.reader(), genovec.get(), present.get(),
                                           values.data(), &dosage_ct),
              PglErr::Success);
  }
  EXPECT_EQ(GenovecEntries(genovec.get(), kSamples), pgenwrite::AlleleCopies(calls, 1));
  ASSERT_EQ(dosage_ct, 2u);
  EXPECT_EQ(values[0], 8192);
  EXPECT_EQ(values[1], 16384);
  // Zero samples read nothing, also where allele 1's dosages cannot be given.
  dosage_ct = 7;
  EXPECT_EQ(pgenio::PgrGet1D(nullptr, nullptr, 0, 0, 1, file.reader(), nullptr, nullptr, nullptr, &dosage_ct),
            PglErr::Success);
  EXPECT_EQ(dosage_ct, 0u);
  ExactRead exact(file.reader(), cut.bytes.size());
  EXPECT_EQ(pgenio::PgrGetMultiallelic1D(nullptr, nullptr, kSamples, 1, file.reader(), genovec.get(), present.get(),
                                         values.data(), &dosage_ct),
            PglErr::Malformed);
}
