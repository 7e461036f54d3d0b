// One-pass dosage decoding of unphased diploid two-allele samples at 8 and
// 16 bits, the layout-2 fast path; and the 8-bit table it reads.
#include <cstring>

#include "util/cpu.h"

#if defined(TARVEX_CPU_X86)
#include <immintrin.h>
#endif

#include "bgenio/bgen_v12.hpp"
#include "bgenio/dosage.hpp"
#include "bgenio/kept_dosages.hpp"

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

// v / 255 and v / 65535 in two steps, for the fused loops. The binary
// expansion of v / (2^w - 1) repeats v's w bits, so v / (2^w - 1) is v times
// the first repeats, repeat_w = 2^-w + 2^-2w + ... (five for w = 8, three for
// w = 16: the product has at most 49 bits and is exact), plus the rest of the
// expansion, v times rest_w = 2^-40 / 255 or 2^-48 / 65535 (rounded). One
// fused multiply-add of the two, fma(v, rest_w, v * repeat_w), rounds once,
// and it gives the correctly rounded quotient for every stored value (the
// tests try them all): the error left in rest_w is far smaller than the
// distance from any quotient to a rounding boundary.
constexpr double repeat_8 = 0x1p-8 + 0x1p-16 + 0x1p-24 + 0x1p-32 + 0x1p-40;
constexpr double rest_8 = 0x1p-40 / 255.0;
constexpr double repeat_16 = 0x1p-16 + 0x1p-32 + 0x1p-48;
constexpr double rest_16 = 0x1p-48 / 65535.0;

// The first sample from `from` on whose two stored values sum past the maximum.
uint32_t first_sum_past_maximum(const uint8_t* values, uint32_t from, uint32_t n, int width) {
    for (uint32_t i = from; i < n; ++i) {
        const uint32_t a = width == 8 ? values[2 * i] : load_le16(values + 4 * i);
        const uint32_t b = width == 8 ? values[2 * i + 1] : load_le16(values + 4 * i + 2);
        if (a + b > (width == 8 ? 255u : 65535u)) return i;
    }
    return n;
}

// Whether some sample from `from` to n - 1 has two stored values (of 8 or
// 16 bits) that sum past the maximum: the one sum check of every loop. With
// SSE2, 16 bytes a step: a sum fits a lane of twice the width, and bit
// `Width` of the lanes' OR is set exactly when some sum passes the maximum;
// the rest one by one.
template <int Width>
bool any_sum_past(const uint8_t* values, uint32_t from, uint32_t n, uint32_t features) {
    constexpr uint32_t bytes = Width / 4;  // per sample
    constexpr uint32_t maximum = (1u << Width) - 1;
    bool past = false;
    uint32_t i = from;
#if defined(TARVEX_CPU_X86)
    if (features & util::kCpuSse2) {
        __m128i sums = _mm_setzero_si128();
        for (; i + 16 / bytes <= n; i += 16 / bytes) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + bytes * std::size_t(i)));
            if constexpr (Width == 8) {
                sums = _mm_or_si128(sums, _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_srli_epi16(v, 8)));
            } else {
                sums =
                    _mm_or_si128(sums, _mm_add_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(v, 16)));
            }
        }
        const __m128i flagged =
            Width == 8 ? _mm_and_si128(sums, _mm_set1_epi16(0x100)) : _mm_and_si128(sums, _mm_set1_epi32(0x10000));
        past = _mm_movemask_epi8(_mm_cmpeq_epi8(flagged, _mm_setzero_si128())) != 0xFFFF;
    }
#endif
    (void)features;
    for (; i < n; ++i) {
        const uint8_t* at = values + bytes * std::size_t(i);
        past |= (Width == 8 ? uint32_t(at[0]) + at[1] : uint32_t(load_le16(at)) + load_le16(at + 2)) > maximum;
    }
    return past;
}

// The one tail of every loop: the dosages of samples `from` to n - 1, one by
// one, the same values as the vector loops give. 8 bits through the table,
// 16 bits through exact_quotient_16.
template <int Width>
void decode_tail(const uint8_t* values, uint32_t from, uint32_t n, double* out) {
    uint32_t i = from;
    if constexpr (Width == 8) {
        for (; i + 2 <= n; i += 2) {
            uint32_t two;
            std::memcpy(&two, values + 2 * std::size_t(i), 4);
            out[i] = dosage_table_8.values[two & 0xFFFF];
            out[i + 1] = dosage_table_8.values[two >> 16];
        }
        if (i < n) out[i] = dosage_table_8.values[load_le16(values + 2 * std::size_t(i))];
    } else {
        for (; i < n; ++i) {
            const uint8_t* at = values + 4 * std::size_t(i);
            out[i] = unphased_dosage(exact_quotient_16(load_le16(at)), exact_quotient_16(load_le16(at + 2)));
        }
    }
}

}  // namespace

#if defined(TARVEX_CPU_X86)
#define BGENIO_WIDE_TARGET "avx512f,avx512bw,avx512dq,avx2,fma"
#endif

namespace {

#if defined(TARVEX_CPU_X86)
// A vector of doubles stored at `at`: with Stream, by a non-temporal store,
// which needs `at` aligned to the vector's size and writes the line whole
// without first reading it; otherwise an ordinary store, any alignment.
template <bool Stream>
inline void store_128(double* at, __m128d v) {
    if constexpr (Stream) {
        _mm_stream_pd(at, v);
    } else {
        _mm_storeu_pd(at, v);
    }
}
template <bool Stream>
__attribute__((target("avx2,fma"))) inline void store_256(double* at, __m256d v) {
    if constexpr (Stream) {
        _mm256_stream_pd(at, v);
    } else {
        _mm256_storeu_pd(at, v);
    }
}
template <bool Stream>
__attribute__((target(BGENIO_WIDE_TARGET))) inline void store_512(double* at, __m512d v) {
    if constexpr (Stream) {
        _mm512_stream_pd(at, v);
    } else {
        _mm512_storeu_pd(at, v);
    }
}

// Eight samples a step, computed rather than looked up, so that the 512 KiB
// table does not compete with the block and the output for the cache: the
// bytes split into 32-bit lanes of first (a) and second (b) values, the sums
// checked in the lanes (bit 8 of their OR), each quotient v / 255 in the two
// steps of repeat_8 and rest_8, then 2 p0 + p1, exact before its single
// rounding, and the clamp at 2 (both quotients are at least +0).
template <bool Stream>
__attribute__((target("avx2,fma"))) uint32_t decode_dosages_8_fma(const uint8_t* values, uint32_t n, double* out,
                                                                  bool* past) {
    const __m256d repeat = _mm256_set1_pd(repeat_8), rest = _mm256_set1_pd(rest_8);
    const __m256d two = _mm256_set1_pd(2.0);
    // Byte order within 16 bytes: the eight first values, then the eight second values.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    __m256i sums = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 2 * std::size_t(i))), split);
        const __m256i a = _mm256_cvtepu8_epi32(v), b = _mm256_cvtepu8_epi32(_mm_srli_si128(v, 8));
        sums = _mm256_or_si256(sums, _mm256_add_epi32(a, b));
        for (int half = 0; half < 2; ++half) {
            const __m128i ah = half ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
            const __m128i bh = half ? _mm256_extracti128_si256(b, 1) : _mm256_castsi256_si128(b);
            const __m256d va = _mm256_cvtepi32_pd(ah), vb = _mm256_cvtepi32_pd(bh);
            const __m256d pa = _mm256_fmadd_pd(va, rest, _mm256_mul_pd(va, repeat));
            const __m256d pb = _mm256_fmadd_pd(vb, rest, _mm256_mul_pd(vb, repeat));
            store_256<Stream>(out + i + 4 * half, _mm256_min_pd(_mm256_fmadd_pd(two, pa, pb), two));
        }
    }
    const __m256i flagged = _mm256_and_si256(sums, _mm256_set1_epi32(0x100));
    *past = !_mm256_testz_si256(flagged, flagged);
    return i;
}

// Byte indices that spread eight samples' 16 stored bytes, repeated in every
// 128-bit lane, over 64-bit lanes: sample k's first value eight times in
// lane k (spread[0]), or its second value (spread[1]).
struct alignas(64) SpreadBytes {
    uint8_t index[2][64];
};
constexpr SpreadBytes make_spread_bytes() {
    SpreadBytes t{};
    for (int second = 0; second < 2; ++second) {
        for (int byte = 0; byte < 64; ++byte) t.index[second][byte] = uint8_t(2 * (byte / 8) % 16 + second);
    }
    return t;
}
constexpr SpreadBytes spread_bytes = make_spread_bytes();

// Eight samples a step, computed from the bytes as integers. The byte v
// repeated eight times is the 64-bit integer V = v (2^64 - 1) / 255, the
// first 64 bits of v / 255 (whose binary expansion repeats v's eight bits),
// and converting V to double rounds it as 2^64 v / 255 itself rounds: at
// least four bits are dropped, they are never exactly half of the last kept
// one, and the bits beyond V cannot carry into the kept ones except for
// v = 255, where 2^64 is what the conversion gives. So with A and B the
// converted first and second values, 2 q(a) + q(b) = (2 A + B) 2^-64, one
// rounding and an exact scaling; both are at least +0, so only the clamp at
// 2 remains. The sums are checked as in the SSE2 loop, 64 bytes at a time.
// The loop's dosages go to an emitter, emit(i, x) for samples i .. i + 7,
// in order: stored (StoreDosages) or summed (SumDosages).
template <typename Emit>
__attribute__((target(BGENIO_WIDE_TARGET))) uint32_t dosages_8_wide(const uint8_t* values, uint32_t n, Emit& emit,
                                                                    bool* past) {
    const __m512i spread_a = _mm512_load_si512(spread_bytes.index[0]);
    const __m512i spread_b = _mm512_load_si512(spread_bytes.index[1]);
    const __m512d scale = _mm512_set1_pd(0x1p-64), two = _mm512_set1_pd(2.0);
    const __m512i low = _mm512_set1_epi16(0xFF);
    __m512i sums = _mm512_setzero_si512();
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint8_t* at = values + 2 * std::size_t(i);
        const __m512i v = _mm512_loadu_si512(at);
        sums = _mm512_or_si512(sums, _mm512_add_epi16(_mm512_and_si512(v, low), _mm512_srli_epi16(v, 8)));
        for (int k = 0; k < 4; ++k) {
            const __m512i eight =
                _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k)));
            const __m512d a = _mm512_cvtepu64_pd(_mm512_shuffle_epi8(eight, spread_a));
            const __m512d b = _mm512_cvtepu64_pd(_mm512_shuffle_epi8(eight, spread_b));
            const __m512d x = _mm512_mul_pd(_mm512_fmadd_pd(a, two, b), scale);
            emit(i + 8 * static_cast<uint32_t>(k), _mm512_maskz_min_pd(0xFF, x, two));
        }
    }
    *past = _mm512_test_epi16_mask(sums, _mm512_set1_epi16(0x100)) != 0;
    return i;
}

template <bool Stream>
struct StoreDosages {
    double* out;
    __attribute__((target(BGENIO_WIDE_TARGET))) void operator()(uint32_t i, __m512d x) {
        store_512<Stream>(out + i, x);
    }
};

// Lane k holds the sum of samples k, k + 8, ... in order: DosageSum's
// partial sums, with no value stored and read back, so that the chain of
// additions runs beside the decoding rather than after it.
struct SumDosages {
    __m512d partial;
    __attribute__((target(BGENIO_WIDE_TARGET))) void operator()(uint32_t, __m512d x) {
        partial = _mm512_add_pd(partial, x);
    }
};

template <bool Stream>
__attribute__((target(BGENIO_WIDE_TARGET))) uint32_t decode_dosages_8_wide(const uint8_t* values, uint32_t n,
                                                                           double* out, bool* past) {
    StoreDosages<Stream> emit{out};
    return dosages_8_wide(values, n, emit, past);
}

// The first samples' partial sums (see SumDosages) into partial[0..7];
// returns how many samples it took (a multiple of 32).
__attribute__((target(BGENIO_WIDE_TARGET))) uint32_t sum_dosages_8_wide(const uint8_t* values, uint32_t n,
                                                                        double* partial, bool* past) {
    SumDosages emit{_mm512_setzero_pd()};
    const uint32_t taken = dosages_8_wide(values, n, emit, past);
    _mm512_storeu_pd(partial, emit.partial);
    return taken;
}
#endif

// The 16-bit loops: the four u16 values of two samples (or eight of four)
// split into 32-bit lanes of first values (a) and second values (b), the
// sums checked in the lanes (a + b <= 131070: bit 16 of their OR marks a sum
// past 65535), the quotients refined as in exact_quotient_16, then 2 p0 + p1
// and the clamp of clamp_dosage, with the same operations in the same order.
#if defined(TARVEX_CPU_X86)
template <bool Stream>
uint32_t decode_dosages_16_sse2(const uint8_t* values, uint32_t n, double* out, bool* past) {
    const __m128d r = _mm_set1_pd(reciprocal_65535), scale = _mm_set1_pd(65536.0);
    const __m128d zero = _mm_setzero_pd(), two = _mm_set1_pd(2.0);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    __m128i sums = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 4 * std::size_t(i)));
        const __m128i a = _mm_and_si128(v, low), b = _mm_srli_epi32(v, 16);
        sums = _mm_or_si128(sums, _mm_add_epi32(a, b));
        for (int half = 0; half < 2; ++half) {
            const __m128i ah = half ? _mm_srli_si128(a, 8) : a, bh = half ? _mm_srli_si128(b, 8) : b;
            const __m128d va = _mm_cvtepi32_pd(ah), vb = _mm_cvtepi32_pd(bh);
            const __m128d qa = _mm_mul_pd(va, r), qb = _mm_mul_pd(vb, r);
            const __m128d da = _mm_sub_pd(va, _mm_mul_pd(qa, scale)), db = _mm_sub_pd(vb, _mm_mul_pd(qb, scale));
            const __m128d pa = _mm_add_pd(qa, _mm_mul_pd(_mm_add_pd(da, qa), r));
            const __m128d pb = _mm_add_pd(qb, _mm_mul_pd(_mm_add_pd(db, qb), r));
            store_128<Stream>(out + i + 2 * half,
                              _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_mul_pd(two, pa), pb), zero), two));
        }
    }
    *past =
        _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(sums, _mm_set1_epi32(0x10000)), _mm_setzero_si128())) != 0xFFFF;
    return i;
}
#endif

#if defined(TARVEX_CPU_X86)
// Four samples a step, with fused multiply-adds: each quotient in the two
// steps of repeat_16 and rest_16, the same correctly rounded value as
// exact_quotient_16 gives; 2 p0 + p1 is exact before its single rounding,
// and only the clamp at 2 can apply (both quotients are at least +0).
template <bool Stream>
__attribute__((target("avx2,fma"))) uint32_t decode_dosages_16_fma(const uint8_t* values, uint32_t n, double* out,
                                                                   bool* past) {
    const __m256d repeat = _mm256_set1_pd(repeat_16), rest = _mm256_set1_pd(rest_16);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    __m128i sums = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 4 * std::size_t(i)));
        const __m128i a = _mm_and_si128(v, low), b = _mm_srli_epi32(v, 16);
        sums = _mm_or_si128(sums, _mm_add_epi32(a, b));
        const __m256d va = _mm256_cvtepi32_pd(a), vb = _mm256_cvtepi32_pd(b);
        const __m256d pa = _mm256_fmadd_pd(va, rest, _mm256_mul_pd(va, repeat));
        const __m256d pb = _mm256_fmadd_pd(vb, rest, _mm256_mul_pd(vb, repeat));
        store_256<Stream>(out + i, _mm256_min_pd(_mm256_fmadd_pd(two, pa, pb), two));
    }
    *past =
        _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(sums, _mm_set1_epi32(0x10000)), _mm_setzero_si128())) != 0xFFFF;
    return i;
}

// The loop above with 512-bit vectors, eight samples a step.
template <bool Stream>
__attribute__((target(BGENIO_WIDE_TARGET))) uint32_t decode_dosages_16_wide(const uint8_t* values, uint32_t n,
                                                                            double* out, bool* past) {
    const __m512d repeat = _mm512_set1_pd(repeat_16), rest = _mm512_set1_pd(rest_16);
    const __m512d two = _mm512_set1_pd(2.0);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    __m256i sums = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 4 * std::size_t(i)));
        const __m256i a = _mm256_and_si256(v, low), b = _mm256_srli_epi32(v, 16);
        sums = _mm256_or_si256(sums, _mm256_add_epi32(a, b));
        const __m512d va = _mm512_maskz_cvtepi32_pd(0xFF, a), vb = _mm512_maskz_cvtepi32_pd(0xFF, b);
        const __m512d pa = _mm512_fmadd_pd(va, rest, _mm512_mul_pd(va, repeat));
        const __m512d pb = _mm512_fmadd_pd(vb, rest, _mm512_mul_pd(vb, repeat));
        store_512<Stream>(out + i, _mm512_maskz_min_pd(0xFF, _mm512_fmadd_pd(pa, two, pb), two));
    }
    const __m256i flagged = _mm256_and_si256(sums, _mm256_set1_epi32(0x10000));
    *past = !_mm256_testz_si256(flagged, flagged);
    return i;
}
#endif

// A vector loop over the samples from 0: writes their dosages, sets *past
// when some pair among them sums past the maximum, and returns how many it
// took (a multiple of its step); decode_tail and any_sum_past do the rest.
using BlockLoop = uint32_t (*)(const uint8_t* values, uint32_t n, double* out, bool* past);

// The fastest loop the features allow for `Width`, or none (the tail takes
// every sample). 8 bits has no SSE2 loop: the table is faster there. With
// Stream, the loops store with non-temporal stores, `out` aligned to 64 bytes.
template <int Width, bool Stream>
BlockLoop choose_block_loop(uint32_t features) {
#if defined(TARVEX_CPU_X86)
    constexpr uint32_t fused = util::kCpuAvx2 | util::kCpuFma;
    if (features & util::kCpuAvx512) return Width == 8 ? decode_dosages_8_wide<Stream> : decode_dosages_16_wide<Stream>;
    if ((features & fused) == fused) return Width == 8 ? decode_dosages_8_fma<Stream> : decode_dosages_16_fma<Stream>;
    if (Width == 16 && (features & util::kCpuSse2)) return decode_dosages_16_sse2<Stream>;
#endif
    (void)features;
    return nullptr;
}

template <int Width, bool Stream = false>
uint32_t decode_dosages(const uint8_t* values, uint32_t n, double* out) {
    const uint32_t features = util::CpuFeatures();
    bool past = false;
    uint32_t from = 0;
    if (const BlockLoop loop = choose_block_loop<Width, Stream>(features)) from = loop(values, n, out, &past);
    past |= any_sum_past<Width>(values, from, n, features);
    decode_tail<Width>(values, from, n, out);
    return past ? first_sum_past_maximum(values, 0, n, Width) : n;
}

}  // namespace

uint32_t decode_dosages_8(const uint8_t* values, uint32_t n, double* out) { return decode_dosages<8>(values, n, out); }

uint32_t decode_dosages_16(const uint8_t* values, uint32_t n, double* out) {
    return decode_dosages<16>(values, n, out);
}

namespace {

// The 8-bit reader's quotients v / 255, correctly rounded: 2 KiB, which stays
// in the first-level cache while the rows read the block in random order.
struct Quotients8 {
    double values[256];
};
constexpr Quotients8 make_quotients_8() {
    Quotients8 q{};
    for (int v = 0; v < 256; ++v) q.values[v] = static_cast<double>(v) / 255.0;
    return q;
}
constexpr Quotients8 quotients_8 = make_quotients_8();

// The first of the n samples whose pair sums past the maximum, or n: one
// pass over all pairs (the common case, no sum past it), then the plain
// search for the sample to name.
template <int Width>
uint32_t check_sums(const uint8_t* values, uint32_t n) {
    return any_sum_past<Width>(values, 0, n, util::CpuFeatures()) ? first_sum_past_maximum(values, 0, n, Width) : n;
}

// clamp_dosage(2 p0 + p1), the clamp forced to maxsd and minsd: left to
// itself the compiler may branch on the comparison, and with the rows in
// random order that branch is mispredicted often.
inline double row_dosage(double p0, double p1) {
#if defined(__SSE2__)
    const __m128d x = _mm_set_sd(2.0 * p0 + p1);
    return _mm_cvtsd_f64(_mm_min_sd(_mm_max_sd(x, _mm_setzero_pd()), _mm_set_sd(2.0)));
#else
    return unphased_dosage(p0, p1);
#endif
}

}  // namespace

#if defined(TARVEX_CPU_X86)
namespace {
// The rows sixteen at a time, with the dosages computed as in
// decode_dosages_8_wide: one 32-bit gather per row takes its sample's pair
// and the next two bytes, which lie inside the values except for the last
// sample; rows of that sample are left out of the gather and written on
// their own. Returns the rows written (a multiple of 16).
__attribute__((target(BGENIO_WIDE_TARGET))) uint32_t gather_dosage_rows_8_wide(const uint8_t* values, uint32_t n,
                                                                               const int32_t* sample_of_row,
                                                                               uint32_t rows, double* out) {
    // Within each 128-bit lane (two rows, each a 64-bit lane holding its
    // four gathered bytes): the row's first value eight times (bytes 0 and
    // 8), or its second (bytes 1 and 9).
    alignas(64) static const uint8_t spread[2][64] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8,
         0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8},
        {1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9,
         1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9}};
    const __m512i spread_a = _mm512_load_si512(spread[0]), spread_b = _mm512_load_si512(spread[1]);
    const __m512d scale = _mm512_set1_pd(0x1p-64), two = _mm512_set1_pd(2.0);
    const __m512i last = _mm512_set1_epi32(static_cast<int>(n) - 1);
    uint32_t r = 0;
    for (; r + 16 <= rows; r += 16) {
        const __m512i sample = _mm512_loadu_si512(sample_of_row + r);
        const __mmask16 inside = _mm512_cmpneq_epi32_mask(sample, last);
        const __m512i pairs = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, sample, values, 2);
        const __m256i halves[2] = {_mm512_maskz_extracti64x4_epi64(0xFF, pairs, 0),
                                   _mm512_maskz_extracti64x4_epi64(0xFF, pairs, 1)};
        for (int half = 0; half < 2; ++half) {
            const __m512i lanes = _mm512_maskz_cvtepu32_epi64(0xFF, halves[half]);
            const __m512d a = _mm512_cvtepu64_pd(_mm512_shuffle_epi8(lanes, spread_a));
            const __m512d b = _mm512_cvtepu64_pd(_mm512_shuffle_epi8(lanes, spread_b));
            const __m512d x = _mm512_mul_pd(_mm512_fmadd_pd(a, two, b), scale);
            _mm512_storeu_pd(out + r + 8 * half, _mm512_maskz_min_pd(0xFF, x, two));
        }
        if (inside != 0xFFFF) {
            const uint8_t* at = values + 2 * (std::size_t(n) - 1);
            for (uint32_t k = 0; k < 16; ++k) {
                if (!((inside >> k) & 1)) out[r + k] = row_dosage(quotients_8.values[at[0]], quotients_8.values[at[1]]);
            }
        }
    }
    return r;
}
}  // namespace
#endif

// Row by row, each reading its sample's pair where it lies: the block is read
// in random order but fits in the cache, and only the selected samples are
// converted. 2 q(a) + q(b) is exact before its one rounding, so the values
// are those of the table and of the fused loop.
uint32_t decode_dosage_rows_8(const uint8_t* values, uint32_t n, const int32_t* sample_of_row, uint32_t rows,
                              double* out) {
    const uint32_t bad = check_sums<8>(values, n);
    if (bad < n) return bad;
    const double* q = quotients_8.values;
    uint32_t r = 0;
#if defined(TARVEX_CPU_X86)
    if (util::HasCpuFeatures(util::kCpuAvx512)) r = gather_dosage_rows_8_wide(values, n, sample_of_row, rows, out);
#endif
    for (; r < rows; ++r) {
        const uint8_t* at = values + 2 * std::size_t(sample_of_row[r]);
        out[r] = row_dosage(q[at[0]], q[at[1]]);
    }
    return n;
}

uint32_t decode_dosage_rows_16(const uint8_t* values, uint32_t n, const int32_t* sample_of_row, uint32_t rows,
                               double* out) {
    const uint32_t bad = check_sums<16>(values, n);
    if (bad < n) return bad;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* at = values + 4 * std::size_t(sample_of_row[r]);
        out[r] = row_dosage(exact_quotient_16(load_le16(at)), exact_quotient_16(load_le16(at + 2)));
    }
    return n;
}

uint32_t check_and_sum_dosages(const uint8_t* values, uint32_t n, int width, double* sum, int* count) {
    const std::size_t bytes = std::size_t(width) / 4;  // per sample
    uint32_t from = 0;
    DosageSum running;
#if defined(TARVEX_CPU_X86)
    if (width == 8 && util::HasCpuFeatures(util::kCpuAvx512)) {
        // Decoded and summed in one pass; no sample is missing in a kept
        // block, so each one counts.
        double partial[8];
        bool past = false;
        from = sum_dosages_8_wide(values, n, partial, &past);
        if (past) return first_sum_past_maximum(values, 0, n, 8);
        running = DosageSum(partial, from);
    }
#endif
    // A part's dosages stay in the first-level cache; a multiple of 8, as DosageSum needs.
    constexpr uint32_t part = 1024;
    double decoded[part];
    for (; from < n; from += part) {
        const uint32_t m = n - from < part ? n - from : part;
        const uint8_t* at = values + bytes * from;
        const uint32_t bad = width == 8 ? decode_dosages_8(at, m, decoded) : decode_dosages_16(at, m, decoded);
        if (bad < m) return from + bad;
        running.add(decoded, m);
    }
    running.finish(sum, count);
    return n;
}

}  // namespace impl
}  // namespace v12

namespace {

// The sums' vector loops: each adds values i (a multiple of 8 from 0 on) to
// partial sum i mod 8, which holds the sum so far, adds the present ones to
// *counted, and returns how many values it took (a multiple of 8); the plain
// loop of DosageSum::add does the rest.
using SumLoop = std::size_t (*)(const double* values, std::size_t n, double* partial, int64_t* counted);

#if defined(TARVEX_CPU_X86)
// Partial sums 0-3 and 4-7 in two 4-lane vectors.
__attribute__((target("avx2"))) std::size_t sum_dosages_avx2(const double* values, std::size_t n, double* partial,
                                                             int64_t* counted) {
    __m256d low = _mm256_loadu_pd(partial), high = _mm256_loadu_pd(partial + 4);
    __m256i c = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d x = _mm256_loadu_pd(values + i), y = _mm256_loadu_pd(values + i + 4);
        const __m256d px = _mm256_cmp_pd(x, x, _CMP_EQ_OQ), py = _mm256_cmp_pd(y, y, _CMP_EQ_OQ);
        low = _mm256_add_pd(low, _mm256_and_pd(x, px));
        high = _mm256_add_pd(high, _mm256_and_pd(y, py));
        c = _mm256_sub_epi64(_mm256_sub_epi64(c, _mm256_castpd_si256(px)), _mm256_castpd_si256(py));
    }
    _mm256_storeu_pd(partial, low);
    _mm256_storeu_pd(partial + 4, high);
    int64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), c);
    *counted += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return i;
}

// Partial sums in pairs, in four 2-lane vectors.
std::size_t sum_dosages_sse2(const double* values, std::size_t n, double* partial, int64_t* counted) {
    __m128d s[4];
    for (int k = 0; k < 4; ++k) s[k] = _mm_loadu_pd(partial + 2 * k);
    __m128i c = _mm_setzero_si128();  // each present value subtracts its all-ones mask, -1
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 4; ++k) {
            const __m128d x = _mm_loadu_pd(values + i + 2 * k);
            const __m128d present = _mm_cmpeq_pd(x, x);
            s[k] = _mm_add_pd(s[k], _mm_and_pd(x, present));
            c = _mm_sub_epi64(c, _mm_castpd_si128(present));
        }
    }
    for (int k = 0; k < 4; ++k) _mm_storeu_pd(partial + 2 * k, s[k]);
    int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), c);
    *counted += lanes[0] + lanes[1];
    return i;
}
#endif

SumLoop choose_sum_loop(uint32_t features) {
#if defined(TARVEX_CPU_X86)
    if (features & util::kCpuAvx2) return sum_dosages_avx2;
    if (features & util::kCpuSse2) return sum_dosages_sse2;
#endif
    (void)features;
    return nullptr;
}

}  // namespace

DosageSum::DosageSum(const double* partial, int64_t counted) : m_counted(counted) {
    for (int k = 0; k < 8; ++k) m_partial[k] = partial[k];
}

// NaN values add +0 (their bits masked to zero), which leaves a sum of
// non-negative values unchanged, and count as nothing. The vector loops and
// the plain one add the same values to the same partial sums in the same order.
void DosageSum::add(const double* values, std::size_t n) {
    std::size_t i = 0;
    if (const SumLoop loop = choose_sum_loop(util::CpuFeatures())) i = loop(values, n, m_partial, &m_counted);
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) {
            const double x = values[i + k];
            const bool present = x == x;
            m_partial[k] += present ? x : 0.0;
            m_counted += present;
        }
    }
    m_tail_count = static_cast<int>(n - i);
    for (int k = 0; k < m_tail_count; ++k) m_tail[k] = values[i + static_cast<std::size_t>(k)];
}

void DosageSum::finish(double* sum, int* count) const {
    double total = ((m_partial[0] + m_partial[1]) + (m_partial[2] + m_partial[3])) +
                   ((m_partial[4] + m_partial[5]) + (m_partial[6] + m_partial[7]));
    int64_t counted = m_counted;
    for (int k = 0; k < m_tail_count; ++k) {
        const double x = m_tail[k];
        const bool present = x == x;
        total += present ? x : 0.0;
        counted += present;
    }
    *sum = total;
    *count = static_cast<int>(counted);
}

namespace {

// Samples first .. end-1 of a kept block into out[first] .. out[end-1].
// Every pair was checked when the block was kept: nothing is past the maximum.
template <bool Stream>
void decode_kept_range(const KeptDosages& kept, uint32_t first, uint32_t end, double* out) {
    if (first >= end) return;
    const uint8_t* at = kept.values + std::size_t(kept.bits / 4) * first;
    (void)(kept.bits == 8 ? v12::impl::decode_dosages<8, Stream>(at, end - first, out + first)
                          : v12::impl::decode_dosages<16, Stream>(at, end - first, out + first));
}

}  // namespace

void decode_kept_dosages(const KeptDosages& kept, uint32_t from, uint32_t to, double* out, bool stream) {
    if (to > kept.samples) to = kept.samples;
    if (from >= to) return;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(out + from);
#if defined(TARVEX_CPU_X86)
    if (stream && address % sizeof(double) == 0) {
        // The samples before the output's first 64-byte line with ordinary
        // stores, then whole lines streamed.
        const uint32_t head = static_cast<uint32_t>((64 - address % 64) % 64 / sizeof(double));
        const uint32_t aligned = to - from < head ? to : from + head;
        decode_kept_range<false>(kept, from, aligned, out);
        decode_kept_range<true>(kept, aligned, to, out);
        _mm_sfence();
        return;
    }
#endif
    (void)stream;
    (void)address;
    decode_kept_range<false>(kept, from, to, out);
}

void sum_dosages(const double* values, std::size_t n, double* sum, int* count) {
    DosageSum running;
    running.add(values, n);
    running.finish(sum, count);
}

}  // namespace bgenio
