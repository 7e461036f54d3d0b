#include "vcf/vcf_values.h"

#include <cstring>

namespace vcfio {

namespace {

// htslib's bit patterns: two signalling NaNs that no arithmetic produces.
constexpr uint32_t kMissingBits = 0x7F800001;
constexpr uint32_t kVectorEndBits = 0x7F800002;

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// GT entries: 0 is a missing allele ("."), 1 a missing phased one; a
// called allele a is stored as (a + 1) << 1 | phased.
bool isMissingAllele(int32_t entry) { return (entry >> 1) == 0; }
int32_t alleleOf(int32_t entry) { return (entry >> 1) - 1; }

Fault fault(Fault::Kind kind, int sample, double value, double limit) {
  Fault f;
  f.kind = kind;
  f.sample = sample;
  f.value = value;
  f.limit = limit;
  return f;
}

// Writes sample k's dosage where the destination wants it.
void put(const Destination& to, int k, double dosage) {
  const int32_t row = to.rowOf ? to.rowOf[k] : k;
  if (row >= 0) to.dosages[row] = dosage;
}

void putLevel(const Destination& to, int k, int32_t level) {
  const int32_t row = to.rowOf ? to.rowOf[k] : k;
  if (row >= 0) to.levels[row] = level;
}

// Counts only the samples that fill a row, so that the frequency is the
// selection's.
bool wanted(const Destination& to, int k) { return !to.rowOf || to.rowOf[k] >= 0; }

// One sample's GT: its ploidy (entries before the first vector end), its
// copies of allele 1, and whether an allele is missing.
struct Call {
  int ploidy = 0;
  int copies = 0;
  bool missing = false;
};

Call callOf(const int32_t* entries, int stride) {
  Call call;
  for (int i = 0; i < stride && entries[i] != kGtVectorEnd; ++i) {
    ++call.ploidy;
    if (isMissingAllele(entries[i])) {
      call.missing = true;
    } else if (alleleOf(entries[i]) == 1) {
      ++call.copies;
    }
  }
  if (call.ploidy == 0) call.missing = true;
  return call;
}

}  // namespace

bool isMissingFloat(float value) { return bitsOf(value) == kMissingBits; }
bool isVectorEndFloat(float value) { return bitsOf(value) == kVectorEndBits; }

Fault dosagesFromDs(const float* values, int stride, const uint8_t* ploidy, const Destination& to,
                    AlleleSums* sums) {
  double counted = 0, copies = 0;
  for (int k = 0; k < to.samples; ++k) {
    const float stored = values[static_cast<size_t>(k) * static_cast<size_t>(stride)];
    const uint32_t bits = bitsOf(stored);
    if (bits == kMissingBits || bits == kVectorEndBits) {
      put(to, k, to.naReal);
      continue;
    }
    const int p = ploidy && ploidy[k] ? ploidy[k] : 2;
    double dosage = stored;
    // Written this way round so that a NaN fails too.
    if (!(dosage >= -kDosageSlack && dosage <= p + kDosageSlack)) {
      return fault(Fault::Kind::dosageOutOfRange, k, dosage, p);
    }
    if (dosage < 0) dosage = 0;
    if (dosage > p) dosage = p;
    put(to, k, dosage);
    if (wanted(to, k)) {
      counted += dosage;
      copies += p;
    }
  }
  sums->counted = counted;
  sums->copies = copies;
  return Fault();
}

Fault dosagesFromGp(const float* values, int stride, int alleles, const Destination& to, AlleleSums* sums) {
  double counted = 0, copies = 0;
  const int diploidCount = alleles * (alleles + 1) / 2;
  for (int k = 0; k < to.samples; ++k) {
    const float* p = values + static_cast<size_t>(k) * static_cast<size_t>(stride);
    int n = 0;
    bool missing = false;
    double sum = 0;
    for (; n < stride && bitsOf(p[n]) != kVectorEndBits; ++n) {
      if (bitsOf(p[n]) == kMissingBits) {
        missing = true;
        continue;
      }
      const double v = p[n];
      if (!(v >= 0)) return fault(Fault::Kind::probabilityNegative, k, v, 0);
      sum += v;
    }
    if (missing || n == 0) {
      put(to, k, to.naReal);
      continue;
    }
    if (!(sum <= 1 + kProbabilitySumSlack)) return fault(Fault::Kind::probabilitySum, k, sum, 1);
    int ploidyOfSample;
    double dosage = 0;
    if (n == diploidCount) {
      // Genotype (j, m), j <= m, sits at m (m + 1) / 2 + j: allele 1 is in
      // (0, 1) and (1, 1), then once in (1, m) for every m >= 2.
      ploidyOfSample = 2;
      if (alleles >= 2) {
        dosage = static_cast<double>(p[1]) + 2.0 * static_cast<double>(p[2]);
        for (int m = 2; m < alleles; ++m) dosage += p[m * (m + 1) / 2 + 1];
      }
    } else if (n == alleles) {
      ploidyOfSample = 1;
      dosage = alleles >= 2 ? static_cast<double>(p[1]) : 0.0;
    } else {
      return fault(Fault::Kind::probabilityCount, k, n, alleles);
    }
    if (dosage > ploidyOfSample) dosage = ploidyOfSample;
    put(to, k, dosage);
    if (wanted(to, k)) {
      counted += dosage;
      copies += ploidyOfSample;
    }
  }
  sums->counted = counted;
  sums->copies = copies;
  return Fault();
}

Fault dosagesFromGt(const int32_t* values, int stride, const Destination& to, AlleleSums* sums) {
  double counted = 0, copies = 0;
  for (int k = 0; k < to.samples; ++k) {
    const Call call = callOf(values + static_cast<size_t>(k) * static_cast<size_t>(stride), stride);
    if (call.missing) {
      put(to, k, to.naReal);
      continue;
    }
    put(to, k, call.copies);
    if (wanted(to, k)) {
      counted += call.copies;
      copies += call.ploidy;
    }
  }
  sums->counted = counted;
  sums->copies = copies;
  return Fault();
}

Fault levelsFromGt(const int32_t* values, int stride, const Destination& to, AlleleSums* sums) {
  double counted = 0, copies = 0;
  for (int k = 0; k < to.samples; ++k) {
    const Call call = callOf(values + static_cast<size_t>(k) * static_cast<size_t>(stride), stride);
    if (call.missing) {
      putLevel(to, k, to.naLevel);
      continue;
    }
    if (call.ploidy > 2) return fault(Fault::Kind::levelPloidy, k, call.ploidy, 2);
    putLevel(to, k, 1 + call.copies);
    if (wanted(to, k)) {
      counted += call.copies;
      copies += call.ploidy;
    }
  }
  sums->counted = counted;
  sums->copies = copies;
  return Fault();
}

void ploidyFromStoredGt(const uint8_t* data, int width, int stride, int samples, uint8_t* ploidy) {
  // The vector-end code of each integer width.
  const int32_t end = width == 1 ? -127 : width == 2 ? -32767 : INT32_MIN + 1;
  const size_t sampleBytes = static_cast<size_t>(width) * static_cast<size_t>(stride);
  for (int k = 0; k < samples; ++k) {
    const uint8_t* entry = data + static_cast<size_t>(k) * sampleBytes;
    int n = 0;
    for (; n < stride && n < 255; ++n) {
      int32_t v;
      if (width == 1) {
        v = static_cast<int8_t>(entry[n]);
      } else if (width == 2) {
        int16_t s;
        std::memcpy(&s, entry + 2 * n, 2);
        v = s;
      } else {
        std::memcpy(&v, entry + 4 * n, 4);
      }
      if (v == end) break;
    }
    ploidy[k] = static_cast<uint8_t>(n);
  }
}

}  // namespace vcfio
