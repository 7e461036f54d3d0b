// Every input kept in fuzz/regressions/<target>/ runs through its harness
// function without a violation (and, in the sanitizer build, without a
// sanitizer report), under every processor-feature level the machine has. Every target has its folder, even before fuzzing has
// kept an input for it: a missing folder means the inputs were lost or the
// path is wrong, and fails rather than replaying nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../support/cpu_levels.hpp"
#include "harness/harness.h"

namespace {

struct Target {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {{"fuzz_pgen", tarvex_fuzz::FuzzPgen},
                           {"fuzz_bgen", tarvex_fuzz::FuzzBgen},
                           {"fuzz_bgen_v12", tarvex_fuzz::FuzzBgenV12},
                           {"fuzz_bgi", tarvex_fuzz::FuzzBgi},
                           {"fuzz_companion", tarvex_fuzz::FuzzCompanion},
                           {"fuzz_vcf", tarvex_fuzz::FuzzVcf}};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class Replay : public testing::TestWithParam<Target> {};

TEST_P(Replay, RegressionInputsAreHandled) {
  // TARVEX_FUZZ_REGRESSIONS in the environment stands in for the built-in
  // folder (CI's self-test points it at a missing one).
  const char* override_dir = std::getenv("TARVEX_FUZZ_REGRESSIONS");
  const std::filesystem::path root = override_dir ? override_dir : TARVEX_FUZZ_REGRESSIONS;
  const std::filesystem::path dir = root / GetParam().name;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " is missing";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name[0] == '.' || name.rfind("README", 0) == 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cputest::ForEachCpuLevel([&](const std::string& level) {
      EXPECT_EQ(GetParam().run(input.data(), input.size()), 0)
          << name << ", " << level << ": " << tarvex_fuzz::FuzzViolation();
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
