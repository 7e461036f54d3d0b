#include "vcf/vcf_values.h"

#include <algorithm>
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

namespace {

// Each stored ploidy as the copies it stands for: 0 (no GT) counts as 2.
struct CopiesTable {
  float copies[256];
  CopiesTable() {
    for (int i = 0; i < 256; ++i) copies[i] = static_cast<float>(i);
    copies[0] = 2;
  }
};
const CopiesTable kCopies;

// The pass of dosagesFromDs over every sample, without branches on the
// values: it writes and sums each sample and only notes whether one was out
// of range. Four samples a step into four partial sums, so that additions
// do not wait on each other.
// Sample k's pair of one-byte GT entries holds one allele: its second is the
// vector end (-127) and its first is not (a sample without GT counts as 2).
inline bool haploidPair(const int8_t* pairs, int k) {
  const int8_t first = pairs[2 * static_cast<size_t>(k)], second = pairs[2 * static_cast<size_t>(k) + 1];
  return (second == -127) & (first != -127);
}

// How dsPass finds a sample's copies.
enum class PloidyFrom { two, perSample, gtPairs };

template <bool routed, PloidyFrom from>
bool dsPass(const float* values, size_t step, const Ploidy& ploidy, const Destination& to, AlleleSums* sums) {
  double* const out = to.dosages;
  const int32_t* const rowOf = to.rowOf;
  const double na = to.naReal;
  const int samples = to.samples;
  const uint8_t* const perSample = ploidy.perSample;
  const int8_t* const pairs = ploidy.gtPairs;
  const float slack = static_cast<float>(kDosageSlack);
  double counted[4] = {0, 0, 0, 0};
  double copies[4] = {0, 0, 0, 0};
  uint32_t outOfRange = 0;
  auto one = [&](int k, double& countedLane, double& copiesLane) {
    const float stored = values[static_cast<size_t>(k) * step];
    const uint32_t bits = bitsOf(stored);
    // The missing code and the vector end are consecutive bit patterns.
    const bool missing = bits - kMissingBits <= 1;
    float p = 2.0f;
    if (from == PloidyFrom::perSample) p = kCopies.copies[perSample[k]];
    if (from == PloidyFrom::gtPairs) p = haploidPair(pairs, k) ? 1.0f : 2.0f;
    // Written this way round so that a NaN is out of range too.
    const bool inRange = (stored >= -slack) & (stored <= p + slack);
    outOfRange |= static_cast<uint32_t>(!missing & !inRange);
    const double limited = std::min(std::max(stored, 0.0f), p);
    const double value = missing ? na : limited;
    bool counts = !missing;
    if (routed) {
      const int32_t row = rowOf[k];
      counts &= row >= 0;
      if (row >= 0) out[row] = value;
    } else {
      out[k] = value;
    }
    countedLane += counts ? limited : 0.0;
    copiesLane += counts ? p : 0.0f;
  };
  int k = 0;
  for (; k + 4 <= samples; k += 4) {
    one(k, counted[0], copies[0]);
    one(k + 1, counted[1], copies[1]);
    one(k + 2, counted[2], copies[2]);
    one(k + 3, counted[3], copies[3]);
  }
  for (; k < samples; ++k) one(k, counted[0], copies[0]);
  sums->counted = (counted[0] + counted[1]) + (counted[2] + counted[3]);
  sums->copies = (copies[0] + copies[1]) + (copies[2] + copies[3]);
  return outOfRange != 0;
}

// The copies of sample k, as dsPass takes them.
float copiesOf(const Ploidy& ploidy, int k) {
  if (ploidy.perSample) return kCopies.copies[ploidy.perSample[k]];
  if (ploidy.gtPairs) return haploidPair(ploidy.gtPairs, k) ? 1.0f : 2.0f;
  return 2.0f;
}

}  // namespace

Fault dosagesFromDs(const float* values, int stride, const Ploidy& ploidy, const Destination& to,
                    AlleleSums* sums) {
  const size_t step = static_cast<size_t>(stride);
  bool outOfRange;
  if (to.rowOf) {
    outOfRange = ploidy.perSample ? dsPass<true, PloidyFrom::perSample>(values, step, ploidy, to, sums)
                 : ploidy.gtPairs ? dsPass<true, PloidyFrom::gtPairs>(values, step, ploidy, to, sums)
                                  : dsPass<true, PloidyFrom::two>(values, step, ploidy, to, sums);
  } else {
    outOfRange = ploidy.perSample ? dsPass<false, PloidyFrom::perSample>(values, step, ploidy, to, sums)
                 : ploidy.gtPairs ? dsPass<false, PloidyFrom::gtPairs>(values, step, ploidy, to, sums)
                                  : dsPass<false, PloidyFrom::two>(values, step, ploidy, to, sums);
  }
  if (!outOfRange) return Fault();
  // The first sample out of range, found again by the same test.
  const float slack = static_cast<float>(kDosageSlack);
  for (int k = 0; k < to.samples; ++k) {
    const float stored = values[static_cast<size_t>(k) * step];
    if (bitsOf(stored) - kMissingBits <= 1) continue;
    const float p = copiesOf(ploidy, k);
    if (!((stored >= -slack) & (stored <= p + slack))) return fault(Fault::Kind::dosageOutOfRange, k, stored, p);
  }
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

namespace {

// Entries of one integer width, with its vector-end code.
template <typename Int>
void ploidyOfWidth(const uint8_t* data, int stride, int samples, Int end, uint8_t* ploidy) {
  const size_t step = static_cast<size_t>(stride) * sizeof(Int);
  if (stride == 2) {
    // Diploid records, the common case: a haploid call ends at its second entry.
    for (int k = 0; k < samples; ++k) {
      Int first, second;
      std::memcpy(&first, data + static_cast<size_t>(k) * step, sizeof(Int));
      std::memcpy(&second, data + static_cast<size_t>(k) * step + sizeof(Int), sizeof(Int));
      ploidy[k] = static_cast<uint8_t>(first == end ? 0 : second == end ? 1 : 2);
    }
    return;
  }
  for (int k = 0; k < samples; ++k) {
    const uint8_t* entry = data + static_cast<size_t>(k) * step;
    int n = 0;
    for (; n < stride && n < 255; ++n) {
      Int v;
      std::memcpy(&v, entry + static_cast<size_t>(n) * sizeof(Int), sizeof(Int));
      if (v == end) break;
    }
    ploidy[k] = static_cast<uint8_t>(n);
  }
}

}  // namespace

void ploidyFromStoredGt(const uint8_t* data, int width, int stride, int samples, uint8_t* ploidy) {
  // The vector-end code of each integer width.
  if (width == 1) {
    ploidyOfWidth<int8_t>(data, stride, samples, -127, ploidy);
  } else if (width == 2) {
    ploidyOfWidth<int16_t>(data, stride, samples, -32767, ploidy);
  } else {
    ploidyOfWidth<int32_t>(data, stride, samples, INT32_MIN + 1, ploidy);
  }
}

}  // namespace vcfio
