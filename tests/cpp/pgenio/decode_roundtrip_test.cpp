// Known genotypes, dosages and phase are encoded in every record kind and
// every dosage and phase form, written through several storage modes and
// record-index layouts, and read back with PgrGet1 and PgrGet1D for all
// samples and for dense, sparse and single-sample selections, in file order
// and shuffled.
#include <gtest/gtest.h>

#include <algorithm>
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
using decodetest::BitarrEntries;
using decodetest::GenovecEntries;
using decodetest::Selection;
using pgenio::PglErr;
using pgenwrite::DosageForm;
using pgenwrite::PhaseForm;
using pgenwrite::VariantData;

// Says which het calls MakePhase gives a phase. kAllPhased gives one to every code-1 sample;
// kExplicit decides by a coin flip per het and also makes Build ask the encoder for
// PhaseForm::kExplicit. The other two values go with PhaseForm::kAuto.
enum class PhasePlan { kNone, kAllPhased, kExplicit };

// One variant to write. In variable mode kind must come back as the low three bits of vrtype,
// which Build checks; in the other modes it only shapes the genotypes.
struct Plan {
  int kind;
  DosageForm dosage = DosageForm::kNone;
  PhasePlan phase = PhasePlan::kNone;
};

struct FileCase {
  const char* name;
  uint32_t sample_ct;
  uint8_t mode;  // pgenwrite::kMode*
  uint8_t layout;
  std::vector<Plan> plans;
};

// Swaps codes 0 and 2 and keeps 1 and 3, so {0, 1, 2, 3} becomes {2, 1, 0, 3}. It serves two
// purposes: the base of a kind 3 record in MakeGenos, and the expected genotypes of an allele 0
// read in CheckVariant.
std::vector<uint8_t> Invert(std::vector<uint8_t> codes) {
  for (uint8_t& c : codes) {
    if (c != 1 && c != 3) c = static_cast<uint8_t>(2 - c);
  }
  return codes;
}

// Sorted distinct positions; "clustered" leaves a wide gap in the middle so
// that some deltas need multi-byte varints.
std::vector<uint32_t> PickPositions(uint32_t n, uint32_t count, bool clustered, std::mt19937_64& rng) {
  std::vector<uint32_t> pool;
  for (uint32_t i = 0; i != n; ++i) {
    // With n = 1000 the clustered pool is 0-249 and 750-999, so a step from one half to the other
    // is at least 501.
    if (!clustered || i < n / 4 || i >= 3 * n / 4) pool.push_back(i);
  }
  std::shuffle(pool.begin(), pool.end(), rng);
  // The min keeps resize from growing a small pool, which would append zeros and so repeat
  // position 0.
  pool.resize(std::min<size_t>(count, pool.size()));
  std::sort(pool.begin(), pool.end());
  return pool;
}

// Draws again until the code is neither of the two given. At most two of the four codes are
// excluded, so the loop ends; passing the same code twice excludes just that one.
uint8_t OtherCode(uint8_t avoid1, uint8_t avoid2, std::mt19937_64& rng) {
  for (;;) {
    const uint8_t c = static_cast<uint8_t>(rng() & 3);
    if (c != avoid1 && c != avoid2) return c;
  }
}

// Genotypes that the record kind can hold (lists at most n/8 long).
std::vector<uint8_t> MakeGenos(int kind, uint32_t n, const std::vector<uint8_t>& base, std::mt19937_64& rng) {
  // Rounds down, so below 8 samples the limit is 0 and no exceptions are made at all.
  const uint32_t limit = n / 8;
  const bool clustered = rng() & 1;
  // Either a full list or a short one: 1000 samples give 125 or 13 entries, and 65 samples give 8
  // or 1.
  const uint32_t diff_ct = (rng() & 1) ? limit : limit / 10 + (limit ? 1 : 0);
  const std::vector<uint32_t> positions = PickPositions(n, diff_ct, clustered, rng);
  std::vector<uint8_t> g(n);
  switch (kind) {
    case 0:
      for (uint8_t& c : g) c = static_cast<uint8_t>(rng() & 3);
      return g;
    case 1: {
      const uint8_t a = static_cast<uint8_t>(rng() % 3);
      // b is always above a: a = 0 allows 1 to 3, and a = 2 leaves only 3. A pair of equal codes
      // could not form a one-bit record.
      const uint8_t b = static_cast<uint8_t>(a + 1 + rng() % (3 - a));
      for (uint8_t& c : g) c = (rng() & 1) ? a : b;
      for (uint32_t p : positions) g[p] = OtherCode(a, b, rng);
      return g;
    }
    // Each chosen sample gets a code different from its base, so every position is a real
    // difference. The base must be the one the encoder uses, which is why Build tracks it.
    case 2:
      g = base;
      for (uint32_t p : positions) g[p] = OtherCode(base[p], base[p], rng);
      return g;
    case 3: {
      g = Invert(base);
      // The differences are taken against the inverted base, not the base itself, hence g[p] where
      // kind 2 has base[p].
      for (uint32_t p : positions) g[p] = OtherCode(g[p], g[p], rng);
      return g;
    }
    // All samples stay at code 0 without exceptions, because a kind 5 record has no list to hold
    // them.
    case 5:
      return g;
    default: {  // 4, 6, 7
      // The low two bits of the kind are the common code: 4 gives 0, 6 gives 2 and 7 gives 3.
      const uint8_t common = static_cast<uint8_t>(kind & 3);
      std::fill(g.begin(), g.end(), common);
      for (uint32_t p : positions) g[p] = OtherCode(common, common, rng);
      return g;
    }
  }
}

std::vector<int32_t> MakeDosages(DosageForm form, uint32_t n, std::mt19937_64& rng) {
  std::vector<int32_t> d(n, pgenwrite::kNoDosage);
  if (form == DosageForm::kList) {
    // The list form takes at most n/8 entries, as genotype lists do. Values run from 0 to 32768,
    // where 32768 means two copies; both ends can occur.
    for (uint32_t p : PickPositions(n, n / 8, rng() & 1, rng)) d[p] = static_cast<int32_t>(rng() % 32769);
    return d;
  }
  // Even the unconditional form leaves about one sample in ten without a dosage, so its missing
  // entries are tested too.
  const double p = (form == DosageForm::kUnconditional) ? 0.9 : (form == DosageForm::kBitarray) ? 0.5 : 0.3;
  std::bernoulli_distribution present(p);
  for (int32_t& v : d) {
    if (present(rng)) v = static_cast<int32_t>(rng() % 32769);
  }
  return d;
}

std::vector<int8_t> MakePhase(PhasePlan plan, const std::vector<uint8_t>& genos, std::mt19937_64& rng) {
  std::vector<int8_t> ph(genos.size(), pgenwrite::kUnphased);
  for (size_t i = 0; i != genos.size(); ++i) {
    // Only hets can carry a phase; everything else stays kUnphased.
    if (genos[i] != 1) continue;
    if (plan == PhasePlan::kAllPhased || (rng() & 1)) ph[i] = static_cast<int8_t>(rng() & 1);
  }
  return ph;
}

// What was written, kept as the expected result. The two track flags are indexed by variant like
// data, and tell CheckVariant which tracks to expect.
struct BuiltFile {
  std::vector<VariantData> data;
  std::vector<bool> dosage_track;
  std::vector<bool> phase_track;
  std::string path;
};

BuiltFile Build(const FileCase& fc, uint32_t seed) {
  std::mt19937_64 rng(seed);
  BuiltFile out;
  const uint32_t n = fc.sample_ct;
  std::vector<uint8_t> base(n, 0);
  pgenwrite::VariantSequenceEncoder encoder;
  std::vector<pgenwrite::VariantRecord> records;
  std::vector<std::vector<uint8_t>> bed_records;
  for (const Plan& plan : fc.plans) {
    VariantData d;
    d.genos = MakeGenos(plan.kind, n, base, rng);
    // LD kinds leave base alone, so several in a row are all made from the last non-LD variant.
    if (plan.kind != 2 && plan.kind != 3) base = d.genos;
    // These modes store dosages for every variant, so the plan's dosage form is overridden.
    const bool fixed_dosage = fc.mode == pgenwrite::kModeFixedDosage || fc.mode == pgenwrite::kModeFixedDphase;
    if (plan.dosage != DosageForm::kNone || fixed_dosage) {
      d.dosages = MakeDosages(fixed_dosage ? DosageForm::kUnconditional : plan.dosage, n, rng);
    }
    if (plan.phase != PhasePlan::kNone) d.phase = MakePhase(plan.phase, d.genos, rng);
    if (fc.mode == pgenwrite::kModeBed) {
      bed_records.push_back(pgenwrite::EncodeBedRecord(d.genos));
    } else if (fc.mode != pgenwrite::kModeVariable) {
      pgenwrite::VariantRecord r;
      r.bytes = pgenwrite::EncodeFixedRecord(fc.mode, d);
      records.push_back(std::move(r));
    } else {
      pgenwrite::RecordChoice choice;
      choice.kind = plan.kind;
      choice.dosage = plan.dosage;
      choice.phase = (plan.phase == PhasePlan::kExplicit) ? PhaseForm::kExplicit : PhaseForm::kAuto;
      records.push_back(encoder.Add(d, choice));
      EXPECT_EQ(records.back().vrtype & 7, plan.kind) << fc.name;
    }
    // Taken from the vrtype bits of the record rather than from the plan, so the checks follow
    // what the file holds. For .bed output records stays empty, and the empty() test keeps back()
    // from being called on it.
    out.dosage_track.push_back(fixed_dosage || (!records.empty() && (records.back().vrtype & 0x60)));
    out.phase_track.push_back(!records.empty() && (records.back().vrtype & 0x10));
    out.data.push_back(std::move(d));
  }
  std::vector<uint8_t> bytes;
  if (fc.mode == pgenwrite::kModeBed) {
    bytes = pgenwrite::WriteBed(n, true, bed_records);
  } else {
    pgenwrite::PgenSpec container;
    container.sample_ct = n;
    container.mode = fc.mode;
    container.layout = fc.layout;
    bytes = pgenwrite::WritePgen(container, records);
  }
  out.path = pgentest::WriteTemp(fc.name, bytes);
  return out;
}

// Sized for all n samples, so one set of buffers fits any selection and is reused across reads.
struct Outputs {
  AlignedWords genovec, present, phasepresent, phaseinfo;
  std::vector<uint16_t> dosages;
  explicit Outputs(uint32_t n)
      : genovec(decodetest::GenovecWords(n)),
        present(decodetest::BitarrWords(n)),
        phasepresent(decodetest::BitarrWords(n)),
        phaseinfo(decodetest::BitarrWords(n)),
        dosages(n + 8) {}
};

// Reads one variant through PgrGet1, then PgrGet1D, then the phase reader, and compares each
// result with the selected part of the written data. A failed ASSERT leaves only this function, so
// the caller has to look for failures itself.
void CheckVariant(pgentest::OpenedPgen& f, const Selection& sel, uint32_t vidx, const BuiltFile& built, bool allele0,
                  Outputs& o, const std::string& where) {
  SCOPED_TRACE(where + " vidx=" + std::to_string(vidx) + (allele0 ? " allele 0" : ""));
  const VariantData& d = built.data[vidx];
  const std::vector<uint8_t> genos = allele0 ? Invert(sel.Pick(d.genos)) : sel.Pick(d.genos);
  const uint8_t allele = allele0 ? 0 : 1;
  ASSERT_EQ(pgenio::PgrGet1(sel.subset.get(), sel.cumulative.data(), sel.ct, vidx, allele, &f.reader, o.genovec.get()),
            PglErr::Success);
  ASSERT_EQ(GenovecEntries(o.genovec.get(), sel.ct), genos);

  // A count no case can produce (the largest has 3000 samples), so a read that never sets
  // dosage_ct is noticed.
  uint32_t dosage_ct = 12345;
  ASSERT_EQ(pgenio::PgrGet1D(sel.subset.get(), sel.cumulative.data(), sel.ct, vidx, allele, &f.reader, o.genovec.get(),
                             o.present.get(), o.dosages.data(), &dosage_ct),
            PglErr::Success);
  ASSERT_EQ(GenovecEntries(o.genovec.get(), sel.ct), genos);
  // Presence has one entry per selected sample, but values are packed. Picked dosages {none, 100,
  // none, 32768} give presence 0, 1, 0, 1 and values {100, 32768}; for allele 0 the values are
  // {32668, 0}.
  std::vector<bool> exp_present(sel.ct, false);
  std::vector<uint16_t> exp_values;
  if (built.dosage_track[vidx]) {
    const std::vector<int32_t> picked = sel.Pick(d.dosages);
    for (uint32_t i = 0; i != sel.ct; ++i) {
      if (picked[i] == pgenwrite::kNoDosage) continue;
      exp_present[i] = true;
      exp_values.push_back(static_cast<uint16_t>(allele0 ? 32768 - picked[i] : picked[i]));
    }
  }
  ASSERT_EQ(dosage_ct, exp_values.size());
  // Without a dosage track only the zero count is checked, not the contents of present or dosages.
  if (built.dosage_track[vidx]) {
    ASSERT_EQ(BitarrEntries(o.present.get(), sel.ct), exp_present);
    // Bits above the last sample must be zero: with 65 samples, bits 1 to 63 of word 1. A multiple
    // of 64 has no partly used word, and the index would point past the last one.
    if (sel.ct % 64) {
      ASSERT_EQ(o.present[sel.ct / 64] >> (sel.ct % 64), 0u) << "trailing presence bits";
    }
    ASSERT_EQ(std::vector<uint16_t>(o.dosages.begin(), o.dosages.begin() + dosage_ct), exp_values);
  }

  // The phase reader takes no allele index, while genos is inverted for allele 0, so the two could
  // not be compared.
  if (!built.phase_track[vidx] || allele0) return;
  uint32_t phased_ct = 0;
  const unsigned char* p;
  const unsigned char* end;
  ASSERT_EQ(
      pgenio::ReadGenovecHphaseSubsetUnsafe(sel.subset.get(), sel.cumulative.data(), sel.ct, vidx, &f.reader, &p, &end,
                                            o.genovec.get(), o.phasepresent.get(), o.phaseinfo.get(), &phased_ct),
      PglErr::Success);
  ASSERT_EQ(GenovecEntries(o.genovec.get(), sel.ct), genos);
  const std::vector<int8_t> phase = sel.Pick(d.phase);
  std::vector<bool> exp_pp(sel.ct, false), exp_pi(sel.ct, false);
  uint32_t exp_ct = 0;
  for (uint32_t i = 0; i != sel.ct; ++i) {
    // Phases {unphased, 0, 1} on three hets give present bits 0, 1, 1, info bits 0, 0, 1 and a
    // count of 2.
    if (genos[i] == 1 && phase[i] != pgenwrite::kUnphased) {
      exp_pp[i] = true;
      exp_pi[i] = phase[i] == 1;
      ++exp_ct;
    }
  }
  ASSERT_EQ(BitarrEntries(o.phasepresent.get(), sel.ct), exp_pp);
  ASSERT_EQ(BitarrEntries(o.phaseinfo.get(), sel.ct), exp_pi);
  ASSERT_EQ(phased_ct, exp_ct);
  // The dosage track (if any) follows the phase track.
  ASSERT_LE(p, end);
}

// Hard-call kinds in an order where every LD kind follows a usable base.
const std::vector<Plan> kHardcallPlans = {{0}, {2}, {3}, {1}, {2}, {4}, {3}, {6}, {7}, {5}, {6}, {2}, {0}, {3}};

// Writes each hard-call plan twice, making 28 variants. The dosage form changes with every variant
// and the phase plan with every fourth, so all 12 pairs come up within the first 12; i = 5, for
// example, is kList with kAllPhased.
std::vector<Plan> RichPlans() {
  std::vector<Plan> plans;
  const DosageForm forms[] = {DosageForm::kNone, DosageForm::kList, DosageForm::kUnconditional, DosageForm::kBitarray};
  const PhasePlan phases[] = {PhasePlan::kNone, PhasePlan::kAllPhased, PhasePlan::kExplicit};
  uint32_t i = 0;
  for (const Plan& hardcall : kHardcallPlans) {
    for (int rep = 0; rep != 2; ++rep, ++i) {
      Plan p = hardcall;
      if (rep && (p.kind == 2 || p.kind == 3)) p.kind = 2;  // keep LD runs going
      p.dosage = forms[i % 4];
      p.phase = phases[(i / 4) % 3];
      plans.push_back(p);
    }
  }
  return plans;
}

// The sample counts sit around size limits: 7 allows no list entries and 8 allows one, while 64
// fills a bit-array word exactly and 65 spills into a second.
std::vector<FileCase> Cases() {
  using namespace pgenwrite;
  const std::vector<Plan> rich = RichPlans();
  const std::vector<Plan> plain(6, Plan{0});
  return {
      {"layout0_7", 7, kModeVariable, 0, kHardcallPlans},
      {"layout1_8", 8, kModeVariable, 1, kHardcallPlans},
      {"layout2_255", 255, kModeVariable, 2, kHardcallPlans},
      {"layout3_256", 256, kModeVariable, 3, kHardcallPlans},
      {"layout1_1000", 1000, kModeVariable, 1, kHardcallPlans},
      {"layout4_1", 1, kModeVariable, 4, rich},
      {"layout5_65", 65, kModeVariable, 5, rich},
      {"layout6_256", 256, kModeVariable, 6, rich},
      {"layout7_1000", 1000, kModeVariable, 7, rich},
      {"layout5_3000", 3000, kModeVariable, 5, rich},
      {"layout8_20", 20, kModeVariable, 8, {{0}, {5}, {0}, {0}, {5}}},
      {"layout10_7",
       7,
       kModeVariable,
       10,
       {{0}, {0, DosageForm::kNone, PhasePlan::kAllPhased}, {0, DosageForm::kNone, PhasePlan::kExplicit}, {5}}},
      {"layout12_1",
       1,
       kModeVariable,
       12,
       {{0}, {5}, {5, DosageForm::kUnconditional}, {0, DosageForm::kUnconditional}}},
      {"fixed02_100", 100, kModeFixedHardcall, 0, plain},
      {"fixed03_33", 33, kModeFixedDosage, 0, plain},
      {"fixed04_64", 64, kModeFixedDphase, 0, plain},
      {"bed_5", 5, kModeBed, 0, plain},
      {"bed_130", 130, kModeBed, 0, plain},
  };
}

TEST(DecodeRoundTrip, EveryKindFormLayoutAndSelection) {
  uint32_t seed = 100;
  for (const FileCase& fc : Cases()) {
    SCOPED_TRACE(fc.name);
    // Seeds are fixed per case. The increment happens here, so the first file is built with 100
    // and its selections and shuffle start from 101.
    const BuiltFile built = Build(fc, seed++);
    const uint32_t n = fc.sample_ct;
    std::vector<std::pair<std::string, Selection>> selections;
    selections.emplace_back("all", Selection::All(n));
    selections.emplace_back("dense", Selection::Random(n, 0.85, seed));
    selections.emplace_back("sparse", Selection::Random(n, 0.08, seed + 1));
    selections.emplace_back("single", Selection::Single(n, n / 2));
    for (const auto& named : selections) {
      const Selection& sel = named.second;
      // One reader per selection: the LD base cache holds the selection's codes.
      pgentest::OpenedPgen f;
      // A .bed file does not store its sample count, so it is passed in; the other modes leave it
      // to the file.
      ASSERT_EQ(f.Open(built.path, fc.mode == pgenwrite::kModeBed ? n : pgenio::kPgenUnknownCt), PglErr::Success)
          << f.err;
      Outputs o(n);
      const uint32_t variant_ct = static_cast<uint32_t>(built.data.size());
      std::vector<uint32_t> order(variant_ct);
      for (uint32_t v = 0; v != variant_ct; ++v) order[v] = v;
      for (uint32_t v = 0; v != variant_ct; ++v)
        CheckVariant(f, sel, v, built, v % 3 == 2, o, named.first + " in order");
      std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
      // Uses the same reader, so it starts with whatever base the in-order pass left cached.
      // Allele 0 now falls on variants 1, 5, 9 and so on, instead of 2, 5, 8.
      for (uint32_t v : order) CheckVariant(f, sel, v, built, v % 4 == 1, o, named.first + " shuffled");
      // Stops before the next selection, since the ASSERTs in CheckVariant do not end the test.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
