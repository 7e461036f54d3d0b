// Helpers shared by the C++ benchmarks: timing, a temporary directory that is
// removed however the benchmark ends, the sizes a decoding benchmark takes
// from its command line, and the RESULT row bench/run.sh collects.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace benchsupport {

// Seconds one call of `run` takes.
inline double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best time of each of `runs` (each returns the seconds it measured),
// called in turn `repeats` times: a figure and its references taken side by
// side, so that a busy moment of a shared machine slows them alike instead
// of only the one that happened to run then.
inline std::vector<double> BestInTurn(int repeats, const std::vector<std::function<double()>>& runs) {
  std::vector<double> best(runs.size(), 1e300);
  for (int r = 0; r < repeats; ++r) {
    for (std::size_t k = 0; k < runs.size(); ++k) best[k] = std::min(best[k], runs[k]());
  }
  return best;
}

// Makes a temporary directory named `name` plus a unique suffix, runs
// body(directory) and removes the directory with what is left in it. An
// exception from body is printed as "<program>: <what>". Returns the exit
// status: 0, or 1 when the directory cannot be made or body throws.
inline int RunInTempDir(const char* program, const std::string& name,
                        const std::function<void(const std::string&)>& body) {
  std::string dir = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!mkdtemp(&dir[0])) {
    std::fprintf(stderr, "%s: cannot make a temporary directory\n", program);
    return 1;
  }
  int status = 0;
  try {
    body(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}

// How many variants of how many samples a decoding benchmark writes, and
// how many times it measures each figure (BestInTurn's repeats).
struct Sizes {
  uint32_t variants;
  uint32_t samples;
  int repeats;
};

// Reads "--variants V", "--samples N" and "--repeats R" pairs over `sizes`.
// On any other argument prints "usage: <program> [--variants V] [--samples N]
// [--repeats R]" to stderr and returns false.
inline bool ReadSizes(int argc, char** argv, Sizes* sizes) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (key == "--variants") {
      sizes->variants = uint32_t(value);
    } else if (key == "--samples") {
      sizes->samples = uint32_t(value);
    } else if (key == "--repeats") {
      sizes->repeats = int(value);
    } else {
      std::fprintf(stderr, "usage: %s [--variants V] [--samples N] [--repeats R]\n", argv[0]);
      return false;
    }
  }
  return true;
}

// Prints one row for bench/run.sh's table: "RESULT", the name, the figure,
// what it is compared with and its seconds, their ratio and the target
// ratio, tab-separated, and flushes it at once.
inline void Report(const char* name, double figure, const char* reference, double reference_seconds, double target) {
  std::printf("RESULT\t%s\t%.6f\t%s\t%.6f\t%.3f\t%.2f\n", name, figure, reference, reference_seconds,
              figure / reference_seconds, target);
  std::fflush(stdout);
}

}  // namespace benchsupport
