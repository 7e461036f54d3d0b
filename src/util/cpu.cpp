// Detection of the processor features, the environment mask and the limit
// that tests set.
#include "util/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace util {

namespace {

struct FeatureName {
  uint32_t bit;
  const char* name;
  uint32_t builds_on;
};
constexpr FeatureName kFeatureNames[] = {
    {kCpuSse2, "sse2", 0},
    {kCpuAvx2, "avx2", kCpuSse2},
    {kCpuFma, "fma", kCpuAvx2},
    {kCpuBmi2, "bmi2", kCpuSse2},
    {kCpuAvx512, "avx512", kCpuAvx2 | kCpuFma | kCpuBmi2},
    {kCpuAvx512Vbmi2, "avx512vbmi2", kCpuAvx512},
};

// What the processor has, unmasked. __builtin_cpu_supports reports the AVX
// and AVX-512 features only when the system saves their registers.
uint32_t DetectCpuFeatures() {
  uint32_t word = 0;
#if defined(TARVEX_CPU_X86)
  // Set up the feature bits even when this runs before the compiler
  // runtime's own constructors.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) word |= kCpuSse2;
  if (__builtin_cpu_supports("avx2")) word |= kCpuAvx2;
  if (__builtin_cpu_supports("fma")) word |= kCpuFma;
  if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    word |= kCpuBmi2;
  }
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")) {
    word |= kCpuAvx512;
  }
  if (__builtin_cpu_supports("avx512vbmi2")) word |= kCpuAvx512Vbmi2;
#endif
  return CloseCpuFeatures(word);
}

// The processor's features less the environment mask: read once.
uint32_t AvailableCpuFeatures() {
  static const uint32_t available = [] {
    const char* mask = std::getenv("TARVEX_DISABLE_CPU_FEATURES");
    return CloseCpuFeatures(DetectCpuFeatures() & ~ParseCpuFeatureNames(mask ? mask : ""));
  }();
  return available;
}

// The word in force; kUnset until the first call. No feature uses bit 31.
constexpr uint32_t kUnset = 1u << 31;
std::atomic<uint32_t> g_active{kUnset};

}  // namespace

uint32_t CloseCpuFeatures(uint32_t word) {
  // The table lists each feature after those it builds on, so one pass suffices.
  for (const FeatureName& f : kFeatureNames) {
    if ((word & f.builds_on) != f.builds_on) word &= ~f.bit;
  }
  return word;
}

uint32_t ParseCpuFeatureNames(const char* list) {
  uint32_t word = 0;
  while (*list) {
    const char* end = std::strchr(list, ',');
    const std::size_t len = end ? static_cast<std::size_t>(end - list) : std::strlen(list);
    for (const FeatureName& f : kFeatureNames) {
      if (std::strlen(f.name) == len && std::strncmp(f.name, list, len) == 0) word |= f.bit;
    }
    list += len;
    if (*list == ',') ++list;
  }
  return word;
}

std::string CpuFeatureNames(uint32_t word) {
  std::string names;
  for (const FeatureName& f : kFeatureNames) {
    if (!(word & f.bit)) continue;
    if (!names.empty()) names += ',';
    names += f.name;
  }
  return names;
}

uint32_t CpuFeatures() {
  const uint32_t active = g_active.load(std::memory_order_relaxed);
  if (active != kUnset) return active;
  // Threads that get here at once all store the same word.
  const uint32_t available = AvailableCpuFeatures();
  uint32_t expected = kUnset;
  g_active.compare_exchange_strong(expected, available, std::memory_order_relaxed);
  return g_active.load(std::memory_order_relaxed);
}

uint32_t LimitCpuFeatures(uint32_t allowed) {
  const uint32_t word = CloseCpuFeatures(AvailableCpuFeatures() & allowed);
  g_active.store(word, std::memory_order_relaxed);
  return word;
}

}  // namespace util
