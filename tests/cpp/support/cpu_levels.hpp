// Runs a test body under every processor-feature level that util::kCpuLevels
// names and this machine (with its TARVEX_DISABLE_CPU_FEATURES mask) gives:
// all features, no AVX-512, SSE2 only, portable. Levels that come out the
// same on this machine run once. The full word is restored afterwards, also
// when an assertion ends the body early.
#ifndef TESTS_CPP_SUPPORT_CPU_LEVELS_HPP
#define TESTS_CPP_SUPPORT_CPU_LEVELS_HPP

#include <string>
#include <vector>

#include "util/cpu.h"

namespace cputest {

// Restores the full feature word when it goes out of scope.
struct FeatureLimit {
    FeatureLimit() = default;
    FeatureLimit(const FeatureLimit&) = delete;
    FeatureLimit& operator=(const FeatureLimit&) = delete;
    ~FeatureLimit() { util::LimitCpuFeatures(~0u); }
};

// body(name): name is the level's feature list, or "portable".
template <typename Body>
void ForEachCpuLevel(Body&& body) {
    FeatureLimit restore;
    std::vector<uint32_t> seen;
    for (const uint32_t allowed : util::kCpuLevels) {
        const uint32_t word = util::LimitCpuFeatures(allowed);
        bool again = false;
        for (const uint32_t w : seen) again |= w == word;
        if (again) continue;
        seen.push_back(word);
        const std::string names = util::CpuFeatureNames(word);
        body(names.empty() ? std::string("portable") : names);
    }
}

}  // namespace cputest

#endif
