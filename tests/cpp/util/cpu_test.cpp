#include "util/cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Every feature bit of the enum.
constexpr uint32_t kAll =
    util::kCpuSse2 | util::kCpuAvx2 | util::kCpuFma | util::kCpuBmi2 | util::kCpuAvx512 | util::kCpuAvx512Vbmi2;

TEST(UtilCpu, NamesAndMasksReadBothWays) {
  struct Case {
    const char* list;
    uint32_t word;
  };
  const Case cases[] = {
      {"", 0},
      {"avx512", util::kCpuAvx512},
      {"avx512,avx2", util::kCpuAvx512 | util::kCpuAvx2},
      {"sse2,avx2,fma,bmi2,avx512,avx512vbmi2", kAll},
      // Unknown names, prefixes of names, empty items and a trailing comma
      // mask nothing.
      {"avx,avx5,,avx512vbmi,sse", 0},
      {"fma,", util::kCpuFma},
      {"AVX2", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::ParseCpuFeatureNames(c.list), c.word) << '"' << c.list << '"';
  }
  EXPECT_EQ(util::CpuFeatureNames(kAll), "sse2,avx2,fma,bmi2,avx512,avx512vbmi2");
  EXPECT_EQ(util::CpuFeatureNames(0), "");
  EXPECT_EQ(util::ParseCpuFeatureNames(util::CpuFeatureNames(kAll).c_str()), kAll);
}

TEST(UtilCpu, AFeatureGoesWithWhatItBuildsOn) {
  struct Case {
    const char* what;
    uint32_t word;
    uint32_t closed;
  };
  const Case cases[] = {
      {"everything", kAll, kAll},
      {"no sse2: nothing", kAll & ~util::kCpuSse2, 0},
      {"no avx2: sse2 and bmi2", kAll & ~util::kCpuAvx2, util::kCpuSse2 | util::kCpuBmi2},
      {"no fma: no avx512", kAll & ~util::kCpuFma, util::kCpuSse2 | util::kCpuAvx2 | util::kCpuBmi2},
      {"no bmi2: no avx512", kAll & ~util::kCpuBmi2, util::kCpuSse2 | util::kCpuAvx2 | util::kCpuFma},
      {"no avx512: vbmi2 goes too", kAll & ~util::kCpuAvx512,
       util::kCpuSse2 | util::kCpuAvx2 | util::kCpuFma | util::kCpuBmi2},
      {"vbmi2 alone", util::kCpuAvx512Vbmi2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(util::CloseCpuFeatures(c.word), c.closed) << c.what;
}

TEST(UtilCpu, TheLevelsOnlyTakeFeaturesAway) {
  // Each level within the one before, none adding a feature, and the full
  // word back after lifting the limit.
  const uint32_t full = util::CpuFeatures();
  uint32_t before = full;
  for (const uint32_t allowed : util::kCpuLevels) {
    const uint32_t word = util::LimitCpuFeatures(allowed);
    EXPECT_EQ(util::CpuFeatures(), word);
    EXPECT_EQ(word & ~before, 0u) << util::CpuFeatureNames(word);
    EXPECT_EQ(word, util::CloseCpuFeatures(word));
    before = word;
  }
  EXPECT_EQ(before, 0u) << "the last level is the portable one";
  EXPECT_EQ(util::LimitCpuFeatures(~0u), full);
  EXPECT_EQ(util::CpuFeatures(), full);
}

TEST(UtilCpu, TheEnvironmentMaskHolds) {
  // Run by CI under each mask: the word printed for the log, and no masked
  // feature (nor one built on it) in it, even after lifting the limit.
  const char* env = std::getenv("TARVEX_DISABLE_CPU_FEATURES");
  const uint32_t masked = util::ParseCpuFeatureNames(env ? env : "");
  const uint32_t word = util::LimitCpuFeatures(~0u);
  std::printf("TARVEX_DISABLE_CPU_FEATURES=\"%s\": features \"%s\"\n", env ? env : "",
              util::CpuFeatureNames(word).c_str());
  EXPECT_EQ(word & masked, 0u);
  EXPECT_EQ(word, util::CloseCpuFeatures(word & ~masked));
#if defined(TARVEX_CPU_X86)
  // Every x86-64 processor has SSE2.
  if (!(masked & util::kCpuSse2)) {
    EXPECT_TRUE(word & util::kCpuSse2);
  }
#endif
}

}  // namespace
