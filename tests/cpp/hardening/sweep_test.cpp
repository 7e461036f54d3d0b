// Truncation and corruption sweeps: small valid files of every kind are cut
// at every length and have single bytes changed at a spread of positions, and
// each damaged file must either read or be refused with the library's error,
// never with a value outside the format's range (the harness functions check
// the values; the sanitizer build checks the memory accesses).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "bgen/xfer.h"
#include "bgenio/view.hpp"
#include "harness/harness.h"
#include "seeds/seed_files.h"

namespace {

using tarvex_fuzz::SeedFile;

// A scratch directory for the writers, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = testing::TempDir() + "tarvex-sweep-XXXXXX";
    if (mkdtemp(&pattern[0])) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Kind {
  const char* name;
  int (*run)(const uint8_t*, size_t);
  std::vector<SeedFile> (*seeds)(const std::string& scratch_dir);
  // Every cut is noticed: the file is refused or some read fails. Not so for
  // BGEN, whose last complete record ends the data cleanly, nor for SQLite,
  // nor for text.
  bool cuts_noticed;
  // Files up to this size are cut at every length and changed at every
  // position; larger ones at this many evenly spread places.
  size_t places;
};

const Kind kKinds[] = {
    {"Pgen", tarvex_fuzz::FuzzPgen, [](const std::string&) { return tarvex_fuzz::PgenSeeds(false); }, true, 4096},
    {"Bgen", tarvex_fuzz::FuzzBgen, tarvex_fuzz::BgenSeeds, false, 4096},
    {"BgenV12", tarvex_fuzz::FuzzBgenV12, tarvex_fuzz::BgenV12Seeds, true, 4096},
    {"Bgi", tarvex_fuzz::FuzzBgi, tarvex_fuzz::BgiSeeds, false, 400},
    // A text cut at a line end reads cleanly.
    {"Companion", tarvex_fuzz::FuzzCompanion, [](const std::string&) { return tarvex_fuzz::CompanionSeeds(); }, false,
     4096},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// Byte changes tried at each position.
const uint8_t kMasks[] = {0x01, 0x04, 0x80, 0xFF};

// Positions 0 .. size-1, or `places` of them: the first 128 (headers) and
// then an even spread.
std::vector<size_t> Places(size_t size, size_t places) {
  std::vector<size_t> out;
  if (size <= places) {
    for (size_t i = 0; i < size; ++i) out.push_back(i);
    return out;
  }
  const size_t head = 128 < size ? 128 : size;
  for (size_t i = 0; i < head; ++i) out.push_back(i);
  const size_t stride = (size - head) / (places - head) + 1;
  for (size_t i = head; i < size; i += stride) out.push_back(i);
  return out;
}

std::vector<SeedFile> SweepSeeds(const Kind& kind, const std::string& scratch) {
  std::vector<SeedFile> chosen;
  for (SeedFile& seed : kind.seeds(scratch)) {
    if (seed.sweep) chosen.push_back(std::move(seed));
  }
  return chosen;
}

class Sweep : public testing::TestWithParam<Kind> {
 protected:
  // Runs one damaged input; false (with a test failure) on a violation.
  bool RunDamaged(const SeedFile& seed, std::vector<uint8_t> body, const std::string& what, bool cut) {
    std::vector<uint8_t> input = seed.prefix;
    input.insert(input.end(), body.begin(), body.end());
    if (GetParam().run(input.data(), input.size())) {
      ADD_FAILURE() << seed.name << " " << what << ": " << tarvex_fuzz::FuzzViolation();
      return false;
    }
    const tarvex_fuzz::FuzzStats& stats = tarvex_fuzz::LastFuzzStats();
    if (cut && GetParam().cuts_noticed && stats.opened && stats.reads_failed == 0) {
      ADD_FAILURE() << seed.name << " " << what << ": the cut file read without any error";
      return false;
    }
    return true;
  }
};

TEST_P(Sweep, IntactFilesReadCleanly) {
  ScratchDir scratch;
  const std::vector<SeedFile> seeds = SweepSeeds(GetParam(), scratch.path());
  ASSERT_FALSE(seeds.empty());
  for (const SeedFile& seed : seeds) {
    const std::vector<uint8_t> input = seed.Input();
    EXPECT_EQ(GetParam().run(input.data(), input.size()), 0) << seed.name << ": " << tarvex_fuzz::FuzzViolation();
    const tarvex_fuzz::FuzzStats& stats = tarvex_fuzz::LastFuzzStats();
    EXPECT_TRUE(stats.opened) << seed.name;
    EXPECT_GT(stats.reads_ok, 0u) << seed.name;
    EXPECT_EQ(stats.reads_failed, 0u) << seed.name;
  }
}

TEST_P(Sweep, CutFilesAreReadOrRefused) {
  ScratchDir scratch;
  for (const SeedFile& seed : SweepSeeds(GetParam(), scratch.path())) {
    // A .bed stores no variant count: cut after a whole record it is a valid
    // shorter file.
    const bool bed = seed.body.size() > 2 && seed.body[2] == 0x01;
    const size_t bed_width = bed ? (seed.prefix[0] + 3) / 4 : 0;
    for (size_t len : Places(seed.body.size(), GetParam().places)) {
      const std::vector<uint8_t> cut(seed.body.begin(), seed.body.begin() + len);
      const bool whole = bed && len >= 3 && (len - 3) % bed_width == 0;
      if (!RunDamaged(seed, cut, "cut to " + std::to_string(len) + " bytes", !whole)) break;
    }
  }
}

TEST_P(Sweep, ChangedBytesAreReadOrRefused) {
  ScratchDir scratch;
  for (const SeedFile& seed : SweepSeeds(GetParam(), scratch.path())) {
    bool clean = true;
    for (size_t pos : Places(seed.body.size(), GetParam().places)) {
      for (uint8_t mask : kMasks) {
        std::vector<uint8_t> changed = seed.body;
        changed[pos] ^= mask;
        clean = RunDamaged(seed, changed, "byte " + std::to_string(pos) + " xor " + std::to_string(mask), false);
        if (!clean) break;
      }
      if (!clean) break;
    }
  }
}

// The provider's own setter over damaged BGEN files: every variant that
// decodes gives each sample NA or a dosage in [0, 2], with every sample
// routed to its row or, under a selection, some samples to none.
bool DosagesInRange(const std::string& path, const std::vector<uint8_t>& bytes, std::string* problem) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  bgenio::View::UniquePtr view;
  try {
    view = bgenio::View::create(path);
  } catch (const std::exception&) {
    return true;
  }
  const uint32_t samples = view->number_of_samples();
  if (samples > 64) return true;  // a changed count: the setter refuses the surplus
  const double na = std::numeric_limits<double>::quiet_NaN();
  // Routed: the file's samples in reverse order, the first one left out.
  std::vector<int32_t> route(samples);
  for (uint32_t i = 0; i < samples; ++i) route[i] = static_cast<int32_t>(samples - 1 - i) - 1;
  std::vector<double> scratch(samples);
  std::string snpid, rsid, chromosome;
  std::vector<std::string> alleles;
  uint32_t position = 0;
  for (int variant = 0; variant < 64; ++variant) {
    const bool routed = variant % 2 == 1;
    const int rows = static_cast<int>(samples) - (routed && samples ? 1 : 0);
    std::vector<double> out(static_cast<size_t>(rows), -7.0);
    BgenXfer setter(out.data(), rows, na, routed ? route.data() : nullptr, routed ? static_cast<int>(samples) : 0,
                    routed ? scratch.data() : nullptr);
    try {
      if (!view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles)) return true;
      view->decode_genotype_data_block(setter);
    } catch (const std::exception&) {
      return true;
    }
    for (int i = 0; i < rows; ++i) {
      const double d = out[static_cast<size_t>(i)];
      if (!std::isnan(d) && !(d >= 0.0 && d <= 2.0)) {
        *problem = "variant " + std::to_string(variant) + ", row " + std::to_string(i) + ": " + std::to_string(d);
        return false;
      }
    }
  }
  return true;
}

TEST(BgenSweep, ChangedBytesGiveDosagesWithinZeroAndTwo) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string path = scratch.path() + "/changed.bgen";
  size_t seeds = 0;
  for (const SeedFile& seed : tarvex_fuzz::BgenSeeds(scratch.path())) {
    if (!seed.sweep) continue;
    ++seeds;
    std::string problem;
    for (size_t pos = 0; pos < seed.body.size() && problem.empty(); ++pos) {
      for (uint8_t mask : kMasks) {
        std::vector<uint8_t> changed = seed.body;
        changed[pos] ^= mask;
        if (!DosagesInRange(path, changed, &problem)) {
          ADD_FAILURE() << seed.name << " byte " << pos << " xor " << int(mask) << ": " << problem;
          break;
        }
      }
    }
  }
  // Layouts 1 and 2, each compression, widths 1, 8, 13, 16 and 32.
  EXPECT_GE(seeds, 18u);
}

INSTANTIATE_TEST_SUITE_P(Files, Sweep, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
