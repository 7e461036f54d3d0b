// Record decoding speed, 100,000 samples, all selected, sequential reads on
// one core with the file in the page cache:
//   1. PgrGet1 of kind-0 records, against reading the same record bytes from
//      the same open file and copying them once;
//   2. PgrGet1D of fixed-width mode 0x03 records (hard calls plus one dosage
//      per sample), against the same reference for its records;
//   3. PgrGet1 of LD-compressed runs (a kind-0 base, then 20 kind-2 records
//      listing 0.5% of the samples each), against reading the same bytes plus
//      one genotype-array copy per variant.
// Prints one RESULT line per measurement (see the project's benchmark rules).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pgenio/pgenio.h"
#include "pgenio/pgenio_read_util.h"
#include "writers/pgen/encode.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using pgenio::PglErr;

constexpr uint32_t kSamples = 100000;
// Passes per measurement; the best counts (the machine may be shared).
constexpr int kRepetitions = 9;

// The temp directory and the files made in it, removed on every exit.
std::string g_dir;
const char* const kFileNames[] = {"kind0.pgen", "fixed03.pgen", "ld.pgen"};

void RemoveTempFiles() {
  if (g_dir.empty()) return;
  for (const char* name : kFileNames) std::remove((g_dir + "/" + name).c_str());
  rmdir(g_dir.c_str());
}

[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "decode_bench: %s\n", what.c_str());
  RemoveTempFiles();
  exit(1);
}

double BestSeconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int rep = 0; rep != kRepetitions; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// An opened file with its reader; the arenas are released on destruction.
struct OpenFile {
  pgenio::PgenFileInfoStruct info{};
  pgenio::PgenReaderStruct reader{};
  void* info_arena = nullptr;
  void* reader_arena = nullptr;

  explicit OpenFile(const std::string& path) {
    char err[pgenio::kPglErrorTextBytes];
    uint32_t layout, info_lines, max_width, reader_lines;
    pgenio::PreinitPgfi(&info);
    pgenio::PreinitPgr(&reader);
    if (pgenio::PgfiInitPhase1(path.c_str(), pgenio::kPgenUnknownCt, pgenio::kPgenUnknownCt, 0, &layout, &info,
                               &info_lines, err) != PglErr::Success) {
      Die(err);
    }
    if (info_lines && pgenio::aligned_malloc(uint64_t{info_lines} * 64, 64, &info_arena)) Die("allocation");
    if (pgenio::PgfiInitPhase2(layout, 1, 1, 0, 0, info.raw_variant_ct, &max_width, &info,
                               static_cast<unsigned char*>(info_arena), &reader_lines, err) != PglErr::Success) {
      Die(err);
    }
    if (pgenio::aligned_malloc(uint64_t{reader_lines} * 64, 64, &reader_arena)) Die("allocation");
    if (pgenio::PgrInit(path.c_str(), max_width, &info, &reader, static_cast<unsigned char*>(reader_arena)) !=
        PglErr::Success) {
      Die("PgrInit failed");
    }
  }
  ~OpenFile() {
    PglErr e = PglErr::Success;
    (void)pgenio::CleanupPgr(&reader, &e);
    (void)pgenio::CleanupPgfi(&info, &e);
    pgenio::aligned_free(reader_arena);
    pgenio::aligned_free(info_arena);
  }
  uint64_t RecordStart(uint32_t vidx) const {
    return info.record_offsets ? info.record_offsets[vidx]
                               : info.fixed_record_start + uint64_t{vidx} * info.fixed_record_width;
  }
  uint64_t RecordLen(uint32_t vidx) const { return RecordStart(vidx + 1) - RecordStart(vidx); }
};

// Reads every record in order from the reader's own file into one buffer and
// copies copy_bytes(vidx) bytes of it once. Call before the reader reads.
double ReferenceSeconds(OpenFile& f, const std::function<uint64_t(uint32_t)>& copy_bytes) {
  std::vector<unsigned char> buf(f.RecordLen(0) * 2 + kSamples * 2), copy(buf.size());
  const double seconds = BestSeconds([&] {
    if (fseeko(f.reader.file, static_cast<off_t>(f.RecordStart(0)), SEEK_SET)) Die("seek");
    for (uint32_t v = 0; v != f.info.raw_variant_ct; ++v) {
      const uint64_t len = f.RecordLen(v);
      if (len > buf.size()) {
        buf.resize(len);
        copy.resize(len);
      }
      if (pgenio::fread_checked(buf.data(), len, f.reader.file)) Die("read");
      memcpy(copy.data(), buf.data(), copy_bytes(v));
    }
  });
  // Back where the reader expects the file (it has not read anything yet).
  if (fseeko(f.reader.file, static_cast<off_t>(f.RecordStart(0)), SEEK_SET)) Die("seek");
  return seconds;
}

void Report(const char* name, double figure, const char* reference_desc, double reference, double target) {
  printf("RESULT\t%s\t%.6f\t%s\t%.6f\t%.3f\t%.1f\n", name, figure, reference_desc, reference, figure / reference,
         target);
  fflush(stdout);
}

std::vector<uint8_t> RandomCodes(std::mt19937_64& rng) {
  std::vector<uint8_t> g(kSamples);
  for (uint8_t& c : g) c = static_cast<uint8_t>(rng() & 3);
  return g;
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/tarvex_decode_bench_XXXXXX";
  if (!mkdtemp(dir_template)) Die("cannot make a temp directory");
  g_dir = dir_template;
  const std::string& dir = g_dir;
  std::mt19937_64 rng(1);
  const uint64_t genovec_bytes = (kSamples + 63) / 64 * 16;
  void* genovec_block;
  void* present_block;
  if (pgenio::aligned_malloc(genovec_bytes, 64, &genovec_block) ||
      pgenio::aligned_malloc((kSamples + 127) / 128 * 16, 64, &present_block)) {
    Die("allocation");
  }
  uint64_t* genovec = static_cast<uint64_t*>(genovec_block);
  uint64_t* present = static_cast<uint64_t*>(present_block);
  std::vector<uint16_t> dosages(kSamples);

  {  // 1. kind-0 records
    const std::string path = dir + "/kind0.pgen";
    const uint32_t variant_ct = 2000;
    pgenwrite::PgenSpec container;
    container.sample_ct = kSamples;
    container.layout = 1;
    fprintf(stderr, "writing %s\n", path.c_str());
    {
      pgenwrite::PgenFileWriter writer(path, container, variant_ct);
      for (uint32_t v = 0; v != variant_ct; ++v) {
        const std::vector<uint8_t> bytes = pgenwrite::PackGenovec(RandomCodes(rng));
        writer.Add(0, bytes.data(), bytes.size());
      }
      writer.Finish();
    }
    OpenFile f(path);
    const double reference = ReferenceSeconds(f, [&](uint32_t v) { return f.RecordLen(v); });
    const double figure = BestSeconds([&] {
      for (uint32_t v = 0; v != variant_ct; ++v) {
        const PglErr e = pgenio::PgrGet1(nullptr, nullptr, kSamples, v, 1, &f.reader, genovec);
        if (e != PglErr::Success) Die("PgrGet1 error " + std::to_string(static_cast<int>(e)) + " at " + std::to_string(v));
      }
    });
    Report("pgenio_get1_kind0", figure, "fread and one memcpy of the same record bytes", reference, 1.5);
    std::remove(path.c_str());
  }

  {  // 2. fixed-width mode 0x03
    const std::string path = dir + "/fixed03.pgen";
    const uint32_t variant_ct = 200;
    pgenwrite::PgenSpec container;
    container.sample_ct = kSamples;
    container.mode = pgenwrite::kModeFixedDosage;
    fprintf(stderr, "writing %s\n", path.c_str());
    {
      pgenwrite::PgenFileWriter writer(path, container, variant_ct);
      for (uint32_t v = 0; v != variant_ct; ++v) {
        pgenwrite::VariantData d;
        d.genos = RandomCodes(rng);
        d.dosages.resize(kSamples);
        for (int32_t& x : d.dosages) x = static_cast<int32_t>(rng() % 32769);
        const std::vector<uint8_t> bytes = pgenwrite::EncodeFixedRecord(pgenwrite::kModeFixedDosage, d);
        writer.Add(0x40, bytes.data(), bytes.size());
      }
      writer.Finish();
    }
    OpenFile f(path);
    const double reference = ReferenceSeconds(f, [&](uint32_t v) { return f.RecordLen(v); });
    const double figure = BestSeconds([&] {
      for (uint32_t v = 0; v != variant_ct; ++v) {
        uint32_t dosage_ct;
        if (pgenio::PgrGet1D(nullptr, nullptr, kSamples, v, 1, &f.reader, genovec, present, dosages.data(),
                             &dosage_ct) != PglErr::Success ||
            dosage_ct != kSamples) {
          Die("PgrGet1D");
        }
      }
    });
    Report("pgenio_get1d_fixed03", figure, "fread and one memcpy of the same record bytes", reference, 2.0);
    std::remove(path.c_str());
  }

  {  // 3. LD-compressed runs
    const std::string path = dir + "/ld.pgen";
    const uint32_t run_ct = 300;
    const uint32_t run_len = 21;
    const uint32_t variant_ct = run_ct * run_len;
    pgenwrite::PgenSpec container;
    container.sample_ct = kSamples;
    container.layout = 1;
    fprintf(stderr, "writing %s\n", path.c_str());
    {
      pgenwrite::PgenFileWriter writer(path, container, variant_ct);
      pgenwrite::VariantSequenceEncoder encoder;
      for (uint32_t run = 0; run != run_ct; ++run) {
        pgenwrite::VariantData base;
        base.genos = RandomCodes(rng);
        pgenwrite::RecordChoice plain;
        plain.kind = pgenwrite::kKindPlain;
        writer.Add(encoder.Add(base, plain));
        for (uint32_t k = 1; k != run_len; ++k) {
          pgenwrite::VariantData d = base;
          for (uint32_t i = 0; i != kSamples / 200; ++i) {
            const uint32_t s = static_cast<uint32_t>(rng() % kSamples);
            d.genos[s] = static_cast<uint8_t>((d.genos[s] + 1 + rng() % 3) & 3);
          }
          pgenwrite::RecordChoice ld;
          ld.kind = pgenwrite::kKindLd;
          writer.Add(encoder.Add(d, ld));
        }
      }
      writer.Finish();
    }
    OpenFile f(path);
    fprintf(stderr, "LD run: difflists applied with the %s walk\n",
            pgenio::AllowWideDifflistDecoding(true) ? "512-bit" : "portable");
    const double reference = ReferenceSeconds(f, [&](uint32_t) { return genovec_bytes; });
    const double figure = BestSeconds([&] {
      for (uint32_t v = 0; v != variant_ct; ++v) {
        if (pgenio::PgrGet1(nullptr, nullptr, kSamples, v, 1, &f.reader, genovec) != PglErr::Success) Die("PgrGet1 LD");
      }
    });
    Report("pgenio_get1_ld_run", figure, "fread of the same bytes and one genotype-array copy per variant", reference,
           1.8);
    std::remove(path.c_str());
  }

  pgenio::aligned_free(genovec_block);
  pgenio::aligned_free(present_block);
  RemoveTempFiles();
  return 0;
}
