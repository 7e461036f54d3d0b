/*
 * Builds the seed inputs in memory: PGEN and BED files, BGEN files, single decompressed BGEN
 * genotype blocks, bgi indexes and sample or variant lists. Each public function returns a list of
 * SeedFile values, which pair a body with a short prefix of leading bytes. The PGEN path turns
 * short plans into random genotypes, dosages and phases, encodes them and assembles the file
 * without touching the disk. The BGEN and bgi paths must go through files in the scratch
 * directory, which they read back and delete. Random values come from generators seeded with
 * constants, sizes or names, so the same code draws the same data on every run.
 */
#include "seed_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "../harness/fixed_bgen.h"
#include "../harness/harness_state.h"
#include "bgenio/view.hpp"
#include "writers/bgen/bgen_writer.hpp"
#include "writers/bgi/bgi_writer.hpp"
#include "writers/pgen/encode.h"
#include "writers/pgen/encode_aux1.h"
#include "writers/pgen/pgen_writer.h"

namespace tarvex_fuzz {

namespace {

using pgenwrite::DosageForm;
using pgenwrite::PhaseForm;
using pgenwrite::RecordChoice;
using pgenwrite::VariantData;

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take raw bytes, so whitespace in a binary file is kept. An empty file
  // gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncation matters because BgenV12Seeds writes one path again and again: a shorter file must
  // not keep the tail of a longer one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// ---- PGEN ----

uint8_t Inverted(uint8_t code) { return (code == 0 || code == 2) ? static_cast<uint8_t>(2 - code) : code; }

// Sets up to sample_ct/8 samples to codes other than `common`.
void Sprinkle(SplitMix& rng, uint32_t count, uint8_t common, std::vector<uint8_t>* genos) {
  const uint32_t sample_ct = static_cast<uint32_t>(genos->size());
  // Samples are drawn with replacement, so `count` is an upper bound: two draws may hit one
  // sample, and the later code wins.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t code = static_cast<uint8_t>(rng.Below(4));
    // Moves a clash to the next code, wrapping 3 to 0, so each draw gives a real exception. The LD
    // kinds pass 4 as `common`, which no drawn code equals, so there a sample may be given the
    // code it already had.
    if (code == common) code = static_cast<uint8_t>((code + 1) & 3);
    (*genos)[rng.Below(sample_ct)] = code;
  }
}

// Genotypes that the record kind can hold; `base` is the LD base (kinds 2, 3).
std::vector<uint8_t> GenosForKind(SplitMix& rng, uint32_t sample_ct, int kind, const std::vector<uint8_t>& base) {
  // `rare` for some sizes: 0 below 16 samples, 1 for 17, 4 for 40, 74 for 600 and 100 for 70000.
  // Small files therefore hold no exceptions at all.
  std::vector<uint8_t> genos(sample_ct, 0);
  // One fewer than a list may hold, leaving room for the het a phase track needs.
  // At most 100, so that files of many samples stay small.
  const uint32_t rare = sample_ct >= 16 ? std::min<uint32_t>(sample_ct / 8 - 1, 100) : 0;
  switch (kind) {
    case pgenwrite::kKindPlain:
      for (uint8_t& g : genos) g = static_cast<uint8_t>(rng.Below(4));
      break;
    // Two common codes, 0 and 1, with the exceptions drawn from 2 and 3.
    case pgenwrite::kKindOnebit:
      for (uint8_t& g : genos) g = static_cast<uint8_t>(rng.Below(2));
      for (uint32_t i = 0; i < rare; ++i) genos[rng.Below(sample_ct)] = static_cast<uint8_t>(2 + rng.Below(2));
      break;
    // Starts from the base and changes a few samples, so the difference list stays short. `base`
    // must hold sample_ct codes here and in the inverted case; the other kinds never read it, and
    // some callers pass an empty one.
    case pgenwrite::kKindLd:
      genos = base;
      Sprinkle(rng, rare, 4, &genos);
      break;
    case pgenwrite::kKindLdInvert:
      for (uint32_t s = 0; s < sample_ct; ++s) genos[s] = Inverted(base[s]);
      Sprinkle(rng, rare, 4, &genos);
      break;
    // The zero fill above is already the whole record.
    case pgenwrite::kKindAllZero:
      break;
    default: {  // kinds 4, 6, 7: a common code with a few others
      // The low two bits of the kind are the common code: 4 gives 0, 6 gives 2 and 7 gives 3.
      const uint8_t common = static_cast<uint8_t>(kind & 3);
      std::fill(genos.begin(), genos.end(), common);
      Sprinkle(rng, rare, common, &genos);
    }
  }
  return genos;
}

// Gives one value per sample, kNoDosage where none is stored. The form decides how many are
// filled, so that the data suits the track it will be encoded in: at most one in eight for a list,
// about two thirds for a bit array and about four fifths for the unconditional form.
std::vector<int32_t> Dosages(SplitMix& rng, uint32_t sample_ct, DosageForm form) {
  std::vector<int32_t> dosages(sample_ct, pgenwrite::kNoDosage);
  // A list of 24 samples gets 3 draws, fewer entries if a sample repeats, and below 8 samples it
  // gets none.
  const uint32_t listed = form == DosageForm::kList ? sample_ct / 8 : sample_ct;
  for (uint32_t i = 0; i < listed; ++i) {
    const uint32_t s = form == DosageForm::kList ? static_cast<uint32_t>(rng.Below(sample_ct)) : i;
    if (form == DosageForm::kBitarray && rng.Below(3) == 0) continue;
    if (form == DosageForm::kUnconditional && rng.Below(5) == 0) continue;
    // The bound is exclusive, so values run from 0 to 32768 with both ends possible.
    dosages[s] = static_cast<int32_t>(rng.Below(32769));
  }
  return dosages;
}

// Only heterozygous samples (code 1) can get a phase; the rest stay kUnphased. With no het in
// `genos` the result is wholly unphased, which is why EncodePlans forces one.
std::vector<int8_t> Phase(SplitMix& rng, const std::vector<uint8_t>& genos, bool all_phased) {
  std::vector<int8_t> phase(genos.size(), pgenwrite::kUnphased);
  bool any = false;
  for (size_t s = 0; s < genos.size(); ++s) {
    if (genos[s] != 1) continue;
    // The first het is phased whatever the draw says, so an explicit track always has at least one
    // phased call. Later hets are phased about half the time.
    if (all_phased || rng.Below(2) || !any) {
      phase[s] = static_cast<int8_t>(rng.Below(2));
      any = true;
    }
  }
  return phase;
}

// One variable-width variant: record kind, dosage form, phase form.
struct VariantPlan {
  // Plans are written as positional brace lists such as {kKindPlain, DosageForm::kNone, 1}, so the
  // order of these members matters. The kind has no default and must be given.
  int kind;
  DosageForm dosage = DosageForm::kNone;
  int phase = 0;  // 0 none, 1 all phased, 2 explicit
};

// Encodes the plans in file order through a single encoder, because an LD record is stored as
// differences from an earlier variant. Moving one plan changes the random draws, and possibly the
// base, of those after it.
std::vector<pgenwrite::VariantRecord> EncodePlans(uint64_t seed, uint32_t sample_ct,
                                                  const std::vector<VariantPlan>& plans) {
  SplitMix rng(seed);
  pgenwrite::VariantSequenceEncoder encoder;
  std::vector<pgenwrite::VariantRecord> records;
  std::vector<uint8_t> base(sample_ct, 0);
  for (const VariantPlan& plan : plans) {
    VariantData data;
    data.genos = GenosForKind(rng, sample_ct, plan.kind, base);
    // This must come before the base is updated below, so that later LD variants are built from
    // the genotypes really stored. The extra het still fits a list: with 24 samples the limit is
    // 3, GenosForKind uses at most 2, and this adds one.
    if (plan.phase) {
      // A phase track needs hets.
      data.genos[0] = 1;
      data.phase = Phase(rng, data.genos, plan.phase == 1);
    }
    if (plan.dosage != DosageForm::kNone) data.dosages = Dosages(rng, sample_ct, plan.dosage);
    RecordChoice choice;
    choice.kind = plan.kind;
    choice.dosage = plan.dosage;
    // A plan without phase also gets kExplicit here, but its data.phase is left empty.
    choice.phase = plan.phase == 1 ? PhaseForm::kAllPhased : PhaseForm::kExplicit;
    records.push_back(encoder.Add(data, choice));
    // LD variants never become the base. In a run of plain, LD, inverted LD, both LD records are
    // built from the plain one. Until the first other kind is seen, the base is all zeros.
    if (plan.kind != pgenwrite::kKindLd && plan.kind != pgenwrite::kKindLdInvert) base = data.genos;
  }
  return records;
}

// Joins the spec and the encoded records into a seed whose prefix is a single zero byte.
SeedFile PgenSeed(const std::string& name, const pgenwrite::PgenSpec& spec,
                  const std::vector<pgenwrite::VariantRecord>& records, bool sweep) {
  SeedFile seed;
  seed.name = name;
  seed.prefix = {0};
  seed.body = pgenwrite::WritePgen(spec, records);
  seed.sweep = sweep;
  return seed;
}

// Makes a file whose records all have the width set by `mode`. The generator is seeded from the
// mode and sample count only, so two seeds that share both begin with the same genotypes.
SeedFile FixedWidthSeed(const std::string& name, uint8_t mode, uint32_t sample_ct, uint32_t variant_ct,
                        uint8_t nonref_storage, bool sweep) {
  SplitMix rng(mode * 131 + sample_ct);
  pgenwrite::PgenSpec spec;
  spec.sample_ct = sample_ct;
  spec.mode = mode;
  spec.nonref_storage = nonref_storage;
  std::vector<pgenwrite::VariantRecord> records;
  for (uint32_t v = 0; v < variant_ct; ++v) {
    VariantData data;
    data.genos = GenosForKind(rng, sample_ct, pgenwrite::kKindPlain, {});
    // The unconditional form visits every sample, leaving about one in five at kNoDosage.
    if (mode != pgenwrite::kModeFixedHardcall) data.dosages = Dosages(rng, sample_ct, DosageForm::kUnconditional);
    pgenwrite::VariantRecord record;
    record.bytes = pgenwrite::EncodeFixedRecord(mode, data);
    records.push_back(record);
    // Storage 3 needs one flag per variant, in variant order. The draw uses the shared generator,
    // so it also shifts the genotypes of the following variants.
    if (nonref_storage == 3) spec.nonref_flags.push_back(rng.Below(2) != 0);
  }
  return PgenSeed(name, spec, records, sweep);
}

// Seeds the generator from layout and sample count: layout 5 with 24 samples gives 4909. Changing
// either gives different genotypes for the same plans.
SeedFile VariableSeed(const std::string& name, uint8_t layout, uint32_t sample_ct,
                      const std::vector<VariantPlan>& plans, bool sweep, uint8_t nonref_storage = 0) {
  pgenwrite::PgenSpec spec;
  spec.sample_ct = sample_ct;
  spec.mode = pgenwrite::kModeVariable;
  spec.layout = layout;
  spec.nonref_storage = nonref_storage;
  if (nonref_storage == 3) {
    // Flags every third variant from the first: with twelve plans these are 0, 3, 6 and 9.
    for (size_t v = 0; v < plans.size(); ++v) spec.nonref_flags.push_back(v % 3 == 0);
  }
  return PgenSeed(name, spec, EncodePlans(layout * 977 + sample_ct, sample_ct, plans), sweep);
}

// Allele counts stored: two-allele records, and records of 3, 4 and 5
// alleles with both patch tracks in both forms, with and without dosages.
SeedFile MultiallelicSeed(const std::string& name, uint8_t layout, bool sweep) {
  constexpr uint32_t kSamples = 32;  // lists of up to 4
  SplitMix rng(layout * 31 + 7);
  pgenwrite::PgenSpec spec;
  spec.sample_ct = kSamples;
  spec.mode = pgenwrite::kModeVariable;
  spec.layout = layout;
  spec.allele_ct_storage = 1;
  std::vector<pgenwrite::VariantRecord> records;
  auto calls_for = [&](uint32_t allele_ct) {
    std::vector<pgenwrite::AlleleCall> calls(kSamples);
    for (pgenwrite::AlleleCall& c : calls) {
      // The draw maps 0 to call 0/0, 1 to 0/1, 2 to 1/1 and 3 to missing, so none of these needs a
      // patch track.
      const uint32_t r = static_cast<uint32_t>(rng.Below(4));
      c = r == 3 ? pgenwrite::AlleleCall{pgenwrite::kMissingCall, pgenwrite::kMissingCall}
                 : pgenwrite::AlleleCall{static_cast<int16_t>(r == 2), static_cast<int16_t>(r >= 1)};
    }
    const int16_t top = static_cast<int16_t>(allele_ct - 1);
    // Four fixed calls make sure both patch tracks have entries, two each, within the list limit
    // of 4. For 3 alleles they are 0/2, 0/2, 1/2 and 2/2. The fixed indexes need more than 17
    // samples.
    calls[1] = {0, top};
    calls[5] = {0, 2};
    calls[9] = {1, top};
    calls[17] = {top, top};
    return calls;
  };
  VariantData plain;
  plain.genos = GenosForKind(rng, kSamples, pgenwrite::kKindPlain, {});
  // No base is passed, as this file has no LD records.
  records.push_back(pgenwrite::EncodeVariant(plain, RecordChoice{}, nullptr));
  const pgenwrite::Aux1Form forms[] = {pgenwrite::Aux1Form::kBitarray, pgenwrite::Aux1Form::kDeltalist};
  const DosageForm dosages[] = {DosageForm::kNone, DosageForm::kList, DosageForm::kBitarray};
  uint32_t i = 0;
  for (uint32_t allele_ct : {3u, 4u, 5u}) {
    pgenwrite::MultiallelicChoice choice;
    // The three rounds give bit array and bit array without dosages, delta list and bit array with
    // a dosage list, then bit array and delta list with a dosage bit array. Each track thus
    // appears in both forms.
    choice.aux1a = forms[i % 2];
    choice.aux1b = forms[(i / 2) % 2];
    choice.dosage = dosages[i % 3];
    ++i;
    std::vector<int32_t> values;
    if (choice.dosage != DosageForm::kNone) values = Dosages(rng, kSamples, choice.dosage);
    records.push_back(pgenwrite::EncodeMultiallelicVariant(allele_ct, calls_for(allele_ct), choice, values));
  }
  VariantData with_dosages;
  with_dosages.genos = GenosForKind(rng, kSamples, pgenwrite::kKindPlain, {});
  with_dosages.dosages = Dosages(rng, kSamples, DosageForm::kList);
  RecordChoice list;
  list.dosage = DosageForm::kList;
  records.push_back(pgenwrite::EncodeVariant(with_dosages, list, nullptr));
  return PgenSeed(name, spec, records, sweep);
}

// A .bed file does not store its sample count, so the prefix carries it. It is one byte, so
// sample_ct must not exceed 255.
SeedFile BedSeed(const std::string& name, uint32_t sample_ct, uint32_t variant_ct, bool sweep) {
  SplitMix rng(sample_ct * 7 + variant_ct);
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t v = 0; v < variant_ct; ++v) {
    records.push_back(pgenwrite::EncodeBedRecord(GenosForKind(rng, sample_ct, pgenwrite::kKindPlain, {})));
  }
  SeedFile seed;
  seed.name = name;
  seed.prefix = {static_cast<uint8_t>(sample_ct)};
  seed.body = pgenwrite::WriteBed(sample_ct, true, records);
  seed.sweep = sweep;
  return seed;
}

// ---- BGEN ----

// Probabilities of one present sample that sum to 1 (per haplotype when phased).
void AppendProbabilities(SplitMix& rng, uint32_t ploidy, uint32_t alleles, bool phased, std::vector<double>* out) {
  // A phased sample of ploidy 3 with 2 alleles gives 3 groups of 2 values, 6 in all. An unphased
  // sample gives one group covering its possible genotypes.
  const uint32_t groups = phased ? ploidy : 1;
  const uint32_t per_group = phased ? alleles : bgenwrite::EntryCount(ploidy, alleles, false);
  for (uint32_t g = 0; g < groups; ++g) {
    std::vector<double> values(per_group);
    double sum = 0;
    for (double& v : values) {
      v = static_cast<double>(rng.Below(1000));
      sum += v;
    }
    for (double& v : values) {
      // Draws of 200, 300 and 500 become 0.2, 0.3 and 0.5. If every draw is 0 the group is made
      // uniform, which avoids dividing by zero; a single-allele variant with its one value per
      // group can meet this case.
      v = sum > 0 ? v / sum : 1.0 / per_group;
      out->push_back(v);
    }
  }
}

// A vector that is not empty must have one entry per sample, since BgenSeed indexes it by sample
// number without checking its length.
struct BgenPlan {
  uint32_t alleles = 2;
  bool phased = false;
  std::vector<uint8_t> ploidy;   // empty: diploid
  std::vector<uint8_t> missing;  // empty: none
};

// Writes the plans to a file named after the seed in the scratch directory, reads the bytes back
// and deletes it.
SeedFile BgenSeed(const std::string& scratch_dir, const std::string& name, const bgenwrite::FileOptions& options,
                  const std::vector<BgenPlan>& plans, bool sweep) {
  const std::string path = scratch_dir + "/" + name + ".bgen";
  // The name is the random seed, so renaming a seed also changes its probabilities.
  SplitMix rng(HashBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  {
    bgenwrite::Writer writer(path, options);
    uint32_t v = 0;
    for (const BgenPlan& plan : plans) {
      bgenwrite::Variant variant;
      variant.snpid = "snp" + std::to_string(v);
      variant.rsid = "rs" + std::to_string(100 + v);
      variant.chromosome = "0" + std::to_string(1 + v % 3);
      variant.position = 500 + 17 * v;
      variant.alleles.clear();
      // The alleles are A, CC, G and TT in turn, which mixes lengths 1 and 2. A fifth allele would
      // repeat A.
      for (uint32_t a = 0; a < plan.alleles; ++a) variant.alleles.push_back(std::string(1 + a % 2, "ACGT"[a % 4]));
      variant.phased = plan.phased;
      variant.ploidy = plan.ploidy;
      variant.missing = plan.missing;
      for (uint32_t s = 0; s < options.number_of_samples; ++s) {
        // Missing samples add no values, so the probabilities of the present samples lie back to
        // back and cannot be indexed by sample number.
        if (!plan.missing.empty() && plan.missing[s]) continue;
        // Only the low six bits count as ploidy here: 0x42 gives 2, while the writer still
        // receives the whole byte.
        const uint32_t ploidy = plan.ploidy.empty() ? 2 : (plan.ploidy[s] & 0x3F);
        AppendProbabilities(rng, ploidy, plan.alleles, plan.phased, &variant.probabilities);
      }
      (void)writer.add(variant);
      ++v;
    }
    // The file must be finished before it is read back below.
    writer.close();
  }
  SeedFile seed;
  seed.name = name;
  seed.body = ReadWholeFile(path);
  seed.sweep = sweep;
  std::remove(path.c_str());
  return seed;
}

// Its result becomes part of seed names. Those are used as file names within one corpus directory,
// so they must differ or a later seed overwrites an earlier one.
const char* CompressionName(bgenwrite::Compression c) {
  return c == bgenwrite::Compression::none ? "none" : c == bgenwrite::Compression::zlib ? "zlib" : "zstd";
}

}  // namespace

std::vector<SeedFile> PgenSeeds(bool with_large) {
  using namespace pgenwrite;
  std::vector<SeedFile> seeds;
  // With 13 samples, 2-bit genotypes take 26 bits, so the last byte of each record is only partly
  // used.
  seeds.push_back(FixedWidthSeed("pgen_fixed_hardcall", kModeFixedHardcall, 13, 4, 0, true));
  seeds.push_back(FixedWidthSeed("pgen_fixed_dosage", kModeFixedDosage, 13, 3, 0, true));
  seeds.push_back(FixedWidthSeed("pgen_fixed_dphase", kModeFixedDphase, 9, 3, 2, true));
  // Nine variants make the flags, at one bit each, run into a second byte.
  seeds.push_back(FixedWidthSeed("pgen_fixed_nonref", kModeFixedHardcall, 5, 9, 3, false));

  // Every record kind, LD-compressed runs and an inverted LD record.
  const std::vector<VariantPlan> kinds = {{kKindPlain},   {kKindLd},    {kKindLdInvert}, {kKindOnebit},
                                          {kKindDiff0},   {kKindLd},    {kKindDiff2},    {kKindDiff3},
                                          {kKindAllZero}, {kKindPlain}, {kKindLd},       {kKindLd}};
  seeds.push_back(VariableSeed("pgen_layout0_kinds", 0, 40, kinds, true, 3));
  seeds.push_back(VariableSeed("pgen_layout2_kinds", 2, 17, kinds, false));
  seeds.push_back(VariableSeed("pgen_layout3_kinds", 3, 33, kinds, false));
  // 600 samples: lists of up to 75 entries in two groups, 2-byte sample ids.
  seeds.push_back(VariableSeed("pgen_layout1_groups", 1, 600,
                               {{kKindPlain}, {kKindDiff0}, {kKindLd}, {kKindDiff2}, {kKindOnebit}, {kKindDiff3}},
                               true));
  // 70000 samples: 3-byte sample ids in the lists.
  seeds.push_back(VariableSeed("pgen_layout1_wide", 1, 70000,
                               {{kKindDiff0}, {kKindLd}, {kKindDiff2}, {kKindDiff3}, {kKindAllZero}}, true));
  // Dosage and phase tracks need 8-bit vrtypes.
  const std::vector<VariantPlan> tracks = {{kKindPlain, DosageForm::kList},
                                           {kKindDiff0, DosageForm::kUnconditional},
                                           {kKindPlain, DosageForm::kBitarray},
                                           {kKindPlain, DosageForm::kNone, 1},
                                           {kKindOnebit, DosageForm::kNone, 2},
                                           {kKindPlain, DosageForm::kBitarray, 2},
                                           {kKindLd, DosageForm::kList},
                                           {kKindLd, DosageForm::kNone, 1},
                                           {kKindAllZero, DosageForm::kUnconditional},
                                           {kKindDiff2, DosageForm::kBitarray, 1}};
  seeds.push_back(VariableSeed("pgen_layout5_tracks", 5, 24, tracks, true));
  seeds.push_back(VariableSeed("pgen_layout4_tracks", 4, 20, tracks, false));
  seeds.push_back(VariableSeed("pgen_layout6_tracks", 6, 24, tracks, false));
  seeds.push_back(VariableSeed("pgen_layout7_tracks", 7, 70, tracks, false));

  // Packed layouts: only records whose (vrtype, length) pair has a code.
  seeds.push_back(VariableSeed("pgen_layout8", 8, 10,
                               {{kKindPlain}, {kKindAllZero}, {kKindAllZero}, {kKindPlain}, {kKindAllZero}}, true));
  seeds.push_back(VariableSeed("pgen_layout9", 9, 10, {{kKindPlain}, {kKindAllZero}, {kKindPlain}}, false));
  seeds.push_back(VariableSeed(
      "pgen_layout10", 10, 12,
      {{kKindPlain}, {kKindPlain, DosageForm::kNone, 1}, {kKindAllZero}, {kKindPlain, DosageForm::kNone, 2}}, false));
  seeds.push_back(
      VariableSeed("pgen_layout11", 11, 12, {{kKindPlain}, {kKindAllZero}, {kKindPlain, DosageForm::kNone, 1}}, false));
  const std::vector<VariantPlan> one_sample = {{kKindPlain},
                                               {kKindAllZero, DosageForm::kUnconditional},
                                               {kKindPlain, DosageForm::kUnconditional},
                                               {kKindAllZero}};
  seeds.push_back(VariableSeed("pgen_layout12", 12, 1, one_sample, true));
  seeds.push_back(VariableSeed("pgen_layout14", 14, 1, one_sample, false));

  seeds.push_back(MultiallelicSeed("pgen_multiallelic_layout6", 6, true));
  seeds.push_back(MultiallelicSeed("pgen_multiallelic_layout4", 4, false));

  // Seven samples leave padding in the last byte of each record, while four fill one byte exactly.
  seeds.push_back(BedSeed("bed_7", 7, 5, true));
  seeds.push_back(BedSeed("bed_4", 4, 3, false));

  if (with_large) {
    // One variant more than a block holds, so the last stands alone in the second block. Plain
    // records at both ends put genotype data on each side of the boundary, and one sample with
    // all-zero records between keeps the file small.
    std::vector<VariantPlan> many(kVblockSize + 1, VariantPlan{kKindAllZero});
    many[0].kind = kKindPlain;
    many[kVblockSize].kind = kKindPlain;
    seeds.push_back(VariableSeed("pgen_two_vblocks", 8, 1, many, false));
  }
  return seeds;
}

std::vector<SeedFile> BgenSeeds(const std::string& scratch_dir) {
  using bgenwrite::Compression;
  std::vector<SeedFile> seeds;
  const std::vector<BgenPlan> diploid = {BgenPlan{}, BgenPlan{2, false, {}, {0, 1, 0, 0, 0}}, BgenPlan{}};
  for (Compression compression : {Compression::none, Compression::zlib, Compression::zstd}) {
    bgenwrite::FileOptions options;
    options.compression = compression;
    options.number_of_samples = 5;
    options.layout = 1;
    seeds.push_back(BgenSeed(scratch_dir, std::string("bgen_layout1_") + CompressionName(compression), options,
                             {BgenPlan{}, BgenPlan{}, BgenPlan{}}, true));
    // The same options object is changed in place, so the layout 1 seed has to be made before this
    // point.
    options.layout = 2;
    options.bits = 16;
    seeds.push_back(
        BgenSeed(scratch_dir, std::string("bgen_layout2_") + CompressionName(compression), options, diploid, true));
    // Every width the provider meets, with missing samples and a phased
    // diploid variant, so that the sweeps reach each packing of the values.
    const std::vector<BgenPlan> loadable = {BgenPlan{}, BgenPlan{2, false, {}, {0, 0, 1, 0, 0}},
                                            BgenPlan{2, true, {}, {0, 1, 0, 0, 0}}};
    // The 16-bit width is already covered by the seed above. Widths 1 and 13 do not fill whole
    // bytes, so values share or cross them.
    for (uint32_t bits : {1u, 8u, 13u, 32u}) {
      options.bits = bits;
      seeds.push_back(BgenSeed(
          scratch_dir, std::string("bgen_layout2_") + CompressionName(compression) + "_bits" + std::to_string(bits),
          options, loadable, true));
    }
  }
  bgenwrite::FileOptions options;
  options.number_of_samples = 5;
  // These plans cover what the diploid ones leave out, including a sample of ploidy 0 in the
  // first. Each ploidy and missing list has five entries to match number_of_samples.
  const std::vector<BgenPlan> mixed = {BgenPlan{3, false, {1, 2, 3, 0, 2}, {}},  // three alleles, mixed ploidy
                                       BgenPlan{2, true, {3, 3, 3, 3, 3}, {0, 0, 1, 0, 0}},  // phased triploid
                                       BgenPlan{1, false, {}, {}},                           // a single allele
                                       BgenPlan{2, true, {}, {1, 0, 0, 0, 0}},               // phased diploid
                                       BgenPlan{4, true, {2, 1, 2, 2, 0x42}, {}}};  // bit 6 set on one ploidy byte
  for (uint32_t bits : {8u, 10u, 3u, 32u}) {
    options.bits = bits;
    seeds.push_back(BgenSeed(scratch_dir, "bgen_layout2_mixed_bits" + std::to_string(bits), options, mixed, false));
  }
  // The loop above left 32 bits in the shared options, so the width is set again.
  options.bits = 8;
  options.compression = Compression::zstd;
  options.zstd_content_size = false;
  options.write_sample_identifiers = false;
  options.zero_magic = true;
  options.free_data = "free data";
  options.extra_bytes = "extra";
  seeds.push_back(BgenSeed(scratch_dir, "bgen_layout2_zstd_unsized", options, diploid, false));
  return seeds;
}

// Takes the files of BgenSeeds apart and makes one seed from each variant's decompressed genotype
// block, so changes to that list carry over here.
std::vector<SeedFile> BgenV12Seeds(const std::string& scratch_dir) {
  std::vector<SeedFile> seeds;
  for (const SeedFile& file : BgenSeeds(scratch_dir)) {
    const std::string path = scratch_dir + "/v12_source.bgen";
    WriteWholeFile(path, file.body);
    bgenio::View::UniquePtr view = bgenio::View::create(path);
    // Layout 1 files give no seeds. Leaving early keeps the scratch file, but the next round
    // overwrites it.
    if (bgenio::layout_of(view->context().flags) != bgenio::e_Layout2) continue;
    std::string snpid, rsid, chromosome;
    uint32_t position = 0;
    std::vector<std::string> alleles;
    // Each round must read the identifying data and then the genotype block, since the view moves
    // through the file in that order.
    for (uint32_t v = 0; view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles); ++v) {
      const bgenio::ByteBuffer& data = view->read_and_uncompress_genotype_data_block();
      SeedFile seed;
      seed.name = file.name + "_v" + std::to_string(v);
      seed.prefix = {0};
      // The bytes are copied into the seed before the view reads its next block.
      seed.body.assign(data.begin(), data.end());
      // These names must match those built in BgenSeeds exactly; after a rename there the sweep
      // would silently stop.
      seed.sweep = file.name == "bgen_layout2_none" || file.name == "bgen_layout2_mixed_bits10";
      seeds.push_back(seed);
    }
    std::remove(path.c_str());
  }
  return seeds;
}

// Writes one fixed BGEN file, then a fresh index over its rows for each entry in the table,
// sometimes altered by SQL. Only the index becomes the body; the BGEN bytes serve just to fill the
// metadata.
std::vector<SeedFile> BgiSeeds(const std::string& scratch_dir) {
  const std::string bgen = scratch_dir + "/fixed.bgen";
  const std::vector<bgiwrite::BgiRow> rows = WriteFixedBgen(bgen);
  const std::vector<uint8_t> bgen_bytes = ReadWholeFile(bgen);
  bgiwrite::BgiMetadata metadata;
  metadata.filename = "fixed.bgen";
  metadata.file_size = static_cast<int64_t>(bgen_bytes.size());
  // The min keeps the range inside a BGEN file shorter than 1000 bytes.
  metadata.first_1000_bytes.assign(bgen_bytes.begin(), bgen_bytes.begin() + std::min<size_t>(1000, bgen_bytes.size()));

  struct Variant {
    const char* name;
    uint8_t first_row;
    bool with_metadata;
    const char* damage;  // SQL run on the written index, or null
    bool sweep;
  };
  // The statements rely on rsids rs1 to rs3 from WriteFixedBgen: an UPDATE that matches no row
  // succeeds and changes nothing. The huge position is the largest signed 64-bit integer, so
  // adding any positive size to it overflows.
  const Variant variants[] = {
      {"bgi_plain", 0, false, nullptr, true},
      {"bgi_metadata_row1", 1, true, nullptr, true},
      {"bgi_past_end", 5, false, nullptr, false},
      {"bgi_empty_metadata", 0, true, "DELETE FROM Metadata", false},
      {"bgi_text_position", 0, false, "UPDATE Variant SET file_start_position = 'abc' WHERE rsid = 'rs2'", false},
      {"bgi_null_size", 0, false, "UPDATE Variant SET size_in_bytes = NULL", false},
      {"bgi_real_position", 0, false, "UPDATE Variant SET file_start_position = file_start_position + 0.5", false},
      {"bgi_huge_position", 0, false, "UPDATE Variant SET file_start_position = 9223372036854775807 WHERE rsid = 'rs1'",
       false},
      {"bgi_negative_position", 0, false, "UPDATE Variant SET file_start_position = -8 WHERE rsid = 'rs3'", false},
      {"bgi_shifted_positions", 0, false, "UPDATE Variant SET file_start_position = file_start_position + 3", false},
      {"bgi_reversed_order", 0, false, "UPDATE Variant SET position = 100000 - position", false},
      {"bgi_no_size_column", 0, false, "ALTER TABLE Variant DROP COLUMN size_in_bytes", false},
      {"bgi_no_variant_table", 0, false, "DROP TABLE Variant", false},
  };
  std::vector<SeedFile> seeds;
  const std::string index = scratch_dir + "/seed.bgi";
  for (const Variant& variant : variants) {
    // Clears the index of the previous round, so that no table or damage carries over.
    std::remove(index.c_str());
    bgiwrite::WriteBgi(index, rows,
                       variant.with_metadata ? std::optional<bgiwrite::BgiMetadata>(metadata) : std::nullopt);
    // Runs after the index is complete and before it is read, so the change is part of the seed.
    if (variant.damage) bgiwrite::ExecSql(index, variant.damage);
    SeedFile seed;
    seed.name = variant.name;
    seed.prefix = {variant.first_row};
    seed.body = ReadWholeFile(index);
    seed.sweep = variant.sweep;
    seeds.push_back(seed);
  }
  std::remove(index.c_str());
  std::remove(bgen.c_str());
  return seeds;
}

// Turns literal texts into seeds, with the file kind as the one prefix byte.
std::vector<SeedFile> CompanionSeeds() {
  struct Text {
    const char* name;
    uint8_t kind;  // FuzzCompanion's byte 0: .psam, .fam, .pvar, .bim
    const char* text;
  };
  // Between them the texts vary tabs and spaces, both line endings, blank lines, comment lines,
  // column order and a last line without a newline. Reformatting them would lose these cases.
  const Text texts[] = {
      {"psam_fid_header", 0, "#FID\tIID\tSEX\nf1\ts1\t1\nf2\ts2\t2\nf3\ts3\tNA\n"},
      {"psam_iid_header_comments", 0, "#comment line\n#IID SEX PHENO1\ns1 1 0.5\n\ns2 2 -1\r\ns3 1 2"},
      {"psam_no_header", 0, "f1 s1 0 0 1 -9\nf2 s2 0 0 2 -9\n"},
      {"fam", 1, "f1 s1 0 0 1 -9\nf2 s2 f1 0 2 1\n  \nf3\ts3\t0\t0\t0\t-9\r\n"},
      {"fam_last_line_open", 1, "f1 s1 0 0 1 -9\nf2 s2 0 0 2 -9"},
      {"pvar_header", 2,
       "##fileformat=PVARv1.0\n##contig=<ID=1>\n#CHROM\tPOS\tID\tREF\tALT\n1\t100\trs1\tA\tG\n"
       "1\t200\trs2\tC\tT,G\n2\t300\trs3\tAT\tA,ATT,ACT\n"},
      {"pvar_reordered_columns", 2, "#CHROM\tID\tPOS\tALT\tREF\tQUAL\n1\trs1\t100\tG\tA\t.\r\nX\trs2\t5\tT\tC\t30\r\n"},
      {"pvar_no_header", 2, "1 rs1 0 100 G A\n1 rs2 0 200 T C\n"},
      {"bim", 3, "1\trs1\t0\t100\tG\tA\n1\trs2\t0.5\t200\tT\tC\n\n22\trs3\t1\t300\t0\tA\n"},
      {"bim_last_line_open", 3, "1 rs1 0 100 G A\n1 rs2 0 200 T C"},
  };
  std::vector<SeedFile> seeds;
  for (const Text& t : texts) {
    SeedFile seed;
    seed.name = t.name;
    seed.prefix = {t.kind};
    // The length comes from strlen, so a text cannot contain a zero byte: the rest would be cut
    // off.
    seed.body.assign(t.text, t.text + std::strlen(t.text));
    seed.sweep = true;
    seeds.push_back(seed);
  }
  return seeds;
}

}  // namespace tarvex_fuzz
