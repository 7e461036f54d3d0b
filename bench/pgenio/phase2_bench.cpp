// Loading the variant index (PgenFileOpenIndex: allocating the info arena and
// phase 2) of a variable-width file of 10,000,000 variants in record-index
// layouts 0 and 8, against the plain cost of the same work: one fread of the
// same index bytes from the same open file, plus filling freshly allocated
// arrays the size of the in-memory index (one byte and one 8-byte offset per
// variant).
//
// Usage: bench_pgenio_phase2 [variant_ct]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pgenio/pgenio_internal.h"
#include "writers/pgen/pgen_writer.h"

namespace {

constexpr int kRepetitions = 7;
constexpr double kTargetRatio = 1.5;
constexpr uint32_t kSampleCt = 4;  // one-byte genotype arrays keep the file small

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "phase2_bench: %s\n", what.c_str());
  std::exit(1);
}

// Layout 0: a mix of plain, empty, LD-compressed and difflist records with
// 1-byte lengths. Layout 8: plain and empty records alternating.
void WriteFile(const std::string& path, uint8_t layout, uint32_t variant_ct) {
  pgenwrite::PgenSpec spec;
  spec.sample_ct = kSampleCt;
  spec.layout = layout;
  pgenwrite::PgenFileWriter writer(path, spec, variant_ct);
  const uint8_t body[8] = {0x1b, 1, 2, 3, 4, 5, 6, 7};
  for (uint32_t v = 0; v < variant_ct; ++v) {
    if (layout == 8) {
      if (v % 2) {
        writer.Add(0x05, body, 0);
      } else {
        writer.Add(0x00, body, 1);
      }
    } else {
      static const uint8_t kVrtypes[4] = {0x00, 0x02, 0x05, 0x04};
      const uint8_t vrtype = v % pgenio::kPgenVblockSize == 0 ? 0x00 : kVrtypes[v % 4];
      writer.Add(vrtype, body, vrtype == 0x05 ? 0 : 1 + v % 7);
    }
  }
  writer.Finish();
}

struct Timing {
  double phase2 = 1e30;
  double reference = 1e30;
};

Timing Measure(const std::string& path) {
  Timing best;
  char err[pgenio::kPglErrorTextBytes];
  uint64_t index_bytes = 0;
  uint32_t variant_ct = 0;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    pgenio::PgenFileStruct file;
    pgenio::PreinitPgenFile(&file);
    if (pgenio::PgenFileOpenHeader(path.c_str(), pgenio::kPgenUnknownCt, pgenio::kPgenUnknownCt, &file, err) !=
        pgenio::PglErr::Success) {
      Die(err);
    }
    // The info arena and phase 2.
    const auto t0 = std::chrono::steady_clock::now();
    const pgenio::PglErr reterr = pgenio::PgenFileOpenIndex(&file, err);
    const auto t1 = std::chrono::steady_clock::now();
    if (reterr != pgenio::PglErr::Success) Die(err);
    best.phase2 = std::min(best.phase2, Seconds(t1 - t0));
    variant_ct = file.info.raw_variant_ct;
    index_bytes = file.info.record_offsets[0] - 12;
    (void)pgenio::CleanupPgenFile(&file);

    // Reference: the same bytes in one read, and the index arrays filled.
    FILE* ff = std::fopen(path.c_str(), "rb");
    if (!ff) Die("cannot open " + path);
    std::vector<unsigned char> bytes(index_bytes);
    std::memset(bytes.data(), 0, index_bytes);
    if (fseeko(ff, 12, SEEK_SET)) Die("seek failed");
    const auto r0 = std::chrono::steady_clock::now();
    if (std::fread(bytes.data(), 1, index_bytes, ff) != index_bytes) Die("short read");
    // Freshly allocated, as the opening's info arena is.
    unsigned char* arena = static_cast<unsigned char*>(
        std::malloc((uint64_t{variant_ct} + 64) / 64 * 64 + (uint64_t{variant_ct} + 1) * 8));
    if (!arena) Die("out of memory");
    std::memset(arena, bytes[0], uint64_t{variant_ct} + 1);
    uint64_t* offsets = reinterpret_cast<uint64_t*>(arena + (uint64_t{variant_ct} + 64) / 64 * 64);
    std::fill(offsets, offsets + uint64_t{variant_ct} + 1, uint64_t{bytes[1]});
    const auto r1 = std::chrono::steady_clock::now();
    std::fclose(ff);
    best.reference = std::min(best.reference, Seconds(r1 - r0));
    std::free(arena);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t variant_ct = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 10000000;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgenio_phase2_XXXXXX";
  std::vector<char> dir_buf(dir_template.begin(), dir_template.end());
  dir_buf.push_back('\0');
  if (!mkdtemp(dir_buf.data())) Die("cannot create a temporary directory");
  const std::string dir = dir_buf.data();
  for (uint8_t layout : {0, 8}) {
    const std::string path = dir + "/layout" + std::to_string(layout) + ".pgen";
    std::fprintf(stderr, "writing %u variants in layout %u\n", variant_ct, layout);
    WriteFile(path, layout, variant_ct);
    const Timing t = Measure(path);
    std::remove(path.c_str());
    const double ratio = t.phase2 / t.reference;
    std::printf(
        "RESULT\tpgenio_phase2_layout%u_%uvariants\t%.6f\tone fread of the same index bytes + "
        "filling new arrays of 1 byte and 1 8-byte offset per variant\t%.6f\t%.3f\t%.1f\n",
        layout, variant_ct, t.phase2, t.reference, ratio, kTargetRatio);
  }
  rmdir(dir.c_str());
  return 0;
}
