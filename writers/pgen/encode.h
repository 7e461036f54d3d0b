// Encodes PGEN variant records from known genotypes, dosages and phase, for
// tests, benchmarks and demo files. The records go to the container writer
// (pgen_writer.h) as VariantRecord values.
//
// Genotype codes, one per sample: 0, 1, 2 copies of allele 1 (the first
// alternate allele), 3 missing. Dosages, one per sample: kNoDosage or a 16-bit
// value in units of 1/16384 allele copy (0..32768 in valid files; any 16-bit
// value is written as given). Phase, one per sample: kUnphased, 0 or 1; only
// heterozygous samples (code 1) are consulted.
//
// Every function throws std::invalid_argument when the requested record
// cannot express the data (a difflist longer than sample_ct/8, a kind-5
// record with nonzero codes, an LD kind without a usable base, ...).
#pragma once

#include <cstdint>
#include <vector>

#include "writers/pgen/pgen_writer.h"

namespace pgenwrite {

// Genotype record kinds (vrtype bits 0-2).
constexpr int kKindAuto = -1;     // the smallest kind that fits
constexpr int kKindPlain = 0;     // 2-bit array
constexpr int kKindOnebit = 1;    // two codes as a bitarray, others in a difflist
constexpr int kKindLd = 2;        // difflist against the LD base
constexpr int kKindLdInvert = 3;  // as 2, then 0 <-> 2
constexpr int kKindDiff0 = 4;     // all 0 but a difflist
constexpr int kKindAllZero = 5;   // empty record, all 0
constexpr int kKindDiff2 = 6;     // all 2 but a difflist
constexpr int kKindDiff3 = 7;     // all missing but a difflist

constexpr int32_t kNoDosage = -1;
constexpr int8_t kUnphased = -1;
// Stored in the unconditional form for a sample without a dosage.
constexpr uint16_t kDosageMissingValue = 65535;

// Dosage track forms (vrtype bits 5-6).
enum class DosageForm {
  kNone = 0,           // no track (dosages ignored)
  kList = 1,           // 0x20: deltalist of samples with a dosage, then values
  kUnconditional = 2,  // 0x40: one value per sample, 65535 = none
  kBitarray = 3,       // 0x60: presence bitarray, then values
  kAuto = 4            // the smallest form that fits
};

// Hard-call phase track forms (vrtype bit 4).
enum class PhaseForm {
  kAuto,       // all-phased when every het is phased, else explicit
  kAllPhased,  // flag 0: one phase bit per het
  kExplicit    // flag 1: which hets are phased, then their phase bits
};

struct VariantData {
  std::vector<uint8_t> genos;    // one code per sample
  std::vector<int32_t> dosages;  // empty: no dosages
  std::vector<int8_t> phase;     // empty: no phase track
};

struct RecordChoice {
  int kind = kKindAuto;
  DosageForm dosage = DosageForm::kAuto;  // used when the variant has dosages
  PhaseForm phase = PhaseForm::kAuto;     // used when the variant has phase
};

// Bytes of one sample id in a list's group starts (1, 2, 3 or 4).
uint32_t SampleIdBytes(uint32_t sample_ct);

// Base-128 varint, low group first.
void AppendVarint(uint32_t value, std::vector<uint8_t>* out);

// A difflist (codes given) or deltalist (codes null) of strictly increasing
// sample ids below sample_ct. Does not check the sample_ct/8 length limit.
std::vector<uint8_t> EncodeList(uint32_t sample_ct, const std::vector<uint32_t>& ids,
                                const std::vector<uint8_t>* codes);

// The 2-bit array of a kind-0 record: ceil(n/4) bytes, trailing bits zero.
std::vector<uint8_t> PackGenovec(const std::vector<uint8_t>& genos);

// The genotype part of the given kind (0-7). ld_base: the codes of the LD base,
// required for kinds 2 and 3.
std::vector<uint8_t> EncodeGenotypePart(int kind, const std::vector<uint8_t>& genos,
                                        const std::vector<uint8_t>* ld_base);

// The smallest kind able to hold genos; LD kinds only when ld_base is given.
int ChooseGenotypeKind(const std::vector<uint8_t>& genos, const std::vector<uint8_t>* ld_base);

// The hard-call phase track; empty when no het is phased (then no track can
// be stored).
std::vector<uint8_t> EncodePhaseTrack(const std::vector<uint8_t>& genos, const std::vector<int8_t>& phase,
                                      PhaseForm form);

// The dosage track of form list, unconditional or bitarray (kAuto: smallest).
// *vrtype_bits receives 0x20, 0x40 or 0x60.
std::vector<uint8_t> EncodeDosageTrack(const std::vector<int32_t>& dosages, DosageForm form, uint8_t* vrtype_bits);

// A whole variable-width record: genotype part, phase track, dosage track.
VariantRecord EncodeVariant(const VariantData& data, const RecordChoice& choice, const std::vector<uint8_t>* ld_base);

// Encodes variants in file order, keeping the LD base (the nearest earlier
// variant that is not LD-compressed) and refusing LD kinds where the format
// forbids them (the first variant of a vblock, a base of kind 5).
class VariantSequenceEncoder {
 public:
  VariantRecord Add(const VariantData& data, const RecordChoice& choice);
  // Accounts for a record made elsewhere (e.g. a damaged one) placed next in
  // the file: unless it is LD-compressed it becomes the base, and as its
  // genotypes are unknown here, no LD kind may follow it.
  void AddForeign(uint8_t vrtype);

 private:
  uint32_t next_vidx_ = 0;
  std::vector<uint8_t> base_genos_;
  bool base_usable_ = false;
};

// Fixed-width record bodies: mode 0x02 (2-bit array), 0x03 (plus one 16-bit
// dosage per sample, 65535 where none) and 0x04 (plus one zero phased-dosage
// value per sample).
std::vector<uint8_t> EncodeFixedRecord(uint8_t mode, const VariantData& data);

// A .bed record: genos count copies of the .bed's first allele, stored so that
// the reader's conversion gives them back (0 -> 0b11, 1 -> 0b10, 2 -> 0b00,
// missing -> 0b01).
std::vector<uint8_t> EncodeBedRecord(const std::vector<uint8_t>& genos);

}  // namespace pgenwrite
