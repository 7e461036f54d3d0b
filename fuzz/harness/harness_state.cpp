/*
 * Holds one violation text and one statistics block for the whole process, which BeginRun resets
 * and a harness function then fills. Temporary inputs get one path per tag, reused and rewritten
 * from run to run. Runs share this state without locking, so they must follow one another.
 */
#include "harness_state.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "util/cpu.h"
#include "util/format.h"

namespace tarvex_fuzz {

namespace {

std::string g_violation;
FuzzStats g_stats;

std::string TempDirectory() {
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp && access(tmp, W_OK) == 0) return tmp;
  return "/tmp";
}

// Removes the temporary inputs when the process ends.
struct TempFiles {
  std::map<std::string, std::string> by_tag;
  ~TempFiles() {
    for (const auto& entry : by_tag) {
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::remove((entry.second + suffix).c_str());
      }
    }
  }
};

TempFiles& Files() {
  // Built on the first call and destroyed at normal process exit, which is when the files are
  // deleted.
  static TempFiles files;
  return files;
}

}  // namespace

void BeginRun() {
  g_violation.clear();
  g_stats = FuzzStats();
}

int Violation(const char* fmt, ...) {
  // Keep the first violation of a run: later ones are usually its echoes.
  if (g_violation.empty()) {
    va_list args;
    va_start(args, fmt);
    string_vsnprintf(fmt, args, g_violation);
    va_end(args);
  }
  return 1;
}

const std::string& FuzzViolation() { return g_violation; }

const FuzzStats& LastFuzzStats() { return g_stats; }

FuzzStats& MutableStats() { return g_stats; }

const std::string& TempInputPath(const std::string& tag) {
  TempFiles& files = Files();
  auto it = files.by_tag.find(tag);
  if (it == files.by_tag.end()) {
    const std::string path =
        TempDirectory() + "/tarvex-fuzz-" + std::to_string(static_cast<long>(getpid())) + "-" + tag;
    it = files.by_tag.emplace(tag, path).first;
  }
  // Inserting into a std::map moves no existing entry, so references returned for earlier tags
  // stay valid.
  return it->second;
}

bool WriteTempInput(const std::string& path, const uint8_t* data, size_t size) {
  // SQLite could otherwise apply a journal or WAL left by the previous input to the new database.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  // Closing comes first so that it also happens after a short write; its result counts because
  // buffered bytes may fail only when flushed.
  return (std::fclose(file) == 0) && written;
}

uint64_t HashBytes(const uint8_t* data, size_t size) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001B3ULL;
  }
  return h;
}

void LimitCpuFeaturesByInput(const uint8_t* data, size_t size) {
  constexpr size_t kLevels = sizeof util::kCpuLevels / sizeof util::kCpuLevels[0];
  // The size test guards the index of the last byte. With four levels, a last byte of 6 picks
  // entry 2.
  util::LimitCpuFeatures(size ? util::kCpuLevels[data[size - 1] % kLevels] : ~0u);
}

}  // namespace tarvex_fuzz
