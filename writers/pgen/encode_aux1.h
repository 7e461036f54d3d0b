// Encodes the multiallelic patch tracks (vrtype bit 3) of PGEN records from
// known multiallelic hard calls, for tests and demo files. The genotype part
// of such a record holds the calls as if allele 1 were the only alternate
// allele; aux1a then patches the 0/x calls with x >= 2 and aux1b the x/y
// calls with 1 <= x <= y other than 1/1.
//
// Throws std::invalid_argument for calls the record cannot hold (an allele
// at or above allele_ct, x > y, a deltalist longer than sample_ct/8).
#pragma once

#include <cstdint>
#include <vector>

#include "writers/pgen/encode.h"

namespace pgenwrite {

// One sample's unphased call x/y (x <= y), or missing.
struct AlleleCall {
  int16_t x = 0;  // kMissingCall: no call
  int16_t y = 0;
};
constexpr int16_t kMissingCall = -1;

// The form of a patch track's presence part.
enum class Aux1Form {
  kBitarray = 0,  // one bit per call of the patched kind, in sample order
  kDeltalist = 1  // a deltalist of the patched samples' ids
};

struct MultiallelicChoice {
  int kind = kKindAuto;  // genotype part kind (0, 1, 4-7, or auto)
  Aux1Form aux1a = Aux1Form::kBitarray;
  Aux1Form aux1b = Aux1Form::kBitarray;
  DosageForm dosage = DosageForm::kAuto;  // used when dosages are given
};

// The genotype-part codes of the calls: 0/0 -> 0, 0/x -> 1, x/y (x >= 1) -> 2,
// missing -> 3.
std::vector<uint8_t> BiallelicCodes(const std::vector<AlleleCall>& calls);

// Copies of allele `allele` in each call (0, 1, 2; 3 for missing).
std::vector<uint8_t> AlleleCopies(const std::vector<AlleleCall>& calls, uint32_t allele);

// The mode byte and both patch tracks; empty when no call needs a patch
// (then the record carries no tracks and no vrtype bit 3).
std::vector<uint8_t> EncodeAux1Tracks(uint32_t allele_ct, const std::vector<AlleleCall>& calls, Aux1Form aux1a,
                                      Aux1Form aux1b);

// A whole variable-width record: genotype part, patch tracks, then an
// optional dosage track (dosages: empty, or one entry per sample, kNoDosage
// for none). allele_ct (3..255) is stored in the record for the index.
VariantRecord EncodeMultiallelicVariant(uint32_t allele_ct, const std::vector<AlleleCall>& calls,
                                        const MultiallelicChoice& choice, const std::vector<int32_t>& dosages = {});

}  // namespace pgenwrite
