// One-pass dosage decoding of unphased diploid two-allele samples at 8 and
// 16 bits, the layout-2 fast path; and the 8-bit table it reads.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bgenio/bgen_v12.hpp"
#include "bgenio/dosage.hpp"

namespace bgenio {
namespace v12 {
namespace impl {

namespace {

// The dosage of every pair of 8-bit stored values (index: the sample's first
// byte, plus 256 times its second), from the quotients the 8-bit reader gives.
struct DosageTable8 {
    double values[65536];
};

// Filled at compile time from its own copy of the 8-bit reader's quotients
// (v / 255, correctly rounded), since the reader's table is not a constant
// expression in this file.
constexpr DosageTable8 make_dosage_table_8() {
    DosageTable8 t{};
    double q[256] = {};
    for (int v = 0; v < 256; ++v) q[v] = static_cast<double>(v) / 255.0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) t.values[a | (b << 8)] = unphased_dosage(q[a], q[b]);
    }
    return t;
}

constexpr DosageTable8 dosage_table_8 = make_dosage_table_8();

uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The first sample from `from` on whose two stored values sum past the maximum.
uint32_t first_sum_past_maximum(const uint8_t* values, uint32_t from, uint32_t n, int width) {
    for (uint32_t i = from; i < n; ++i) {
        const uint32_t a = width == 8 ? values[2 * i] : load_le16(values + 4 * i);
        const uint32_t b = width == 8 ? values[2 * i + 1] : load_le16(values + 4 * i + 2);
        if (a + b > (width == 8 ? 255u : 65535u)) return i;
    }
    return n;
}

}  // namespace

uint32_t decode_dosages_8(const uint8_t* values, uint32_t n, double* out) {
    // The sums first, in a loop the compiler vectorises: a + b <= 510, so bit
    // 8 of their OR is set exactly when some sum passes 255.
    uint32_t sums = 0;
    for (uint32_t i = 0; i < n; ++i) sums |= uint32_t(values[2 * i]) + values[2 * i + 1];
    for (uint32_t i = 0; i < n; ++i) out[i] = dosage_table_8.values[load_le16(values + 2 * i)];
    return (sums & 0x100) ? first_sum_past_maximum(values, 0, n, 8) : n;
}

uint32_t decode_dosages_16(const uint8_t* values, uint32_t n, double* out) {
    uint32_t i = 0;
    uint32_t sums = 0;   // a + b <= 131070: bit 16 of the OR marks a sum past 65535
#if defined(__SSE2__)
    // Two samples per step: the four u16 values as 32-bit lanes (a0, a1, b0,
    // b1), the sums checked in the lanes, the quotients refined as in
    // exact_quotient_16, then 2 p0 + p1 and the clamp of clamp_dosage.
    const __m128d r = _mm_set1_pd(reciprocal_65535);
    const __m128d scale = _mm_set1_pd(65536.0);
    const __m128d zero = _mm_setzero_pd(), two = _mm_set1_pd(2.0);
    __m128i sum_lanes = _mm_setzero_si128();
    for (; i + 2 <= n; i += 2) {
        const __m128i word = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + 4 * std::size_t(i)));
        const __m128i lanes = _mm_unpacklo_epi16(word, _mm_setzero_si128());
        const __m128i split = _mm_shuffle_epi32(lanes, _MM_SHUFFLE(3, 1, 2, 0));   // a0 a1 b0 b1
        const __m128i upper = _mm_srli_si128(split, 8);                          // b0 b1
        sum_lanes = _mm_or_si128(sum_lanes, _mm_add_epi32(split, upper));
        const __m128d va = _mm_cvtepi32_pd(split), vb = _mm_cvtepi32_pd(upper);
        const __m128d qa = _mm_mul_pd(va, r), qb = _mm_mul_pd(vb, r);
        const __m128d da = _mm_sub_pd(va, _mm_mul_pd(qa, scale)), db = _mm_sub_pd(vb, _mm_mul_pd(qb, scale));
        const __m128d pa = _mm_add_pd(qa, _mm_mul_pd(_mm_add_pd(da, qa), r));
        const __m128d pb = _mm_add_pd(qb, _mm_mul_pd(_mm_add_pd(db, qb), r));
        const __m128d dosage = _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_mul_pd(two, pa), pb), zero), two);
        _mm_storeu_pd(out + i, dosage);
    }
    sums = static_cast<uint32_t>(_mm_cvtsi128_si32(sum_lanes) | _mm_cvtsi128_si32(_mm_srli_si128(sum_lanes, 4)));
#endif
    for (; i < n; ++i) {
        const uint32_t a = load_le16(values + 4 * std::size_t(i)), b = load_le16(values + 4 * std::size_t(i) + 2);
        sums |= a + b;
        out[i] = unphased_dosage(exact_quotient_16(a), exact_quotient_16(b));
    }
    return (sums & 0x10000) ? first_sum_past_maximum(values, 0, n, 16) : n;
}

}  // namespace impl
}  // namespace v12
}  // namespace bgenio
