// Multiallelic patch-track encoders; see encode_aux1.h.
#include "writers/pgen/encode_aux1.h"

#include <stdexcept>
#include <string>

namespace pgenwrite {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::invalid_argument("pgen aux1 encoder: " + what); }

// Field widths by allele count: aux1a holds x - 2, aux1b the pair of codes
// x - 1 (low half) and y - 1 (high half), or one bit (0 = 1/2, 1 = 2/2) for
// three alleles.
uint32_t ValueBits(uint32_t allele_ct) {
  // The value runs from 0 to allele_ct - 3: with 3 alleles it can only be 0 and needs no bits,
  // with 6 it reaches 3 and needs 2, with 18 it reaches 15 and needs 4.
  return (allele_ct == 3) ? 0 : (allele_ct == 4) ? 1 : (allele_ct <= 6) ? 2 : (allele_ct <= 18) ? 4 : 8;
}
// Each half runs from 0 to allele_ct - 2, so 5 alleles reach 3 and fit in 2 + 2 bits, and 17
// alleles reach 15 and fit in 4 + 4.
uint32_t PairBits(uint32_t allele_ct) {
  return (allele_ct == 3) ? 1 : (allele_ct <= 5) ? 4 : (allele_ct <= 17) ? 8 : 16;
}

// Packs fields of `bits` bits (a power of two up to 16), least significant first.
std::vector<uint8_t> PackFields(const std::vector<uint32_t>& fields, uint32_t bits) {
  // Zero-width fields, which aux1a has with three alleles, give an empty result. Two 4-bit fields
  // 1 and 2 give the byte 0x21.
  std::vector<uint8_t> out((static_cast<uint64_t>(fields.size()) * bits + 7) / 8, 0);
  for (size_t i = 0; i != fields.size(); ++i) {
    const uint64_t bit = i * bits;
    for (uint32_t b = 0; b != bits; ++b) {
      if ((fields[i] >> b) & 1) out[(bit + b) / 8] |= static_cast<uint8_t>(1 << ((bit + b) % 8));
    }
  }
  return out;
}

// One track: presence part then fields. patchable: the samples whose
// genotype-part code the track patches; patched: the subset it patches.
void AppendTrack(uint32_t sample_ct, Aux1Form form, const std::vector<uint32_t>& patchable,
                 const std::vector<uint32_t>& patched, const std::vector<uint32_t>& fields, uint32_t field_bits,
                 std::vector<uint8_t>* out) {
  // The bitarray has one bit per patchable sample, not per sample, as a reader can find those from
  // the genotype part. With patchable 2, 5, 9 and patched 5 it is 0b010.
  if (form == Aux1Form::kBitarray) {
    std::vector<uint8_t> bits((patchable.size() + 7) / 8, 0);
    size_t j = 0;
    for (size_t i = 0; i != patchable.size(); ++i) {
      // Both lists are walked once, which works only because patched is a subset of patchable in
      // the same increasing order.
      if (j != patched.size() && patchable[i] == patched[j]) {
        bits[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
        ++j;
      }
    }
    out->insert(out->end(), bits.begin(), bits.end());
  } else {
    if (patched.size() > sample_ct / 8) Fail("a deltalist may name at most sample_ct/8 samples");
    const std::vector<uint8_t> list = EncodeList(sample_ct, patched, nullptr);
    out->insert(out->end(), list.begin(), list.end());
  }
  const std::vector<uint8_t> packed = PackFields(fields, field_bits);
  out->insert(out->end(), packed.begin(), packed.end());
}

void CheckCalls(uint32_t allele_ct, const std::vector<AlleleCall>& calls) {
  // The upper limit lets the count fit the 8-bit value that EncodeMultiallelicVariant stores in
  // the record.
  if (allele_ct < 3 || allele_ct > 255) Fail("allele counts are 3..255");
  if (calls.empty()) Fail("a variant needs at least one sample");
  for (const AlleleCall& c : calls) {
    if (c.x == kMissingCall) continue;
    if (c.x < 0 || c.x > c.y || static_cast<uint32_t>(c.y) >= allele_ct) {
      Fail("calls are x/y with 0 <= x <= y < allele_ct");
    }
  }
}

}  // namespace

// Counts copies of any alternate allele: 0/2 gives 1, while 1/2 and 2/3 give 2. Because x <= y, a
// nonzero x means neither allele is the reference.
std::vector<uint8_t> BiallelicCodes(const std::vector<AlleleCall>& calls) {
  std::vector<uint8_t> codes;
  for (const AlleleCall& c : calls) codes.push_back(c.x == kMissingCall ? 3 : c.x == 0 ? (c.y == 0 ? 0 : 1) : 2);
  return codes;
}

std::vector<uint8_t> AlleleCopies(const std::vector<AlleleCall>& calls, uint32_t allele) {
  std::vector<uint8_t> copies;
  for (const AlleleCall& c : calls) {
    copies.push_back(c.x == kMissingCall ? 3
                                         : static_cast<uint8_t>((static_cast<uint32_t>(c.x) == allele) +
                                                                (static_cast<uint32_t>(c.y) == allele)));
  }
  return copies;
}

std::vector<uint8_t> EncodeAux1Tracks(uint32_t allele_ct, const std::vector<AlleleCall>& calls, Aux1Form aux1a,
                                      Aux1Form aux1b) {
  CheckCalls(allele_ct, calls);
  const uint32_t sample_ct = static_cast<uint32_t>(calls.size());
  // het_ref collects the samples that BiallelicCodes gives code 1 and altxy those with code 2. The
  // two functions must agree, since the presence bitarrays are indexed by position in these lists.
  std::vector<uint32_t> het_ref, het_ref_patched, het_ref_values;
  std::vector<uint32_t> altxy, altxy_patched, altxy_pairs;
  for (uint32_t i = 0; i != sample_ct; ++i) {
    const AlleleCall& c = calls[i];
    if (c.x == kMissingCall || (c.x == 0 && c.y == 0)) continue;
    if (c.x == 0) {
      het_ref.push_back(i);
      if (c.y >= 2) {
        het_ref_patched.push_back(i);
        het_ref_values.push_back(static_cast<uint32_t>(c.y - 2));
      }
      continue;
    }
    altxy.push_back(i);
    if (c.y == 1) continue;  // 1/1 is what the genotype part says
    altxy_patched.push_back(i);
    if (allele_ct == 3) {
      altxy_pairs.push_back(c.x == 1 ? 0 : 1);
    } else {
      const uint32_t half = PairBits(allele_ct) / 2;
      // With 5 alleles each half has 2 bits, so the call 2/4 becomes 1 | (3 << 2) = 13.
      altxy_pairs.push_back(static_cast<uint32_t>(c.x - 1) | (static_cast<uint32_t>(c.y - 1) << half));
    }
  }
  std::vector<uint8_t> out;
  // With nothing to patch no mode byte is written either, and the empty result tells the caller to
  // leave vrtype bit 0x08 clear.
  if (het_ref_patched.empty() && altxy_patched.empty()) return out;
  // 15 marks a track as absent; the aux1a mode takes the low half of the byte and the aux1b mode
  // the high half.
  const uint32_t mode_a = het_ref_patched.empty() ? 15 : static_cast<uint32_t>(aux1a);
  const uint32_t mode_b = altxy_patched.empty() ? 15 : static_cast<uint32_t>(aux1b);
  out.push_back(static_cast<uint8_t>(mode_a | (mode_b << 4)));
  if (mode_a != 15) AppendTrack(sample_ct, aux1a, het_ref, het_ref_patched, het_ref_values, ValueBits(allele_ct), &out);
  if (mode_b != 15) AppendTrack(sample_ct, aux1b, altxy, altxy_patched, altxy_pairs, PairBits(allele_ct), &out);
  return out;
}

VariantRecord EncodeMultiallelicVariant(uint32_t allele_ct, const std::vector<AlleleCall>& calls,
                                        const MultiallelicChoice& choice, const std::vector<int32_t>& dosages) {
  // Runs first because it validates the calls; BiallelicCodes relies on 0 <= x <= y and checks
  // nothing itself.
  const std::vector<uint8_t> tracks = EncodeAux1Tracks(allele_ct, calls, choice.aux1a, choice.aux1b);
  const std::vector<uint8_t> codes = BiallelicCodes(calls);
  if (choice.kind == kKindLd || choice.kind == kKindLdInvert) Fail("LD kinds need a base; not offered here");
  const int kind = (choice.kind == kKindAuto) ? ChooseGenotypeKind(codes, nullptr) : choice.kind;
  VariantRecord record;
  record.bytes = EncodeGenotypePart(kind, codes, nullptr);
  record.vrtype = static_cast<uint8_t>(kind);
  record.allele_ct = static_cast<uint8_t>(allele_ct);
  if (!tracks.empty()) {
    record.bytes.insert(record.bytes.end(), tracks.begin(), tracks.end());
    record.vrtype |= 0x08;
  }
  // The dosage track comes last, after the genotype part and any patch tracks, and adds its own
  // vrtype bits so that a reader knows its form.
  if (!dosages.empty() && choice.dosage != DosageForm::kNone) {
    if (dosages.size() != calls.size()) Fail("dosages need one entry per sample");
    uint8_t bits = 0;
    const std::vector<uint8_t> track = EncodeDosageTrack(dosages, choice.dosage, &bits);
    record.bytes.insert(record.bytes.end(), track.begin(), track.end());
    record.vrtype |= bits;
  }
  return record;
}

}  // namespace pgenwrite
