// Opening the variant list beside a PGEN or .bed file: a 1,000,000-line .bim
// read and parsed into the provider's variant table, against reading the same
// file into memory once. Parsing walks the text once, so the ratio stays
// small whatever the line count.
//
// Usage: pgen_companion_bench [--lines L] [--repeats R]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "pgen/companion_text.h"

namespace {

// A .bim as PLINK writes one: 22 chromosomes in order, rsIDs, increasing
// positions, single-base alleles.
void WriteBim(const std::string& path, uint64_t lines) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path);
  std::mt19937_64 rng(7);
  const char bases[] = "ACGT";
  const uint64_t perChromosome = lines / 22 + 1;
  for (uint64_t i = 0; i < lines; ++i) {
    const unsigned a = static_cast<unsigned>(rng() % 4), b = (a + 1 + static_cast<unsigned>(rng() % 3)) % 4;
    std::fprintf(out, "%llu\trs%llu\t0\t%llu\t%c\t%c\n", static_cast<unsigned long long>(i / perChromosome + 1),
                 static_cast<unsigned long long>(1000000 + i * 7),
                 static_cast<unsigned long long>((i % perChromosome) * 113 + 10000), bases[a], bases[b]);
  }
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
}

// The reference: the file's bytes into one buffer of its size, nothing else.
double ReadOnce(const std::string& path) {
  return benchsupport::Seconds([&] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
    off_t have = 0;
    while (have < size) {
      const ssize_t got = ::pread(fd, buffer.get() + have, static_cast<size_t>(size - have), have);
      if (got <= 0) throw std::runtime_error("cannot read " + path);
      have += got;
    }
    ::close(fd);
  });
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t lines = 1000000;
  int repeats = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--lines")) lines = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--repeats")) repeats = std::atoi(argv[i + 1]);
  }
  return benchsupport::RunInTempDir(argv[0], "tarvex-companion-bench", [&](const std::string& dir) {
    const std::string bim = dir + "/cohort.bim";
    WriteBim(bim, lines);
    uint64_t variants = 0;
    const std::vector<double> best = benchsupport::BestInTurn(
        repeats, {[&] {
                    return benchsupport::Seconds([&] {
                      VariantTable table;
                      table.parse(CompanionText{"bench", bim, nullptr}, ReadCompanionFile("bench", bim));
                      variants = table.size();
                    });
                  },
                  [&] { return ReadOnce(bim); }});
    if (variants != lines) throw std::runtime_error("the table holds " + std::to_string(variants) + " variants");
    std::printf("RESULT\topen %lluk-line .bim\t%.6f\tread the file into memory once\t%.6f\t%.3f\t%.2f\n",
                static_cast<unsigned long long>(lines / 1000), best[0], best[1], best[0] / best[1], 3.0);
  });
}
