#include "vcfio/vcf_values.h"

#include <algorithm>
#include <cstring>

#include "util/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vcfio {

namespace {

// htslib's bit patterns: two signalling NaNs that no arithmetic produces.
constexpr uint32_t kMissingBits = 0x7F800001;
constexpr uint32_t kVectorEndBits = 0x7F800002;

// Float i of `bytes`, which need not be aligned (a BCF record's stored
// values are not).
inline float floatAt(const uint8_t* bytes, size_t i) {
  float value;
  std::memcpy(&value, bytes + 4 * i, sizeof value);
  return value;
}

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
bool dsPass(const uint8_t* values, size_t step, const Ploidy& ploidy, const Destination& to, AlleleSums* sums) {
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
    const float stored = floatAt(values, static_cast<size_t>(k) * step);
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

#if defined(__SSE2__)
// dsPass for the common case, every sample to its own row and DS of one
// value per sample, four samples a step in SSE2 (part of every x86-64
// processor). The same tests and limits as dsPass; the sums are taken in
// other partial sums, so they may differ from dsPass's in the last bits.
// Returns the samples it did not reach (fewer than four), for dsPass.
template <PloidyFrom from>
int dsPassSse2(const uint8_t* values, const Ploidy& ploidy, const Destination& to, AlleleSums* sums, bool* outOfRange) {
  const int samples = to.samples;
  double* const out = to.dosages;
  const __m128d na = _mm_set1_pd(to.naReal);
  const __m128i missingCode = _mm_set1_epi32(static_cast<int>(kMissingBits));
  const __m128i endCode = _mm_set1_epi32(static_cast<int>(kVectorEndBits));
  const __m128 low = _mm_set1_ps(-static_cast<float>(kDosageSlack));
  const __m128 slack = _mm_set1_ps(static_cast<float>(kDosageSlack));
  const __m128 zero = _mm_setzero_ps();
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  __m128d countedA = _mm_setzero_pd(), countedB = _mm_setzero_pd();
  __m128 copies = _mm_setzero_ps();
  __m128i bad = _mm_setzero_si128();
  int k = 0;
  for (; k + 4 <= samples; k += 4) {
    const __m128 stored = _mm_loadu_ps(reinterpret_cast<const float*>(values + 4 * static_cast<size_t>(k)));
    const __m128i bits = _mm_castps_si128(stored);
    const __m128i missing = _mm_or_si128(_mm_cmpeq_epi32(bits, missingCode), _mm_cmpeq_epi32(bits, endCode));
    __m128 p = two;
    if (from == PloidyFrom::perSample) {
      const uint8_t* c = ploidy.perSample + k;
      p = _mm_setr_ps(kCopies.copies[c[0]], kCopies.copies[c[1]], kCopies.copies[c[2]], kCopies.copies[c[3]]);
    } else if (from == PloidyFrom::gtPairs) {
      // Each pair as a 32-bit lane: the first entry in bits 0-7, the second
      // in bits 8-15 (loaded little-endian, then widened without sign).
      int64_t eight;
      std::memcpy(&eight, ploidy.gtPairs + 2 * static_cast<size_t>(k), sizeof eight);
      const __m128i pairs = _mm_unpacklo_epi16(_mm_cvtsi64_si128(eight), _mm_setzero_si128());
      const __m128i end = _mm_set1_epi32(0x81);
      const __m128i first = _mm_and_si128(pairs, _mm_set1_epi32(0xFF));
      const __m128i second = _mm_srli_epi32(pairs, 8);
      const __m128i haploid = _mm_andnot_si128(_mm_cmpeq_epi32(first, end), _mm_cmpeq_epi32(second, end));
      const __m128 h = _mm_castsi128_ps(haploid);
      p = _mm_or_ps(_mm_and_ps(h, one), _mm_andnot_ps(h, two));
    }
    const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(stored, low), _mm_cmple_ps(stored, _mm_add_ps(p, slack)));
    bad = _mm_or_si128(bad, _mm_andnot_si128(missing, _mm_andnot_si128(_mm_castps_si128(inRange), _mm_set1_epi32(-1))));
    const __m128 limited = _mm_min_ps(_mm_max_ps(stored, zero), p);
    const __m128d lowHalf = _mm_cvtps_pd(limited);
    const __m128d highHalf = _mm_cvtps_pd(_mm_movehl_ps(limited, limited));
    const __m128d missingLow = _mm_castsi128_pd(_mm_unpacklo_epi32(missing, missing));
    const __m128d missingHigh = _mm_castsi128_pd(_mm_unpackhi_epi32(missing, missing));
    _mm_storeu_pd(out + k, _mm_or_pd(_mm_and_pd(missingLow, na), _mm_andnot_pd(missingLow, lowHalf)));
    _mm_storeu_pd(out + k + 2, _mm_or_pd(_mm_and_pd(missingHigh, na), _mm_andnot_pd(missingHigh, highHalf)));
    countedA = _mm_add_pd(countedA, _mm_andnot_pd(missingLow, lowHalf));
    countedB = _mm_add_pd(countedB, _mm_andnot_pd(missingHigh, highHalf));
    copies = _mm_add_ps(copies, _mm_andnot_ps(_mm_castsi128_ps(missing), p));
  }
  double c[2];
  _mm_storeu_pd(c, _mm_add_pd(countedA, countedB));
  float n[4];
  _mm_storeu_ps(n, copies);
  sums->counted = c[0] + c[1];
  sums->copies = (static_cast<double>(n[0]) + n[1]) + (static_cast<double>(n[2]) + n[3]);
  *outOfRange = _mm_movemask_epi8(bad) != 0;
  return k;
}
#endif

// The SSE2 pass and its tail; false where SSE2 is not there, or masked off
// (TARVEX_DISABLE_CPU_FEATURES), so that the scalar pass runs instead.
bool fastPass(const uint8_t* values, const Ploidy& ploidy, const Destination& to, AlleleSums* sums, bool* outOfRange) {
#if defined(__SSE2__)
  if (!util::HasCpuFeatures(util::kCpuSse2)) return false;
  int done;
  if (ploidy.perSample) {
    done = dsPassSse2<PloidyFrom::perSample>(values, ploidy, to, sums, outOfRange);
  } else if (ploidy.gtPairs) {
    done = dsPassSse2<PloidyFrom::gtPairs>(values, ploidy, to, sums, outOfRange);
  } else {
    done = dsPassSse2<PloidyFrom::two>(values, ploidy, to, sums, outOfRange);
  }
  if (done == to.samples) return true;
  // The last samples, fewer than four, through the scalar pass.
  Destination tail = to;
  tail.samples = to.samples - done;
  tail.dosages = to.dosages + done;
  Ploidy rest;
  if (ploidy.perSample) rest.perSample = ploidy.perSample + done;
  if (ploidy.gtPairs) rest.gtPairs = ploidy.gtPairs + 2 * static_cast<size_t>(done);
  AlleleSums more;
  const uint8_t* const restValues = values + 4 * static_cast<size_t>(done);
  const bool tailOut = rest.perSample ? dsPass<false, PloidyFrom::perSample>(restValues, 1, rest, tail, &more)
                       : rest.gtPairs ? dsPass<false, PloidyFrom::gtPairs>(restValues, 1, rest, tail, &more)
                                      : dsPass<false, PloidyFrom::two>(restValues, 1, rest, tail, &more);
  sums->counted += more.counted;
  sums->copies += more.copies;
  *outOfRange = *outOfRange || tailOut;
  return true;
#else
  (void)values;
  (void)ploidy;
  (void)to;
  (void)sums;
  (void)outOfRange;
  return false;
#endif
}

// The copies of sample k, as dsPass takes them.
float copiesOf(const Ploidy& ploidy, int k) {
  if (ploidy.perSample) return kCopies.copies[ploidy.perSample[k]];
  if (ploidy.gtPairs) return haploidPair(ploidy.gtPairs, k) ? 1.0f : 2.0f;
  return 2.0f;
}

}  // namespace

Fault dosagesFromDs(const void* stored, int stride, const Ploidy& ploidy, const Destination& to, AlleleSums* sums) {
  const uint8_t* const values = static_cast<const uint8_t*>(stored);
  const size_t step = static_cast<size_t>(stride);
  bool outOfRange;
  if (to.rowOf) {
    outOfRange = ploidy.perSample ? dsPass<true, PloidyFrom::perSample>(values, step, ploidy, to, sums)
                 : ploidy.gtPairs ? dsPass<true, PloidyFrom::gtPairs>(values, step, ploidy, to, sums)
                                  : dsPass<true, PloidyFrom::two>(values, step, ploidy, to, sums);
  } else if (stride == 1 && fastPass(values, ploidy, to, sums, &outOfRange)) {
    // done in SSE2, tail included
  } else {
    outOfRange = ploidy.perSample ? dsPass<false, PloidyFrom::perSample>(values, step, ploidy, to, sums)
                 : ploidy.gtPairs ? dsPass<false, PloidyFrom::gtPairs>(values, step, ploidy, to, sums)
                                  : dsPass<false, PloidyFrom::two>(values, step, ploidy, to, sums);
  }
  if (!outOfRange) return Fault();
  // The first sample out of range, found again by the same test.
  const float slack = static_cast<float>(kDosageSlack);
  for (int k = 0; k < to.samples; ++k) {
    const float stored = floatAt(values, static_cast<size_t>(k) * step);
    if (bitsOf(stored) - kMissingBits <= 1) continue;
    const float p = copiesOf(ploidy, k);
    if (!((stored >= -slack) & (stored <= p + slack))) return fault(Fault::Kind::dosageOutOfRange, k, stored, p);
  }
  return Fault();
}

Fault dosagesFromGp(const float* values, int stride, int alleles, const Destination& to, AlleleSums* sums) {
  double counted = 0, copies = 0;
  // As 64 bits: a record may hold up to 65535 alleles.
  const int64_t diploidCount = static_cast<int64_t>(alleles) * (alleles + 1) / 2;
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

namespace {

// The one pass over a record's GT calls: `store(k, call)` writes sample k
// (a missing call too) and returns a fault to stop at; the allele sums count
// the called samples the destination keeps. A template, so that each caller's
// store is inlined into the loop.
template <typename Store>
Fault eachGtCall(const int32_t* values, int stride, const Destination& to, AlleleSums* sums, Store store) {
  double counted = 0, copies = 0;
  for (int k = 0; k < to.samples; ++k) {
    const Call call = callOf(values + static_cast<size_t>(k) * static_cast<size_t>(stride), stride);
    const Fault stop = store(k, call);
    if (stop.kind != Fault::Kind::none) return stop;
    if (!call.missing && wanted(to, k)) {
      counted += call.copies;
      copies += call.ploidy;
    }
  }
  sums->counted = counted;
  sums->copies = copies;
  return Fault();
}

}  // namespace

Fault dosagesFromGt(const int32_t* values, int stride, const Destination& to, AlleleSums* sums) {
  return eachGtCall(values, stride, to, sums, [&to](int k, const Call& call) {
    put(to, k, call.missing ? to.naReal : static_cast<double>(call.copies));
    return Fault();
  });
}

Fault levelsFromGt(const int32_t* values, int stride, const Destination& to, AlleleSums* sums) {
  return eachGtCall(values, stride, to, sums, [&to](int k, const Call& call) {
    if (call.missing) {
      putLevel(to, k, to.naLevel);
      return Fault();
    }
    if (call.ploidy > 2) return fault(Fault::Kind::levelPloidy, k, call.ploidy, 2);
    putLevel(to, k, 1 + call.copies);
    return Fault();
  });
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
