// State shared by the harness implementations: the violation text, the run
// statistics and the temporary input files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"

namespace tarvex_fuzz {

// Clears the violation text and the statistics at the start of a run.
void BeginRun();

// Records a violation (printf-style text) and returns 1, the harness result.
[[nodiscard]] int Violation(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

FuzzStats& MutableStats();

// A file path private to this process and tag, in /dev/shm when it can be
// written (else $TMPDIR or /tmp). The file and any SQLite side files beside
// it are removed when the process ends.
const std::string& TempInputPath(const std::string& tag);

// Replaces the file at `path` with the bytes; false when it cannot be written.
[[nodiscard]] bool WriteTempInput(const std::string& path, const uint8_t* data, size_t size);

// FNV-1a over the bytes: a seed that follows the input.
uint64_t HashBytes(const uint8_t* data, size_t size);

// A small deterministic generator (splitmix64) for permutations and subsets.
class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound) for bound >= 1.
  uint64_t Below(uint64_t bound) { return Next() % bound; }

 private:
  uint64_t state_;
};

}  // namespace tarvex_fuzz
