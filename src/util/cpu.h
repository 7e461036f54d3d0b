// The processor features that the module's vector loops may use: read once,
// into one word, and consulted by every loop that has more than one path.
// Each loop picks its path from CpuFeatures() alone, so that masking a
// feature (for tests, or on a machine where it misbehaves) reaches every loop
// at once. Free of any other dependency.
//
// Masking: the environment variable TARVEX_DISABLE_CPU_FEATURES, read at the
// first call, is a comma-separated list of feature names ("avx512,avx2"),
// each of which is left out of the word. A feature is left out too when one
// it builds on is (see CpuFeatureNames for the order), so "avx2" leaves SSE2
// only and "sse2" leaves the portable loops. Unknown names are ignored; the
// word's names can be printed to check what a mask gave.
#ifndef TARVEX_UTIL_CPU_H
#define TARVEX_UTIL_CPU_H

#include <cstdint>
#include <string>

// Defined where the x86-64 vector loops are compiled (GCC and Clang on
// x86-64); elsewhere only the portable loops exist, and CpuFeatures() is 0.
#if defined(__x86_64__) && defined(__GNUC__)
#define TARVEX_CPU_X86 1
#endif

namespace util {

// One bit per feature. Each bit is set only when the processor has the
// feature and the system saves its registers, and only when every feature it
// builds on is set too (the last column).
enum CpuFeature : uint32_t {
  kCpuSse2 = 1u << 0,         // "sse2": SSE2 (every x86-64 processor)
  kCpuAvx2 = 1u << 1,         // "avx2": AVX2; builds on sse2
  kCpuFma = 1u << 2,          // "fma": FMA3; builds on avx2
  kCpuBmi2 = 1u << 3,         // "bmi2": BMI1, BMI2 and POPCNT; builds on sse2
  kCpuAvx512 = 1u << 4,       // "avx512": AVX-512 F, BW and DQ; builds on avx2, fma and bmi2
  kCpuAvx512Vbmi2 = 1u << 5,  // "avx512vbmi2": AVX-512 VBMI2; builds on avx512
};

// The features the loops may use: those the processor has, less those masked
// by TARVEX_DISABLE_CPU_FEATURES, less those a LimitCpuFeatures call keeps
// out. 0 on processors other than x86-64. Cheap: one relaxed atomic load
// after the first call. Thread-safe.
uint32_t CpuFeatures();

// Whether every feature of `wanted` is in CpuFeatures().
inline bool HasCpuFeatures(uint32_t wanted) { return (CpuFeatures() & wanted) == wanted; }

// Keeps CpuFeatures() within `allowed` (with the closure above applied) until
// the next call; LimitCpuFeatures(~0u) lifts the limit. Never adds a feature
// the processor or the environment mask does not give. For tests and fuzz
// harnesses, which run each loop under every level; returns the word now in
// force. Not meant to race with decoding on other threads: a loop that began
// keeps the path it chose.
uint32_t LimitCpuFeatures(uint32_t allowed);

// The names of the features of `word`, comma-separated, in the order of the
// enum ("" for none), as TARVEX_DISABLE_CPU_FEATURES takes them.
std::string CpuFeatureNames(uint32_t word);

// The features named in a comma-separated list (unknown names ignored), as
// TARVEX_DISABLE_CPU_FEATURES is read.
uint32_t ParseCpuFeatureNames(const char* list);

// `word` without every feature that builds on a feature it lacks.
uint32_t CloseCpuFeatures(uint32_t word);

// The levels the tests run each loop under, from the most features to none:
// everything, no AVX-512, SSE2 only, portable. Each entry is an `allowed`
// word for LimitCpuFeatures.
constexpr uint32_t kCpuLevels[] = {~0u, ~(kCpuAvx512 | kCpuAvx512Vbmi2), kCpuSse2, 0u};

}  // namespace util

#endif
