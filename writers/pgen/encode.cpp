// PGEN record encoders. Each record kind is built exactly as the reader
// expects it; see encode.h for the data conventions.
#include "writers/pgen/encode.h"

#include <stdexcept>
#include <string>

namespace pgenwrite {

namespace {

constexpr uint32_t kListGroupSize = 64;  // entries per group of a difflist or deltalist

[[noreturn]] void Fail(const std::string& what) { throw std::invalid_argument("pgen encoder: " + what); }

void AppendLe(uint64_t value, uint32_t byte_ct, std::vector<uint8_t>* out) {
  for (uint32_t i = 0; i != byte_ct; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Codes above 3 must be stopped here because they later index four-entry tables: the counts of
// kind 1 and kBedCode.
void CheckCodes(const std::vector<uint8_t>& genos) {
  if (genos.empty()) Fail("a variant needs at least one sample");
  for (uint8_t code : genos) {
    if (code > 3) Fail("genotype codes are 0..3");
  }
}

// Samples whose code differs from ref, with their codes.
void CollectDiffs(const std::vector<uint8_t>& genos, const std::vector<uint8_t>& ref, std::vector<uint32_t>* ids,
                  std::vector<uint8_t>* codes) {
  ids->clear();
  codes->clear();
  // Walking in sample order yields strictly increasing ids, which EncodeList demands. ref must be
  // at least as long as genos.
  for (uint32_t i = 0; i != genos.size(); ++i) {
    if (genos[i] != ref[i]) {
      ids->push_back(i);
      codes->push_back(genos[i]);
    }
  }
}

// Swaps 0 and 2 and keeps 1 and 3, so applying it twice restores the input. A kind-3 list is taken
// from the inverted codes: with base 0, 0, 1 and genotypes 2, 2, 1 the inverted codes equal the
// base and the list is empty.
std::vector<uint8_t> InvertCodes(const std::vector<uint8_t>& genos) {
  std::vector<uint8_t> out(genos);
  for (uint8_t& code : out) {
    if (code == 0 || code == 2) code = static_cast<uint8_t>(2 - code);
  }
  return out;
}

// Builds the genotype part of one kind; false when the kind cannot hold genos.
bool TryEncodeGenotypePart(int kind, const std::vector<uint8_t>& genos, const std::vector<uint8_t>* ld_base,
                           std::vector<uint8_t>* out) {
  const uint32_t sample_ct = static_cast<uint32_t>(genos.size());
  const size_t max_list_len = sample_ct / 8;  // a list names at most one sample in eight
  std::vector<uint32_t> ids;
  std::vector<uint8_t> codes;
  // ChooseGenotypeKind reuses one buffer across kinds, and kind 5 leaves it untouched as its empty
  // record, so leftovers must go first.
  out->clear();
  switch (kind) {
    case kKindPlain:
      *out = PackGenovec(genos);
      return true;
    case kKindOnebit: {
      uint32_t counts[4] = {0, 0, 0, 0};
      for (uint8_t code : genos) ++counts[code];
      // Finds the two codes that together cover the most samples, so that the fewest are left for
      // the list. Ties keep the earlier pair. Counts 10, 2, 30, 0 pick codes 0 and 2 with 40
      // samples, leaving two for the list.
      uint32_t best_low = 0;
      uint32_t best_high = 1;
      for (uint32_t low = 0; low != 3; ++low) {
        for (uint32_t high = low + 1; high != 4; ++high) {
          if (counts[low] + counts[high] > counts[best_low] + counts[best_high]) {
            best_low = low;
            best_high = high;
          }
        }
      }
      std::vector<uint8_t> bits((sample_ct + 7) / 8, 0);
      for (uint32_t i = 0; i != sample_ct; ++i) {
        if (genos[i] == best_high) {
          bits[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
        } else if (genos[i] != best_low) {
          ids.push_back(i);
          codes.push_back(genos[i]);
        }
      }
      if (ids.size() > max_list_len) return false;
      // The pair is packed as the low code times 4 plus the difference: codes 1 and 3 give 4 + 2 =
      // 6.
      out->push_back(static_cast<uint8_t>((best_low << 2) | (best_high - best_low)));
      out->insert(out->end(), bits.begin(), bits.end());
      const std::vector<uint8_t> list = EncodeList(sample_ct, ids, &codes);
      out->insert(out->end(), list.begin(), list.end());
      return true;
    }
    case kKindLd:
    case kKindLdInvert: {
      // Without a base the kind is merely unavailable, which lets the automatic choice skip it; a
      // base of the wrong length is a caller error and throws.
      if (!ld_base) return false;
      if (ld_base->size() != sample_ct) Fail("LD base has a different sample count");
      CollectDiffs(kind == kKindLd ? genos : InvertCodes(genos), *ld_base, &ids, &codes);
      if (ids.size() > max_list_len) return false;
      *out = EncodeList(sample_ct, ids, &codes);
      return true;
    }
    case kKindAllZero:
      for (uint8_t code : genos) {
        if (code) return false;
      }
      return true;
    case kKindDiff0:
    case kKindDiff2:
    case kKindDiff3: {
      // The low two bits of the kind are the common code: 4 gives 0, 6 gives 2, 7 gives 3. Kind 5
      // would give 1, but it has its own case above.
      const std::vector<uint8_t> common(sample_ct, static_cast<uint8_t>(kind & 3));
      CollectDiffs(genos, common, &ids, &codes);
      if (ids.size() > max_list_len) return false;
      *out = EncodeList(sample_ct, ids, &codes);
      return true;
    }
    default:
      Fail("record kinds are 0..7");
  }
}

uint16_t DosageValue(int32_t dosage) {
  if (dosage < 0 || dosage > 65535) Fail("dosages are 16-bit values");
  return static_cast<uint16_t>(dosage);
}

}  // namespace

// The width follows the sample count, not the highest id: 256 samples take 2 bytes although id 255
// would fit in one.
uint32_t SampleIdBytes(uint32_t sample_ct) {
  return (sample_ct < 256) ? 1 : (sample_ct < 65536) ? 2 : (sample_ct < 16777216) ? 3 : 4;
}

// Seven bits go in each byte, with the top bit set on all but the last: 300 becomes 0xAC, 0x02.
void AppendVarint(uint32_t value, std::vector<uint8_t>* out) {
  while (value >= 128) {
    out->push_back(static_cast<uint8_t>((value & 127) | 128));
    value >>= 7;
  }
  out->push_back(static_cast<uint8_t>(value));
}

// Layout: length, first id of each group in full, byte counts of all groups but the last, packed
// codes, then the deltas. Ids 5, 9, 300 among 1000 samples give length 3, start 5 in two bytes,
// one code byte if codes are given, and the deltas 4 and 291 as varints.
std::vector<uint8_t> EncodeList(uint32_t sample_ct, const std::vector<uint32_t>& ids,
                                const std::vector<uint8_t>* codes) {
  std::vector<uint8_t> out;
  const uint32_t list_len = static_cast<uint32_t>(ids.size());
  AppendVarint(list_len, &out);
  if (!list_len) return out;
  if (codes && codes->size() != list_len) Fail("a difflist needs one code per sample");
  for (uint32_t i = 0; i != list_len; ++i) {
    // Strict increase also keeps the id subtraction below from wrapping around.
    if (ids[i] >= sample_ct || (i && ids[i] <= ids[i - 1])) Fail("list ids must increase and lie below sample_ct");
  }
  const uint32_t id_bytes = SampleIdBytes(sample_ct);
  const uint32_t group_ct = (list_len + kListGroupSize - 1) / kListGroupSize;
  std::vector<std::vector<uint8_t>> group_deltas(group_ct);
  for (uint32_t i = 0; i != list_len; ++i) {
    if (i % kListGroupSize) AppendVarint(ids[i] - ids[i - 1], &group_deltas[i / kListGroupSize]);
  }
  for (uint32_t g = 0; g != group_ct; ++g) AppendLe(ids[g * kListGroupSize], id_bytes, &out);
  // For each full group: bytes its 63 deltas take beyond 63.
  for (uint32_t g = 0; g + 1 < group_ct; ++g) {
    // Deltas are at least 1 and take 1 to 5 bytes each, so the excess lies between 0 and 63 * 4 =
    // 252 and fits in a byte.
    out.push_back(static_cast<uint8_t>(group_deltas[g].size() - (kListGroupSize - 1)));
  }
  if (codes) {
    std::vector<uint8_t> packed((list_len + 3) / 4, 0);
    for (uint32_t i = 0; i != list_len; ++i) {
      if ((*codes)[i] > 3) Fail("genotype codes are 0..3");
      packed[i / 4] |= static_cast<uint8_t>((*codes)[i] << (2 * (i % 4)));
    }
    out.insert(out.end(), packed.begin(), packed.end());
  }
  for (const std::vector<uint8_t>& deltas : group_deltas) out.insert(out.end(), deltas.begin(), deltas.end());
  return out;
}

// The first sample sits in the lowest bits: codes 1, 2, 3, 0, 1 become 0x39, 0x01.
std::vector<uint8_t> PackGenovec(const std::vector<uint8_t>& genos) {
  std::vector<uint8_t> out((genos.size() + 3) / 4, 0);
  for (size_t i = 0; i != genos.size(); ++i) out[i / 4] |= static_cast<uint8_t>((genos[i] & 3) << (2 * (i % 4)));
  return out;
}

std::vector<uint8_t> EncodeGenotypePart(int kind, const std::vector<uint8_t>& genos,
                                        const std::vector<uint8_t>* ld_base) {
  CheckCodes(genos);
  std::vector<uint8_t> out;
  if (!TryEncodeGenotypePart(kind, genos, ld_base, &out)) {
    Fail("record kind " + std::to_string(kind) + " cannot hold these genotypes");
  }
  return out;
}

// Encodes the variant in each kind and keeps the smallest; a tie goes to the lower kind number.
// For 100 samples of code 0 without a base, kind 0 takes 25 bytes, kind 1 takes 15, kind 4 takes 1
// and kind 5 takes none, so kind 5 wins.
int ChooseGenotypeKind(const std::vector<uint8_t>& genos, const std::vector<uint8_t>* ld_base) {
  CheckCodes(genos);
  int best_kind = kKindPlain;
  size_t best_size = PackGenovec(genos).size();
  std::vector<uint8_t> candidate;
  for (int kind = 1; kind != 8; ++kind) {
    if (TryEncodeGenotypePart(kind, genos, ld_base, &candidate) && candidate.size() < best_size) {
      best_kind = kind;
      best_size = candidate.size();
    }
  }
  return best_kind;
}

std::vector<uint8_t> EncodePhaseTrack(const std::vector<uint8_t>& genos, const std::vector<int8_t>& phase,
                                      PhaseForm form) {
  if (phase.size() != genos.size()) Fail("phase needs one entry per sample");
  std::vector<bool> phased;
  std::vector<bool> phase_bits;
  // phased gets one entry per het, phase_bits one per phased het only, so the two share an index
  // just when every het is phased.
  for (size_t i = 0; i != genos.size(); ++i) {
    if (genos[i] != 1) continue;
    phased.push_back(phase[i] != kUnphased);
    if (phase[i] != kUnphased) phase_bits.push_back(phase[i] != 0);
  }
  const size_t het_ct = phased.size();
  const size_t phased_ct = phase_bits.size();
  if (!phased_ct) return {};
  if (form == PhaseForm::kAuto) form = (phased_ct == het_ct) ? PhaseForm::kAllPhased : PhaseForm::kExplicit;
  if (form == PhaseForm::kAllPhased && phased_ct != het_ct) Fail("all-phased form needs every het phased");
  // First part: flag bit, then one bit per het, in 1 + floor(H/8) bytes.
  std::vector<uint8_t> out(1 + het_ct / 8, 0);
  auto set_bit = [](std::vector<uint8_t>& bytes, size_t offset, size_t bit) {
    bytes[offset + bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
  };
  if (form == PhaseForm::kAllPhased) {
    for (size_t k = 0; k != het_ct; ++k) {
      if (phase_bits[k]) set_bit(out, 0, k + 1);
    }
    return out;
  }
  // Hets phased 1, unphased, 0 give a first byte with flag bit 0 and presence bits 1 and 3, 0x0B,
  // and a second part with the bits 1, 0, which is 0x01. The second part starts on a fresh byte.
  set_bit(out, 0, 0);
  for (size_t k = 0; k != het_ct; ++k) {
    if (phased[k]) set_bit(out, 0, k + 1);
  }
  const size_t second_start = out.size();
  out.resize(second_start + (phased_ct + 7) / 8, 0);
  for (size_t j = 0; j != phased_ct; ++j) {
    if (phase_bits[j]) set_bit(out, second_start, j);
  }
  return out;
}

std::vector<uint8_t> EncodeDosageTrack(const std::vector<int32_t>& dosages, DosageForm form, uint8_t* vrtype_bits) {
  const uint32_t sample_ct = static_cast<uint32_t>(dosages.size());
  std::vector<uint32_t> ids;
  std::vector<uint8_t> values;
  for (uint32_t i = 0; i != sample_ct; ++i) {
    if (dosages[i] != kNoDosage) {
      ids.push_back(i);
      AppendLe(DosageValue(dosages[i]), 2, &values);
    }
  }
  const bool list_fits = ids.size() <= sample_ct / 8;
  if (form == DosageForm::kAuto) {
    const uint64_t bitarray_size = (sample_ct + 7) / 8 + values.size();
    form = (bitarray_size < 2ULL * sample_ct) ? DosageForm::kBitarray : DosageForm::kUnconditional;
    // The list need only be compared with the bitarray, since with at most an eighth of the
    // samples listed the bitarray is already smaller than the unconditional form. With 80 samples
    // and dosages for ids 0 to 3, the list takes 5 + 8 = 13 bytes, the bitarray 10 + 8 = 18 and
    // the unconditional form 160.
    if (list_fits && EncodeList(sample_ct, ids, nullptr).size() + values.size() <= bitarray_size) {
      form = DosageForm::kList;
    }
  }
  std::vector<uint8_t> out;
  switch (form) {
    case DosageForm::kList:
      if (!list_fits) Fail("a dosage list may name at most sample_ct/8 samples");
      *vrtype_bits = 0x20;
      out = EncodeList(sample_ct, ids, nullptr);
      out.insert(out.end(), values.begin(), values.end());
      return out;
    case DosageForm::kUnconditional:
      *vrtype_bits = 0x40;
      for (int32_t dosage : dosages) AppendLe(dosage == kNoDosage ? kDosageMissingValue : DosageValue(dosage), 2, &out);
      return out;
    case DosageForm::kBitarray:
      *vrtype_bits = 0x60;
      out.assign((sample_ct + 7) / 8, 0);
      for (uint32_t id : ids) out[id / 8] |= static_cast<uint8_t>(1 << (id % 8));
      out.insert(out.end(), values.begin(), values.end());
      return out;
    default:
      Fail("no dosage form to encode");
  }
}

VariantRecord EncodeVariant(const VariantData& data, const RecordChoice& choice, const std::vector<uint8_t>* ld_base) {
  const int kind = (choice.kind == kKindAuto) ? ChooseGenotypeKind(data.genos, ld_base) : choice.kind;
  VariantRecord record;
  record.bytes = EncodeGenotypePart(kind, data.genos, ld_base);
  record.vrtype = static_cast<uint8_t>(kind);
  if (!data.phase.empty()) {
    const std::vector<uint8_t> track = EncodePhaseTrack(data.genos, data.phase, choice.phase);
    // When no het is phased the track is empty, and bit 0x10 must stay clear or a reader would
    // look for a track that is not there.
    if (!track.empty()) {
      record.bytes.insert(record.bytes.end(), track.begin(), track.end());
      record.vrtype |= 0x10;
    }
  }
  if (!data.dosages.empty() && choice.dosage != DosageForm::kNone) {
    if (data.dosages.size() != data.genos.size()) Fail("dosages need one entry per sample");
    uint8_t bits = 0;
    const std::vector<uint8_t> track = EncodeDosageTrack(data.dosages, choice.dosage, &bits);
    record.bytes.insert(record.bytes.end(), track.begin(), track.end());
    record.vrtype |= bits;
  }
  return record;
}

VariantRecord VariantSequenceEncoder::Add(const VariantData& data, const RecordChoice& choice) {
  // The first variant of every vblock starts afresh: it is never LD-compressed.
  const bool ld_allowed = (next_vidx_ % kVblockSize != 0) && base_usable_;
  const bool ld_requested = choice.kind == kKindLd || choice.kind == kKindLdInvert;
  // Checks and encoding come before any state change, so a variant that throws leaves the base and
  // the index as they were.
  if (ld_requested && !ld_allowed) Fail("no usable LD base for variant " + std::to_string(next_vidx_));
  // A null base makes the automatic choice pass over both LD kinds.
  VariantRecord record = EncodeVariant(data, choice, ld_allowed ? &base_genos_ : nullptr);
  const int kind = record.vrtype & 7;
  // An LD record leaves the earlier base in place, so a run of LD variants is encoded against the
  // same one.
  if (kind != kKindLd && kind != kKindLdInvert) {
    base_genos_ = data.genos;
    base_usable_ = kind != kKindAllZero;
  }
  ++next_vidx_;
  return record;
}

// Call this in file order with Add: the index has to advance for foreign records too, or the
// vblock boundaries that Add tests would shift.
void VariantSequenceEncoder::AddForeign(uint8_t vrtype) {
  const int kind = vrtype & 7;
  if (kind != kKindLd && kind != kKindLdInvert) base_usable_ = false;
  ++next_vidx_;
}

std::vector<uint8_t> EncodeFixedRecord(uint8_t mode, const VariantData& data) {
  CheckCodes(data.genos);
  std::vector<uint8_t> out = PackGenovec(data.genos);
  if (mode == kModeFixedHardcall) return out;
  if (mode != kModeFixedDosage && mode != kModeFixedDphase) Fail("fixed-width modes are 0x02..0x04");
  if (!data.dosages.empty() && data.dosages.size() != data.genos.size()) Fail("dosages need one entry per sample");
  for (size_t i = 0; i != data.genos.size(); ++i) {
    const int32_t dosage = data.dosages.empty() ? kNoDosage : data.dosages[i];
    AppendLe(dosage == kNoDosage ? kDosageMissingValue : DosageValue(dosage), 2, &out);
  }
  // Each sample gets a further two zero bytes, so 5 samples make 2 + 10 + 10 = 22 bytes.
  if (mode == kModeFixedDphase) out.resize(out.size() + 2 * data.genos.size(), 0);
  return out;
}

std::vector<uint8_t> EncodeBedRecord(const std::vector<uint8_t>& genos) {
  CheckCodes(genos);
  // .bed code for 0, 1, 2 copies of the first allele and for missing.
  static const uint8_t kBedCode[4] = {3, 2, 0, 1};
  std::vector<uint8_t> bed_codes(genos.size());
  // Codes 0, 1, 2, 3 turn into 3, 2, 0, 1 and pack to 0x4B.
  for (size_t i = 0; i != genos.size(); ++i) bed_codes[i] = kBedCode[genos[i]];
  return PackGenovec(bed_codes);
}

}  // namespace pgenwrite
